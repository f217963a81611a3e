// Calls of declared methods: the environment they run in, the argument
// count, the conversion of arguments and results to the declared types,
// and the process-wide lock of library functions flagged
// "CRITICAL-SECTION".
//
// Any thread may call; the environment and the conversions are private to
// the call. The method lock is re-entrant: a flagged function that calls
// another flagged function on the same thread does not wait for itself.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "script/js_class_declaration.h"
#include "script/js_environment.h"

class JsClassObject;
class JsClassObjectsArray;

// A library function: runs under a new environment of the Global
// environment whose scope objects end with the application-level object
// and the library, `this` the library. "Request" holds request (borrowed,
// may be null: undefined). ActiveThread is copied from caller (when given)
// or made for the current thread.
[[nodiscard]] int CallDeclaredMethod(BmObject* library, JsMethodDeclaration* method,
                                     JsArgList* args, BmObject* request, JsEnvironment* caller,
                                     BmVariant* result);

// TakesKindAsIs and TakesValueAsIs: script/js_type_decl.h.
// ConvertToDeclaredType for a value that TakesValueAsIs refuses.
[[nodiscard]] int ConvertOtherToDeclaredType(const BmVariant& value, const JsTypeDecl& type,
                                             BmVariant* out);
// Converts value to the declared type into *out (a new value; an object
// carries one reference). On failure *out is unchanged and the error is
// raised, except for a 15 passed on from a member-by-member copy. Every
// argument, result and member store of a class asks, so the common case of
// a value that already has its type is copied here.
[[nodiscard]] inline int ConvertToDeclaredType(const BmVariant& value, const JsTypeDecl& type,
                                               BmVariant* out) {
  if (!TakesValueAsIs(value, type)) return ConvertOtherToDeclaredType(value, type, out);
  BmVariant copy = value;
  if (copy.kind == kKindObject && copy.object != nullptr) copy.object->AddRef();
  *out = std::move(copy);
  return 0;
}
// A JsArray to a class-object array of the declared class (unchanged when
// the type names no known class).
[[nodiscard]] int ConvertArrayToClassObjects(BmObject* array, const JsTypeDecl& type,
                                             BmVariant* out);
// A plain object to a new class object of the class, member by member.
[[nodiscard]] int CreateClassObjectFromObject(BmObject* plain, JsClassDeclaration* declaration,
                                              JsClassObject** out);

// Whether a declared class type names no class: no name, or "object".
bool IsAnyObjectType(const JsTypeDecl& type);
// The class name text of a declared type; empty for "object".
BmStr DeclaredClassText(const JsTypeDecl& type);

// The atom of "Request".
uint64_t RequestAtom();
