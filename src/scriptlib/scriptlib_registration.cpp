/*
 * Connects the script engine to code libraries through small adapter functions, and binds the
 * constructors of the thread and task classes. The reload hooks work in turn on one
 * JsLoadedClassFile: LoadClassFileIfChanged fills it and puts a ClassFileReload behind its token,
 * CommitClassFile records the reload with the owning library, and ReleaseClassFile gives up the
 * references. The token is the state they share, so a commit has to come before the release.
 */
#include "scriptlib/scriptlib_registration.h"

#include <mutex>
#include <typeinfo>

#include "scriptlib/js_background_task.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/class_object_value_xml.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_code_thread.h"
#include "scriptlib/js_critical_section.h"
#include "scriptlib/js_task_progress.h"

namespace {

int LoadInterfaceFile(JsCodeLibrary* library, const BmUrl& url) {
  return library->LoadInterfaceFile(url);
}

BmStr LibraryNamespace(const JsCodeLibrary* library) { return AtomText(library->namespaceAtom); }

// The unchecked cast relies on the hook being registered for typeid(JsClassReference). On failure
// result is left untouched.
int ConstructFromReference(BmObject* reference, JsArgList* args, BmVariant* result) {
  JsClassObject* object = nullptr;
  auto* declaration = static_cast<JsClassReference*>(reference)->declaration;
  if (int status = JsClassObject::CreateWithArgs(declaration, args, &object)) return status;
  result->SetObject(object);
  return 0;
}

// What a class-file reload holds until it is released.
struct ClassFileReload {
  JsCodeLibrary* owner = nullptr;   // one reference
  JsCodeLibrary* loaded = nullptr;  // one reference
  BmUrl url;
};

// A return of 0 with out untouched means there is nothing to reload: no library was found for the
// class, or the owner handed back no loaded file.
int LoadClassFileIfChanged(JsClassDeclaration* declaration, uint64_t source,
                           JsLoadedClassFile* out) {
  JsCodeLibrary* owner = LibraryOfClassRef(declaration);
  if (owner == nullptr) return 0;
  const BmUrl url = BmUrl::FromAtom(source);
  JsCodeLibrary* loaded = nullptr;
  int status = owner->LoadClassFileIfChanged(url, &loaded);
  if (status != 0 || loaded == nullptr) {
    owner->Release();
    return status;
  }
  auto* reload = new (std::nothrow) ClassFileReload();
  if (reload == nullptr) {
    loaded->Release();
    owner->Release();
    return 5;
  }
  reload->owner = owner;
  reload->loaded = loaded;
  reload->url = url;
  out->className = loaded->classFileClass;
  for (JsMethodDeclaration* function : loaded->functions) {
    // Append comes before AddRef, so a failed append leaves no extra reference on a function that
    // is not in the list.
    if ((status = out->functions.Append(function)) != 0) break;
    function->AddRef();
  }
  // Set even when the loop stopped early, so that ReleaseClassFile can still drop both libraries
  // and the functions already added.
  out->token = reload;
  return status;
}

// Uses the token without a null test, so it may run only after a load that set it and before the
// release clears it.
void CommitClassFile(JsLoadedClassFile* loaded) {
  auto* reload = static_cast<ClassFileReload*>(loaded->token);
  reload->owner->RecordReload(reload->url, *reload->loaded);
}

void ReleaseClassFile(JsLoadedClassFile* loaded) {
  for (JsMethodDeclaration* function : loaded->functions) function->Release();
  loaded->functions.Free();
  auto* reload = static_cast<ClassFileReload*>(loaded->token);
  // Cleared before the reload is deleted, so a second call stops at the null test instead of
  // deleting it twice.
  loaded->token = nullptr;
  if (reload == nullptr) return;
  reload->loaded->Release();
  reload->owner->Release();
  delete reload;
}

}  // namespace

void RegisterScriptLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClassObjectsArrayMembers();
    RegisterClassObjectValueXml();
    SetLibraryNamespaceHook(LibraryNamespace);
    SetInterfaceFileLoader(LoadInterfaceFile);
    SetClassReferenceConstructor(ConstructFromReference, typeid(JsClassReference));
    SetClassObjectType(typeid(JsClassObject), JsClassObject::CallMethodOf);
    JsClassReloadHooks hooks;
    hooks.load_if_changed = LoadClassFileIfChanged;
    hooks.commit = CommitClassFile;
    hooks.release_loaded = ReleaseClassFile;
    SetClassReloadHooks(hooks);
  });
  // The constructors again each time: the environments may have been made
  // afresh since the last call. Binding fails only when memory runs out,
  // and then the class is missing from scripts.
  (void)RegisterCodeThreadClass();
  (void)RegisterCriticalSectionClass();
  (void)RegisterBackgroundTaskClass();
  (void)RegisterTaskProgressClass();
}
