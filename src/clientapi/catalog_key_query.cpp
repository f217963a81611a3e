/*
 * Answers a request for catalog records by key. HandleQueryCatalogByKeys reads one literal per
 * body line, passes the catalog, the key name and the keys to the QueryCatalogByKeys method, and
 * writes the items of the returned enumerator into one block. Literals are parsed through a
 * replaceable hook, and each record that is not dynamic goes through the read access rule before
 * it is written. The reply is begun only once the query has given an enumerator, so earlier
 * failures return with no output started.
 */
#include "clientapi/catalog_key_query.h"

#include <string.h>

#include <string>

#include "app/xm_doc_def_object.h"
#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "clientapi/desktop_protocol.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_tree_ops.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "util/name_value_list.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/web_request_events.h"
#include "xdb/xdb_key_literal.h"

namespace {

// The position of the first quote left open, or -1 when every string ends.
int64_t OpenQuoteAt(const BmStr& text) {
  char quote = 0;
  int64_t start = -1;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    // The other kind of quote inside a string is plain text, so "it's" in double quotes is closed,
    // while 'it gives position 0.
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
      start = static_cast<int64_t>(i);
    } else if (c == quote) {
      quote = 0;  // a doubled quote closes and opens again
    }
  }
  return quote != 0 ? start : -1;
}

// Blank text and an open string raise an error. Other text that is not a literal succeeds with
// is_literal false, leaving the caller to decide; ReadKeys refuses it with 3.
int ParseXQueryDefault(const BmStr& text, bool* is_literal, BmVariant* value) {
  const std::string source(text.Text(), text.length);
  if (source.find_first_not_of(" \t\r\n") == std::string::npos) {
    return RaiseError("XQuery syntax error: empty expression at position 0");
  }
  const int64_t open = OpenQuoteAt(text);
  if (open >= 0) {
    return RaiseError(
        ("XQuery syntax error: unterminated string at position " + std::to_string(open)).c_str());
  }
  *is_literal = ParseXQueryLiteral(source, value) == 0;
  return 0;
}

void WriteText(BmBlock* block, const char* text) {
  uint64_t count = 0;
  (void)block->Write(text, strlen(text), &count);  // a failed append shows in block->status
}

// The form that owns a form element: the nearest form root above it.
const XmFormElem* OwningFormRoot(const XmFormElem* element) {
  while (element->parent != nullptr) element = element->parent;
  return element;
}

// A record the reader may not see: a fresh instance of its form element
// with the record assigned and then masked.
Ref<XmElem> MaskedCopy(XmElem* record) {
  Ref<XmElem> copy = Ref<XmElem>::Adopt(Instantiate(record->FormElem, nullptr, 0));
  if (!copy) return copy;
  (void)AssignElemTree(copy.get(), record, AssignElemOptions());  // masked below anyway
  MaskDeniedRecord(copy.get());
  return copy;
}

// previous carries the form element of the last record from call to call, so that a run of records
// of one form names it only once.
void WriteRecord(KvTrans* trans, XmElem* record, BmBlock* block, const XmFormElem** previous) {
  XmlWriteOptions options;
  XmlPrefixCollector prefixes;
  // A dynamic record is written without form attributes. Resetting previous makes the next
  // ordinary record name its form in full again.
  if (record->FormElem->dynamic) {
    *previous = nullptr;
    Ref<XmElem> copy = Ref<XmElem>::Adopt(record->CloneDynamic(nullptr));
    if (copy) copy->WriteXml(block, nullptr, options, &prefixes);
    return;
  }
  // Declared outside the branch because record may point into this copy until the children are
  // written.
  Ref<XmElem> masked;
  const int rule = EvalElemAccessRule(record, trans->authObject, false);
  if (rule != 0) {
    // Any non-zero rule leads to the masked copy. Status 2 is passed over silently, while other
    // values mean the check itself failed and are logged.
    if (rule != 2) {
      BmErrorInfo* error = CurrentErrorFor(rule);
      BmStr line = BmStr::FromText("OnCheckReadAccess error: ");
      if (error != nullptr) line = StrConcat(line, error->GetMessageText());
      WriteLogLine("", line.Text(), 0);
    }
    masked = MaskedCopy(record);
    if (masked) record = masked.get();
  }
  const BmStr name = record->Name();
  WriteText(block, "<");
  WriteText(block, name.Text());
  XmFormElem* form_elem = record->FormElem;
  // Of three records in a row with one form element, the first carries QARSO-FORM and
  // QARSO-FORM-ELEM, the other two only the short mark.
  if (form_elem == *previous) {
    WriteText(block, " QARSO-PREV-FORM-ELEM=\"1\"");
  } else {
    const XmFormElem* root = OwningFormRoot(form_elem);
    // The topmost element need not be an XmForm; the cast then gives null and the attribute is
    // written empty.
    const XmForm* form = dynamic_cast<const XmForm*>(root);
    WriteText(block, " QARSO-FORM=\"");
    if (form != nullptr) WriteText(block, form->url.ToText().Text());
    WriteText(block, "\"");
  }
  if (form_elem != *previous) {
    WriteText(block, " QARSO-FORM-ELEM=\"");
    WriteText(block, form_elem->GetPath().Text());
    WriteText(block, "\"");
  }
  WriteText(block, ">");
  record->WriteChildrenXml(block, nullptr, options, &prefixes);
  WriteText(block, "</");
  WriteText(block, name.Text());
  WriteText(block, ">\r\n");
  *previous = form_elem;
}

