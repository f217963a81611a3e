// Element script methods of navigation: children by name or position and
// the named-member lookups (the first rows of XmElem's method table).
#include <cstring>
#include <memory>
#include <string_view>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "elem_member_rows.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_expr.h"
#include "elements/elem_keys.h"
#include "elements/elem_path.h"
#include "elements/elem_xml.h"
#include "elements/element_settings.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form_elem.h"
#include "script/js_active_thread.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "util/name_value_list.h"
#include "util/option_list.h"
#include "util/xml_writer.h"

namespace {

// The first child whose name has the text's bytes; looked up without
// interning, so names from scripts never grow the name table.
XmElem* ChildNamed(XmElem* element, const BmStr& name) {
  // A text that FindAtom does not know was never interned as a name, so no child can carry it and
  // the search of the children is skipped.
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) return nullptr;
  return element->FindChildByName(atom);
}

int RaiseNoSuchChild(const BmStr& name) {
  return RaiseError(StrConcatText("No such child: ", name));
}

// An integer key is a position and anything else is a name: with three children, Child(2) gives
// the last one, while Child("2") looks for a child named 2.
int Child(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  const BmVariant key = args->data[0]->GetPrimitive();
  XmElem* e = AsElem(o);
  if (key.kind == kKindInteger) {
    // The cast turns a negative position into a huge one, -1 into 18446744073709551615, so the
    // single comparison below rejects both ends of the range.
    const auto position = static_cast<uint64_t>(key.integer);
    if (position >= e->Children.count) return RaiseError("Index is out of range");
    return SetElemResult(out, e->Children.data[position]);
  }
  const BmStr name = key.ToStr();
  XmElem* child = ChildNamed(e, name);
  return child == nullptr ? RaiseNoSuchChild(name) : SetElemResult(out, child);
}

// The key is used as a name even when it is an integer, unlike in Child: OptChild(0) looks for a
// child named 0. A missing child gives undefined and status 0.
int OptChild(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* child = ChildNamed(AsElem(o), args->data[0]->GetPrimitive().ToStr());
  if (child == nullptr) {
    out->SetUndefined();
    return 0;
  }
  return SetElemResult(out, child);
}

int GetOptProperty(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  const BmStr name = args->data[0]->ToStr();
  uint64_t atom = 0;
  // A name unknown to the table gets 15 at once, the same status that GetNamedMember's answer is
  // tested for below.
  int status = MemberNameTable().FindAtom(name.Text(), name.length, &atom)
                   ? AsElem(o)->GetNamedMember(atom, out)
                   : 15;
  // Only 15 leads on to the default value. Success and any other failure are returned as they are,
  // so a member that exists but fails is not hidden by the default.
  if (status != 15) return status;
  if (args->count < 2) {
    out->SetUndefined();
    return 0;
  }
  *out = *args->data[1];
  // The result has to hold a reference of its own, so a default that is an object gets one added
  // here.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

int ChildExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  XmElem* child = ChildNamed(AsElem(o), args->data[0]->ToStr());
  // Under ObjectModel the child's presence is enough. Otherwise its EXIST-REQ must hold as well,
  // evaluated with this element as the parent; the null test comes first because child->FormElem
  // is read.
  out->SetBool(child != nullptr && (ObjectModel || EvalExistReq(AsElem(o), child->FormElem)));
  return 0;
}

int ChildValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  const BmStr name = args->data[0]->ToStr();
  XmElem* e = AsElem(o);
  // A real child wins over a form method of the same name. Only when there is no such child is the
  // form searched, and then only a METHOD counts; a declared data element without an instance
  // raises the same error as an unknown name.
  if (XmElem* child = ChildNamed(e, name)) return child->GetValue(out);
  const XmFormElem* member = e->FormElem->ChildByName(std::string_view(name.Text(), name.length));
  if (member == nullptr || member->type != kFormElemMethod) return RaiseNoSuchChild(name);
  // A METHOD declared without code has the value undefined rather than being an error.
  if (!member->expr) {
    out->SetUndefined();
    return 0;
  }
  JsEnvironment env;
  // The code runs only if the scope chain was built, but env.Free runs in both cases.
  int status = MakeDocScopeChain(&env, e);
  if (status == 0) status = member->expr->Run(&env, out);
  env.Free();
  // Elsewhere 15 tells the caller to try another member or a default, as in GetOptProperty. A 15
  // from inside the method's code must not be taken for that, so it leaves as 3.
  return status == 15 ? 3 : status;
}

// A boolean option: on for an empty value, "1" or "true"; absent keeps the
// default.
bool OptionOn(const NameValueList& options, const char* name, bool fallback) {
  const char* value = options.GetValue(name);
  if (value == nullptr) return fallback;
  // The match is exact: "1", "true" and a name given without a value switch the option on, while
  // "0", "yes" or "TRUE" switch it off. The fallback applies only to a name that is absent.
  return value[0] == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
}

int GetXml(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmlWriteOptions options;
  // Indentation starts from the process setting and "tabs" may override it in either direction;
  // the other options read below are off unless asked for.
  options.Indent = XmlExportTabs;
  options.CodePage = ProcessCodePage;
  bool header = false;
  if (args->count > 0) {
    NameValueList list;
    if (int status = ReadOptionList(*args->data[0], &list)) return status;
    options.Indent = OptionOn(list, "tabs", options.Indent);
    header = OptionOn(list, "DocHeader", false);
    options.ForceDecimal = OptionOn(list, "ForceDecimal", false) ? 1 : 0;
    options.InlineExtObjects = OptionOn(list, "inline-ext-objects", false) ? 1 : 0;
  }
  BmBlock block;
  // The declaration must go into the block first, since the element's text is written after it
  // into the same block.
  if (header) WriteXmlDeclaration(&block);
  XmlPrefixCollector prefixes;
  AsElem(o)->WriteXml(&block, nullptr, options, &prefixes);
  BmStr text;
  block.DetachStr(&text);
  out->SetString(std::move(text));
  return 0;
}

