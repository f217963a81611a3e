// A python3 data server scripted by the words of each request (see
// fixtures/lds/lds_script_server.py) on loopback, the data-service library
// loaded from the fixtures, the client pointed at the server, and the
// request log read back through jq.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_query_hooks.h"
#include "app/global_switches.h"
#include "app/lds_client_state.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "clientapi/clientapi_install.h"
#include "clientapi/data_service_call.h"
#include "clientapi/web_service.h"
#include "documents/document_hooks.h"
#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "lds/lds_client_call.h"
#include "lds/lds_query_cache.h"
#include "lds/xm_lds_catalog.h"
#include "lds/xm_lds_seq.h"
#include "script/js_global_object.h"
#include "scriptlib/scriptlib_registration.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

// Surrounds each test with its own server process and puts the process-wide client state back
// afterwards. SetUpTestSuite installs what may stay for the whole suite; SetUp prepares URL
// schemes, hooks and the service library, starts the server in the background and learns its port
// from a file. Tests then call the client and read the log with Requests(). TearDown kills the
// server and resets switches, hooks and session state, so any further global a test changes must
// be reset there or by the test.
#define ASSERT_OK(expr) ASSERT_EQ((expr), 0) << GetLastRaisedMessageForTest()

// Installed as the check_design_db hook so that forms can be fetched from plain file URLs; any
// other scheme raises an error.
inline int AcceptFileUrls(const BmUrl& url) {
  if (strcmp(url.scheme.Text(), "file") == 0) return 0;
  return RaiseError("Invalid url scheme");
}

// Filled by RecordSleep, which replaces real waiting: a test can check the requested milliseconds
// without spending them.
inline std::vector<uint64_t> slept;
// Kept outside the class because the hook lambda set in SetUp captures nothing.
inline std::atomic<bool> client_mode{false};
inline void RecordSleep(uint64_t ms) { slept.push_back(ms); }

class LdsScriptServerTest : public testing::Test {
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
    // Copied before the override on the next line, so TearDown can put the original back.
    saved_hooks_ = GetFormSourceHooks();
    GetFormSourceHooks().check_design_db = AcceptFileUrls;
    const char* fixtures = getenv("TARVO_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    const std::string lds = std::string(fixtures) + "/lds/";
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FilePathToFileUrl((lds + "qa_lib_lds_service.xmd").c_str()), nullptr,
                             &form));
    library_.interface = form;
    // The library is a member of the fixture, so this pointer must be cleared in TearDown before
    // the object goes.
    SetLdsServiceLibrary(&library_);
    log_ = (dir_.path() / "requests.log").string();
    const std::string port_file = (dir_.path() / "port").string();
    // The server's own output is discarded, leaving the echoed process id as the only text
    // RunCommand returns.
    pid_ =
        RunCommand("python3 " + ShellQuote(lds + "lds_script_server.py") + " " +
                   ShellQuote(port_file) + " " + ShellQuote(log_) + " >/dev/null 2>&1 & echo $!");
    // A loaded machine may take long to start python: up to a minute.
    const std::string port =
        RunCommand("for i in $(seq 1200); do [ -e " + ShellQuote(port_file) +
                   " ] && break; sleep 0.05; done; cat " + ShellQuote(port_file));
    // The wait is 1200 rounds of 0.05 s, 60 s in all. If the port file never appears, cat prints
    // nothing to standard output and the test stops here.
    ASSERT_FALSE(port.empty());
    SetLdsServerAddress(BmStr::FromText(("127.0.0.1:" + port).c_str()));
    SetLdsSleepForTest(&RecordSleep);
    slept.clear();
    saved_app_hooks_ = GetDocumentAppHooks();
    GetDocumentAppHooks().lds_client_mode = [] { return client_mode.load(); };
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early, in which case there may be no process to kill.
    if (!pid_.empty()) (void)RunCommand("kill " + pid_);
    SetLdsSleepForTest(nullptr);
    SimulateLdsDelay = 0;
    LdsCompressRequests = false;
    LdsHttps = false;
    // The next test therefore starts with the legacy protocol and must switch it off itself if it
    // needs the newer one.
    LdsLegacyProtocol = true;
    client_mode = false;
    GetDocumentAppHooks() = saved_app_hooks_;
    ResetLdsClientStateForTest();
    ResetLdsServerSessionForTest();
    SetLdsServiceLibrary(nullptr);
    GetFormSourceHooks() = saved_hooks_;
    ResetUrlSchemesForTest();
  }

  // The logged requests, one JSON object a line, filtered through jq.
  std::string Requests(const std::string& filter) {
    return RunCommand("[ ! -e " + ShellQuote(log_) + " ] || jq -c " + ShellQuote(filter) + " " +
                      ShellQuote(log_));
  }

  Ref<XmLdsSeq> Open(const std::string& query, uint64_t page) {
    XqQueryOptions options;
    options.count = static_cast<int64_t>(page);
    BmVariant out;
    EXPECT_EQ(QueryLdsServer(BmStr::FromText(query.c_str()), options, false, &out), 0)
        << GetLastRaisedMessageForTest();
    // Takes over the reference delivered in out without adding one. The cast is unchecked and
    // relies on the query answering with an XmLdsSeq.
    return Ref<XmLdsSeq>::Adopt(static_cast<XmLdsSeq*>(out.object));
  }

  static uint64_t Walk(BmObject* sequence) {
    uint64_t count = 0;
    BmVariant item;
    uint64_t next = 0;
    // Follows the position GetNext hands back until the first non-zero status: three items mean
    // four calls and a count of 3. The error left by that last call is cleared so later checks do
    // not see it.
    for (uint64_t at = 0; sequence->GetNext(at, &item, &next) == 0; at = next) {
      ReleaseValueObject(item);
      ++count;
    }
    ClearThreadError();
    return count;
  }

  TempDir dir_;
  std::string log_;
  std::string pid_;
  WebServiceLibrary library_;
  FormSourceHooks saved_hooks_;
  DocumentAppHooks saved_app_hooks_;
};
