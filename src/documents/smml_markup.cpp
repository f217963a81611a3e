// SMML markup: the tag-only text whose data lives in backslash-escaped
// attribute values, read as XML tags or as a document tree, and written
// back from documents read as tags.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_file.h"
#include "documents/foreign_text_convert.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/script_string_escape.h"
#include "util/date_text.h"
#include "util/html_tag_reader.h"
#include "util/xml_writer.h"

namespace {

void Put(BmBlock* out, const char* bytes, uint64_t n) {
  uint64_t count = 0;
  if (int status = out->Write(bytes, n, &count)) out->status = status;
}
void Put(BmBlock* out, const char* text) { Put(out, text, std::strlen(text)); }
void Put(BmBlock* out, const BmStr& text) { Put(out, text.Text(), text.length); }

void PutTabs(BmBlock* out, uint64_t depth) {
  for (uint64_t i = 0; i < depth; ++i) Put(out, "\t", 1);
}

// Text, comments and markup are skipped; an unquoted value also ends at
// '/', and a backslash keeps a quote inside a quoted value.
int LoadSmmlReader(TFile* stream, HtmlTagReader* reader) {
  reader->ReportText = false;
  reader->SlashEndsValue = true;
  reader->BackslashEscapesQuote = true;
  reader->RawScript = false;
  return reader->LoadText(stream);
}

BmStr AttrValue(const HtmlAttr& attr) {
  return UnescapeScriptString(attr.value, std::strlen(attr.value));
}

bool NameIs(const char* name, const char* wanted) { return strcasecmp(name, wanted) == 0; }

// The element's name: NAME as written when it is an XML name. Anything
// else would put the sender's markup into the document's XML.
BmStr SmmlElementName(HtmlTagReader* reader) {
  const HtmlAttr* attr = reader->FindAttr("NAME");
  if (attr != nullptr && attr->value[0] != 0 && IsValidXmlName(attr->value)) {
    return BmStr::FromText(attr->value);
  }
  return BmStr::FromText("_elem");
}

// A DATE tag's value as an XML date (with time and zone when it has them);
// nothing when it is no date.
void PutSmmlDate(BmBlock* out, const BmStr& value) {
  DateTime date;
  if (ParseDateTimeText(value.Text(), &date) != 0) return;
  Put(out, date.HasTime() ? FormatXmlDateTime(date, 0, 2) : FormatXmlDateTime(date, 1, 1));
}

void PutSmmlElement(HtmlTagReader* reader, BmBlock* out, std::vector<BmStr>* open) {
  const BmStr name = SmmlElementName(reader);
  const HtmlAttr* value_attr = reader->FindAttr("VALUE");
  const BmStr value = value_attr != nullptr ? AttrValue(*value_attr) : BmStr();
  Put(out, "<");
  Put(out, name);
  Put(out, ">");
  if (value.length != 0) {
    if (std::strcmp(reader->TagName, "DATE") == 0) {
      PutSmmlDate(out, value);
    } else {
      XmlEscapeTextToBlock(value, out, true);
    }
  }
  if (reader->HasContent) {
    open->push_back(name);
  } else {
    Put(out, "</");
    Put(out, name);
    Put(out, ">");
  }
  Put(out, "\r\n");
}

}  // namespace

int ConvertSmmlTagsToXml(TFile* stream, BmBlock* out) {
  HtmlTagReader reader;
  if (int status = LoadSmmlReader(stream, &reader)) return status;
  int status = 0;
  while ((status = reader.NextToken()) == 0) {
    if (!reader.IsTag()) continue;
    ReserveConversionRoom(out);
    Put(out, "<");
    Put(out, reader.TagName);
    for (uint64_t i = 0; i < reader.AttrCount; ++i) {
      Put(out, " ");
      Put(out, reader.Attrs[i].name);
      Put(out, "=\"");
      XmlEscapeAttrValueToBlock(AttrValue(reader.Attrs[i]), out);
      Put(out, "\"");
    }
    Put(out, reader.HasContent ? ">\r\n" : "/>\r\n");
  }
  if (status != 7) return status;
  return out->status;
}

int ConvertSmmlDocToXml(TFile* stream, BmBlock* out) {
  HtmlTagReader reader;
  if (int status = LoadSmmlReader(stream, &reader)) return status;
  std::vector<BmStr> open;
  int status = 0;
  while ((status = reader.NextToken()) == 0) {
    if (!reader.IsTag()) continue;
    ReserveConversionRoom(out);
    const char* name = reader.TagName;
    if (NameIs(name, "SMML") || NameIs(name, "/SMML")) continue;
    if (NameIs(name, "DOC") || NameIs(name, "/DOC")) {
      Put(out, "<");
      Put(out, name);
      Put(out, ">\r\n");
    } else if (name[0] == '/') {
      if (open.empty()) return 13;
      Put(out, "</");
      Put(out, open.back());
      Put(out, ">\r\n");
      open.pop_back();
    } else {
      PutSmmlElement(&reader, out, &open);
    }
  }
  if (status != 7) return status;
  return out->status;
}

int WriteSmmlElem(XmElem* element, BmBlock* out, uint64_t depth) {
  const XmFormElem* form_elem = element->FormElem;
  if (!form_elem->dynamic) return 3;
  const BmStr name = form_elem->GetName();
  PutTabs(out, depth);
  Put(out, "<");
  Put(out, name);
  for (const FormAttr* attr : form_elem->dynAttrs) {
    Put(out, " ");
    Put(out, MemberNameTable().GetName(attr->name));
    Put(out, "=\"");
    out->WriteEscaped(attr->value.Text());
    Put(out, "\"");
  }
  if (element->Children.count == 0) {
    Put(out, "/>\r\n");
    return out->status;
  }
  Put(out, ">\r\n");
  for (uint64_t i = 0; i < element->Children.count; ++i) {
    if (int status = WriteSmmlElem(element->Children.data[i], out, depth + 1)) return status;
  }
  PutTabs(out, depth);
  Put(out, "</");
  Put(out, name);
  Put(out, ">\r\n");
  return out->status;
}