int ReadKeys(TFile* body, JsArray* keys) {
  for (;;) {
    BmStr line;
    const int read = body->ReadLine(&line);
    // 7 marks the end of the body, the normal way out of the loop. With the default parser a blank
    // line before it is an error, not skipped.
    if (read == 7) return 0;
    if (read != 0) return read;
    bool is_literal = false;
    BmVariant value;
    if (int status = ReadQueryLiteral(line, &is_literal, &value)) return status;
    if (!is_literal) return 3;
    if (int status = keys->AppendCopy(value)) return status;
  }
}

}  // namespace

ParseXQueryFn& ParseXQueryHook() {
  // A local static is set up on the first call, so the hook can also be replaced from another
  // unit's static initialisation.
  static ParseXQueryFn hook = &ParseXQueryDefault;
  return hook;
}

int ReadQueryLiteral(const BmStr& text, bool* is_literal, BmVariant* value) {
  *is_literal = false;
  return ParseXQueryHook()(text, is_literal, value);
}

// Writes up to maximum items from start on, or all of them when maximum is 0, and stores in
// position where the next call goes on. The end shows only when GetNext is asked beyond the last
// item: with three items and a maximum of 3, end stays false, and the next call writes nothing and
// sets it. On failure position is not updated.
int WriteQueryResultElem(KvTrans* trans, BmObject* enumerator, BmBlock* block, uint64_t start,
                         uint64_t maximum, uint64_t* position, bool* end) {
  *end = false;
  // Starts at null on each call, so the first ordinary record of a block names its form without
  // relying on an earlier block.
  const XmFormElem* previous = nullptr;
  uint64_t at = start;
  for (uint64_t written = 0; maximum == 0 || written < maximum; ++written) {
    BmVariant item;
    uint64_t next = 0;
    const int status = enumerator->GetNext(at, &item, &next);
    if (status == 4) {
      *end = true;
      break;
    }
    if (status != 0) return status;
    at = next;
    // The enumerator handed over one reference with an object.
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.IsObject() ? item.object : nullptr);
    if (held && held->IsClass("XmElem")) {
      WriteRecord(trans, static_cast<XmElem*>(held.get()), block, &previous);
    } else {
      const BmStr text = item.ToStr();
      uint64_t count = 0;
      (void)block->Write(text.Text(), text.length, &count);  // shows in block->status
      WriteText(block, "\r\n");
    }
  }
  *position = at;
  return 0;
}

int HandleQueryCatalogByKeys(KvTrans* trans, const NameValueList& lines) {
  const char* catalog = lines.GetValue("Catalog");
  const char* key_name = lines.GetValue("KeyName");
  Ref<JsArray> keys = Ref<JsArray>::Adopt(JsArray::New());
  if (!keys) return 5;
  if (int status = ReadKeys(trans->bodyStream, keys.get())) return status;
  VariantArray args;
  BmVariant arg;
  // A missing line is passed on as an empty string rather than refused here.
  arg.SetText(catalog != nullptr ? catalog : "");
  // From here failures are carried in status instead of returned, so that FreeVariantArray below
  // runs on every path.
  int status = AppendVariantCopy(&args, arg);
  arg.SetText(key_name != nullptr ? key_name : "");
  if (status == 0) status = AppendVariantCopy(&args, arg);
  arg.SetObject(keys.get());
  if (status == 0) status = AppendVariantCopy(&args, arg);
  JsEnvironment env;
  if (status == 0) status = InitRequestEnvironment(&env);
  BmVariant result;
  // Interned once, on the first request, and reused afterwards.
  static const uint64_t method = MemberNameTable().InternText("QueryCatalogByKeys");
  if (status == 0) {
    status = XmDocDefObject::Instance()->CallMethod(method, &args, &env, JsSourcePos(), &result);
  }
  FreeVariantArray(&args);
  if (status != 0) return status;
  // The method's result carries one reference for this handler.
  Ref<BmObject> object = Ref<BmObject>::Adopt(result.IsObject() ? result.object : nullptr);
  if (!object) return RaiseError("Value is not an object");
  BmObject* enumerator = nullptr;
  if ((status = object->GetEnumerator(&enumerator))) return status;
  Ref<BmObject> records = Ref<BmObject>::Adopt(enumerator);
  // The result object is let go before the records are read, so the enumerator must itself keep
  // alive whatever it walks.
  object = Ref<BmObject>();
  if ((status = DesktopBeginReply(trans, "ok", "text/xml"))) return status;
  if ((status = DesktopEndLines(trans))) return status;
  Ref<BmBlock> block = Ref<BmBlock>::Adopt(new (std::nothrow) BmBlock);
  if (!block) return 5;
  uint64_t position = 0;
  bool end = false;
  // Start 0 and maximum 0 gather the whole result in memory before it is sent in one piece.
  status = WriteQueryResultElem(trans, records.get(), block.get(), 0, 0, &position, &end);
  if (status != 0) return status;
  return trans->WriteResp(block->data, block->size);
}
