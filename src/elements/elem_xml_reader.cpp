// Reading element XML (format and contract in elem_xml.h).
#include <cstring>
#include <limits>
#include <string>

#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/form_definition_guard.h"
#include "forms/form_load_env.h"
#include "forms/form_registry.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/bm_url.h"
#include "util/global_settings.h"
#include "util/html_text.h"
#include "util/xm_tag_reader.h"

const char kElemXmlEndTag[] = "/end";

bool IsElemXmlEnd(const XmTagReader& reader) { return reader.TagName == kElemXmlEndTag; }

namespace {

constexpr const char* kDepthMessage = "Element nesting is deeper than 256 levels";
static_assert(kMaxElemXmlDepth == 256, "the message names the limit");

}  // namespace

int RaiseElemDepthError() { return RaiseStatusError(13, kDepthMessage); }

bool IsElemDepthError(int status) {
  const BmErrorInfo* error = status == 13 ? CurrentErrorFor(13) : nullptr;
  return error != nullptr && strcmp(error->message.Text(), kDepthMessage) == 0;
}

std::atomic<uint64_t> DataNamesLimit{100000};

uint64_t CurrentDataNamesLimit() {
  static const bool kSettingRead = [] {
    uint64_t limit = 0;
    const char* text = GlobalSettings.GetValue("DATA-NAMES-LIMIT");
    if (text != nullptr && ParseUInt64(BmStr::FromText(text), &limit) == 0) DataNamesLimit = limit;
    return true;
  }();
  (void)kSettingRead;
  return DataNamesLimit.load(std::memory_order_relaxed);
}

int InternDataElemName(const char* bytes, uint64_t n, uint64_t* atom) {
  const uint64_t limit = CurrentDataNamesLimit();
  const int status = MemberNameTable().InternDataName(bytes, n, limit, atom);
  if (status != 13) return status;
  const std::string message = "Too many element names from data: the limit is " +
                              std::to_string(limit) + " (DATA-NAMES-LIMIT)";
  return RaiseStatusError(13, message.c_str());
}

std::atomic<uint64_t> XmlNodesLimit{1000000};

namespace {

// The elements the thread's current read may still make, while one runs.
thread_local bool tNodeBudgetActive = false;
thread_local uint64_t tNodesLeft = 0;
thread_local bool tNodeBudgetSpent = false;

std::string NodeBudgetMessage(uint64_t limit) {
  return "The document has more than " + std::to_string(limit) + " elements (XML-NODES-LIMIT)";
}

// The budget of the outermost read on the thread; reads inside it share it.
class NodeBudgetScope {
 public:
  NodeBudgetScope() : outer_(!tNodeBudgetActive) {
    if (!outer_) return;
    static const bool kSettingRead = [] {
      uint64_t limit = 0;
      const char* text = GlobalSettings.GetValue("XML-NODES-LIMIT");
      if (text != nullptr && ParseUInt64(BmStr::FromText(text), &limit) == 0) XmlNodesLimit = limit;
      return true;
    }();
    (void)kSettingRead;
    tNodeBudgetActive = true;
    tNodesLeft = XmlNodesLimit.load(std::memory_order_relaxed);
  }
  ~NodeBudgetScope() {
    if (outer_) tNodeBudgetActive = false;
  }
  NodeBudgetScope(const NodeBudgetScope&) = delete;
  NodeBudgetScope& operator=(const NodeBudgetScope&) = delete;

 private:
  bool outer_;
};

// One more element of the current read.
int SpendNode() {
  if (!tNodeBudgetActive) return 0;
  if (tNodesLeft > 0) {
    --tNodesLeft;
    return 0;
  }
  tNodeBudgetSpent = true;
  return RaiseStatusError(13, NodeBudgetMessage(XmlNodesLimit.load()).c_str());
}

}  // namespace

bool IsElemNodeBudgetError(int status) {
  const BmErrorInfo* error = status == 13 ? CurrentErrorFor(13) : nullptr;
  return error != nullptr &&
         strncmp(error->message.Text(), "The document has more than ", 27) == 0 &&
         strstr(error->message.Text(), "(XML-NODES-LIMIT)") != nullptr;
}

bool TakeElemNodeBudgetSpent() {
  const bool spent = tNodeBudgetSpent;
  tNodeBudgetSpent = false;
  return spent;
}

