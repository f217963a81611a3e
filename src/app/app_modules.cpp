// Modules of a modular application: loading, the phases and the module
// functions.
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "app/app_doc_values.h"
#include "app/app_module.h"
#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/ui_texts.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "documents/code_library_doc.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_expr.h"
#include "forms/form_expr.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "script/js_environment.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/global_settings.h"

namespace {

BmStr ModuleFileUrlText(const AppModule& module, const char* suffix) {
  BmStr text = StrConcatText("x-app://", module.name);
  text = StrConcat(text, StrConcatText("/", ModuleBaseName(module.name)));
  return StrConcat(text, BmStr::FromText(suffix));
}

// Null once InitModule has released the description. ForEachEntry then finds no list and succeeds
// without calling anything, so the steps that read lists must run before InitModule.
XmElem* DescriptionTop(const AppModule& module) {
  return module.descriptionDoc != nullptr ? module.descriptionDoc->TopElem() : nullptr;
}

// The METHOD of that name among the module object's functions, or null.
const XmFormElem* ModuleFunction(const AppModule& module, const char* name) {
  if (module.moduleObject == nullptr || module.moduleObject->Form == nullptr) return nullptr;
  const XmFormElem* top = module.moduleObject->Form->topElem;
  const XmFormElem* method = top != nullptr ? top->ChildByName(name) : nullptr;
  // A child of the right name but another type counts as a missing function, which
  // RunModuleFunction treats as success.
  return method != nullptr && method->type == kFormElemMethod ? method : nullptr;
}

// Runs a module function with the module object's top element as this; a
// missing function is a success.
int RunModuleFunction(const AppModule& module, const char* name) {
  const XmFormElem* method = ModuleFunction(module, name);
  if (method == nullptr || !method->expr) return 0;
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, module.moduleObject->TopElem())) return status;
  return method->expr->RunDiscardResult(&env);
}

// An entry's exist_req_expr: true (take it) without one; its boolean
// value otherwise.
int TestExistReq(XmElem* entry, bool* take) {
  *take = true;
  // *take is already true here and stays so when a step below fails, so callers must check the
  // status before they look at it.
  const BmStr code = ElemChildText(entry, "exist_req_expr");
  if (code.IsEmpty()) return 0;
  FormExprRef expr;
  if (int status = CompileFormExpr(code, JsSourcePos(), &expr)) return status;
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, nullptr)) return status;
  BmVariant value;
  if (int status = expr->RunToScalar(&env, &value)) return status;
  // There is no conversion to boolean: an expression that yields the number 1 raises an error
  // instead of taking the entry.
  if (value.kind != kKindBool) return RaiseError("Value is not boolean");
  *take = value.boolean;
  return 0;
}

// Calls fn(entry) for every entry of the description's list element; the
// first failure ends the walk.
template <typename Fn>
int ForEachEntry(const AppModule& module, const char* list, Fn fn) {
  // A missing list element is the same as an empty one, so a module may leave out lists it doesn't
  // use.
  XmElem* parent = ElemChild(DescriptionTop(module), list);
  if (parent == nullptr) return 0;
  for (uint64_t i = 0; i < parent->Children.count; ++i) {
    if (int status = fn(parent->Children[i])) return status;
  }
  return 0;
}

// Needs a loaded description. The callers use it inside ForEachEntry callbacks, which run only
// when the description supplied an entry.
const BmUrl& DescriptionUrl(const AppModule& module) { return module.descriptionDoc->Url; }

// "Unable to load document <url>", with the error text unless the status
// is 3.
int RaiseSharedDocFailure(const BmUrl& url, int status) {
  BmStr message = StrConcatText("Unable to load document ", url.ToText());
  if (status != 3)
    message = StrConcat(StrConcat(message, BmStr::FromText("\n")), GetFailureText(status));
  return RaiseError(message);
}

