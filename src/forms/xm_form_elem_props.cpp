// The script properties of form elements: getters and setters over the
// form element record. They run under the form's definition lock (the
// dispatch in xm_form_elem_script.cpp takes it), except the code getter
// OptPrimaryDispName, which runs script code and therefore no lock.
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "form_member_rows.h"
#include "forms/form_definition_guard.h"
#include "forms/form_load_env.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "util/bm_url.h"

namespace {

// The result is used without a null test throughout, so these functions may be reached only with a
// form element as the object.
XmFormElem* F(BmObject* object) { return AsFormElem(object); }

int Literal(BmVariant* out, const char* text) {
  out->SetText(text);
  return 0;
}
// An unset expression reads as "", and SetExprField takes "" as unset, so a value read here can be
// assigned back.
int ExprText(BmVariant* out, const FormExprRef& expr) {
  return expr ? SetTextResult(out, expr->ToSourceText()) : Literal(out, "");
}

// Parent as an object, or undefined (also for a form root when strict is
// off).
int ParentResult(XmFormElem* f, BmVariant* out, bool strict) {
  XmFormElem* parent = f->parent;
  // For a top element, whose parent is the form root, OptParent gives undefined and
  // OptStrictParent gives the root. For the root itself, without a parent, both give undefined.
  if (parent == nullptr || (!strict && parent->type == kFormElemForm)) {
    return SetUndefinedResult(out);
  }
  return SetFormElemResult(out, parent);
}

// --- Getters.
int GetName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, F(o)->GetName());
}
int GetType(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return Literal(out, FormElemTypeName(F(o)->type));
}
int GetSubType(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const XmFormElem* f = F(o);
  if (f->type != kFormElemString) return Literal(out, "");
  const auto& s = f->settings.str;
  // Several flags can be set at once, for example by TYPE="binary" with SUBTYPE="html"; the order
  // here decides, and that pair reads as "binary".
  return Literal(out, s.binary ? "binary" : s.html ? "html" : s.code ? "code" : s.url ? "url" : "");
}
int GetOptParent(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return ParentResult(F(o), out, false);
}
int GetOptStrictParent(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return ParentResult(F(o), out, true);
}
int GetIsMethod(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->IsMethod());
}
int GetIsTemp(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->temp);
}
int GetIsNotNull(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->notNull);
}
int GetIsHidden(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->hidden);
}
int GetIsMultiple(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->IsMultiple());
}
int GetIsSecondary(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->secondary);
}
int GetIsOptional(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->optional);
}
// The string settings mean something only for strings.
int GetIsMultiline(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const XmFormElem* f = F(o);
  return SetBoolResult(
      out, f->type == kFormElemString && (f->settings.str.multiline || f->settings.str.large));
}
int GetTitle(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, F(o)->title);
}
int GetColTitle(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, F(o)->colTitle);
}
int GetColAlign(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // The stored alignment is the index, so this list must stay in the order of the kAlign values. A
  // number outside 0 to 3 reads as "" instead of indexing past the array.
  static const char* const kNames[] = {"", "left", "center", "right"};
  const int32_t align = F(o)->colAlign;
  return Literal(out, align >= 0 && align <= 3 ? kNames[align] : "");
}
int GetExpMaxLen(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const uint64_t length = F(o)->expMaxLen;
  // A stored 0 is reported as null, so a script cannot tell EXP-MAX-LEN="0" from an absent
  // attribute.
  if (length == 0) {
    out->SetNull();
  } else {
    out->SetInteger(static_cast<int64_t>(length));
  }
  return 0;
}
int GetDefaultValue(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetTextResult(out, F(o)->defaultValue);
}
int GetExpr(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return ExprText(out, F(o)->expr);
}
int GetExprInit(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return ExprText(out, F(o)->exprInit);
}
int GetForeignArrayExpr(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return ExprText(out, F(o)->foreignArray);
}
int GetPrimaryKeyName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const uint64_t key = F(o)->primaryKey;
  // The key is held as an atom, with 0 for none, so 0 is answered before the name table is asked.
  return key == 0 ? Literal(out, "") : SetTextResult(out, MemberNameTable().GetName(key));
}
// On a form root its first non-SAMPLE child; elsewhere a child of that name.
int GetTopElem(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmFormElem* f = F(o);
  // The 15 is what leaves the name open for a child called TopElem. A root without children, or
  // with samples only, gives 3 instead.
  if (f->type != kFormElemForm) return 15;
  for (XmFormElem* child : f->children) {
    if (!child->sample) return SetFormElemResult(out, child);
  }
  return 3;
}
int GetIsIndexed(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->indexed);
}
int GetAllowHide(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  return SetBoolResult(out, F(o)->allowHide);
}
int GetXml(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  BmBlock block;
  F(o)->WriteFormXml(&block, false);
  // Writing reports no status of its own; errors gather in the block, so they must be checked
  // before the text is detached.
  if (block.status != 0) return block.status;
  BmStr text;
  block.DetachStr(&text);
  return SetTextResult(out, std::move(text));
}
int GetResultDataType(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const XmFormElem* f = F(o);
  // A method answers with the type of its result, other elements with their own type. The range
  // test below relies on the data types being numbered in one run from kFormElemString to
  // kFormElemDate; codes outside it, such as a form's, read as "".
  const int32_t code = f->IsMethod() ? f->settings.method.resultType : f->type;
  return Literal(out,
                 code >= kFormElemString && code <= kFormElemDate ? FormElemTypeName(code) : "");
}
int GetSourceDesc(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  const JsSourcePos& pos = F(o)->sourcePos;
  return SetTextResult(out, FormatSourcePosition(pos.source, pos.line));
}
int GetChildIndex(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // Finds the element by identity in its parent's list. The index starts at 0 and counts samples
  // too, so it can differ from a position among ordinary children.
  XmFormElem* f = F(o);
  if (f->parent == nullptr) return RaiseError("No parent element exists");
  for (uint64_t i = 0; i < f->parent->children.count; ++i) {
    if (f->parent->children.data[i] == f) {
      out->SetInteger(static_cast<int64_t>(i));
      return 0;
    }
  }
  return RaiseError("No parent element exists");  // no longer listed there
}
int GetAttrNames(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  // This function owns the new array until SetObject hands it to the result, so a failed append
  // must release it. Names come in list order, and a name held by two pairs appears twice.
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (const NameValuePair* pair : F(o)->extraAttrs.pairs) {
    BmVariant name;
    name.SetString(pair->name);
    if (int status = array->AppendCopy(name)) {
      array->Release();
      return status;
    }
  }
  out->SetObject(array);
  return 0;
}