uint32_t ElemDepth(const XmElem* element) {
  uint32_t depth = 0;
  for (const XmElem* up = element->Parent; up != nullptr; up = up->Parent) {
    if (up->TypeCode() != kFormElemForm) ++depth;
  }
  return depth;
}

namespace {

constexpr uint64_t kCodePageUtf8 = 65001;

// The digits of a large-field id or size: "0x" and hex digits (either case)
// or decimal digits, nothing else. 13 for anything else and for a value
// beyond 64 bits (it would name another field).
int ParseLargeFieldNumber(const BmStr& text, uint64_t* out) {
  const char* p = text.Text();
  uint64_t n = text.length;
  uint64_t base = 10;
  if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    n -= 2;
  }
  if (n == 0) return 13;
  uint64_t value = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char c = p[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return 13;
    }
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) return 13;
    value = value * base + digit;
  }
  *out = value;
  return 0;
}

// The element text gathered from text and CDATA tokens.
class ElemText {
 public:
  explicit ElemText(bool html) : html_(html) {}

  // Adds the current text or CDATA token of reader, trimmed (text runs),
  // decoded and converted to the process code page.
  void AddToken(const XmTagReader& reader) {
    BmStr piece;
    const bool convert = reader.CodePage != ProcessCodePage;
    if (!convert || !html_ || charset_checked_) {
      reader.GetTokenText(&piece);
      Append(piece);
      return;
    }
    reader.GetTokenText(&piece, nullptr, nullptr, false, true);
    if (piece.length == 0) return;
    charset_checked_ = true;
    BmStr charset = GetHtmlCharsetText(piece.Text(), piece.length);
    if (charset.length > 0 && ProcessCodePage != kCodePageUtf8) {
      Append(piece);  // the HTML names its own charset, which stays readable
      return;
    }
    if (charset.length > 0) piece = ChangeHtmlCharset(piece, ProcessCharsetName);
    BmStr converted;
    DecodeCharsetStr(&converted, reader.CodePage, piece);
    Append(converted);
  }

  BmStr Take() {
    BmStr text;
    block_.DetachStr(&text);
    return text;
  }

 private:
  void Append(const BmStr& piece) {
    uint64_t written = 0;
    if (piece.length > 0) (void)block_.Write(piece.data, piece.length, &written);  // in status
  }

  BmBlock block_;
  bool html_;
  bool charset_checked_ = false;
};

bool IsTextToken(const XmTagReader& reader) {
  return !reader.IsTag() && (reader.TokenKind == XmTagReader::kTokenText ||
                             reader.TokenKind == XmTagReader::kTokenCData);
}

bool IsEndTag(const XmTagReader& reader) { return reader.IsTag() && reader.TagName[0] == '/'; }

// Reads the token after an element's end tag: the end of the text becomes
// the pseudo end tag.
int NextAfterElement(XmTagReader* reader) {
  int status = reader->NextToken();
  if (status == 7) {
    reader->TagName = kElemXmlEndTag;
    return 0;
  }
  return status;
}

// Past a whole element that is not read; the end of the text reads as
// after any other element (inside an element, the caller sees the cut).
int SkipWhole(XmTagReader* reader) {
  int status = reader->SkipElement();
  if (status == 7) {
    reader->TagName = kElemXmlEndTag;
    return 0;
  }
  return status;
}

// A token inside an element: the end of the text there means a cut text.
int NextInside(XmTagReader* reader) {
  int status = reader->NextToken();
  return status == 7 ? 13 : status;
}

struct LargeFieldAttrs {
  uint64_t ext_id = 0;
  uint64_t size = 0;
  uint64_t inline_id = 0;
  bool value_given = false;  // VALUE replaces the text
  BmStr value;
};