// Opens the document for one shared_docs entry. Paths ending in ".js" become code library
// documents and the rest go through FetchDoc; on success the caller holds a reference that it must
// hand on or release.
int OpenSharedDoc(const BmUrl& url, XmDoc** out) {
  const BmStr& path = url.path;
  if (path.length >= 3 && std::strcmp(path.Text() + path.length - 3, ".js") == 0) {
    // A shared code object: named from its file name after the first '_'.
    const char* slash = std::strrchr(path.Text(), '/');
    // The search for '_' starts at the last slash, so underscores in folder names don't count:
    // "/lib/qa_tools.js" passes, "/my_lib/tools.js" returns 3.
    if (slash == nullptr || std::strchr(slash, '_') == nullptr) return 3;
    if (int status = OpenCodeLibraryDoc(url, out)) return status;
    (*out)->Url = url;
    return 0;
  }
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* doc = nullptr;
  const int status = FetchDoc(url, nullptr, params, options, &doc);
  // Status 2 goes back as it is, without the "Unable to load document" text that other failures
  // get.
  if (status == 2) return 2;
  if (status != 0) return RaiseSharedDocFailure(url, status);
  doc->AddRef();  // the database's list takes this one
  *out = doc;
  return 0;
}

}  // namespace

// Either pointer may be null: LoadModule deletes a module whose Append failed before anything was
// loaded, and InitModule clears descriptionDoc after releasing it.
AppModule::~AppModule() {
  if (descriptionDoc != nullptr) descriptionDoc->Release();
  if (moduleObject != nullptr) moduleObject->Release();
}

// At most one prefix is removed: "module_conn_x" gives "conn_x", and "module_" alone gives an
// empty text. The comparison is case-sensitive.
BmStr ModuleBaseName(const BmStr& name) {
  for (const char* prefix : {"module_", "conn_"}) {
    const size_t n = std::strlen(prefix);
    if (name.length >= n && std::strncmp(name.Text(), prefix, n) == 0) {
      return BmStr::FromText(name.Text() + n);
    }
  }
  return name;
}

// Loads one module in dependent steps: database spec, list entry, description document, code file,
// UI texts, client start data and save triggers. The entry is listed before its documents are
// fetched, so after a later failure FindModule still finds the name.
int XmApplication::LoadModule(const BmStr& name, bool custom) {
  XmDbSpec* spec = ObtainDbSpec(name);
  if (spec == nullptr) return 5;
  spec->design = true;
  if (custom) spec->shared = true;
  auto* module = new (std::nothrow) AppModule();
  if (module == nullptr) return 5;
  module->name = name;
  // Until Append succeeds the module belongs to this function, hence the delete. Afterwards the
  // list owns it, and the error returns below must not delete it.
  if (int status = modules.Append(module)) {
    delete module;
    return status;
  }
  DocOpenParams params;
  DocLoadOptions options;
  // Every module description is read with this one form, whatever the module's name.
  if (int status = options.FormUrl.Parse("x-app://app/qa_module.xmd", BmUrl::Empty()))
    return status;
  BmUrl description_url;
  if (int status =
          description_url.Parse(ModuleFileUrlText(*module, "_module.xml").Text(), BmUrl::Empty())) {
    return status;
  }
  if (int status = FetchDoc(description_url, nullptr, params, options, &module->descriptionDoc)) {
    return status;
  }
  BmUrl code_url;
  if (int status =
          code_url.Parse(ModuleFileUrlText(*module, "_module.js").Text(), BmUrl::Empty())) {
    return status;
  }
  if (int status = OpenCodeLibraryDoc(code_url, &module->moduleObject)) return status;
  // Entry URLs are parsed against the description's own URL, so a relative one is taken from the
  // module that lists it.
  if (int status = ForEachEntry(*module, "ui_texts", [&](XmElem* entry) {
        BmUrl url;
        if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &url)) return status;
        return LoadUiTextDoc(url);
      })) {
    return status;
  }
  if (XmElem* start = ElemChild(DescriptionTop(*module), "client_start")) {
    module->clientStartLib = ElemChildText(start, "lib_name");
    module->clientStartMethod = ElemChildText(start, "method_name");
    module->skipForRestrictedZones = ElemChildFlag(start, "skip_for_restricted_zones");
  }
  // Runs after the ui_texts entries are loaded and needs moduleObject, so it can't move above the
  // code file's opening.
  if (int status = RunModuleFunction(*module, "OnModuleLoadUiText")) return status;
  const XmFormElem* before = ModuleFunction(*module, "TriggerOnBeforeSaveDoc");
  if (before != nullptr) {
    // The list receives a bare pointer into the module object's form, so moduleObject has to stay
    // referenced for as long as the triggers can run. The same holds for saveTriggers below.
    if (int status = beforeSaveTriggers.Append(const_cast<XmFormElem*>(before))) return status;
  }
  const XmFormElem* after = ModuleFunction(*module, "TriggerOnSaveDoc");
  if (after != nullptr) {
    if (int status = saveTriggers.Append(const_cast<XmFormElem*>(after))) return status;
  }
  return 0;
}

