#include "documents/doc_xml_reading.h"

#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

// Until the element reader lands, the root tag is passed over: documents
// load with their form's default tree.
int ReadDocTopElem(XmElem*, XmTagReader* reader, const DocLoadOptions&) {
  return reader->SkipElement() == 13 ? 13 : 0;
}

int ReadDocFreeFormTop(XmElem*, XmTagReader* reader, const DocLoadOptions&, bool) {
  return reader->SkipElement() == 13 ? 13 : 0;
}

// Until the element writer lands, only the declaration is written and the
// save reports that the document could not be written.
int WriteDocXml(XmDoc*, BmBlock* block, const XmlWriteOptions&, bool) {
  WriteXmlDeclaration(block);
  return 3;
}
