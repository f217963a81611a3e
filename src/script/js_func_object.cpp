/*
 * Builds function values and routes the method calls made on them. The two factories fill
 * different arms of one union, and isNative tells which arm is valid. CallMethod defers to the
 * base object unless the function's name is the String atom and a factory is set; then a temporary
 * string object answers.
 */
#include "script/js_func_object.h"

#include <new>

#include "base/name_atom_table.h"
#include "script/js_syntax_node.h"

namespace {

NewEmptyStringFn gNewEmptyString = nullptr;

// Interned on the first call and kept, so the name test in CallMethod compares integers.
uint64_t StringAtom() {
  static const uint64_t atom = MemberNameTable().InternText("String");
  return atom;
}

}  // namespace

void SetEmptyStringFactory(NewEmptyStringFn factory) { gNewEmptyString = factory; }

JsFuncObject* JsFuncObject::NewNative(uint64_t name_atom, JsNativeFn callback) {
  auto* function = new (std::nothrow) JsFuncObject();
  if (function == nullptr) return nullptr;
  function->name = name_atom;
  function->isNative = 1;
  function->target.native = callback;
  return function;
}

JsFuncObject* JsFuncObject::NewScript(uint64_t name_atom, const JsSyntaxNode* declaration) {
  auto* function = new (std::nothrow) JsFuncObject();
  if (function == nullptr) return nullptr;
  function->name = name_atom;
  function->target.declaration = declaration;
  const uint64_t params = declaration->params.count;
  if (params <= JsEnvironment::kEmbeddedRecords) {
    // Two parameters, if kEmbeddedRecords admits them, store 3, so 0 to 2 arguments pass;
    // otherwise the limit stays 0, which no count is below.
    function->heldArgsLimit = static_cast<uint8_t>(params + 1);
  }
  return function;
}

BmStr JsFuncObject::GetClassName() const { return BmStr::FromText("JsFuncObject"); }

int JsFuncObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  if (name != StringAtom() || gNewEmptyString == nullptr) {
    return BmObject::CallMethod(atom, args, env, position, result);
  }
  BmObject* string = gNewEmptyString();
  if (string == nullptr) return 5;
  int status = string->CallMethod(atom, args, env, position, result);
  string->Release();
  return status;
}
