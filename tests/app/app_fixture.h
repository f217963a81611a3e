// Applications in tests: a fresh XmApplication made current for the test's
// thread (multi-tenant slot), its hooks installed, the real "file" scheme,
// form and document files in a temporary folder, and a script probe whose
// note(text) records what scripts did.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/app_service_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "documents/document_hooks.h"
#include "documents/save_hooks.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "host/bm_thread.h"
#include "host/console_shell.h"
#include "host/disk_service_hooks.h"
#include "host/sys_access.h"
#include "script/js_environment.h"
#include "script/js_global_object.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "storage/xm_db_registry.h"
#include "support/temp_dir.h"
#include "support/test_basics.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

// Text copies by length, so zero bytes inside a BmStr survive, while Str goes through c_str and
// ends at the first zero byte.
inline std::string Text(const BmStr& s) { return std::string(s.Text(), s.length); }
inline BmStr Str(const std::string& s) { return BmStr::FromText(s.c_str()); }

#ifndef ASSERT_OK
// LastError is read only when the check fails. The macro returns from the enclosing function, so
// it fits only functions that return void.
#define ASSERT_OK(expr) ASSERT_EQ((expr), 0) << LastError()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ((expr), 0) << LastError()
#endif

// note(text) appends to the notes; answers nothing.
class NoteProbe : public BmObject {
 public:
  // Shared by all probes and guarded by lock, as scripts may run on several threads. Notes hands
  // out a copy, so a test can read it without holding the lock.
  static inline std::mutex lock;
  static inline std::vector<std::string> notes;

  static std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> guard(lock);
    return notes;
  }
  BmStr GetClassName() const override { return BmStr::FromText("NoteProbe"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& pos,
                 BmVariant* result) override {
    // Any other name or argument count goes to the base class, so a misspelt call is not silently
    // recorded.
    if (atom == MemberNameTable().InternText("note") && args->count == 1) {
      std::lock_guard<std::mutex> guard(lock);
      notes.push_back(Text(args->data[0]->ToStr()));
      return 0;
    }
    return BmObject::CallMethod(atom, args, env, pos, result);
  }
};

// The "x-app" scheme of the tests (the database URL schemes are not built
// yet): x-app://<db>/<path> reads <root>/<db>/<path>.
struct TestAppScheme {
  // Static because the scheme functions get no object to take it from. SetUp has to fill it before
  // the first x-app URL is used.
  static inline std::string root;
  static int Load(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                  UrlResourceInfo* info) {
    const std::string path = root + "/" + Text(url.host) + Text(url.path);
    return LoadFileSchemeUrl(FilePathToFileUrl(path.c_str()), options, out, info);
  }
  static int ToPath(const BmUrl& url, BmStr* path, uint8_t) {
    *path = Str(root + "/" + Text(url.host) + Text(url.path));
    return 0;
  }
};

class AppTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    RegisterJsObjectClass();
    InstallDiskServiceHooks();
  }
  void SetUp() override {
    // The hook tables are copied before InstallAppHooks changes them, and TearDown writes the
    // copies back. A new table touched by that function needs a saved copy here too.
    saved_forms_ = GetFormSourceHooks();
    saved_docs_ = GetDocumentAppHooks();
    saved_storage_ = GetStorageAppHooks();
    saved_save_ = GetSaveHooks();
    saved_threads_ = GetThreadHooks();
    saved_console_ = GetConsoleHooks();
    saved_services_ = GetAppServiceHooks();
    saved_access_ = GetSysAccessHooks();
    saved_file_scheme_ = GetFileSchemeHooks();
    // Starts from an empty scheme table whatever ran before, then registers the schemes the tests
    // use.
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    TestAppScheme::root = dir_.path().string();
    ASSERT_EQ(RegisterUrlScheme("x-app", &TestAppScheme::Load, &TestAppScheme::ToPath, nullptr,
                                nullptr, nullptr),
              0);
    NoteProbe::notes.clear();
    auto* probe = new NoteProbe();
    ASSERT_EQ(AppendGlobalScopeObject(probe), 0);
    // The global scope holds its own reference, so the one from new is given up here.
    probe->Release();
    ObjectModel = false;
    InstallAppHooks();
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    // Set before SetCurrentApplication, so that the application goes into the slot of this thread.
    // TearDown empties the slot first and turns the mode off afterwards.
    MultiTenantMode = true;
    SetCurrentApplication(app_.get());
  }
  void TearDown() override {
    // Documents leave the list while their application is still current.
    app_->sharedDocs.Clear();
    SetCurrentApplication(nullptr);
    MultiTenantMode = false;
    // Released before the hooks are put back, so that the destructor still runs with the hooks the
    // application was created under.
    app_ = Ref<XmApplication>();
    ClearGlobalScopeObjects();
    ObjectModel = false;
    GetFormSourceHooks() = saved_forms_;
    GetDocumentAppHooks() = saved_docs_;
    GetStorageAppHooks() = saved_storage_;
    GetSaveHooks() = saved_save_;
    GetThreadHooks() = saved_threads_;
    GetConsoleHooks() = saved_console_;
    GetAppServiceHooks() = saved_services_;
    GetSysAccessHooks() = saved_access_;
    GetFileSchemeHooks() = saved_file_scheme_;
    ResetUrlSchemesForTest();
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  BmUrl FileUrl(const std::string& name) const { return FilePathToFileUrl(Path(name).c_str()); }
  std::string UrlText(const std::string& name) const { return Text(FileUrl(name).ToText()); }
  // Writes settings lines ("KEY: value") into the application's list.
  void SetSettings(const std::string& lines) {
    // A failed ASSERT here leaves only this helper; the test goes on unless it checks for the
    // failure itself.
    ASSERT_EQ(app_->settings.ReadHeaderText(lines, true, false), 0) << lines;
  }

  // Declared before app_ and therefore destroyed after it, so the folder outlives the application.
  TempDir dir_;
  Ref<XmApplication> app_;

 private:
  FormSourceHooks saved_forms_;
  DocumentAppHooks saved_docs_;
  StorageAppHooks saved_storage_;
  SaveHooks saved_save_;
  ThreadHooks saved_threads_;
  ConsoleHooks saved_console_;
  AppServiceHooks saved_services_;
  SysAccessHooks saved_access_;
  FileSchemeHooks saved_file_scheme_;
};
