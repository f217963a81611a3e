#include "sql/sql_object_rows.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/local_time.h"
#include "base/runtime_hooks.h"
#include "elements/doc_load_options.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_binary.h"
#include "sql/sql_text_rules.h"
#include "sql_text_pieces.h"
#include "util/html_text.h"
#include "util/xm_tag_reader.h"

namespace {

constexpr uint64_t kPlainTextLimit = 10240;

// Reads the item the reader stands on and moves to the next tag. The
// element reader leaves the reader on the token after the item, which may
// be text between items; the end of the text leaves the pseudo end tag,
// which ends the list like any end tag.
int ReadItemXml(XmElem* instance, XmTagReader* reader) {
  int status = ReadElemXml(instance, reader, DocLoadOptions());
  if (status != 0 || IsElemXmlEnd(*reader)) return status;
  status = reader->NextTag();
  if (status == 7) {
    reader->TagName = kElemXmlEndTag;
    return 0;
  }
  return status;
}

// Reads the items of text into new instances; the reader ends up released.
int ReadMultipleItems(const BmStr& text, XmElem* record, XmFormElem* child,
                      MultipleRootWrapper root) {
  auto* reader = new XmTagReader();
  reader->ReportText = true;  // the element reader takes values from text tokens
  int status = reader->LoadBytes(text.Text(), text.length, BmUrl());
  if (status == 0) status = reader->NextTag();
  if (status == 0 && root != MultipleRootWrapper::kNever &&
      (root == MultipleRootWrapper::kAlways || strcmp(reader->TagName, "root") == 0)) {
    if (!reader->HasContent) {
      reader->Release();
      return 0;
    }
    // NextTag stays on a current tag: step off the wrapper first.
    status = reader->NextToken();
    if (status == 0) status = reader->NextTag();
  }
  // An item stands on a start tag; an end tag or the end of the text ends
  // the list, so an empty wrapper gives no instance.
  while (status == 0 && reader->IsTag() && reader->TagName[0] != '/') {
    XmElem* instance = AppendNewInstance(record, child);
    if (instance == nullptr) {
      status = 5;
      break;
    }
    status = ReadItemXml(instance, reader);
  }
  reader->Release();
  return status;
}

}  // namespace

void SqlRowText::Add(const BmStr& column, const BmStr& value) {
  if (insert) {
    if (any) {
      columns << ",";
      values << ",";
    }
    columns << column;
    values << value;
  } else {
    if (any) assignments << ",";
    assignments << column << "=" << value;
  }
  any = true;
}

BmStr SqlRowText::Statement(const BmStr& table, const BmStr& key) const {
  SqlBuilder sql;
  if (insert) {
    sql << "INSERT INTO " << table << " (" << columns.Str() << ") VALUES (" << values.Str() << ")";
  } else {
    sql << "UPDATE " << table << " SET " << assignments.Str() << key;
  }
  return sql.Str();
}

XmElem* AppendNewInstance(XmElem* record, XmFormElem* child) {
  XmElem* instance = Instantiate(child, record, 0);
  if (instance == nullptr) return nullptr;
  if (record->AppendChild(instance) != 0) return nullptr;  // released by it
  return instance;
}

bool WantsFtExtraColumn(const XmForm* form, const XmFormElem* top) {
  return (form != nullptr && form->hasFtExprs) || top->HasFtExpr();
}

BmStr FtExtraColumnText(XmElem* top) {
  BmBlock extra;
  (void)WriteFtExtraText(top, &extra);  // always 0
  BmStr text;
  extra.DetachStr(&text);
  return CutSqlText(text, kFtExtraLimit);
}

BmStr SqlVarbinaryConvert(const BmBlock& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "CONVERT( varbinary(max), '";
  for (uint64_t i = 0; i < bytes.size; ++i) {
    text.push_back(kDigits[bytes.data[i] >> 4]);
    text.push_back(kDigits[bytes.data[i] & 15]);
  }
  text += "', 2 )";
  return BmStr::FromText(text.c_str());
}

void SetElemFromSqlValue(XmElem* child, BmVariant* value) {
  const XmFormElem* form = child->FormElem;
  if (form->type == kFormElemDate && !form->settings.date.abstractTime &&
      !form->settings.date.localTime && value->kind == kKindDate && value->date.HasTime() &&
      value->date.Zone() == DateTime::kLocalZone) {
    // The server's timestamps without zone are in its local time.
    value->date.SetZone(GetLocalTimeZoneHours());
  }
  if (child->SetValue(*value) != 0) {
    LogLine(StrConcatText("Unable to set elem value from SQL field:", child->Name()));
  }
}

int FillMultipleFromText(const BmStr& text, XmElem* record, XmFormElem* child,
                         MultipleRootWrapper root) {
  if (child->type == kFormElemString && strchr(text.Text(), '<') == nullptr) {
    XmElem* instance = AppendNewInstance(record, child);
    if (instance == nullptr) return 5;
    BmVariant value;
    value.SetString(text);
    (void)instance->SetValue(value);  // a refused text leaves the instance empty
    return 0;
  }
  int status = ReadMultipleItems(text, record, child, root);
  if (status == 0) return 0;
  BmStr name = child->GetName();
  LogLine(name.IsEmpty() ? BmStr::FromText("Unable to extract xml data from sql field: ")
                         : StrConcatText("Unable to extract xml data from sql field: ", name));
  return status;
}

// The type names are ASCII, so folding A-Z is the whole case rule; it
// also needs no lower-case map loaded.
bool IsHtmlContentType(const BmStr& content_type) {
  return content_type.length == 9 && content_type.BeginsWithNoCaseAnsi("text/html");
}

BmStr LargeFieldPlainText(const BmBlock& html) {
  BmStr source;
  if (source.AssignBytes(html.data, html.size) != 0) return BmStr();
  HtmlTextOptions options;
  options.item_bullets = 1;
  BmStr text = ConvertHtmlToPlainText(source, options).TrimLeft().TrimRight();
  return CutSqlText(text, kPlainTextLimit);
}

int FieldBytes(const BmVariant& value, BmStr* out) {
  if (value.kind == kKindNull || value.kind == kKindUndefined) {
    out->Free();
    return 0;
  }
  if (value.kind == kKindString) {
    *out = value.text;
    return 0;
  }
  if (value.kind == kKindObject && value.object != nullptr && value.object->IsBinary()) {
    BmBlock block;
    if (int status = value.object->WriteBinaryTo(&block)) return status;
    block.DetachStr(out);
    return 0;
  }
  *out = value.ToStr();
  return 0;
}

JsBinary* NewBinaryOf(const void* bytes, uint64_t n) {
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return nullptr;
  uint64_t written = 0;
  if (n != 0 && binary->block.Write(bytes, n, &written) != 0) {
    binary->Release();
    return nullptr;
  }
  return binary;
}
