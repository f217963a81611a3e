// The application specification of a modular application: its databases,
// modules, start document, then the final set-up.
#include <cstring>

#include "app/app_doc_values.h"
#include "app/app_module.h"
#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/element_settings.h"
#include "forms/form_settings.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "util/date_text.h"
#include "util/file_path.h"

namespace {

// "!UseLds", blanks anywhere: the module serves the remote data server's
// own clients only.
bool IsNotUseLds(const BmStr& expr) {
  // Only the space character is dropped and case counts: "! UseLds" matches, "!uselds" does not.
  std::string text;
  for (uint64_t i = 0; i < expr.length; ++i) {
    if (expr.Text()[i] != ' ') text.push_back(expr.Text()[i]);
  }
  return text == "!UseLds";
}

int OpenSpecDoc(const BmUrl& url, bool shared, XmDoc** out) {
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = shared;
  if (int status = options.FormUrl.Parse("x-app://app/qa_application.xmd", BmUrl::Empty())) {
    return status;
  }
  XmDoc* doc = nullptr;
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) return status;
  // Without sharing, the pointer from FetchDoc is handed on as it came; LoadSpec keeps either kind
  // in specDoc and releases it when it is replaced.
  if (shared) doc->AddRef();  // the application's own reference
  *out = doc;
  return 0;
}

}  // namespace

// Both ways lead to FinishSetup: a missing or empty setting goes there directly, a module name
// goes through LoadSpec, which calls it near its end.
int XmApplication::SelectAppModule() {
  const char* name = settings.GetValue("APPLICATION-MODULE");
  moduleName.Set(BmStr::FromText(name != nullptr ? name : ""));
  return moduleName.IsEmpty() ? FinishSetup() : LoadSpec();
}

int XmApplication::ReadSpecDatabases(XmElem* top) {
  XmElem* list = ElemChild(top, "databases");
  if (list == nullptr) return 0;
  for (XmElem* entry : list->Children) {
    const BmStr name = ElemChildText(entry, "name");
    XmDbSpec* spec = ObtainDbSpec(name);
    if (spec == nullptr) return 5;
    // The spec is filled in before ObtainDb is asked for the same name, so the database is
    // obtained with these values in place.
    spec->data = true;
    spec->shared = true;
    const BmStr trash = ElemChildText(entry, "trash_db");
    if (!trash.IsEmpty()) {
      spec->useTrash = true;
      spec->trashText = trash;
    }
    BmStr file_name = ElemChildText(entry, "file_name");
    if (!file_name.IsEmpty()) {
      // "main\docs" becomes "main/docs" before it is joined to dataDir; without a dataDir the
      // storage folder is cleared, and without a file_name it keeps its earlier value.
      for (uint64_t i = 0; i < file_name.length; ++i) {
        if (file_name.data[i] == '\\') file_name.data[i] = '/';
      }
      spec->storageDir = dataDir.IsEmpty() ? BmStr() : JoinPathToBase(dataDir, file_name);
    }
    XmDb* db = nullptr;
    if (int status = ObtainDb(name, &db)) return status;
  }
  return 0;
}

// Works in phases, each finished for all modules before the next, custom modules included. Only
// type registration and initialization alternate: with modules A and B the order is register A,
// init A, register B, init B, then start A, start B. InitModule of A therefore cannot count on B's
// types. The first failure ends the loading at once.
int XmApplication::LoadSpecModules(XmElem* top) {
  if (XmElem* list = ElemChild(top, "modules")) {
    for (XmElem* entry : list->Children) {
      if (LdsClientMode() && IsNotUseLds(ElemChildText(entry, "exist_req_expr"))) continue;
      if (int status = LoadModule(ElemChildText(entry, "name"), false)) return status;
    }
  }
  if (int status = LoadCustomModules()) return status;
  for (AppModule* module : modules) {
    if (int status = LoadModuleSamples(module)) return status;
  }
  for (AppModule* module : modules) {
    if (int status = PrepareModule(module)) return status;
  }
  for (AppModule* module : modules) {
    if (int status = RegisterModuleObjectTypes(module)) return status;
    if (int status = InitModule(module)) return status;
  }
  // Secondary objects of types whose catalogs await a rebuild come with the
  // object-type registration of the storage folder; nothing to rebuild yet.
  for (AppModule* module : modules) {
    if (int status = StartModule(module)) return status;
  }
  return 0;
}

int XmApplication::LoadSpec() {
  ObjectModel = true;
  LargeFieldsMode = true;
  LdsLegacyProtocol = false;
  const BmStr module_name = moduleName.Get();
  XmDbSpec* module_spec = ObtainDbSpec(module_name);
  if (module_spec == nullptr) return 5;
  module_spec->design = true;

  BmUrl spec_url;
  BmStr text = StrConcat(StrConcatText("x-app://", module_name), StrConcatText("/", module_name));
  text = StrConcat(text, BmStr::FromText("_application.xml"));
  if (int status = spec_url.Parse(text.Text(), BmUrl::Empty())) return status;
  XmDoc* spec_doc = nullptr;
  if (int status = OpenSpecDoc(spec_url, !LdsServerMode, &spec_doc)) return status;
  // The old document goes only once the new one is open, so a failed open leaves specDoc as it
  // was.
  if (specDoc != nullptr) specDoc->Release();
  specDoc = spec_doc;
  XmElem* top = specDoc->TopElem();

  appName = ElemChildText(top, "name");
  appVersion = ElemChildText(top, "version");
  const BmStr build_date = ElemChildText(top, "build_date");
  hasBuildDate = !build_date.IsEmpty() && ParseDateTimeText(build_date.Text(), &buildDate) == 0;
  if (!hasBuildDate) ClearThreadError();  // loading goes on without a date

  if (int status = ReadSpecDatabases(top)) return status;
  defaultDbName.Set(ElemChildText(top, "default_db"));
  if (int status = LoadSpecModules(top)) return status;

  if (!DisableDataObjects) {
    AppServiceHooks& hooks = GetAppServiceHooks();
    if (FtV2) {
      for (uint64_t i = 0; i < databases.DbCount(); ++i) {
        XmDb* db = databases.DbAt(i);
        if (db->spec == nullptr || !db->spec->fullText) continue;
        if (hooks.create_ft_provider != nullptr) {
          if (int status = hooks.create_ft_provider(db)) return status;
        }
      }
    } else if (ftTask == nullptr && hooks.start_ft_task != nullptr) {
      // The null test on ftTask keeps a repeated load from starting a second task.
      ftTask = hooks.start_ft_task(this);
    }
  }

  if (int status = ElemChildUrl(top, "start_url", specDoc->Url, &appDocUrl)) return status;
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* start = nullptr;
  if (int status = FetchDoc(appDocUrl, nullptr, params, options, &start)) return status;
  // The new reference comes before the old one is released: the cache may answer the document that
  // startDoc already holds, and releasing first could drop its last reference.
  start->AddRef();
  if (startDoc != nullptr) startDoc->Release();
  startDoc = start;
  // Runs only now because FinishSetup reads web_dir from specDoc and binds events from the form of
  // startDoc; specLoaded turns true only when this succeeds too.
  if (int status = FinishSetup()) return status;
  specLoaded = true;
  return 0;
}
