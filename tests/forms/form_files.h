// Form files in a temporary folder, read through a "cfile" URL scheme that
// counts every open and may be slowed down, so tests see how often and when
// forms are read. The "file" scheme serves the same folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/form_test_support.h"
#include "host/disk_service_hooks.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

inline std::atomic<int> g_form_opens{0};
inline std::atomic<int> g_open_delay_ms{0};

inline int CountingLoad(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                        UrlResourceInfo* info) {
  ++g_form_opens;
  if (g_open_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_open_delay_ms));
  BmUrl file_url = url;
  file_url.scheme.AssignText("file");
  return LoadFileSchemeUrl(file_url, options, out, info);
}

// The message of the thread's current error and of its inner error.
inline std::string InnerError() {
  BmErrorInfo* error = CurrentErrorFor(8);
  if (error == nullptr || error->inner == nullptr) return "";
  return error->inner->message.Text();
}

class FormFilesTest : public FormsTest {
 protected:
  static void SetUpTestSuite() {
    FormsTest::SetUpTestSuite();
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();  // 3 when an earlier suite registered it
    if (FindUrlScheme(BmStr::FromText("cfile")) == nullptr) {
      ASSERT_EQ(RegisterUrlScheme("cfile", &CountingLoad, nullptr, nullptr, nullptr, nullptr), 0);
    }
  }

  void SetUp() override {
    FormsTest::SetUp();
    registry_ = new FormRegistry();
    current_ = registry_;
    saved_ = GetFormSourceHooks();
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetFormSourceHooks().current_registry = [] { return current_; };
    g_form_opens = 0;
    g_open_delay_ms = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("tarvo_forms_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    GetFormSourceHooks() = saved_;
    delete registry_;
    std::filesystem::remove_all(folder_);
    FormsTest::TearDown();
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  BmUrl Url(const std::string& name, const char* scheme = "cfile") {
    BmUrl url;
    EXPECT_EQ(url.Parse((std::string(scheme) + "://" + (folder_ / name).string()).c_str(),
                        BmUrl::Empty()),
              0);
    return url;
  }
  // Writes the file and fetches it.
  int Fetch(const std::string& name, XmForm** out) {
    return FetchFormByUrl(Url(name), nullptr, out);
  }
  int Load(const std::string& name, const std::string& text, XmForm** out) {
    Write(name, text);
    return Fetch(name, out);
  }

  static inline FormRegistry* current_ = nullptr;
  FormRegistry* registry_ = nullptr;
  FormSourceHooks saved_;
  std::filesystem::path folder_;
};
