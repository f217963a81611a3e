// Code libraries in tests: a fresh process collection, an application-level
// object that answers namespace names and print(), library files written
// into a temporary folder, and scripts run against them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/scriptlib_registration.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"

// Stands in for the application-level object: namespace names reach the
// current collection; print(value) appends the text and a line feed.
class TestDocDef : public BmObject {
 public:
  std::string output;

  BmStr GetClassName() const override { return BmStr::FromText("TestDocDef"); }
  int GetOwnProperty(uint64_t atom, BmVariant* out) override {
    return GetCurrentCodeCollection()->GetProperty(atom, out);
  }
  int GetProperty(uint64_t atom, BmVariant* out) override { return GetOwnProperty(atom, out); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    if (atom != MemberNameTable().InternText("print")) return 15;
    if (args->count < 1) return 16;
    BmStr value = (*args)[0]->ToStr();
    output.append(value.Text(), value.length);
    output += '\n';
    result->SetUndefined();
    return 0;
  }
};

inline std::string ErrorText(int status, const std::string& folder) {
  BmStr text = GetFailureText(status);
  std::string out =
      "!! status " + std::to_string(status) + "\n" + std::string(text.Text(), text.length);
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) {
    out.erase(at, 1);
  }
  // Positions name the temporary folder; tests read them relative to it.
  for (size_t at = out.find(folder); !folder.empty() && at != std::string::npos;
       at = out.find(folder, at)) {
    out.replace(at, folder.size(), "<dir>");
  }
  return out + "\n";
}

class LibraryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallDiskServiceHooks();
    ASSERT_EQ(InitScriptEnvironments(), 0);
    RegisterScriptLibrary();
    (void)RegisterFileUrlScheme();  // 3 once an earlier suite registered it
  }

  void SetUp() override {
    ResetProcessCodeCollection();
    SetDocDefObject(doc_def_);
    SetRefreshSharedDocs(false);
    folder_ = std::filesystem::temp_directory_path() /
              ("tarvo_scriptlib_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    SetDocDefObject(nullptr);
    SetRefreshSharedDocs(false);
    ResetProcessCodeCollection();
    std::filesystem::remove_all(folder_);
  }

  ~LibraryTest() override { doc_def_->Release(); }

  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static BmUrl UrlOf(const std::filesystem::path& path) {
    return FilePathToFileUrl(path.string().c_str());
  }

  // Registers the file; "" or the failure's text.
  std::string Register(const std::filesystem::path& path, JsCodeLibrary** out = nullptr) {
    int status = GetCurrentCodeCollection()->RegisterLibrary(UrlOf(path), out);
    return status == 0 ? std::string() : ErrorText(status, folder_.string());
  }

  // Runs text under the Global environment with the application-level
  // object as scope object: what it printed, "=> value", or the failure.
  std::string Run(const std::string& text, const std::string& source_name = "main.js") {
    JsEnvironment env;
    EXPECT_EQ(env.Init(&GlobalEnvironment()), 0);
    EXPECT_EQ(env.scopeObjects.Append(doc_def_), 0);
    JsSourcePos position;
    position.source = UrlOf(folder_ / source_name).ToAtom();
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(script, position, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    std::string out = doc_def_->output;
    doc_def_->output.clear();
    if (status != 0) return out + ErrorText(status, folder_.string());
    if (result.kind != kKindUndefined) {
      BmStr value = result.ToStr();
      out += "=> " + std::string(value.Text(), value.length) + "\n";
    }
    ReleaseValueObject(result);
    return out;
  }

  TestDocDef* doc_def_ = new TestDocDef();
  std::filesystem::path folder_;
};