int ReadStringAttrs(XmTagReader* reader, const DocLoadOptions& options, LargeFieldAttrs* out) {
  if (XmTagAttr* ext = reader->FindAttr("EXT-OBJECT-ID")) {
    if (ParseLargeFieldNumber(ext->value, &out->ext_id) != 0) return 13;
    XmTagAttr* size = reader->FindAttr("SIZE");
    if (size == nullptr) return RaiseError("'SIZE' attribute required");
    if (ParseLargeFieldNumber(size->value, &out->size) != 0) return 13;
  } else if (XmTagAttr* inline_id = reader->FindAttr("INLINE-EXT-OBJECT-ID")) {
    if (ParseLargeFieldNumber(inline_id->value, &out->inline_id) != 0) return 13;
  }
  if (!options.UiText) return 0;
  XmTagAttr* value = reader->FindLocalizedAttr("VALUE");
  if (value == nullptr) return 0;
  JsSourcePos position = reader->GetSourcePos();
  position.line = static_cast<int64_t>(value->line);
  if (int status = ExpandHashCodeExprs(value->value, position, &out->value)) return status;
  out->value_given = true;
  return 0;
}

// Tag attributes set the first same-named single child; names no child
// has are not interned.
void ApplyTagAttrs(XmElem* element, XmTagReader* reader) {
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(attr.name, strlen(attr.name), &atom)) continue;
    XmElem* child = element->FindChildByName(atom);
    if (child == nullptr || child->FormElem->IsMultiple()) continue;
    BmVariant text;
    text.SetString(attr.value);
    (void)child->SetValue(text);  // a value the child refuses leaves it as it was
  }
}

// OnParseChild: whether the handler consumed the child tag.
int RunOnParseChild(XmElem* element, XmTagReader* reader, bool* consumed) {
  const FormExprRef handler = element->FormElem->onParseChild;
  *consumed = false;
  if (!handler) return 0;
  JsEnvironment env;
  BmVariant reader_value;
  reader_value.SetObject(reader);
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) {
    status = env.AddVariable(MemberNameTable().InternText("TagReader"), reader_value, 0);
  }
  BmVariant result;
  if (status == 0) status = handler->Run(&env, &result);
  if (status == 0) {
    status = result.ToBool(consumed);
    if (status != 0) PushCallStackFrame(status, handler->Position(), 0, 0);
  }
  ReleaseValueObject(result);
  env.Free();
  return status;
}

int ReadElem(XmElem* element, XmTagReader* reader, const DocLoadOptions& options, uint32_t depth);
int ReadDynamic(XmElem* element, XmTagReader* reader, bool read_content, bool local_names,
                uint32_t depth);

// A new element of form_elem appended to parent and read from the tag.
int ReadNewChild(XmElem* parent, XmFormElem* form_elem, XmTagReader* reader,
                 const DocLoadOptions& options, uint32_t depth) {
  if (int status = SpendNode()) return status;
  XmElem* child = Instantiate(form_elem, parent, 1);
  if (child == nullptr) return SkipWhole(reader);  // a kind that makes no element
  if (int status = parent->AppendChild(child)) return status;
  return ReadElem(child, reader, options, depth + 1);
}

// The name atom of a child tag, found without interning; false when no
// element can have that name.
bool FindChildTagAtom(const XmTagReader& reader, const DocLoadOptions& options, uint64_t* atom) {
  if (options.DropNamespaces) {
    BmStr local;
    reader.GetLocalName(&local);
    return MemberNameTable().FindAtom(local.Text(), local.length, atom);
  }
  return MemberNameTable().FindAtom(reader.TagName, strlen(reader.TagName), atom);
}

XmFormElem* FindChildFormElem(const XmFormElem* form_elem, uint64_t atom) {
  if (XmFormElem* child = form_elem->ChildByAtom(atom)) return child;
  for (XmFormElem* link : form_elem->recursionLinks) {
    if (link != nullptr && link->name == atom) return link;
  }
  return nullptr;
}

// TYPE of a free-form child tag: exact lower-case names, else a string.
int32_t DynamicTypeOf(XmTagReader* reader) {
  XmTagAttr* type = reader->FindAttr("TYPE");
  if (type == nullptr) return kFormElemString;
  static constexpr struct {
    const char* name;
    int32_t code;
  } kTypes[] = {{"integer", kFormElemInteger},
                {"real", kFormElemReal},
                {"bool", kFormElemBool},
                {"date", kFormElemDate}};
  for (const auto& entry : kTypes) {
    if (strcmp(type->value.Text(), entry.name) == 0) return entry.code;
  }
  return kFormElemString;
}