int XmApplication::LoadCustomModules() {
  for (NameValuePair* pair : GlobalSettings.pairs) {
    if (std::strcmp(pair->name.Text(), "USE-MODULE") != 0) continue;
    // USE-MODULE may occur several times. A repeated name, or one already in the module list, is
    // skipped, so its triggers aren't appended twice.
    if (FindModule(pair->value) != nullptr) continue;
    if (int status = LoadModule(pair->value, true)) return status;
  }
  XmDbSpec* custom = ObtainDbSpec(BmStr::FromText("custom_code"));
  if (custom == nullptr) return 5;
  custom->design = true;
  // A custom_code database with a storage directory of its own keeps its shared flag as it was.
  if (custom->storageDir.IsEmpty()) custom->shared = true;
  return 0;
}

AppModule* XmApplication::FindModule(const BmStr& name) const {
  for (AppModule* module : modules) {
    // Lengths are compared first, so "qa" doesn't match "qa_ext" and memcmp stays within both
    // texts. Case matters.
    if (module->name.length == name.length &&
        std::memcmp(module->name.Text(), name.Text(), name.length) == 0) {
      return module;
    }
  }
  return nullptr;
}

int XmApplication::LoadModuleSamples(AppModule* module) {
  if (int status = ForEachEntry(*module, "sample_forms", [&](XmElem* entry) {
        BmUrl url;
        if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &url)) return status;
        Ref<XmForm> form;  // the shared list takes its own reference
        if (int status = FetchForm(url, nullptr, &form)) return status;
        return AddSharedSampleForm(form.get());
      })) {
    return status;
  }
  if (int status = ForEachEntry(*module, "sample_screen_forms", [&](XmElem* entry) {
        bool take = true;
        if (int status = TestExistReq(entry, &take)) return status;
        // The condition is tested before the URL is parsed, so an entry that is switched off can't
        // fail the module through its URL. The sample_forms entries above have no such condition.
        if (!take) return 0;
        BmUrl url;
        if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &url)) return status;
        return LoadSampleScreenForm(url);
      })) {
    return status;
  }
  return RunModuleFunction(*module, "OnModuleLoad");
}

// Works through shared documents, code files and UI templates, and calls OnModulePrepare last, so
// the script runs with all three in place. The first failure skips the remaining steps.
int XmApplication::PrepareModule(AppModule* module) {
  if (int status = ForEachEntry(*module, "shared_docs", [&](XmElem* entry) {
        bool take = true;
        if (int status = TestExistReq(entry, &take)) return status;
        if (!take) return 0;
        BmUrl url;
        if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &url)) return status;
        if (!ElemChildText(entry, "form_url").IsEmpty()) {
          BmUrl form_url;
          if (int status = ElemChildUrl(entry, "form_url", DescriptionUrl(*module), &form_url)) {
            return status;
          }
          // Done before OpenSharedDoc, so the form is already registered for this URL when the
          // document is opened.
          if (int status = RegisterAutoDocForm(url, form_url, false)) return status;
        }
        const bool server_only = ElemChildFlag(entry, "server_only");
        XmDb* db = nullptr;
        if (int status = ObtainDb(url.host, &db)) return status;
        XmDoc* doc = nullptr;
        if (int status = OpenSharedDoc(url, &doc)) return status;
        // Set before the document joins the database's list, so whoever finds it there sees the
        // flag.
        doc->ServerOnly = server_only;
        bool added = false;
        // When the document was not added, the reference from OpenSharedDoc is given back here,
        // and the entry still counts as a success.
        if (!db->AddSharedDoc(doc, &added) || !added) doc->Release();
        return 0;
      })) {
    return status;
  }
  if (int status = RegisterModuleCodeFiles(module)) return status;
  if (int status = LoadModuleUiTemplates(module)) return status;
  return RunModuleFunction(*module, "OnModulePrepare");
}

