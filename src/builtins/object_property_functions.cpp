/*
 * Turns member names that arrive as text into atoms and passes them to the object's own
 * GetProperty or SetProperty. Status 15 from those calls means a missing member, and the functions
 * differ mainly in what they make of it: an error naming the member, or a default. The path reader
 * first splits its text and then walks it, holding a reference to the object it stands on. Objects
 * reached through an argument are borrowed and not released here.
 */
#include "builtins/object_property_functions.h"

#include <cstring>
#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_class_declaration.h"
#include "scriptlib/js_class_object.h"

namespace {

constexpr int kFrameProperty = 2;  // call-stack entry of a property access

// The plain assignment copies the object pointer without counting it. The argument keeps its
// reference, so the result needs one of its own.
void CopyWithRef(const BmVariant& value, BmVariant* result) {
  *result = value;
  if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
}

// The member's value; a missing member raises "Unknown object property: ".
int GetMember(BmObject* object, const BmStr& name, BmVariant* result) {
  const int status = object->GetProperty(MemberNameTable().Intern(name), result);
  return status == 15 ? RaiseUnknownProperty(name.Text()) : status;
}

int GetNamedMember(const JsArgList& args, BmVariant* result) {
  BmObject* object = nullptr;
  if (int status = args[0]->ToObject(&object)) return status;
  return GetMember(object, args[1]->ToStr(), result);
}

// The dotted text's pieces, empty ones kept, as texts: each names its
// member in the messages.
int SplitPath(const BmStr& path, TArray<BmStr*>* pieces) {
  // "a..b" gives "a", "" and "b", and an empty text gives one empty piece. A successful split
  // therefore leaves at least one piece, which WalkPath relies on.
  const char* start = path.Text();
  for (;;) {
    const char* dot = strchr(start, '.');
    const size_t n = dot != nullptr ? static_cast<size_t>(dot - start) : strlen(start);
    auto* piece = new (std::nothrow) BmStr();
    if (piece == nullptr || piece->AssignBytes(start, n) != 0 || pieces->Append(piece) != 0) {
      // Only the piece that did not get into the list is deleted here; the earlier ones stay there
      // for the caller to delete, also after a failure.
      delete piece;
      return 5;
    }
    if (dot == nullptr) return 0;
    start = dot + 1;
  }
}

int WalkPath(BmObject* object, const TArray<BmStr*>& pieces, BmVariant* result) {
  // With this extra reference the starting object is treated like those met on the way: each step
  // releases the object it has read from.
  object->AddRef();  // released as the walk moves on
  // Stops before the last piece: for "a.b.c" the loop reads a and b, which must be objects, and c
  // is read after it with any kind of value.
  for (uint64_t i = 0; i + 1 < pieces.count; ++i) {
    BmVariant member;
    const int status = GetMember(object, *pieces[i], &member);
    // The member read above carries its own reference, so it outlives its parent even if this
    // release is the last one.
    object->Release();
    if (status != 0) return status;
    if (member.kind != kKindObject || member.object == nullptr) {
      ReleaseValueObject(member);
      return RaiseError((std::string(pieces[i]->Text(), pieces[i]->length) +
                         " does not retun an object")
                            .c_str());
    }
    // The member's reference moves to the walk, so none is added.
    object = member.object;
  }
  const int status = GetMember(object, *pieces[pieces.count - 1], result);
  object->Release();
  return status;
}

}  // namespace

TARVO_BUILTIN(GetObjectPropertyFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  return GetNamedMember(*args, result);
}

TARVO_BUILTIN(GetObjectPropertyOrSelfFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const BmStr name = (*args)[1]->ToStr();
  // The comparison is exact, case included. The first argument is not converted to an object on
  // this path, so a plain number asked for "This" answers itself.
  if (name.length == 4 && memcmp(name.Text(), "This", 4) == 0) {
    CopyWithRef(*(*args)[0], result);
    return 0;
  }
  return GetNamedMember(*args, result);
}

TARVO_BUILTIN(GetOptObjectPropertyFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  const int status = object->GetProperty(MemberNameTable().Intern((*args)[1]->ToStr()), result);
  // Only a missing member gives way to the default; another failure goes back to the caller as it
  // is.
  if (status != 15) return status;
  if (args->count > 2) CopyWithRef(*(*args)[2], result);
  return 0;
}

TARVO_BUILTIN(SetObjectPropertyFunction) {
  (void)atom, (void)env, (void)result;
  if (args->count < 3) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  const BmStr name = (*args)[1]->ToStr();
  const uint64_t member = MemberNameTable().Intern(name);
  const int status = object->SetProperty(member, *(*args)[2]);
  if (status == 15) return RaiseUnknownProperty(name.Text());
  // A missing member is reported by name above; other failures record the script position and the
  // member's atom instead.
  if (status != 0) PushCallStackFrame(status, position, kFrameProperty, member);
  return status;
}

TARVO_BUILTIN(ResolveObjectPropertiesPathFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  TArray<BmStr*> pieces;
  int status = SplitPath((*args)[1]->ToStr(), &pieces);
  if (status == 0) status = WalkPath(object, pieces, result);
  // The list holds bare pointers, so the pieces are deleted one by one before the list is freed,
  // whether the split or the walk failed or not.
  for (BmStr* piece : pieces) delete piece;
  pieces.Free();
  return status;
}

TARVO_BUILTIN(GetClassObjectPropertyNamesFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* object = nullptr;
  // The class check makes the cast below valid. The names come from the class declaration, in its
  // order, and not from the values of this instance.
  if (int status = (*args)[0]->ToObjectOfClass("JsClassObject", &object)) return status;
  const JsClassDeclaration* declaration = static_cast<JsClassObject*>(object)->declaration;
  JsArray* names = JsArray::New();
  if (names == nullptr) return 5;
  for (const JsPropertyDeclaration* property : declaration->properties) {
    BmVariant name;
    name.SetString(MemberNameTable().GetName(property->name));
    if (int status = names->AppendCopy(name)) {
      names->Release();
      return status;
    }
  }
  result->SetObject(names);
  return 0;
}
