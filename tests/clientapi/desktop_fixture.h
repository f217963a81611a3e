// The desktop protocol in tests: the real web server on 127.0.0.1 with a
// fresh current application, "x-local" and "x-db-obj" URLs over files of a
// temporary folder (x-local://<db>/<path> is <folder>/<db>/<path>), a fake
// OnCheckAuth that accepts every login ("admin" as data-service
// administrator) and curl posting header-line bodies.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "clientapi/clientapi_install.h"
#include "clientapi/desktop_protocol.h"
#include "clientapi/lds_session.h"
#include "storage/xm_db_spec.h"
#include "support/command_peer.h"
#include "support/variant_values.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"
#include "web/web_auth_hooks.h"
#include "web/web_test_server.h"
#include "request_tenant.h"

namespace desktoptest {

// True when text contains part.
inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Turns each URL into a "file" URL under root and leaves the work to the file scheme. Both test
// schemes use it, so x-local and x-db-obj URLs with the same host and path reach the same file.
// The members are static because the scheme table takes plain function pointers.
struct LocalScheme {
  static inline std::string root;
  static BmUrl FileOf(const BmUrl& url) {
    return FilePathToFileUrl((root + "/" + TextOf(url.host) + TextOf(url.path)).c_str());
  }
  static int Load(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                  UrlResourceInfo* info) {
    return LoadFileSchemeUrl(FileOf(url), options, out, info);
  }
  static int ToPath(const BmUrl& url, BmStr* path, uint8_t for_writing) {
    return FileSchemeUrlToPath(FileOf(url), path, for_writing);
  }
  static int Put(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2) {
    return PutFileSchemeUrl(FileOf(url), stream, flag1, flag2);
  }
};

// What the write check was last asked.
struct WriteCheck {
  // Minus one means that no check has been asked since SetUp, 0 that the last one was for storing
  // and 1 for deleting. Atomic because the server's side writes it while the test reads it.
  static inline std::atomic<int> deleting{-1};
  static inline std::atomic<bool> refuse{false};
  static bool Check(KvTrans*, const BmUrl&, BmObject*, bool is_deleting) {
    // Noted before the answer is given, so a refused request leaves its trace too.
    deleting = is_deleting ? 1 : 0;
    return !refuse;
  }
};

// The log lines written while a test runs, as "<log>|<text>".
struct LogCapture {
  static inline std::mutex lock;
  static inline std::vector<std::string> lines;
  static void Write(const char* log_name, const char* text, int) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::string(log_name) + "|" + text);
  }
  static bool Has(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& line : lines) {
      // Matches only at the start of a line, so "actions|" finds any line of that log but not the
      // same text further inside another line.
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
};