// Runs code, so it takes no lock: the expression is taken under the lock
// and run after it is released.
int GetOptPrimaryDispName(BmObject* o, VariantArray*, JsEnvironment*, BmVariant* out) {
  XmFormElem* f = F(o);
  FormExprRef expr;
  {
    // The inner block ends the guard before any code runs. The copied reference keeps the compiled
    // expression alive even if the element's field is replaced while it runs.
    FormReadGuard guard(f);
    expr = f->primaryDispName;
  }
  if (!expr) return SetUndefinedResult(out);
  JsEnvironment env;
  int status = InitFormLoadEnvironment(&env);
  // Each step runs only if the ones before it succeeded, yet control always reaches Free, also
  // after a failed initialization. The element is both a scope object and the this object, so the
  // expression can reach its members with or without "this".
  if (status == 0) status = env.scopeObjects.Append(f);
  env.thisObject = f;
  if (status == 0) status = expr->Run(&env, out);
  env.Free();
  return status;
}

// --- Setters (the value is the one argument).
int SetName(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Like the other setters, this reads data[0] without looking at the count, so the caller must
  // have supplied the argument. The name is validated before Intern, so a rejected one neither
  // enters the atom table nor changes the element.
  const BmStr name = args->data[0]->ToStr();
  if (!IsValidElemName(name)) return RaiseError("Invalid element name");
  F(o)->name = MemberNameTable().Intern(name);
  return 0;
}
int SetType(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  const BmStr name = args->data[0]->ToStr();
  int32_t code = 0;
  // The name is parsed before the in-use test, so an unknown type reports its own error even for
  // an element in use. Assigning the type it already has succeeds there and changes nothing.
  if (int status = ParseFormElemType(std::string_view(name.Text(), name.length), &code)) {
    return status;
  }
  XmFormElem* f = F(o);
  // Documents pick each element's class from the type: elements made
  // before the change would no longer match it.
  if (f->TypeIsFixed()) {
    if (code == f->type) return 0;
    return RaiseRefusedChange("The type of a form element in use cannot change");
  }
  f->type = code;
  // SetTypeDefaults is given no type, so the new one must be stored first. It runs even when the
  // type stays the same, as long as the type is not fixed.
  f->SetTypeDefaults();
  return 0;
}
int SetIsTemp(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return ReadFlagArgument(args, &F(o)->temp);
}
int SetIsNotNull(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Only sets the flag: the "0" or "false" that ParseElemTag gives a not-null element without a
  // default is not filled in here.
  return ReadFlagArgument(args, &F(o)->notNull);
}
int SetIsMultiple(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Converted into a local first, so a value that is not a bool leaves the multiplicity alone.
  // False stores the declared form of single, as SINGLE="1" does, not the undeclared one.
  bool value = false;
  if (int status = args->data[0]->ToBool(&value)) return status;
  F(o)->multiplicity = value ? kFormElemMultiple : kFormElemSingleDeclared;
  return 0;
}
int SetTitle(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Stored as given: unlike the TITLE attribute, "##" segments are not expanded here.
  F(o)->title = args->data[0]->ToStr();
  return 0;
}
int SetDefaultValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  F(o)->defaultValue = args->data[0]->ToStr();
  return 0;
}
// The old expression goes first: a syntax error leaves none. Copies of the
// element keep their own reference to the old code.
int SetExprField(VariantArray* args, FormExprRef* field) {
  // Reset before the conversion and the empty test, so assigning "" removes the expression and
  // succeeds.
  field->Reset();
  const BmStr text = args->data[0]->ToStr();
  if (text.length == 0) return 0;
  // Code assigned by a script has no line in a form file, so it is compiled with an empty source
  // position.
  return CompileFormExpr(text, JsSourcePos(), field);
}
int SetExpr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return SetExprField(args, &F(o)->expr);
}
int SetExprInit(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return SetExprField(args, &F(o)->exprInit);
}
int SetForeignArrayExpr(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return SetExprField(args, &F(o)->foreignArray);
}
int SetIsIndexed(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  return ReadFlagArgument(args, &F(o)->indexed);
}
int SetNullFalse(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // settings.boolean belongs to bool elements, so the type is tested before it is touched. This
  // setter answers a wrong type with 3, while MaxLen, Precision and IsStrict raise a message.
  if (F(o)->type != kFormElemBool) return 3;
  return ReadFlagArgument(args, &F(o)->settings.boolean.nullFalse);
}
int SetFtUseValue(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Writes the same field as the FT attribute of the tag.
  return ReadFlagArgument(args, &F(o)->ft);
}
// Reads into a local, so a value that cannot be converted leaves the field as it was.
int Number(VariantArray* args, uint64_t* field) {
  int64_t value = 0;
  if (int status = args->data[0]->ToInt64(&value)) return status;
  *field = static_cast<uint64_t>(value);
  return 0;
}
int SetMaxLen(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (F(o)->type != kFormElemString) return RaiseError("Element is not a string");
  // ApplyAppDefaults is not run again here, so assigning 0 leaves 0 rather than bringing back 63
  // or 255.
  return Number(args, &F(o)->settings.str.maxLen);
}
int SetPrecision(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  // Matches the form reader, which takes PRECISION only for reals.
  if (F(o)->type != kFormElemReal) return RaiseError("Element is not a real number");
  return Number(args, &F(o)->settings.num.precision);
}
int SetIsStrict(BmObject* o, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (F(o)->type != kFormElemVariant) return RaiseError("Element is not a variant");
  return ReadFlagArgument(args, &F(o)->settings.variant.strict);
}

