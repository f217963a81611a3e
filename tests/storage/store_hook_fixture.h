// Store hooks in tests: hook documents whose forms are written per test
// (every hook function with a body that does nothing unless the test gives
// one), bound to databases of the test's registry, run by the real script
// engine. Scripts reach a dictionary of the test as Store and record calls
// with note(text).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_binary.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "storage/db_store_hook.h"
#include "storage/db_url_schemes.h"
#include "storage/store_hook_call.h"
#include "support/log_capture.h"

// One hook function: its PARAM names and its body ("-" leaves it out).
struct HookFn {
  std::string name;
  std::vector<std::string> params;
  std::string body;
};

inline std::string XmlAttrText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class StoreHookTest : public CatalogTest {
 protected:
  static void SetUpTestSuite() {
    CatalogTest::SetUpTestSuite();
    RegisterJsObjectClass();
    ASSERT_EQ(RegisterBinaryClass(), 0);
    RegisterXmFormMembers();
    RegisterXmFormElemMembers();
  }
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    store_ = JsObject::New();
    JsObject* holder = JsObject::New();
    BmVariant value;
    value.SetObject(store_);
    ASSERT_EQ(holder->SetProperty(Atom("Store"), value), 0);
    ASSERT_EQ(AppendGlobalScopeObject(holder), 0);
    holder->Release();
  }
  void TearDown() override {
    store_->Release();
    CatalogTest::TearDown();
  }

  // The form of a hook document: every function of both object-model
  // groups with PARAMs p0, p1, ... and an empty body, then the overrides.
  static std::string HookFormXml(const std::vector<HookFn>& overrides) {
    struct Default {
      const char* name;
      int params;
    };
    static const Default kDefaults[] = {{"Init", 1},
                                        {"RegisterObjectType", 2},
                                        {"LoadUrl", 1},
                                        {"PutUrl", 3},
                                        {"PutUrlFromFile", 2},
                                        {"DeleteUrl", 1},
                                        {"PutDoc", 3},
                                        {"DeleteDoc", 2},
                                        {"BeginAtomicOperation", 1},
                                        {"CommitAtomicOperation", 1},
                                        {"RegisterCatalog", 1},
                                        {"GetAllObjects", 1},
                                        {"InvalidateCatalog", 1},
                                        {"RebuildAllCatalogsStart", 3},
                                        {"RebuildAllCatalogsFinish", 1},
                                        {"ProcessCatalogRecord", 2},
                                        {"DeleteCatalogRecordsByKey", 3},
                                        {"LoadDoc", 1},
                                        {"LoadLargeField", 2},
                                        {"PutLargeField", 3},
                                        {"DeleteLargeField", 2},
                                        {"XQuery", 1}};
    std::vector<HookFn> fns;
    for (const Default& d : kDefaults) {
      HookFn fn{d.name, {}, "undefined"};
      for (int i = 0; i < d.params; ++i) fn.params.push_back("p" + std::to_string(i));
      for (const HookFn& o : overrides) {
        if (o.name == fn.name) fn = o;
      }
      fns.push_back(fn);
    }
    // Names of no hook function: further METHODs, such as the methods of a
    // hook object that Init answers as `this`.
    for (const HookFn& o : overrides) {
      bool known = false;
      for (const Default& d : kDefaults) known = known || o.name == d.name;
      if (!known) fns.push_back(o);
    }
    std::string xml = "<QARSO-FORM><hook>";
    for (const HookFn& fn : fns) {
      if (fn.body == "-") continue;
      xml += "<METHOD NAME=\"" + fn.name + "\" EXPR=\"" + XmlAttrText(fn.body) + "\">";
      for (const std::string& p : fn.params) xml += "<PARAM NAME=\"" + p + "\"/>";
      xml += "</METHOD>";
    }
    return xml + "</hook></QARSO-FORM>";
  }

  // Writes a hook document of its own and binds it to db's spec.
  int Bind(const char* db, const std::vector<HookFn>& overrides = {}) {
    const std::string name = "hooks/hook" + std::to_string(++hooks_) + ".xmd";
    const std::string form_url = WriteForm(name, HookFormXml(overrides));
    const std::string doc_name = "hooks/hook" + std::to_string(hooks_) + ".xml";
    dir_.WriteFile(doc_name, "<hook QARSO-FORM=\"" + form_url + "\"/>");
    XmDbSpec* spec = registry_->ObtainDbSpec(BmStr::FromText(db));
    spec->data = true;
    return BindDbStoreHook(spec, FileUrl(doc_name));
  }
  XmDbSpec* Spec(const char* db) { return registry_->ObtainDbSpec(BmStr::FromText(db)); }

  // Store's entry of key as text ("" when absent).
  std::string Stored(const char* key) {
    BmVariant value;
    if (store_->GetProperty(Atom(key), &value) != 0) return "";
    std::string text = TextOfStr(value.ToStr());
    ReleaseValueObject(value);
    return text;
  }
  uint64_t StoreSize() {
    uint64_t count = 0;
    BmVariant list;
    JsArgList args;
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    EXPECT_EQ(store_->CallMethod(Atom("GetProperties"), &args, &env, JsSourcePos(), &list), 0);
    if (list.kind == kKindObject) {
      EXPECT_EQ(list.object->GetSize(&count), 0);
      list.object->Release();
    }
    return count;
  }

  static std::string LastInnerError() {
    BmErrorInfo* error = GetThreadError(8);
    std::string text;
    for (BmErrorInfo* inner = error != nullptr ? error->inner : nullptr; inner != nullptr;
         inner = inner->inner) {
      text += TextOfStr(inner->message) + " | ";
    }
    return text;
  }

  JsObject* store_ = nullptr;
  int hooks_ = 0;
};
