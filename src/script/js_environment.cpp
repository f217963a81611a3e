#include "script/js_environment.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "js_class_test.h"
#include "script/js_func_object.h"

namespace {

// Scripts register objects at run time while other threads build new
// environments from the list, so it is guarded.
struct GlobalScopeList {
  std::shared_mutex lock;
  TArray<BmObject*> objects;
};

GlobalScopeList& GlobalScopeObjects() {
  static GlobalScopeList* list = new GlobalScopeList();  // lives for the process
  return *list;
}

uint64_t NameBit(uint64_t name) { return uint64_t{1} << (name % 64); }

}  // namespace

bool JsVariable::IsFuncObject() const {
  return value.kind == kKindObject && value.object != nullptr &&
         IsScriptClass(value.object, "JsFuncObject");
}

int JsEnvironment::Init(JsEnvironment* parent_env) {
  Free();
  parent = parent_env;
  inLoop = inSwitch = functionLevel = 0;
  completion = kCompletionNormal;
  if (parent_env == nullptr) {
    thisObject = nullptr;
    restricted = 0;
    return 0;
  }
  thisObject = parent_env->thisObject;
  restricted = parent_env->restricted;
  if (int status = scopeObjects.SetCount(parent_env->scopeObjects.count)) return status;
  for (uint64_t i = 0; i < scopeObjects.count; ++i) {
    scopeObjects[i] = parent_env->scopeObjects[i];
  }
  return 0;
}

void JsEnvironment::Free() {
  for (JsVariable* variable : variables) {
    ReleaseValueObject(variable->value);
    delete variable;
  }
  variables.Free();
  nameMask = 0;
  scopeObjects.Free();
  completionValue.SetUndefined();
}

void JsEnvironment::DeleteVariableRange(TArray<JsVariable*>* list, uint64_t first, uint64_t last) {
  for (uint64_t i = first; i <= last && i < list->count; ++i) {
    delete (*list)[i];
    (*list)[i] = nullptr;
  }
}

int JsEnvironment::AddVariable(uint64_t name, BmVariant value, uint8_t flags, JsVariable** out) {
  auto* variable = new (std::nothrow) JsVariable();
  if (variable == nullptr) return 5;
  if (int status = variables.Append(variable)) {
    delete variable;
    return status;
  }
  variable->name = name;
  nameMask |= NameBit(name);
  variable->value = std::move(value);
  variable->flags = flags;
  if (variable->value.kind == kKindObject && variable->value.object != nullptr) {
    variable->value.object->AddRef();
  }
  if (out != nullptr) *out = variable;
  return 0;
}

int JsEnvironment::AddNativeFunction(uint64_t name, JsNativeFn callback) {
  JsFuncObject* function = JsFuncObject::NewNative(name, callback);
  if (function == nullptr) return 5;
  BmVariant value;
  value.SetObject(function);
  int status = AddVariable(name, std::move(value), JsVariable::kDeclaredFunction);
  function->Release();  // the variable's reference keeps it
  return status;
}

int JsEnvironment::AddNativeFunctionByName(const char* name, JsNativeFn callback) {
  return AddNativeFunction(MemberNameTable().InternText(name), callback);
}

int JsEnvironment::AddGlobalScopeObjects() {
  GlobalScopeList& list = GlobalScopeObjects();
  std::shared_lock<std::shared_mutex> lock(list.lock);
  for (BmObject* object : list.objects) {
    if (int status = scopeObjects.Append(object)) return status;
  }
  return 0;
}

JsVariable* JsEnvironment::FindVariable(uint64_t name) {
  const uint64_t bit = NameBit(name);
  for (JsEnvironment* env = this; env != nullptr; env = env->parent) {
    if ((env->nameMask & bit) == 0) continue;
    for (JsVariable* variable : env->variables) {
      if (variable->name == name) return variable;
    }
  }
  return nullptr;
}

int AppendGlobalScopeObject(BmObject* object) {
  GlobalScopeList& list = GlobalScopeObjects();
  std::unique_lock<std::shared_mutex> lock(list.lock);
  if (int status = list.objects.Append(object)) return status;
  object->AddRef();
  return 0;
}

void ClearGlobalScopeObjects() {
  GlobalScopeList& list = GlobalScopeObjects();
  TArray<BmObject*> objects;
  {
    std::unique_lock<std::shared_mutex> lock(list.lock);
    std::swap(objects.data, list.objects.data);
    std::swap(objects.count, list.objects.count);
  }
  for (BmObject* object : objects) object->Release();
}
