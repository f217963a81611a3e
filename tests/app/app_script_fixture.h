// The application script object in tests: scripts run through the real
// engine under a Global environment whose scope object is XmDocDefObject,
// against the fixture's tenant application; a fake request view; library
// entries and catalogs placed straight into the application's databases.
#pragma once

#include <string>
#include <vector>

#include "app/app_request_view.h"
#include "app/app_script_hooks.h"
#include "app/lds_client_state.h"
#include "app/xm_doc_def_object.h"
#include "app_fixture.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "support/variant_values.h"


// The request of the calling thread, as the web server would show it. The
// program sets the real view in InstallWebServer; the web server sits above
// this folder, so the application's tests stand it in here, and the
// client API tests and the program tests use the real one.
struct FakeRequest {
  static inline bool present = false;
  static inline AppRequestView view;
  static bool Current(AppRequestView* out) {
    if (!present) return false;
    *out = view;
    return true;
  }
};

class AppScriptTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    RegisterJsArrayClass();
    RegisterXmElemMembers();
    RegisterXmDocDefObjectMembers();
  }
  void SetUp() override {
    AppTest::SetUp();
    saved_request_ = GetAppRequestHooks();
    saved_script_ = GetAppScriptHooks();
    FakeRequest::present = false;
    FakeRequest::view = AppRequestView();
    // Stands in for the web server (src/web), which sets the real hook in the program.
    GetAppRequestHooks().current_request = &FakeRequest::Current;
    InstallAppScriptObject();
    ResetLdsClientStateForTest();
    SetLdsClientMode(false);
  }
  void TearDown() override {
    // The application releases the shared documents it lists; catalog
    // lists do not release their entries, so the tests' own are released
    // here, while the application is still current.
    for (uint64_t i = 0; i < app_->databases.DbCount(); ++i) {
      XmDb* db = app_->databases.DbAt(i);
      for (uint64_t j = 0; j < db->catalogs.Count(); ++j) {
        if (XmCatalog* catalog = db->catalogs.At(j)) catalog->Release();
      }
    }
    SetLdsClientMode(false);
    ResetLdsClientStateForTest();
    GetAppRequestHooks() = saved_request_;
    GetAppScriptHooks() = saved_script_;
    SetDocDefObject(nullptr);
    AppTest::TearDown();
  }

  // Runs text as the body of a script in the fixture's folder ("main.js"
  // unless named); *out gets the value's text. The run's status.
  int Run(const std::string& text, std::string* out = nullptr,
          const std::string& source = "main.js", bool safe = false) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(safe ? &SafeEnvironment() : &GlobalEnvironment()), 0);
    EXPECT_EQ(env.scopeObjects.Append(XmDocDefObject::Instance()), 0);
    JsSourcePos position;
    position.source = FileUrl(source).ToAtom();
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(Str(text), position, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    if (status == 0 && out != nullptr) *out = Text(result.ToStr());
    ReleaseValueObject(result);
    return status;
  }
  // The value's text, or "!<status>: <error>"; in a Safe environment
  // that was handed the object when safe is set.
  std::string Eval(const std::string& text, bool safe = false) {
    std::string value;
    const int status = Run(text, &value, "main.js", safe);
    return status == 0 ? value : "!" + std::to_string(status) + ": " + LastError();
  }

  // A property of the object read from C++ (no script in between).
  static int Get(const char* name, BmVariant* out) {
    return XmDocDefObject::Instance()->GetProperty(AtomOf(name), out);
  }
  static int Set(const char* name, const BmVariant& value) {
    return XmDocDefObject::Instance()->SetProperty(AtomOf(name), value);
  }
  // A method called from C++ with these values (no call position).
  static int Call(const char* name, std::vector<BmVariant> values, BmVariant* result) {
    VariantArray args;
    for (BmVariant& value : values) EXPECT_EQ(args.Append(&value), 0);
    return XmDocDefObject::Instance()->CallMethod(AtomOf(name), &args, nullptr, JsSourcePos(),
                                                  result);
  }
  BmVariant UrlValue(const std::string& name) const { return TextValue(UrlText(name).c_str()); }
  static BmVariant TextValue(const char* text) {
    BmVariant value;
    value.SetText(text);
    return value;
  }

  XmDb* Db(const char* name) {
    XmDb* db = nullptr;
    EXPECT_OK(app_->ObtainDb(BmStr::FromText(name), &db));
    return db;
  }
  // A library entry for the file at url named by atom of name, listed in
  // the database db_name; borrowed from the list.
  XmDoc* AddLibraryEntry(const char* db_name, const BmUrl& url, const char* name) {
    XmDoc* entry = nullptr;
    EXPECT_OK(CreateNewDoc(nullptr, &entry, true, BmUrl::Empty()));
    for (XmElem* child : entry->Children) child->Release();
    entry->Children.Free();
    entry->Url = url;
    entry->TopElemName = AtomOf(name);
    bool added = false;
    EXPECT_TRUE(Db(db_name)->AddSharedDoc(entry, &added));
    EXPECT_TRUE(added);
    return entry;
  }
  // A catalog of that name listed in db_name; borrowed from the list.
  XmCatalog* AddCatalog(const char* db_name, const char* name) {
    XmDb* db = Db(db_name);
    auto* catalog = new XmCatalog(db, nullptr);
    catalog->name = AtomOf(name);
    EXPECT_OK(db->ListCatalog(catalog));
    return catalog;
  }

 private:
  AppRequestHooks saved_request_;
  AppScriptHooks saved_script_;
};
