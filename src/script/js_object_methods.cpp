// The script methods of JsObject and the registrar of the class.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"
#include "js_class_test.h"
#include "script/js_array.h"
#include "script/js_method_args.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "script/text_builder.h"

namespace {

// The cast is unchecked. Handlers get their own object as self, while the plain-object hooks below
// test the class with IsScriptClass before they come here.
JsObject* ObjectOf(BmObject* object) { return static_cast<JsObject*>(object); }

// The atom of the name in argument index (as text).
uint64_t NameArg(JsArgList* args, uint64_t index) {
  // The index is not checked here, so handlers compare ArgCount first and return 16 when the
  // argument is missing.
  return MemberNameTable().Intern((*args)[index]->ToStr());
}

// Assign alone leaves the reference count as it was, so an object value gets one more reference
// for the result to own. Without it, releasing the result would take away the reference that the
// member or argument relies on.
void SetHeldCopy(BmVariant* result, const BmVariant& value) {
  result->Assign(value);
  if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
}

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); other bytes must match exactly, so
// accented letters still differ by case. The length test comes first because the loop indexes both
// texts up to a.length.
bool EqualsAsciiNoCase(const BmStr& a, const BmStr& b) {
  if (a.length != b.length) return false;
  for (uint64_t i = 0; i < a.length; ++i) {
    auto x = static_cast<uint8_t>(a.data[i]);
    auto y = static_cast<uint8_t>(b.data[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The flag is stored only after ToBool succeeds, so a failed conversion leaves the object's mode
// unchanged.
int SetStrictMode(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) < 1) return 16;
  bool flag = false;
  if (int status = (*args)[0]->ToBool(&flag)) return status;
  ObjectOf(self)->strictMode = flag;
  return 0;
}

int HasProperty(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  result->SetBool(ObjectOf(self)->FindMember(NameArg(args, 0)) != nullptr);
  return 0;
}

// A missing member is an error here, status 4, whereas GetOptProperty answers with its default or
// undefined.
int GetPropertyMethod(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  JsMember* member = ObjectOf(self)->FindMember(NameArg(args, 0));
  if (member == nullptr) return 4;
  SetHeldCopy(result, member->value);
  return 0;
}

int GetOptProperty(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  JsObject* object = ObjectOf(self);
  BmStr name = (*args)[0]->ToStr();
  JsMember* found = nullptr;
  // Atoms stand for exact spellings, so ignoring case means comparing the text of the members one
  // by one. The first match in entry order wins: with "Name" stored before "NAME", asking for
  // "name" yields the value of "Name".
  if (object->ignoreCase) {
    const NameAtomTable& names = MemberNameTable();
    for (JsMember* member : object->members.entries) {
      if (EqualsAsciiNoCase(names.GetName(member->Name()), name)) {
        found = member;
        break;
      }
    }
  } else {
    found = object->FindMember(MemberNameTable().Intern(name));
  }
  if (found != nullptr) {
    SetHeldCopy(result, found->value);
  } else if (ArgCount(args) >= 2) {
    // The default comes straight from the argument list, so it needs its own reference just like a
    // member's value.
    SetHeldCopy(result, *(*args)[1]);
  } else {
    result->SetUndefined();
  }
  return 0;
}

int DeleteOptProperty(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant*) {
  if (ArgCount(args) < 1) return 16;
  (void)ObjectOf(self)->DeleteMember(NameArg(args, 0));  // nothing to delete is fine
  return 0;
}

// Without arguments the array lists the member names; with a name it collects the values stored
// under that name. The second loop does not stop at the first hit, so several members sharing an
// atom all contribute, and no match gives an empty array rather than an error.
int GetProperties(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  JsObject* object = ObjectOf(self);
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  const NameAtomTable& names = MemberNameTable();
  if (ArgCount(args) == 0) {
    for (JsMember* member : object->members.entries) {
      BmVariant name;
      name.SetString(names.GetName(member->Name()));
      (void)array->AppendCopy(name);  // dropped when memory runs out
    }
  } else {
    uint64_t atom = NameArg(args, 0);
    for (JsMember* member : object->members.entries) {
      if (member->HasName(atom)) (void)array->AppendCopy(member->value);  // as above
    }
  }
  // No Release follows, so the reference from New passes to the result.
  result->SetObject(array);
  return 0;
}

// Passes on the status of SetProperty, so a refused or failed write reaches the script;
// AddProperty below reports success once its arguments are present.
int SetPropertyMethod(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant*) {
  if (ArgCount(args) < 2) return 16;
  return ObjectOf(self)->SetProperty(NameArg(args, 0), *(*args)[1]);
}

int AddProperty(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) < 2) return 16;
  ObjectOf(self)->AddProperty(NameArg(args, 0), *(*args)[1]);
  return 0;
}

