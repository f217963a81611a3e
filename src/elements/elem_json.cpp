// JSON of element trees (shape in elem_json.h).
#include "elements/elem_json.h"

#include <charconv>
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "block_put.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/form_definition_guard.h"
#include "forms/xm_form_elem.h"
#include "script/js_parser.h"
#include "script/js_syntax_node.h"
#include "scriptlib/json_writer.h"

namespace {

bool IsSimpleArray(const XmFormElem* f) {
  return f->children.count == 1 && f->children.data[0]->IsMultiple();
}

// Emits members one at a time: "{" or ",", the name as a JSON string (a
// free-form name may hold any character) and a colon.
class MemberWriter {
 public:
  explicit MemberWriter(BmBlock* out) : out_(out) {}
  void Emit(const BmStr& name, const BmBlock& text) {
    PutText(out_, count_++ == 0 ? "{" : ",");
    WriteJsonString(name, out_);
    PutText(out_, ":");
    PutBlock(out_, text);
  }
  uint64_t Count() const { return count_; }

 private:
  BmBlock* out_;
  uint64_t count_ = 0;
};

// "[" the items, each written as an array item, "]".
void WriteItems(BmBlock* out, XmElem* parent, const XmFormElem* filter,
                const ElemJsonOptions& options, uint32_t depth) {
  PutText(out, "[");
  bool first = true;
  for (uint64_t i = 0; i < parent->Children.count; ++i) {
    XmElem* item = parent->Children.data[i];
    if (filter != nullptr && item->FormElem != filter) continue;
    if (!first) PutText(out, ",");
    first = false;
    item->WriteJson(out, options, true, depth + 1);
  }
  PutText(out, "]");
}

bool IsPunct(const JsParser* parser, char c) {
  return parser->tokenKind == kTokenPunctuation && parser->punct == c;
}

// Parses the value at the current token as a script primary and drops it.
int SkipValue(JsParser* parser) {
  JsSyntaxNode* node = nullptr;
  if (int status = parser->ParsePrimary(&node)) return status;
  JsSyntaxNode::Delete(node);
  return 0;
}

// The number after a minus sign, negated, as the element's value; anything
// but a number there is no JSON.
int ReadNegatedNumber(XmElem* element, JsParser* parser) {
  BmVariant& number = parser->value;
  if (parser->tokenKind == kTokenLiteral && number.kind == kKindInteger) {
    number.SetInteger(-number.integer);
  } else if (parser->tokenKind == kTokenLiteral && number.kind == kKindReal) {
    number.SetReal(-number.real);
  } else {
    return RaiseError("Invalid JSON");
  }
  if (int status = element->SetValue(number)) return status;
  return parser->NextToken();
}

int ReadValue(XmElem* element, JsParser* parser, uint32_t depth);
int ReadMembers(XmElem* record, JsParser* parser, uint32_t depth);

// At "[": each item a new element of item_form under parent; past "]".
int ReadItems(XmElem* parent, XmFormElem* item_form, JsParser* parser, uint32_t depth) {
  if (int status = parser->NextToken()) return status;
  while (!IsPunct(parser, ']')) {
    XmElem* item = Instantiate(item_form, parent, 1);
    if (item == nullptr) return 5;
    if (int status = parent->AppendChild(item)) return status;
    if (int status = ReadValue(item, parser, depth + 1)) return status;
    if (IsPunct(parser, ']')) break;
    if (!IsPunct(parser, ',')) return 13;
    if (int status = parser->NextToken()) return status;
  }
  return parser->NextToken();
}

int ReadInstances(XmElem* record, XmFormElem* multiple, JsParser* parser, uint32_t depth) {
  if (IsPunct(parser, '[')) return ReadItems(record, multiple, parser, depth);
  XmElem* instance = Instantiate(multiple, record, 1);
  if (instance == nullptr) return 5;
  if (int status = record->AppendChild(instance)) return status;
  return ReadValue(instance, parser, depth + 1);
}

// A string literal that is a whole signed decimal int64.
bool QuotedInteger(const BmVariant& value, int64_t* out) {
  if (value.kind != kKindString || value.text.length == 0) return false;
  const char* begin = value.text.Text();
  const char* end = begin + value.text.length;
  const auto [stop, error] = std::from_chars(begin, end, *out);
  return error == std::errc() && stop == end;
}

int ReadValue(XmElem* element, JsParser* parser, uint32_t depth) {
  if (depth > kMaxElemXmlDepth) return RaiseElemDepthError();
  if (IsPunct(parser, '{')) return ReadMembers(element, parser, depth);
  if (IsPunct(parser, '[')) {
    XmFormElem* item_form = ArrayItemFormOf(element->FormElem);
    if (item_form == nullptr) return SkipValue(parser);
    return ReadItems(element, item_form, parser, depth);
  }
  if (parser->tokenKind == kTokenLiteral) {
    // Integers beyond 32 bits come quoted (see the writer); a negative one
    // is read here, as the lenient text rule of integers takes no sign.
    int64_t quoted = 0;
    if (element->TypeCode() == kFormElemInteger && QuotedInteger(parser->value, &quoted)) {
      BmVariant number;
      number.SetInteger(quoted);
      if (int status = element->SetValue(number)) return status;
      return parser->NextToken();
    }
    if (int status = element->SetValue(parser->value)) return status;
    return parser->NextToken();
  }
  if (parser->tokenKind == kTokenOperator && parser->opCode == kOpSub) {
    if (int status = parser->NextToken()) return status;
    return ReadNegatedNumber(element, parser);
  }
  return RaiseError("Invalid JSON");
}

// The dynamic child type of a free-form member's value: records for
// objects, the literal's kind for scalars (a leading minus was taken).
int32_t FreeMemberType(const JsParser* parser) {
  if (IsPunct(parser, '{')) return kFormElemRecord;
  if (parser->tokenKind != kTokenLiteral) return kFormElemString;
  switch (parser->value.kind) {
    case kKindInteger:
      return kFormElemInteger;
    case kKindReal:
      return kFormElemReal;
    case kKindBool:
      return kFormElemBool;
    default:
      return kFormElemString;
  }
}

// A member the form does not know, under a free-form record: a new dynamic
// child, so that what the writer wrote reads back. Arrays and names no XML
// writer could write are skipped.
int ReadFreeMember(XmElem* record, const BmStr& name, JsParser* parser, uint32_t depth) {
  if (IsPunct(parser, '[') || !IsValidElemName(name)) return SkipValue(parser);
  bool negative = false;
  if (parser->tokenKind == kTokenOperator && parser->opCode == kOpSub) {
    if (int status = parser->NextToken()) return status;
    negative = true;
  }
  uint64_t atom = 0;
  if (int status = InternDataElemName(name.Text(), name.length, &atom)) return status;
  XmElem* child = NewDynamicElem(record, atom, FreeMemberType(parser));
  if (child == nullptr) return 5;
  if (int status = record->AppendChild(child)) return status;
  if (!negative) return ReadValue(child, parser, depth + 1);
  return ReadNegatedNumber(child, parser);
}

// One member at its name token: the name, ":" and the value.
int ReadMember(XmElem* record, JsParser* parser, uint32_t depth) {
  if (parser->tokenKind != kTokenLiteral || parser->value.kind != kKindString) return 13;
  const BmStr name = parser->value.ToStr();
  if (int status = parser->NextToken()) return status;
  if (!IsPunct(parser, ':')) return 13;
  if (int status = parser->NextToken()) return status;
  const bool free_form = record->FormElem->dynChildren || record->FormElem->dynamic;
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
    return free_form ? ReadFreeMember(record, name, parser, depth) : SkipValue(parser);
  }
  XmElem* child = record->FindChildByName(atom);
  if (child != nullptr && !child->FormElem->IsMultiple()) {
    return ReadValue(child, parser, depth + 1);
  }
  XmFormElem* child_form = record->FormElem->ChildByAtom(atom);
  if (child_form != nullptr && child_form->IsMultiple()) {
    return ReadInstances(record, child_form, parser, depth);
  }
  if (child_form == nullptr && free_form) return ReadFreeMember(record, name, parser, depth);
  return SkipValue(parser);
}