// Joins the server, its application and the replaced hooks for one test. Much of this is global
// state, so SetUp puts it in place in a fixed order and TearDown takes it back.
class DesktopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallAppHooks();
    InstallClientApi();
  }
  void SetUp() override {
    // Other suites of this program reset the scheme table: each test
    // starts from the schemes it serves.
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    ASSERT_EQ(RegisterUrlScheme("x-local", &LocalScheme::Load, &LocalScheme::ToPath, nullptr,
                                &LocalScheme::Put, nullptr),
              0);
    ASSERT_EQ(RegisterUrlScheme("x-db-obj", &LocalScheme::Load, &LocalScheme::ToPath, nullptr,
                                &LocalScheme::Put, nullptr),
              0);
    // The settings are read here, so a derived fixture has to fill settings_ in its constructor;
    // after SetUp a change to it no longer reaches the server.
    server_ = std::make_unique<webtest::WebTestServer>(settings_);
    // Lies in the server's own folder and therefore needs the server to exist first.
    LocalScheme::root = server_->dir().path().string() + "/local";
    std::filesystem::create_directories(LocalScheme::root + "/db/objects");
    app_ = Ref<XmApplication>::Adopt(new XmApplication());
    MultiTenantMode = true;
    clientapitest::ServeRequestsFrom(app_.get());
    InstallDesktopProtocol();  // each new server resets the web hooks
    // Taken after the protocol is installed, so that TearDown puts back the hooks with only the
    // write check undone.
    saved_auth_ = GetWebAuthHooks();
    GetWebAuthHooks().check_write_access = &WriteCheck::Check;
    // The recorders are static and would otherwise still hold what the previous test left in them.
    WriteCheck::deleting = -1;
    WriteCheck::refuse = false;
    saved_log_ = GetRuntimeHooks().write_log_line;
    GetRuntimeHooks().write_log_line = &LogCapture::Write;
    LogCapture::lines.clear();
    SetCurrentApplication(app_.get());
    // "db" stores data; "design" holds the application's code and forms.
    app_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    app_->ObtainDbSpec(BmStr::FromText("design"))->design = true;
  }
  void TearDown() override {
    // The server goes first: while it runs, a request could still use the hooks and the
    // application removed below.
    server_.reset();
    GetWebAuthHooks() = saved_auth_;
    GetRuntimeHooks().write_log_line = saved_log_;
    SetLdsSessionStore(nullptr);
    SetCurrentApplication(nullptr);
    MultiTenantMode = false;
    clientapitest::RequestTenant() = nullptr;
    // The application is let go last, after the global pointers to it have been cleared.
    app_ = Ref<XmApplication>();
  }

  // Creates the parent folders as needed, so "design/lib.js" works although SetUp made only
  // db/objects. Binary mode keeps line ends and NUL bytes as given.
  void WriteLocal(const std::string& name, const std::string& bytes) const {
    std::filesystem::path path = std::filesystem::path(LocalScheme::root) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  }
  // A file that cannot be opened reads as an empty string; use LocalExists to tell a missing file
  // from an empty one.
  std::string ReadLocal(const std::string& name) const {
    std::ifstream in(std::filesystem::path(LocalScheme::root) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool LocalExists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(LocalScheme::root) / name);
  }

  struct Reply {
    std::string head;
    std::string body;
  };
  // POSTs the header lines (CR LF each, then an empty line) and payload
  // to "/tarvo" as user.
  Reply Post(const std::string& lines, const std::string& payload = "",
             const std::string& user = "ann", const std::string& options = "") const {
    std::string body;
    size_t start = 0;
    // Each LF-separated piece gets its CR LF: "Action: Idle\nLock:" becomes "Action: Idle", CR LF,
    // "Lock:", CR LF. A last piece without LF ends at the end of the text, and start then lies
    // past it, which ends the loop.
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      body += lines.substr(start, end - start) + "\r\n";
      start = end + 1;
    }
    body += "\r\n" + payload;
    TempDir scratch;
    // Body and answers go through files because they may hold NUL bytes and quotes. The two answer
    // files are created empty, so reading them works even when curl writes nothing.
    const std::string request = scratch.WriteFile("request", body);
    const std::string head = scratch.WriteFile("head", "");
    const std::string reply = scratch.WriteFile("reply", "");
    // The option --data-binary sends the file unchanged, where -d would strip the line ends that
    // separate the header lines. Head and body are saved apart, so tests can compare the body
    // exactly.
    server_->Curl("-u " + user + ":pw --data-binary @" + ShellQuote(request) +
                  " -H 'Content-Type: application/octet-stream' -D " + ShellQuote(head) + " -o " +
                  ShellQuote(reply) + " " + options + " " +
                  ShellQuote(server_->Url("/tarvo?client")));
    return {scratch.ReadFile("head"), scratch.ReadFile("reply")};
  }

  std::string settings_;
  std::unique_ptr<webtest::WebTestServer> server_;
  Ref<XmApplication> app_;

 private:
  WebAuthHooks saved_auth_;
  void (*saved_log_)(const char*, const char*, int) = nullptr;
};

}  // namespace desktoptest
