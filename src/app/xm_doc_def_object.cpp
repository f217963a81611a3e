#include "app/xm_doc_def_object.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "app/app_module.h"
#include "app/app_script_hooks.h"
#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "doc_def_member_rows.h"
#include "documents/code_library_doc.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_code_library.h"
#include "storage/xm_catalog.h"
#include "util/name_value_list.h"

namespace {

JsGetterTable getters;
JsSetterTable setters;
JsMethodTable methods;

// The class of every member, one list per table: the rows in the order
// they were inserted for the walk, and by atom for the checks (every name
// a script reads on the object passes one). Filled with the tables and
// read without a lock afterwards.
struct MemberAccess {
  const char* name;
  CodeAccessClass access;
};
struct MemberAccessList {
  std::vector<MemberAccess> rows;
  std::unordered_map<uint64_t, CodeAccessClass> byAtom;
};
MemberAccessList getter_access;
MemberAccessList setter_access;
MemberAccessList method_access;

void NoteAccess(MemberAccessList* list, const char* name, CodeAccessClass access) {
  const uint64_t atom = MemberNameTable().InternText(name);
  // A later row replaces the member, and its class.
  if (!list->byAtom.insert_or_assign(atom, access).second) {
    for (MemberAccess& row : list->rows) {
      if (strcmp(row.name, name) == 0) row.access = access;
    }
    return;
  }
  list->rows.push_back({name, access});
}

// The class's rule for a member the object has a row for: 0, or 21. A
// name without a row is no member: the object's other names follow.
int CheckMember(const MemberAccessList& list, uint64_t atom, const JsEnvironment* env) {
  const auto found = list.byAtom.find(atom);
  return found != list.byAtom.end() ? CheckCallerMayRunCode(found->second, env) : 0;
}

// A code-library document of that name, loaded on first use and fetched
// anew when its source changed: its root element. 15 when there is none.
int GetLibraryDocRoot(XmApplication* app, uint64_t atom, BmVariant* out) {
  XmDoc* found = app->FindCodeLibraryDoc(atom);
  if (found == nullptr) return 15;
  found->Release();  // GetCodeLibraryDoc takes a reference of its own
  XmDoc* current = nullptr;
  if (int status = app->GetCodeLibraryDoc(atom, &current)) return status;
  XmElem* root = current->TopElem();
  if (root != nullptr) root->AddRef();
  current->Release();
  if (root == nullptr) return 15;
  out->SetObject(root);
  return 0;
}

}  // namespace

XmDocDefObject* XmDocDefObject::Instance() {
  // Never released: every environment may hold it to the process's end.
  static XmDocDefObject* instance = new XmDocDefObject();
  return instance;
}

BmStr XmDocDefObject::GetClassName() const { return BmStr::FromText("XmDocDefObject"); }

int XmDocDefObject::GetProperty(uint64_t atom, BmVariant* out) {
  if (int refused = CheckMember(getter_access, atom, nullptr)) return refused;
  const int status = GetPropertyFromTable(getters, this, atom, out);
  if (status != 15) return status;
  XmApplication* app = GetCurrentApplication();
  if (JsCodeLibrary* library = app->codeLibraries->FindLibraryRef(atom)) {
    out->SetObject(library);
    return 0;
  }
  if (int found = GetLibraryDocRoot(app, atom, out); found != 15) return found;
  if (XmCatalog* catalog = app->FindCatalog(atom)) {
    if (!CallerMayQueryCatalog(nullptr, atom)) return kStatusRestricted;
    catalog->AddRef();
    out->SetObject(catalog);
    return 0;
  }
  return 15;
}

int XmDocDefObject::SetProperty(uint64_t atom, const BmVariant& value) {
  if (int refused = CheckMember(setter_access, atom, nullptr)) return refused;
  return SetPropertyFromTable(setters, this, atom, value);
}

int XmDocDefObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  if (int refused = CheckMember(method_access, atom, env)) return refused;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool XmDocDefObject::HasMember(uint64_t atom, bool* is_method) {
  if (setters.Lookup(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  return HasMemberInTables(getters, methods, atom, is_method);
}

bool XmDocDefObject::IsDocDefObject() { return true; }

void RegisterXmDocDefObjectMembers() {
  RegisterDocDefProperties(&getters, &setters);
  RegisterDocDefLibraryMethods(&methods);
  RegisterDocDefUrlMethods(&methods);
  RegisterDocDefWebMethods(&methods);
  RegisterDocDefDocumentMethods(&methods);
  RegisterDocDefQueryMethods(&methods);
  RegisterDocDefCatalogMethods(&methods);
  RegisterDocDefFormMethods(&methods);
  RegisterDocDefRegistrationMethods(&methods);
  RegisterDocDefElementMethods(&methods);
  RegisterDocDefMailMethods(&methods);
  RegisterDocDefStructureMethods(&methods);
}

void NoteMemberAccess(const JsGetterTable*, const char* name, CodeAccessClass access) {
  NoteAccess(&getter_access, name, access);
}
void NoteMemberAccess(const JsSetterTable*, const char* name, CodeAccessClass access) {
  NoteAccess(&setter_access, name, access);
}
void NoteMemberAccess(const JsMethodTable*, const char* name, CodeAccessClass access) {
  NoteAccess(&method_access, name, access);
}

int InstallDocDefMemberAccess() {
  return RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
    for (const MemberAccess& row : getter_access.rows) {
      visit({kDocDefGetterTable, row.name, row.access}, context);
    }
    for (const MemberAccess& row : setter_access.rows) {
      visit({kDocDefSetterTable, row.name, row.access}, context);
    }
    for (const MemberAccess& row : method_access.rows) {
      visit({kDocDefMethodTable, row.name, row.access}, context);
    }
  });
}

int ParseOptionText(const BmStr& text, NameValueList* out) {
  return out->ParsePairs(View(text), ';', '=', true, false);
}

int ResolveUrlArgument(const BmVariant& argument, const JsSourcePos& position, BmUrl* out) {
  const BmUrl base = BmUrl::FromAtom(position.source);
  return out->Parse(argument.ToStr().Text(), base);
}

namespace {

// A copy of one trigger list taken under the lock of the script-filled
// lists, so that a save walks it while scripts register more.
const TArray<XmFormElem*>* TriggerSnapshot(TArray<XmFormElem*> XmApplication::*list) {
  thread_local TArray<XmFormElem*> copy;
  XmApplication* app = GetCurrentApplication();
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  const TArray<XmFormElem*>& source = app->*list;
  if (copy.SetCount(source.count) != 0) copy.count = 0;  // no memory: no triggers this time
  for (uint64_t i = 0; i < copy.count; ++i) copy[i] = source[i];
  return &copy;
}

}  // namespace

namespace {

XmElem* UiTextRoot(XmApplication* app) {
  std::shared_lock<std::shared_mutex> guard(app->uiTextsLock);
  if (app->uiTexts == nullptr) return nullptr;
  app->uiTexts->AddRef();
  return app->uiTexts;
}

int ListCodeSourceFiles(XmApplication* app, JsArray* out) {
  for (const CodeSourceFile* file : app->codeSourceFiles) {
    JsObject* entry = JsObject::New();
    if (entry == nullptr) return 5;
    BmVariant url;
    url.SetString(file->url.ToText());
    entry->AddProperty(MemberNameTable().InternText("Url"), url);
    BmVariant server_only;
    server_only.SetBool(file->serverOnly);
    entry->AddProperty(MemberNameTable().InternText("ServerOnly"), server_only);
    BmVariant value;
    value.SetObject(entry);
    const int status = out->AppendCopy(value);
    entry->Release();
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

void InstallAppScriptObject() {
  // The script object's views of what the application's own start-up built;
  // tests may have set their own.
  AppScriptHooks& script = GetAppScriptHooks();
  if (script.ui_text_root == nullptr) script.ui_text_root = &UiTextRoot;
  if (script.list_code_source_files == nullptr) {
    script.list_code_source_files = &ListCodeSourceFiles;
  }
  if (script.load_ui_text_doc == nullptr) {
    script.load_ui_text_doc = [](XmApplication*, const BmUrl& url) { return LoadUiTextDoc(url); };
  }
  SaveHooks& save = GetSaveHooks();
  save.before_save_triggers = [] { return TriggerSnapshot(&XmApplication::beforeSaveTriggers); };
  save.save_triggers = [] { return TriggerSnapshot(&XmApplication::saveTriggers); };
  SetDocDefObject(XmDocDefObject::Instance());
  SetCurrentCodeCollectionHook([] { return GetCurrentApplication()->codeLibraries.get(); });
}

bool AppCallerRestricted(const JsEnvironment* env) { return !CallerMayUseSystemAccess(env); }