int ReadMembers(XmElem* record, JsParser* parser, uint32_t depth) {
  for (;;) {
    if (int status = parser->NextToken()) return status;
    if (parser->tokenKind == kTokenPunctuation) break;  // "{}" and a trailing comma
    if (int status = ReadMember(record, parser, depth)) return status;
    if (parser->tokenKind != kTokenPunctuation) return 13;
    if (!IsPunct(parser, ',')) break;
  }
  if (!IsPunct(parser, '}')) return 13;
  return parser->NextToken();
}

}  // namespace

// The form definitions are shared: readers and writers hold the definition
// lock shared (re-entrant, so the nested calls pass through; code run on the
// way steps out of it, form_definition_guard.h).
void XmElem::WriteJson(BmBlock* out, const ElemJsonOptions& options, bool in_array,
                       uint32_t depth) {
  FormReadGuard guard(FormElem);
  XmFormElem* f = FormElem;
  if (f->temp || f->type == kFormElemVariant) return;
  if (IsSimpleArray(f)) {
    if (Children.count > 0 || options.WriteEmpty || in_array) {
      WriteItems(out, this, nullptr, options, depth);
    }
    return;
  }
  if (f->type == kFormElemRecord || f->type == kFormElemForm) {
    WriteJsonMembers(out, options, in_array, depth);
    return;
  }
  if (!HasValue() && !options.WriteEmpty && !in_array) return;
  BmVariant value;
  if (GetValue(&value) != 0) value.SetUndefined();
  if (value.kind == kKindInteger && value.integer < -4294967295LL) {
    // Quoted like the large positive ones: INT64_MIN has no bare form the
    // reader takes (its magnitude is no int64).
    PutText(out, "\"");
    PutText(out, std::to_string(value.integer).c_str());
    PutText(out, "\"");
    return;
  }
  JsonExportOptions json = JsonExportOptions::Defaults();
  json.largeIntegersAsStrings = true;
  if (options.CodePage != 0) json.charset = options.CodePage;
  (void)WriteJsonValue(value, out, json);  // failures stay in the block's status
  ReleaseValueObject(value);
}

