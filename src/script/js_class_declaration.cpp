#include "script/js_class_declaration.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeinfo>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_code.h"
#include "script/js_syntax_node.h"

namespace class_object_detail {
std::atomic<const std::type_info*> gType{nullptr};
std::atomic<JsClassMethodCallFn> gCall{nullptr};
}  // namespace class_object_detail

namespace class_methods_detail {
// Moved by every change of a method list and every class's end, under the
// exclusive side of the class-method lock; see ClassMethodsEpoch.
std::atomic<uint64_t> gEpoch{1};
}  // namespace class_methods_detail

namespace {

using class_methods_detail::gEpoch;

std::atomic<JsLibraryNamespaceFn> gLibraryNamespace{nullptr};
std::atomic<JsConstructFromReferenceFn> gConstructFromReference{nullptr};
std::atomic<const std::type_info*> gClassReferenceType{nullptr};

// Hooks are set once at start-up, before any thread calls a method.
JsClassReloadHooks gReloadHooks;

// Guards the method lists of every class against a reload on another
// thread: lookups read under the shared side, swaps take the exclusive one.
std::shared_mutex gClassMethodsLock;
// One reload at a time; re-entrant, since loading a file runs variable
// initialisers that may call methods again.
std::recursive_mutex gClassReloadLock;

void ReleaseMethods(TArray<JsMethodDeclaration*>* list) {
  for (JsMethodDeclaration* method : *list) method->Release();
  list->Free();
}

JsMethodDeclaration* FindInList(const TArray<JsMethodDeclaration*>& list, uint64_t atom) {
  for (JsMethodDeclaration* method : list) {
    if (method->name == atom) return method;
  }
  return nullptr;
}

// The class's methods without those of source, then the loaded functions;
// 8 when a loaded function's name is still taken.
int BuildReloadedMethods(const JsClassDeclaration& declaration, uint64_t source,
                         const TArray<JsMethodDeclaration*>& loaded,
                         TArray<JsMethodDeclaration*>* out) {
  {
    std::shared_lock<std::shared_mutex> read(gClassMethodsLock);
    for (JsMethodDeclaration* method : declaration.methods) {
      if (method->BodySource() == source) continue;
      if (int status = out->Append(method)) return status;
      method->AddRef();
    }
  }
  for (JsMethodDeclaration* function : loaded) {
    if (FindInList(*out, function->name) != nullptr) {
      std::string message =
          "Method " + std::string(MemberNameTable().GetName(function->name).Text()) +
          " has already been declared.";
      return RaiseError(message.c_str());
    }
    if (int status = out->Append(function)) return status;
    function->AddRef();
  }
  return 0;
}

}  // namespace

JsMethodDeclaration::~JsMethodDeclaration() {
  delete compiled_.exchange(nullptr, std::memory_order_acq_rel);
  delete body;
  for (JsParamDecl* param : params) delete param;
  params.Free();
}

uint64_t JsMethodDeclaration::BodySource() const { return body != nullptr ? body->pos.source : 0; }

const JsCompiledCode* JsMethodDeclaration::CompileBody() const {
  JsCompiledCode* unit = compiled_.load(std::memory_order_acquire);
  if (body == nullptr || !CompiledCodeEnabled()) return nullptr;
  if (unit != nullptr) return unit;
  unit = CompileCode(body, &params);
  if (unit == nullptr) return nullptr;  // the tree runs instead
  // Request comes before the parameters in the frame, so a parameter of
  // that name is not the first record of its name: it keeps no slot.
  static const uint64_t request = MemberNameTable().InternText("Request");
  for (uint64_t i = 0; i < params.count; ++i) {
    if (params[i]->name == request) unit->paramSlots[i] = -1;
  }
  return PublishCompiledCode(&compiled_, unit);
}

JsClassDeclaration::~JsClassDeclaration() {
  {
    // A later class at this address must not be taken for this one.
    std::unique_lock<std::shared_mutex> write(gClassMethodsLock);
    gEpoch.fetch_add(1, std::memory_order_release);
  }
  for (JsPropertyDeclaration* property : properties) property->Release();
  properties.Free();
  for (JsMethodDeclaration* method : methods) method->Release();
  methods.Free();
  if (constructor != nullptr) constructor->Release();
}

JsPropertyDeclaration::~JsPropertyDeclaration() {
  if (ownClassHeld && ownClass != nullptr) ownClass->Release();
}

