// Process-wide switches of document elements.
//
// ReadElementSettings fills the settings switches from GlobalSettings once
// at start-up, before other threads run; LargeFieldsMode belongs to the
// application, which turns it on when it loads an application
// specification. All are read without a lock afterwards; tests set them
// directly.
#pragma once

// "IGNORE-READ-ONLY-ERRORS": a write to a read-only element is logged and
// then accepted.
extern bool IgnoreReadOnlyErrors;
// "FORCE-LOCAL-DATE": XML date text is shifted into the local zone unless
// its element has ABSTRACT-TIME or LOCAL-TIME.
extern bool ForceLocalDate;
// "XML-DATA-ATTRIBUTES": attribute elements are written as XML attributes.
extern bool XmlDataAttributes;
// "ELEM-INCLUDE-MODIFIED": the hook writers mark modified elements x-m="1".
extern bool ElemIncludeModified;
// "XML-EXPORT-TABS": element XML is indented unless another value is set.
extern bool XmlExportTabs;
// "SORT-IGNORE-CASE": the element method Sort compares texts without
// regard to case (on also when absent).
extern bool SortIgnoreCase;
// The large-field mechanism of string values; off at start.
extern bool LargeFieldsMode;

// Reads the settings switches above: IGNORE-READ-ONLY-ERRORS,
// XML-DATA-ATTRIBUTES and ELEM-INCLUDE-MODIFIED on for an empty value, "1"
// or "true"; FORCE-LOCAL-DATE for "1" or "true"; XML-EXPORT-TABS and
// SORT-IGNORE-CASE also when absent.
void ReadElementSettings();