void XmElem::WriteJsonMembers(BmBlock* out, const ElemJsonOptions& options, bool in_array,
                              uint32_t depth) {
  if (depth > options.MaxDepth) {
    PutText(out, "null");
    WriteLogLine("tarvo", "XmElem Json export Max Depth exceeded", 6);
    return;
  }
  FormReadGuard guard(FormElem);
  MemberWriter members(out);
  for (uint64_t i = 0; i < Children.count; ++i) {
    XmElem* child = Children.data[i];
    if (child->FormElem->IsMultiple()) continue;
    BmBlock text;
    child->WriteJson(&text, options, false, depth + 1);
    if (text.size > 0) members.Emit(child->Name(), text);
  }
  // By position, and each MULTIPLE child held: code run while items are
  // written may change the list.
  for (uint64_t k = 0; k < FormElem->children.count; ++k) {
    const Ref<XmFormElem> child_form = Ref<XmFormElem>::Share(FormElem->children.data[k]);
    if (!child_form->IsMultiple()) continue;
    bool any = false;
    for (uint64_t i = 0; i < Children.count && !any; ++i) {
      any = Children.data[i]->FormElem == child_form.get();
    }
    if (!any && !options.WriteEmpty) continue;
    BmBlock text;
    WriteItems(&text, this, child_form.get(), options, depth);
    members.Emit(child_form->GetName(), text);
  }
  if (members.Count() > 0) {
    PutText(out, "}");
  } else if (options.WriteEmpty || in_array) {
    PutText(out, "{}");
  }
}

int XmElem::ReadJsonValue(JsParser* parser) {
  FormReadGuard guard(FormElem);
  return ReadValue(this, parser, 0);
}

int XmElem::ReadJsonMembers(JsParser* parser) {
  FormReadGuard guard(FormElem);
  return ReadMembers(this, parser, 0);
}

int XmElem::ReadJsonInstances(JsParser* parser, XmFormElem* multiple) {
  FormReadGuard guard(FormElem);
  return ReadInstances(this, multiple, parser, 0);
}

int WriteElemJsonForScript(BmObject* element, BmBlock* block, uint64_t code_page,
                           uint32_t max_depth) {
  ElemJsonOptions options;
  options.WriteEmpty = 1;
  options.CodePage = code_page;
  options.MaxDepth = max_depth;
  static_cast<XmElem*>(element)->WriteJson(block, options, false, 0);
  return 0;
}

void RegisterElemJsonWriter() { SetJsonElementWriter(&WriteElemJsonForScript); }