BmStr JsClassDeclaration::GetFullName() const {
  BmStr own = nameText.IsEmpty() ? MemberNameTable().GetName(name) : nameText;
  JsLibraryNamespaceFn namespace_of = gLibraryNamespace.load(std::memory_order_acquire);
  if (library == nullptr || namespace_of == nullptr) return own;
  return StrConcat(StrConcat(namespace_of(library), BmStr::FromText(".")), own);
}

bool JsClassDeclaration::HasMemberNamed(uint64_t atom) const {
  for (const JsPropertyDeclaration* property : properties) {
    if (property->name == atom) return true;
  }
  for (const JsMethodDeclaration* method : methods) {
    if (method->name == atom) return true;
  }
  return false;
}

JsMethodDeclaration* JsClassDeclaration::FindMethodRef(uint64_t atom) const {
  std::shared_lock<std::shared_mutex> read(gClassMethodsLock);
  JsMethodDeclaration* method = FindInList(methods, atom);
  if (method != nullptr) method->AddRef();
  return method;
}

int JsClassDeclaration::AppendMethod(JsMethodDeclaration* method) {
  std::unique_lock<std::shared_mutex> write(gClassMethodsLock);
  gEpoch.fetch_add(1, std::memory_order_release);
  if (int status = methods.Append(method)) return status;
  method->AddRef();
  return 0;
}

int JsClassDeclaration::ReloadMethodIfChanged(JsClassDeclaration* declaration,
                                              JsMethodDeclaration* method,
                                              JsMethodDeclaration** out) {
  *out = nullptr;
  const uint64_t source = method->BodySource();
  if (gReloadHooks.load_if_changed == nullptr || source == 0) {
    method->AddRef();
    *out = method;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> serial(gClassReloadLock);
  JsLoadedClassFile loaded;
  int status = gReloadHooks.load_if_changed(declaration, source, &loaded);
  if (status != 0 || loaded.token == nullptr) {
    if (status == 0) {
      method->AddRef();
      *out = method;
    }
    return status;
  }
  TArray<JsMethodDeclaration*> fresh;
  if (loaded.className != declaration->name) {
    status = RaiseError("Code library class name has been modified");
  } else {
    status = BuildReloadedMethods(*declaration, source, loaded.functions, &fresh);
  }
  JsMethodDeclaration* found = status == 0 ? FindInList(fresh, method->name) : nullptr;
  if (status == 0) {
    {
      std::unique_lock<std::shared_mutex> write(gClassMethodsLock);
      gEpoch.fetch_add(1, std::memory_order_release);
      std::swap(declaration->methods.data, fresh.data);
      std::swap(declaration->methods.count, fresh.count);
    }
    // A replaced method stays alive while a call that holds it runs.
    ReleaseMethods(&fresh);
    if (found != nullptr) {
      gReloadHooks.commit(&loaded);
      found->AddRef();
      *out = found;
    } else {
      status = 15;
    }
  } else {
    ReleaseMethods(&fresh);
  }
  gReloadHooks.release_loaded(&loaded);
  return status;
}

void SetClassReloadHooks(const JsClassReloadHooks& hooks) { gReloadHooks = hooks; }

const JsClassReloadHooks& GetClassReloadHooks() { return gReloadHooks; }

void SetClassReferenceConstructor(JsConstructFromReferenceFn constructor,
                                  const std::type_info& reference_type) {
  gClassReferenceType.store(&reference_type, std::memory_order_release);
  gConstructFromReference.store(constructor, std::memory_order_release);
}

bool IsClassReferenceType(const BmObject* object) {
  const std::type_info* type = gClassReferenceType.load(std::memory_order_acquire);
  // Type records are unique within the program, so their addresses tell.
  return type != nullptr && &typeid(*object) == type;
}

void SetClassObjectType(const std::type_info& object_type, JsClassMethodCallFn call) {
  class_object_detail::gCall.store(call, std::memory_order_release);
  class_object_detail::gType.store(&object_type, std::memory_order_release);
}

int ConstructFromClassReference(BmObject* reference, JsArgList* args, BmVariant* result) {
  JsConstructFromReferenceFn constructor = gConstructFromReference.load(std::memory_order_acquire);
  if (constructor == nullptr) return 3;
  return constructor(reference, args, result);
}

void SetLibraryNamespaceHook(JsLibraryNamespaceFn hook) {
  gLibraryNamespace.store(hook, std::memory_order_release);
}

bool DeclarationNameIs(uint64_t atom, const BmStr& text) {
  BmStr name = MemberNameTable().GetName(atom);
  return name.length == text.length && memcmp(name.Text(), text.Text(), text.length) == 0;
}