// These run with the definition lock already held, so a getter added here must not run script
// code; one that does belongs in kCodeGetters.
constexpr MemberRow kGetters[] = {
    {"Name", GetName},
    {"Type", GetType},
    {"SubType", GetSubType},
    {"OptParent", GetOptParent},
    {"OptStrictParent", GetOptStrictParent},
    {"IsMethod", GetIsMethod},
    {"IsTemp", GetIsTemp},
    {"IsNotNull", GetIsNotNull},
    {"IsHidden", GetIsHidden},
    {"IsMultiple", GetIsMultiple},
    {"IsSecondary", GetIsSecondary},
    {"IsOptional", GetIsOptional},
    {"IsMultiline", GetIsMultiline},
    {"Title", GetTitle},
    {"ColTitle", GetColTitle},
    {"ColAlign", GetColAlign},
    {"ExpMaxLen", GetExpMaxLen},
    {"DefaultValue", GetDefaultValue},
    {"Expr", GetExpr},
    {"ExprInit", GetExprInit},
    {"ForeignArrayExpr", GetForeignArrayExpr},
    {"PrimaryKeyName", GetPrimaryKeyName},
    {"TopElem", GetTopElem},
    {"IsIndexed", GetIsIndexed},
    {"AllowHide", GetAllowHide},
    {"Xml", GetXml},
    {"ResultDataType", GetResultDataType},
    {"SourceDesc", GetSourceDesc},
    {"ChildIndex", GetChildIndex},
    {"AttrNames", GetAttrNames},
};