int ReadChildTag(XmElem* element, XmTagReader* reader, const DocLoadOptions& options,
                 uint32_t depth) {
  XmFormElem* form_elem = element->FormElem;
  uint64_t atom = 0;
  const bool known = FindChildTagAtom(*reader, options, &atom);
  if (known) {
    XmElem* existing = element->FindChildByName(atom);
    if (existing != nullptr && !(existing->FormElem->dynamic && form_elem->dynChildren)) {
      if (existing->FormElem->IsMultiple()) {
        return ReadNewChild(element, existing->FormElem, reader, options, depth);
      }
      return ReadElem(existing, reader, options, depth + 1);
    }
    if (XmFormElem* child_form = FindChildFormElem(form_elem, atom)) {
      if (child_form->multiplicity == kFormElemSingle) return SkipWhole(reader);
      return ReadNewChild(element, child_form, reader, options, depth);
    }
  }
  if (XmTagAttr* ref = reader->FindAttr("QARSO-FORM")) {
    BmUrl url;
    if (int status = url.Parse(ref->value.Text(), BmUrl::Empty())) return status;
    Ref<XmFormElem> child_form;  // held until the new child holds it
    if (int status = ResolveElemFormRef(url, &child_form)) return status;
    return ReadNewChild(element, child_form.get(), reader, options, depth);
  }
  if (!form_elem->dynChildren) return SkipWhole(reader);
  // TYPE decides here too, so that a typed free-form child reads back as
  // the writer wrote it.
  if (int status = SpendNode()) return status;
  uint64_t name_atom = 0;
  if (int status = InternDataElemName(reader->TagName, strlen(reader->TagName), &name_atom)) {
    return status;
  }
  XmElem* child = NewDynamicElem(element, name_atom, DynamicTypeOf(reader));
  if (child == nullptr) return 5;
  if (int status = element->AppendChild(child)) return status;
  return ReadDynamic(child, reader, true, false, depth + 1);
}

// Step 7: the value from the text or the large field, then past the end.
int FinishElem(XmElem* element, XmTagReader* reader, const DocLoadOptions& options,
               const LargeFieldAttrs& large, BmStr text) {
  const bool is_string = element->TypeCode() == kFormElemString;
  auto* str = is_string ? static_cast<XmString*>(element) : nullptr;
  if (is_string && large.ext_id != 0 && large.size != 0) {
    if (str->LargeFieldId != 0) return 3;
    str->LargeFieldId = large.ext_id;
    str->ValueSize = large.size;
  } else {
    if (is_string && options.UiTextValues && !large.value_given) {
      BmStr expanded;
      if (int status = ExpandHashCodeExprs(text, reader->GetSourcePos(), &expanded)) return status;
      text = std::move(expanded);
    }
    (void)element->SetValueFromText(text);  // a text the class refuses leaves the value
    if (is_string && large.inline_id != 0) {
      str->ValueSize = str->Value.length;
      str->LargeFieldId = large.inline_id;
    }
  }
  return NextAfterElement(reader);
}

int ReadElem(XmElem* element, XmTagReader* reader, const DocLoadOptions& options, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return RaiseElemDepthError();
  XmFormElem* form_elem = element->FormElem;
  if (form_elem->temp) return SkipWhole(reader);
  if (!options.SimulateParse) ApplyTagAttrs(element, reader);
  LargeFieldAttrs large;
  if (form_elem->type == kFormElemString) {
    if (int status = ReadStringAttrs(reader, options, &large)) return status;
  }
  ElemText text(form_elem->type == kFormElemString && form_elem->settings.str.html);
  if (!reader->HasContent) {
    return FinishElem(element, reader, options, large, large.value_given ? large.value : BmStr());
  }
  const BmStr tag_name = BmStr::FromText(reader->TagName);
  int status = NextInside(reader);
  while (status == 0) {
    if (IsEndTag(*reader)) {
      if (strcmp(reader->TagName + 1, tag_name.Text()) != 0) return 13;
      return FinishElem(element, reader, options, large,
                        large.value_given ? large.value : text.Take());
    }
    if (!reader->IsTag()) {
      if (IsTextToken(*reader) && !large.value_given) text.AddToken(*reader);
      status = NextInside(reader);
      continue;
    }
    bool consumed = false;
    if ((status = RunOnParseChild(element, reader, &consumed)) != 0) return status;
    if (consumed) continue;
    if ((status = ReadChildTag(element, reader, options, depth)) != 0) return status;
    if (IsElemXmlEnd(*reader)) return 13;  // the text ended inside this element
  }
  return status;
}

