#include "documents/doc_xml_reading.h"

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_xml.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

int ReadDocTopElem(XmElem* top, XmTagReader* reader, const DocLoadOptions& options) {
  return ReadElemXml(top, reader, options);
}

int ReadDocFreeFormTop(XmElem* top, XmTagReader* reader, const DocLoadOptions& options,
                       bool with_content) {
  return top->ReadDynamicXml(reader, with_content, options.DropNamespaces != 0);
}

int WriteDocXml(XmDoc* doc, BmBlock* block, const XmlWriteOptions& options, bool smml) {
  // Only documents read from SMML are written back as SMML, and SMML is not
  // read by this server yet.
  if (smml) return RaiseError("SMML output is not supported");
  WriteXmlDeclaration(block);
  XmlPrefixCollector prefixes;
  if (XmElem* top = doc->TopElem()) top->WriteXml(block, doc, options, &prefixes);
  return block->status;
}
