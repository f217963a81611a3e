// XML Schema (W3C XML Schema 1.0) of a form element: one xs:element per
// form element, records as inline complex types with a sequence of their
// children (every child, whatever its kind), leaves with a built-in type.
// Outside the storage mode the schema declares what the element writer
// puts out: integers have the schema's own type "IntegerText" (decimal, or
// "0x" and up to sixteen hex digits, as values above 2^32-1 and negative
// ones are written), and the top element may carry "QARSO-FORM".
//
// Options come in XmlWriteOptions (util/xml_writer.h): Indent (tabs and
// line breaks), Level (the outermost line's level), Declaration, Titles
// (TITLE as xs:annotation/xs:documentation) and StorageMode (the SQL
// storage layers' relaxed form: integers as xs:integer, every nested
// element optional, no default for NULL-FALSE booleans). Write failures
// stay in the block's status.
#pragma once

class BmBlock;
class XmFormElem;
struct XmlWriteOptions;

// A complete schema document for the element.
void WriteXsdSchema(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options);
// One xs:element with its subtree, at options.Level.
void WriteXsdElement(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options);
