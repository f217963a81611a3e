/*
 * Hands the root tag to the element readers and writes a document out as XML. The two read
 * functions only forward, so their status is the element reader's own. Writing puts the
 * declaration first, then the top element as SMML or plain XML.
 */
#include "documents/doc_xml_reading.h"

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "documents/foreign_text_convert.h"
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
  WriteXmlDeclaration(block);
  // Only documents read from SMML tags go back as SMML: their elements
  // kept the tags' attributes, which hold the data.
  if (smml) {
    XmElem* top = doc->TopElem();
    // Without a top element the block holds just the declaration, and its write status is the
    // result.
    if (top == nullptr) return block->status;
    return WriteSmmlElem(top, block, 0);
  }
  XmlPrefixCollector prefixes;
  if (XmElem* top = doc->TopElem()) top->WriteXml(block, doc, options, &prefixes);
  return block->status;
}
