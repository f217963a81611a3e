// Client API tests: forms in a temporary folder read through the real
// "file" scheme, the value XML table filled as at start-up, and the form
// reader's design-database check replaced by one that accepts "file" URLs
// (the folder stands for a design database).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "clientapi/clientapi_install.h"
#include "documents/doc_list.h"
#include "documents/document_hooks.h"
#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/form_test_support.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "script/js_value_xml.h"
#include "scriptlib/scriptlib_registration.h"
#include "support/temp_dir.h"
#include "support/variant_values.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

#define ASSERT_OK(expr) ASSERT_EQ((expr), 0) << LastError()

inline int AcceptFileUrls(const BmUrl& url) {
  if (strcmp(url.scheme.Text(), "file") == 0) return 0;
  return RaiseError("Invalid url scheme");
}

class ClientApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    InstallDiskServiceHooks();
    RegisterScriptLibrary();
    InstallClientApi();
  }
  void SetUp() override {
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    saved_hooks_ = GetFormSourceHooks();
    GetFormSourceHooks().check_design_db = AcceptFileUrls;
  }
  void TearDown() override {
    CurrentDocList().Clear();
    GetFormSourceHooks() = saved_hooks_;
    ResetUrlSchemesForTest();
  }

  BmUrl FileUrl(const std::string& name) const {
    return FilePathToFileUrl((dir_.path() / name).string().c_str());
  }
  XmForm* WriteForm(const std::string& name, const std::string& xml) {
    dir_.WriteFile(name, xml);
    XmForm* form = nullptr;
    EXPECT_EQ(FetchFormByUrl(FileUrl(name), nullptr, &form), 0) << LastError();
    return form;
  }

  TempDir dir_;

 private:
  FormSourceHooks saved_hooks_;
};

// The value XML text of a value, and the value read back from a text (a
// tag after it keeps scalars and arrays from ending the text).
inline std::string ValueXml(const char* name, const BmVariant& value) {
  BmStr text;
  EXPECT_EQ(WriteValueXmlText(BmStr::FromText(name), value, false, &text), 0) << LastError();
  return std::string(text.Text(), text.length);
}
inline int ReadValue(const std::string& xml, BmVariant* value) {
  const std::string text = xml + "<next/>";
  return ReadValueXmlText(text.data(), text.size(), nullptr, value);
}