// Kept in a table of its own so that the dispatch can call it without the lock; the getter then
// takes a short read guard itself.
constexpr MemberRow kCodeGetters[] = {
    {"OptPrimaryDispName", GetOptPrimaryDispName},
};

// The definition is shared, so a write by one caller shows for the others; that is why each row
// carries the refusal mark, and a new setter needs it too. NullFalse, FtUseValue, MaxLen,
// Precision and IsStrict have no getter row above.
constexpr MemberRow kSetters[] = {
    {"Name", SetName, kRefusedForRestricted},
    {"Type", SetType, kRefusedForRestricted},
    {"IsTemp", SetIsTemp, kRefusedForRestricted},
    {"IsNotNull", SetIsNotNull, kRefusedForRestricted},
    {"IsMultiple", SetIsMultiple, kRefusedForRestricted},
    {"Title", SetTitle, kRefusedForRestricted},
    {"DefaultValue", SetDefaultValue, kRefusedForRestricted},
    {"Expr", SetExpr, kRefusedForRestricted},
    {"ExprInit", SetExprInit, kRefusedForRestricted},
    {"ForeignArrayExpr", SetForeignArrayExpr, kRefusedForRestricted},
    {"IsIndexed", SetIsIndexed, kRefusedForRestricted},
    {"NullFalse", SetNullFalse, kRefusedForRestricted},
    {"FtUseValue", SetFtUseValue, kRefusedForRestricted},
    {"MaxLen", SetMaxLen, kRefusedForRestricted},
    {"Precision", SetPrecision, kRefusedForRestricted},
    {"IsStrict", SetIsStrict, kRefusedForRestricted},
};

}  // namespace

// Has to run before scripts look up these properties, since it fills the tables they are found in.
// Only the setter call passes the set of restricted members, because only the setter rows carry
// the mark.
void RegisterXmFormElemProperties() {
  InsertMemberRows(&XmFormElemGetterTable, kGetters);
  InsertMemberRows(&XmFormElemCodeGetterTable, kCodeGetters);
  InsertMemberRows(&XmFormElemSetterTable, kSetters, &XmFormElemRestrictedMembers);
}