int XmApplication::RegisterModuleCodeFiles(AppModule* module) {
  return ForEachEntry(*module, "code_source_files", [&](XmElem* entry) {
    auto* file = new (std::nothrow) CodeSourceFile();
    if (file == nullptr) return 5;
    // The URL and the flags are filled in before the file is listed, since other threads may read
    // it under the lock from then on. Until the Append the file is owned here and deleted on
    // failure.
    if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &file->url)) {
      delete file;
      return status;
    }
    file->serverOnly = ElemChildFlag(entry, "server_only");
    file->clientOnly = ElemChildFlag(entry, "client_only");
    file->nativeOnly = ElemChildFlag(entry, "native_only");
    {
      // The block ends the lock before RegisterLibrary is called, so the registration runs without
      // holding it. If that fails, the file stays listed with libraryNamespace 0.
      std::lock_guard<std::mutex> guard(codeSourceFilesLock);
      if (int status = codeSourceFiles.Append(file)) {
        delete file;
        return status;
      }
    }
    // A remote data client leaves server code to the server.
    if (file->serverOnly && LdsClientMode()) return 0;
    JsCodeLibrary* library = nullptr;
    if (int status = GetCurrentCodeCollection()->RegisterLibrary(file->url, &library)) {
      return status;
    }
    // The file is already visible in the list, so its namespace is written under the lock again.
    std::lock_guard<std::mutex> guard(codeSourceFilesLock);
    file->libraryNamespace = library->namespaceAtom;
    if (file->serverOnly) library->serverOnly = 1;
    return 0;
  });
}

int XmApplication::LoadModuleUiTemplates(AppModule* module) {
  return ForEachEntry(*module, "ui_template_source_files", [&](XmElem* entry) {
    BmUrl url;
    if (int status = ElemChildUrl(entry, "url", DescriptionUrl(*module), &url)) return status;
    // Without the hook the first entry raises the error below; a module with no template entries
    // still passes.
    if (auto load = GetAppServiceHooks().load_ui_template_file) return load(this, url);
    return RaiseError(StrConcatText("Unable to load UI template ", url.ToText()));
  });
}

int XmApplication::RegisterModuleObjectTypes(AppModule* module) {
  return ForEachEntry(*module, "object_types", [&](XmElem* entry) {
    bool take = true;
    if (int status = TestExistReq(entry, &take)) return status;
    if (!take) return 0;
    BmUrl form_url;
    if (int status = ElemChildUrl(entry, "form_url", DescriptionUrl(*module), &form_url)) {
      return status;
    }
    BmStr db_name = ElemChildText(entry, "db_name");
    // An entry without db_name adds its type to the application's default database.
    if (db_name.IsEmpty()) db_name = defaultDbName.Get();
    Ref<XmForm> form;  // the type takes its own reference
    if (int status = FetchForm(form_url, nullptr, &form)) return status;
    XmDb* db = nullptr;
    if (int status = ObtainDb(db_name, &db)) return status;
    return db->AddObjectType(form.get());
  });
}

int XmApplication::InitModule(AppModule* module) {
  // The description is still loaded while OnModuleInit runs. If the function fails, the document
  // is kept and AppModule's destructor releases it.
  if (int status = RunModuleFunction(*module, "OnModuleInit")) return status;
  if (module->descriptionDoc != nullptr) {
    module->descriptionDoc->Release();
    module->descriptionDoc = nullptr;
  }
  return 0;
}

int XmApplication::StartModule(AppModule* module) {
  // Uses moduleObject alone, so it works after InitModule has dropped the description.
  return RunModuleFunction(*module, "OnModuleStart");
}

int XmApplication::LoadSampleScreenForm(const BmUrl& url) {
  if (auto load = GetAppServiceHooks().load_screen_form) {
    void* screen_form = nullptr;
    if (int status = load(url, &screen_form)) return status;
    // Taken after the form is loaded, so script readers are held up for the Append and not for the
    // load.
    std::unique_lock<std::shared_mutex> guard(scriptListsLock);  // scripts read it meanwhile
    return sharedSampleScreenForms.Append(screen_form);
  }
  return RaiseError(StrConcatText("Unable to load screen form ", url.ToText()));
}
