/*
 * Turns a store hook's answer to a query into a sequence of values and elements.
 * CallStoreHookXQuery runs the query and wraps the returned source object; GetNext then moves the
 * source, asks it for the current item's XML and has ItemFromXml parse it. The cursor lives in the
 * source, so positions must be passed back in the order they were handed out. The first form
 * element found is kept for later records of the same form and path. GetValue drives the same
 * GetNext to build one text.
 */
#include "storage/xm_hook_seq.h"

#include <cstring>
#include <string_view>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/save_hooks.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/catalog_rebuild.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

std::string_view View(const char* text) { return {text, std::strlen(text)}; }

// A text run of a plain value: leading tabs and line ends skipped (a blank
// ends the skipping), trailing white space dropped, references decoded.
BmStr ValueRunText(const XmTagReader& reader) {
  // Trimming comes before decoding, so white space written as a reference survives. A run of CR,
  // LF, tab, blank, "12", LF gives a blank and "12", as the blank stops the leading loop.
  const char* text = reader.TokenText();
  uint64_t begin = 0;
  uint64_t end = reader.TokenLength();
  while (begin < end && (text[begin] == '\t' || text[begin] == '\r' || text[begin] == '\n')) {
    ++begin;
  }
  while (end > begin &&
         (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r'))) {
    --end;
  }
  BmStr out;
  DecodeXmlEntities(reader.CodePage, text + begin, end - begin, &out);
  return out;
}

bool AllDigits(const BmStr& text) {
  if (text.length == 0) return false;
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.Text()[i] < '0' || text.Text()[i] > '9') return false;
  }
  return true;
}

int ReadPlainValue(XmTagReader* reader, BmVariant* out) {
  // TYPE is read while the reader still stands on the tag; NextToken below moves it on to the
  // content.
  const XmTagAttr* type_attr = reader->FindAttr("TYPE");
  const bool integer = type_attr != nullptr && View(type_attr->value.Text()) == "integer";
  if (int status = reader->NextToken(); status != 0 && status != 7) return status;
  BmStr text;
  // CDATA is taken as it stands, with no trimming or decoding. If a tag follows at once, text
  // stays empty: an empty string, or undefined for an integer.
  if (!reader->IsTag() && reader->TokenKind == XmTagReader::kTokenCData) {
    (void)text.AssignBytes(reader->TokenText(), reader->TokenLength());
  } else if (!reader->IsTag() && reader->TokenKind == XmTagReader::kTokenText) {
    text = ValueRunText(*reader);
  }
  if (reader->CodePage != ProcessCodePage && text.length != 0) {
    BmStr converted;
    DecodeCharsetStr(&converted, reader->CodePage, text);
    text = converted;
  }
  if (!integer) {
    out->SetString(text);
    return 0;
  }
  int64_t value = 0;
  // The largest 18-digit number, 999999999999999999, is below the int64 limit of about 9.22e18, so
  // the loop cannot overflow. Longer texts become undefined even if their value would fit.
  if (!AllDigits(text) || text.length > 18) {
    out->SetUndefined();  // a sign, a blank or no digits: no integer
    return 0;
  }
  // For "42": 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42. Leading zeros add nothing, so "007" gives 7.
  for (uint64_t i = 0; i < text.length; ++i) value = value * 10 + (text.Text()[i] - '0');
  out->SetInteger(value);
  return 0;
}

XmlWriteOptions SeqWriteOptions() {
  XmlWriteOptions options;
  auto* tabs = GetSaveHooks().xml_export_tabs;
  options.Indent = tabs != nullptr && tabs();
  return options;
}

// The form that encloses a form element: its nearest ancestor that is a
// form.
const XmForm* EnclosingForm(const XmFormElem* elem) {
  // The walk starts at elem itself, so a form is its own enclosing form.
  for (const XmFormElem* e = elem; e != nullptr; e = e->parent) {
    if (e->type == kFormElemForm) return static_cast<const XmForm*>(e);
  }
  return nullptr;
}

void Append(BmBlock* block, const BmStr& text) {
  uint64_t written = 0;
  (void)block->Write(text.Text(), text.length, &written);  // the block keeps its status
}
void Append(BmBlock* block, const char* text) { Append(block, BmStr::FromText(text)); }

}  // namespace

// The sequence takes a reference of its own; the caller keeps the one it came with and must still
// release it.
XmHookSeq::XmHookSeq(BmObject* source, const BmStr& query) : source_(source), query_(query) {
  source_->AddRef();
}

XmHookSeq::~XmHookSeq() {
  // Terminate must be sent while source_ is still held, hence its Release last. It is sent even
  // after a Terminate through CallMethod, so a source can get it twice.
  if (cachedElem_ != nullptr) cachedElem_->Release();
  (void)CallHookObjectMethod(source_, "Terminate", nullptr, 0, nullptr);  // over either way
  source_->Release();
}

BmStr XmHookSeq::GetClassName() const { return BmStr::FromText("XmHookSeq"); }

