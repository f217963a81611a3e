// The element reading that the document loader hands the root tag to.
#pragma once

class BmBlock;
class XmElem;
struct XmlWriteOptions;
class XmTagReader;
struct DocLoadOptions;

// Reads the root tag (the reader is on it) into the form's top element.
[[nodiscard]] int ReadDocTopElem(XmElem* top, XmTagReader* reader, const DocLoadOptions& options);
// Reads a free-form root tag into top, with its content unless only the
// root tag is wanted.
[[nodiscard]] int ReadDocFreeFormTop(XmElem* top, XmTagReader* reader,
                                     const DocLoadOptions& options, bool with_content);

// LoadDocFromXml: the reader is positioned before the first token.
class XmDoc;
[[nodiscard]] int LoadDocFromXml(XmDoc* doc, XmTagReader* reader, const DocLoadOptions& options);

// The XML declaration and the top element (as SMML with smml) into block;
// the block's write status, or the writer's failure.
[[nodiscard]] int WriteDocXml(XmDoc* doc, BmBlock* block, const XmlWriteOptions& options,
                              bool smml);
