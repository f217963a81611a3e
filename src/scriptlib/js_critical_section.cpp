/*
 * Runs script text one thread at a time per object, parsing it before the lock is taken so that a
 * slow or failing parse holds up nobody. The bound function makes the object, CallMethod looks the
 * atom up in the shared method table, and Eval receives that object as self.
 * RegisterCriticalSectionClass has to fill the table before a script can reach Eval.
 */
#include "scriptlib/js_critical_section.h"

#include <new>

#include "base/status_code.h"
#include "script/global_code_bindings.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"

JsMethodTable JsCriticalSection::methods;

namespace {

int Eval(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
         BmVariant* result) {
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript((*args)[0]->ToStr(), JsSourcePos{}, &tree)) return status;
  int status = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(static_cast<JsCriticalSection*>(self)->lock);
    status = tree->Run(env, result);
  }
  // The status is kept instead of returned from the block, so the tree is freed after a failed run
  // too, with the lock already released.
  JsSyntaxNode::Delete(tree);
  return status;
}

int NewCriticalSection(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                       BmVariant* result) {
  JsCriticalSection* object = JsCriticalSection::New();
  if (object == nullptr) return kStatusOutOfMemory;
  result->SetObject(object);
  return 0;
}

}  // namespace

JsCriticalSection* JsCriticalSection::New() { return new (std::nothrow) JsCriticalSection(); }

BmStr JsCriticalSection::GetClassName() const { return BmStr::FromText("JsCriticalSection"); }

int JsCriticalSection::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                  const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsCriticalSection::HasMember(uint64_t atom, bool* is_method) {
  static const JsGetterTable no_getters{};
  return HasMemberInTables(no_getters, methods, atom, is_method);
}

int RegisterCriticalSectionClass() {
  static std::once_flag once;
  // Repeated registration adds Eval only once, while the binding below is made on each call.
  std::call_once(once, [] { JsCriticalSection::methods.Add("Eval", &Eval); });
  return BindGlobalFunction("CriticalSection", CodeAccessClass::kUnrestricted, &NewCriticalSection);
}