// The object is written under a root element named "x". The result is set only after the writer
// succeeds.
int ExportToXml(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmVariant value;
  value.SetObject(self);
  BmStr text;
  if (int status = WriteValueXmlText(BmStr::FromText("x"), value, true, &text)) return status;
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

// Merges the members of the parsed object into self instead of replacing self. The root name is
// read but not used, so text from ExportToXml is accepted whatever its root is called.
int ImportFromXml(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (ArgCount(args) < 1) return 16;
  BmStr text = (*args)[0]->ToStr();
  BmStr name;
  BmVariant value;
  if (int status = ReadValueXmlText(text.Text(), text.length, &name, &value)) return status;
  if (value.kind != kKindObject || value.object == nullptr) {
    return RaiseError("Value is not an object");
  }
  // From here on the parsed object must be released, so the outcome is kept in status and both
  // branches run on to the Release below.
  int status = 0;
  if (!IsScriptClass(value.object, "JsObject")) {
    status =
        RaiseError(StrConcat(value.object->GetClassName(), BmStr::FromText(" object expected")));
  } else {
    status = ObjectOf(self)->AppendMembersFrom(*static_cast<JsObject*>(value.object));
  }
  value.object->Release();
  return status;
}

struct ObjectMethod {
  const char* name;
  JsMethodFn handler;
};

// Maps script names to handlers. RegisterJsObjectClass walks the whole table, so a new row is
// enough to publish a method.
constexpr ObjectMethod kObjectMethods[] = {
    {"SetStrictMode", &SetStrictMode},
    {"HasProperty", &HasProperty},
    {"GetProperty", &GetPropertyMethod},
    {"GetOptProperty", &GetOptProperty},
    {"DeleteOptProperty", &DeleteOptProperty},
    {"GetProperties", &GetProperties},
    {"SetProperty", &SetPropertyMethod},
    {"AddProperty", &AddProperty},
    {"ExportToXml", &ExportToXml},
    {"ImportFromXml", &ImportFromXml},
};

// The base runtime's plain-object services. Objects made before the
// registrar ran (the base's own plain objects) keep being read by the
// services that were in place then.
uint64_t (*gBaseMemberCount)(BmObject*) = nullptr;
// Either pointer may be null if no service was installed before, so the functions below test it
// before calling.
bool (*gBaseMember)(BmObject*, uint64_t, uint64_t*, BmVariant*) = nullptr;

BmObject* NewPlainObject() { return JsObject::New(); }

// Counts the members of a JsObject directly and hands any other object to the saved service, or
// reports 0 when there is none.
uint64_t PlainMemberCount(BmObject* object) {
  if (IsScriptClass(object, "JsObject")) return ObjectOf(object)->members.Count();
  return gBaseMemberCount != nullptr ? gBaseMemberCount(object) : 0;
}

// Returns false for an index past the end and leaves both outputs untouched. The value is assigned
// without an added reference, unlike in SetHeldCopy, so a caller that keeps an object must take
// its own.
bool PlainMember(BmObject* object, uint64_t index, uint64_t* atom, BmVariant* value) {
  if (!IsScriptClass(object, "JsObject")) {
    return gBaseMember != nullptr && gBaseMember(object, index, atom, value);
  }
  JsObject* plain = ObjectOf(object);
  if (index >= plain->members.Count()) return false;
  *atom = plain->members[index]->Name();
  value->Assign(plain->members[index]->value);
  return true;
}

}  // namespace

void RegisterJsObjectClass() {
  for (const ObjectMethod& method : kObjectMethods) {
    JsObject::methods.Add(method.name, method.handler);
  }
  ScriptHooks& hooks = GetScriptHooks();
  // On a repeated call the hooks already point here. Saving them again would make gBaseMemberCount
  // equal PlainMemberCount, which would then call itself without end for objects of other classes.
  if (hooks.new_plain_object == &NewPlainObject) return;
  gBaseMemberCount = hooks.plain_object_member_count;
  gBaseMember = hooks.plain_object_member;
  hooks.new_plain_object = &NewPlainObject;
  hooks.plain_object_member_count = &PlainMemberCount;
  hooks.plain_object_member = &PlainMember;
}