bool ExistReqHolds(XmElem* element) { return EvalExistReq(element->Parent, element->FormElem); }

// A path that finds nothing and an element whose EXIST-REQ fails raise different messages.
// PathExists answers false for both.
int EvalPath(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  const BmStr path = args->data[0]->ToStr();
  XmElem* found = FindElemByPath(AsElem(o), path.Text());
  if (found == nullptr) return RaiseError(StrConcatText("Invalid path: ", path));
  if (!ExistReqHolds(found)) return RaiseError(StrConcat(path, BmStr::FromText("does not exist")));
  return SetElemResult(out, found);
}

// Whether the element at the path exists and its EXIST-REQ holds; names are
// looked up without interning and segments have no length limit.
int PathExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  // The argument's text is a temporary that lives until the end of this statement, long enough for
  // the lookup but not beyond it.
  XmElem* found = FindElemByPath(AsElem(o), args->data[0]->ToStr().Text());
  out->SetBool(found != nullptr && ExistReqHolds(found));
  return 0;
}

// The expression runs in a fresh environment whose only scope object is
// the element: the caller's variables stay invisible, except its own
// ActiveThread. A restricted caller would escape its sandbox: 21.
int EvalPathExpr(BmObject* o, VariantArray* args, JsEnvironment* caller, BmVariant* out) {
  if (args->count < 1) return 16;
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(args->data[0]->ToStr(), JsSourcePos(), &parsed)) return status;
  // The tree is owned from here on, so each later return frees it. It is declared before env and
  // so outlives the environment that runs it.
  std::unique_ptr<JsSyntaxNode> tree(parsed);
  JsEnvironment env;
  // Each step runs only while status is 0, and the steps do not return on their own, so the
  // env.Free below is reached whatever fails.
  int status = env.Init(nullptr);
  if (status == 0) status = env.scopeObjects.Append(o);
  if (status == 0 && caller != nullptr) {
    status = BindActiveThread(caller, &env);
    if (status == 4) status = 0;  // the caller has no thread object of its own
  }
  if (status == 0) status = tree->EvalExpression(&env, out);
  env.Free();
  return status;
}

// Text that matches no element gives an empty array, not an error.
int EvalMultiPath(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  if (args->count < 1) return 16;
  TArray<XmElem*> found;
  if (int status = AsElem(o)->CollectTextPathElems(args->data[0]->ToStr(), &found)) return status;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (XmElem* element : found) {
    BmVariant item;
    item.SetObject(element);
    if (int status = array->AppendCopy(item)) {
      // The array still has the reference it was created with; it must be dropped here because
      // nothing has been handed to the caller yet.
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

int BaseArgument(VariantArray* args, XmElem** base) {
  if (args->count < 1) return 16;
  // The conversion's own status is kept as the inner error under a message that names the
  // argument. Both relative path methods take their base through here.
  if (int status = VariantToXmElem(*args->data[0], base)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  return 0;
}

int RelativePath(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* base = nullptr;
  if (int status = BaseArgument(args, &base)) return status;
  BmStr path;
  if (int status = AsElem(o)->GetRelativePath(base, &path)) return status;
  out->SetString(std::move(path));
  return 0;
}

// An empty path is raised as an error here, whereas RelativePath returns the empty text.
int GetRelativePathExpr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  XmElem* base = nullptr;
  if (int status = BaseArgument(args, &base)) return status;
  BmStr path;
  if (int status = BuildRelativePathExpr(AsElem(o), base, &path)) return status;
  if (path.length == 0) return RaiseError("Path is empty");
  out->SetString(std::move(path));
  return 0;
}

// FormChildExists (data elements) and PropertyExists (METHOD and PROPERTY
// declarations).
int FormChildOfKind(BmObject* o, VariantArray* args, BmVariant* out, bool code) {
  if (args->count < 1) return 16;
  const BmStr name = args->data[0]->ToStr();
  // The lookup is in the form and not among the children, so a declared child is found even when
  // the element has no instance of it.
  const XmFormElem* f =
      AsElem(o)->FormElem->ChildByName(std::string_view(name.Text(), name.length));
  // For a METHOD the inner comparison is true, so PropertyExists (code true) answers true and
  // FormChildExists (code false) answers false; other types give the reverse. An unknown name is
  // false for both.
  out->SetBool(f != nullptr && (f->type == kFormElemMethod) == code);
  return 0;
}
int FormChildExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return FormChildOfKind(o, args, out, false);
}
int PropertyExists(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant* out) {
  return FormChildOfKind(o, args, out, true);
}

// EvalPathExpr is the row refused to restricted callers, since it runs script text taken from its
// argument.
constexpr MemberRow kNavigationMethods[] = {
    {"GetXml", GetXml},
    {"Child", Child},
    {"OptChild", OptChild},
    {"GetOptProperty", GetOptProperty},
    {"ChildExists", ChildExists},
    {"ChildValue", ChildValue},
    {"FormChildExists", FormChildExists},
    {"PropertyExists", PropertyExists},
    {"EvalPath", EvalPath},
    {"EvalPathExpr", EvalPathExpr, kRefusedForRestricted},
    {"PathExists", PathExists},
    {"EvalMultiPath", EvalMultiPath},
    {"RelativePath", RelativePath},
    {"GetRelativePathExpr", GetRelativePathExpr},
};

}  // namespace

void RegisterXmElemNavigationMethods() {
  InsertMemberRows(&XmElemMethodTable, kNavigationMethods, &XmElemRestrictedMembers);
}