int XmHookSeq::GetProperty(uint64_t atom, BmVariant* out) {
  if (atom != MemberNameTable().InternText("Object")) return 15;
  source_->AddRef();
  out->SetObject(source_);
  return 0;
}

int XmHookSeq::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                          const JsSourcePos& position, BmVariant* result) {
  // Terminate goes to the source with the caller's arguments; its return value and status are
  // dropped, and result is left untouched.
  if (atom != MemberNameTable().InternText("Terminate")) {
    return BmObject::CallMethod(atom, args, env, position, result);
  }
  BmVariant ignored;
  (void)source_->CallMethod(atom, args, env, position, &ignored);  // ended either way
  ReleaseValueObject(ignored);
  return 0;
}

int XmHookSeq::GetSize(uint64_t* count) {
  BmVariant length;
  if (int status = source_->GetProperty(MemberNameTable().InternText("Length"), &length)) {
    return status;
  }
  int64_t value = 0;
  // length may hold an object, so it is converted before its release; count is written only on
  // success.
  const int status = length.ToInt64(&value);
  ReleaseValueObject(length);
  if (status == 0) *count = static_cast<uint64_t>(value);
  return status;
}

int XmHookSeq::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  BmVariant more;
  // position only picks the method: 0 starts over with GetFirst, anything else takes the source's
  // next item. After a failed GetXml or parse, a retry at the same non-zero position therefore
  // moves the source on once more.
  if (int status = CallHookObjectMethod(source_, position == 0 ? "GetFirst" : "GetNext", nullptr, 0,
                                        &more)) {
    return status;
  }
  bool has_item = false;
  const int status = more.ToBool(&has_item);
  ReleaseValueObject(more);
  if (status != 0) return status;
  if (!has_item) return kStatusNotFound;
  BmVariant xml;
  if (int get = CallHookObjectMethod(source_, "GetXml", nullptr, 0, &xml)) return get;
  const BmStr text = xml.ToStr();
  ReleaseValueObject(xml);
  if (int item = ItemFromXml(text, out)) return item;
  *next = position + 1;
  return 0;
}

int XmHookSeq::Skip(uint64_t position, uint64_t count, uint64_t* out) {
  // Skip(0, 10) calls SkipTo with 10 and hands back position 10, so the following GetNext uses the
  // source's GetNext, not GetFirst. The hook's result is not read, so running past the end does
  // not show here.
  if (count != 0) {
    const BmVariant arg = HookInt(static_cast<int64_t>(count));
    if (int status =
            CallHookObjectMethod(source_, position == 0 ? "SkipTo" : "Skip", &arg, 1, nullptr)) {
      return status;
    }
  }
  *out = position + count;
  return 0;
}

int XmHookSeq::RecordFormElem(const BmUrl& form_url, const BmStr& path, Ref<XmFormElem>* out) {
  // Only the first form element found is cached, and it is not replaced; records of another form
  // or path go through FetchForm each time.
  if (cachedElem_ != nullptr && cachedFormUrl_.Equals(form_url) &&
      View(cachedPath_.Text()) == View(path.Text())) {
    *out = Ref<XmFormElem>::Share(cachedElem_);
    return 0;
  }
  Ref<XmForm> form;
  if (int status = FetchForm(form_url, nullptr, &form)) return status;
  XmFormElem* elem = FindFormElemByPath(form.get(), std::string_view(path.Text(), path.length));
  if (elem == nullptr) return RaiseError(StrConcat(path, BmStr::FromText(" element not found")));
  if (cachedElem_ == nullptr) {
    cachedFormUrl_ = form_url;
    cachedPath_ = path;
    elem->AddRef();
    cachedElem_ = elem;
  }
  *out = Ref<XmFormElem>::Share(elem);
  return 0;
}

int XmHookSeq::ItemFromXml(const BmStr& text, BmVariant* out) {
  Ref<XmTagReader> reader = Ref<XmTagReader>::Adopt(new XmTagReader());
  reader->ReportText = true;
  if (int status = reader->LoadBytes(text.Text(), text.length, BmUrl())) return status;
  // Passes over tokens before the first tag; a text without a tag ends with the reader's status.
  do {
    if (int status = reader->NextToken()) return status;
  } while (!reader->IsTag());
  // Three shapes are told apart: a __VALUE tag is a plain value, a tag with QARSO-FORM is an
  // element of that form, and another tag becomes a dynamic element.
  if (View(reader->TagName) == "__VALUE") return ReadPlainValue(reader.get(), out);

  XmElem* element = nullptr;
  if (const XmTagAttr* form_attr = reader->FindAttr("QARSO-FORM")) {
    BmUrl form_url;
    if (int status = form_url.Parse(form_attr->value.Text(), BmUrl::Empty())) return status;
    const XmTagAttr* path_attr = reader->FindAttr("QARSO-FORM-ELEM");
    if (path_attr == nullptr) return kStatusNotSupported;
    Ref<XmFormElem> form_elem;
    if (int status = RecordFormElem(form_url, path_attr->value, &form_elem)) return status;
    element = Instantiate(form_elem.get(), nullptr, 0);
    if (element == nullptr) return kStatusOutOfMemory;
    DocLoadOptions options;
    // Nobody else holds the new element yet, so a failed read must release it here.
    if (int status = ReadElemXml(element, reader.get(), options)) {
      element->Release();
      return status;
    }
  } else {
    element = NewDynamicElem(nullptr, MemberNameTable().InternText(reader->TagName), 0);
    if (element == nullptr) return kStatusOutOfMemory;
    if (int status = element->ReadDynamicXml(reader.get(), true, false)) {
      element->Release();
      return status;
    }
  }
  out->SetObject(element);
  return 0;
}