int ReadDynamicChild(XmElem* element, XmTagReader* reader, bool local_names, uint32_t depth) {
  if (int status = SpendNode()) return status;
  const int32_t type = DynamicTypeOf(reader);
  uint64_t atom = 0;
  int status = 0;
  if (local_names) {
    BmStr local;
    reader->GetLocalName(&local);
    status = InternDataElemName(local.Text(), local.length, &atom);
  } else {
    status = InternDataElemName(reader->TagName, strlen(reader->TagName), &atom);
  }
  if (status != 0) return status;
  XmElem* child = NewDynamicElem(element, atom, type);
  if (child == nullptr) return 5;
  if (int status = element->AppendChild(child)) return status;
  return ReadDynamic(child, reader, true, local_names, depth + 1);
}

int CopyTagAttrs(XmFormElem* form_elem, XmTagReader* reader) {
  FormAttrArray& attrs = form_elem->dynAttrs;
  if (int status = attrs.SetCount(reader->AttrCount)) return status;
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const char* name = reader->Attrs[i].name;
    if (int status = InternDataElemName(name, strlen(name), &attrs[i]->name)) {
      (void)attrs.SetCount(i);  // shrinking cannot fail
      return status;
    }
    attrs[i]->value = reader->Attrs[i].value;
  }
  return 0;
}

int ReadDynamicContent(XmElem* element, XmTagReader* reader, bool local_names, uint32_t depth) {
  XmFormElem* form_elem = element->FormElem;
  ElemText text(false);
  const BmStr tag_name = BmStr::FromText(reader->TagName);
  int status = NextInside(reader);
  while (status == 0) {
    if (IsEndTag(*reader)) {
      if (strcmp(reader->TagName + 1, tag_name.Text()) != 0) return 13;
      (void)element->SetValueFromText(text.Take());  // a refused text leaves the value
      return -1;                                     // the caller reads past the end tag
    }
    if (reader->IsTag()) {
      if ((status = ReadDynamicChild(element, reader, local_names, depth)) != 0) return status;
      if (IsElemXmlEnd(*reader)) return 13;
      continue;
    }
    if (IsTextToken(*reader)) {
      text.AddToken(*reader);
      if (reader->TokenKind == XmTagReader::kTokenCData) form_elem->cdataSection = true;
    }
    status = NextInside(reader);
  }
  return status;
}

int ReadDynamic(XmElem* element, XmTagReader* reader, bool read_content, bool local_names,
                uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return RaiseElemDepthError();
  XmFormElem* form_elem = element->FormElem;
  form_elem->sourcePos = reader->GetSourcePos();
  if (int status = CopyTagAttrs(form_elem, reader)) return status;
  if (reader->HasContent && read_content) {
    int status = ReadDynamicContent(element, reader, local_names, depth);
    if (status != -1) return status;
  }
  // Past the end tag: the end of the text there is the pseudo end tag; a
  // failure after a top element's end is no longer its business.
  int status = reader->NextToken();
  if (status == 7) {
    reader->TagName = kElemXmlEndTag;
    return 0;
  }
  XmElem* parent = element->Parent;
  if (parent == nullptr || parent->FormElem->type == kFormElemForm) return 0;
  return status;
}

}  // namespace

// The form definitions are shared: the reader holds the definition lock
// shared over the whole read (code run on the way steps out of it,
// form_definition_guard.h).
int ReadElemXml(XmElem* element, XmTagReader* reader, const DocLoadOptions& options) {
  FormReadGuard guard(element->FormElem);
  const NodeBudgetScope budget;
  return ReadElem(element, reader, options, 0);
}

int XmElem::ReadDynamicXml(XmTagReader* reader, bool read_content, bool local_names) {
  const NodeBudgetScope budget;
  return ReadDynamic(this, reader, read_content, local_names, ElemDepth(this));
}

int XmElem::ReadXmlFromStream(TFile* stream, const DocLoadOptions& options) {
  auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
  reader->ReportText = true;
  (void)reader->LoadText(stream, BmUrl::Empty());  // an unreadable stream reads as no tags
  int status = reader->NextTag();
  while (status == 0 && IsEndTag(*reader.get())) status = reader->NextTag();
  if (status != 0) return status;
  return ReadElemXml(this, reader.get(), options);
}