int XmHookSeq::GetValue(BmVariant* out) {
  const XmlWriteOptions options = SeqWriteOptions();
  BmBlock block;
  const XmFormElem* previous = nullptr;
  // Starting at 0 sends GetFirst, so calling GetValue in the middle of an enumeration moves the
  // cursor that enumeration relies on.
  uint64_t position = 0;
  int status = 0;
  for (;;) {
    BmVariant item;
    uint64_t next = 0;
    if ((status = GetNext(position, &item, &next)) != 0) break;
    position = next;
    if (item.kind != kKindObject) {
      Append(&block, item.ToStr());  // a plain value stands as its text
      continue;
    }
    auto* element = static_cast<XmElem*>(item.object);
    if (element->FormElem->dynamic) {
      if (XmElem* copy = element->CloneDynamic(nullptr)) {
        XmlPrefixCollector prefixes;
        copy->WriteXml(&block, nullptr, options, &prefixes);
        copy->Release();
      }
      element->Release();
      break;
    }
    const XmFormElem* form_elem = element->FormElem;
    Append(&block, StrConcatText("<", MemberNameTable().GetName(form_elem->name)));
    // With three records in a row of one form element, the first carries the form's URL and the
    // path, the next two only QARSO-PREV-FORM-ELEM. A plain value in between does not reset
    // previous.
    if (form_elem == previous) {
      Append(&block, " QARSO-PREV-FORM-ELEM=\"1\"");
    } else {
      const XmForm* form = EnclosingForm(form_elem);
      const BmStr url = form != nullptr ? form->url.ToText() : BmStr();
      Append(&block, StrConcatText(" QARSO-FORM=\"", XmlEscapeAttrValue(url.Text())));
      Append(&block, StrConcatText("\" QARSO-FORM-ELEM=\"",
                                   XmlEscapeAttrValue(form_elem->GetPath().Text())));
      Append(&block, "\"");
    }
    Append(&block, ">\r\n");
    XmlPrefixCollector prefixes;
    element->WriteChildrenXml(&block, nullptr, options, &prefixes);
    Append(&block, StrConcat(StrConcatText("</", MemberNameTable().GetName(form_elem->name)),
                             BmStr::FromText(">\r\n")));
    previous = form_elem;
    element->Release();
  }
  BmStr text;
  block.DetachStr(&text);
  // Only the normal end of the items completes the text; a failing source
  // is the caller's to know.
  if (status != kStatusNotFound) return status;
  out->SetString(text);
  return 0;
}

bool DefaultDbHasStoreHook() {
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(DefaultDbName());
  return spec != nullptr && spec->HasStoreHook();
}

int CallStoreHookXQuery(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
  if (RebuildStopRequested()) return kStatusCancelled;  // shutdown or a stopped thread
  XmDbSpec* spec = CurrentDbRegistry().ObtainDbSpec(DefaultDbName());
  if (spec == nullptr) return kStatusOutOfMemory;
  BmVariant source;
  if (spec->hookObject != nullptr) {
    // A hook object gets the options as separate arguments in this order; a hook function gets the
    // query text alone.
    const BmVariant args[] = {HookStr(query),
                              HookInt(options.start),
                              HookInt(options.count),
                              HookBool(options.byIdLookup),
                              HookBool(options.preloadForeignData),
                              HookBool(options.keepCursor)};
    if (int status = CallHookObjectMethod(spec->hookObject, "XQuery", args, 6, &source)) {
      return status;
    }
    // The sequence adds a reference to the object at once, so a plain value or a null must be
    // turned away before it is built.
    if (source.kind != kKindObject || source.object == nullptr) {
      ReleaseValueObject(source);
      return RaiseError("Code does not return an object");
    }
  } else if (spec->hookDoc != nullptr) {
    const HookArg arg{HookStr(query)};
    if (int status = CallStoreHookFunction(*spec, kHookXQuery, &arg, 1, kHookRunObject, &source)) {
      return status;
    }
  } else {
    return ReportUnboundStoreHookText(*spec, query);
  }
  auto* seq = new XmHookSeq(source.object, query);
  source.object->Release();  // the sequence holds its own
  out->SetObject(seq);
  return 0;
}
