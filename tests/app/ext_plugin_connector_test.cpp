// The external plug-in connector against a real plug-in program
// (tests/app/plugin/test_plugin.cpp) over the window registry, in a
// temporary folder of the test's own (TMPDIR), with a clock the tests can
// speed up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/xm_ext_plugin_connector.h"
#include "app_script_fixture.h"
#include "platform/child_process.h"
#include "platform/program_path.h"
#include "platform/window_registry.h"
#include "util/temp_file_name.h"

namespace {

constexpr uint32_t kQuitMessage = 0x5102;

// Each pause moves the clock on by what was asked and sleeps a fifth of
// it, so that the plug-in has real time to act (3 s of the 15 s wait for a
// response) while waits end quickly.
struct FastClock {
  static inline std::atomic<uint64_t> now{1000000};
  static inline bool frozen = false;  // the clock stands still (pauses stay real)
  // The first two readings wait for each other, so that two calls take
  // their tick together; so do the next two (each call's post), so that
  // neither call ends and frees its folder before the other holds one.
  static inline bool barrier = false;
  static inline std::atomic<int> arrivals{0};
  static uint64_t Tick() {
    const int n = barrier ? ++arrivals : 0;
    if (n >= 1 && n <= 4) {
      const int pair_end = n <= 2 ? 2 : 4;
      for (int i = 0; i < 6000 && arrivals < pair_end; ++i) {  // a minute on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return now.load();
  }
  static void Sleep(uint32_t ms) {
    if (!frozen) now += ms;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 200));
  }
};

std::string PluginPath() {
  const char* bin = std::getenv("TARVO_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/test_plugin";
}

class ExtPluginConnectorTest : public AppScriptTest {
 protected:
  static void SetUpTestSuite() {
    AppScriptTest::SetUpTestSuite();
    RegisterXmApplicationMembers();
    RegisterXmExtPluginConnectorMembers();
    ASSERT_EQ(RegisterExtPluginConnectorFunction(), 0);
  }
  void SetUp() override {
    AppScriptTest::SetUp();
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir != nullptr ? tmpdir : "";
    had_tmpdir_ = tmpdir != nullptr;
    std::filesystem::create_directories(dir_.path() / "tmp");
    setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "app");
    dir_.WriteFile("app/qa_ext_call_req.xmd",
                   "<QARSO-FORM><ext_call_req><code_str TYPE=\"string\"/></ext_call_req>"
                   "</QARSO-FORM>");
    BmStr temp;
    ASSERT_OK(GetTempDir(&temp));
    exchange_ = Text(temp) + "/ExtCall";
    saved_hooks_ = GetExtPluginHooks();
    GetExtPluginHooks().tick_count = &FastClock::Tick;
    GetExtPluginHooks().sleep_ms = &FastClock::Sleep;
    FastClock::frozen = false;
    FastClock::barrier = false;
    // Plug-ins run for the unrestricted global application: a tenant may
    // start no program.
    SetCurrentApplication(nullptr);
  }
  void TearDown() override {
    // Every plug-in of this test's registry is ours: each is told to end.
    std::vector<platform::WindowEntry> windows;
    if (platform::ListWindows(&windows) == 0) {
      for (const auto& window : windows) {
        (void)platform::PostWindowMessage(window.id, {kQuitMessage, 0, 0});
      }
    }
    for (pid_t pid : started_) {
      int code = 0;
      (void)platform::WaitChild(pid, &code);
    }
    // Plug-ins the connector started end by the message; give them the
    // moment to remove their entries before the folder goes.
    for (int i = 0; i < 100 && platform::ListWindows(&windows) == 0 && !windows.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GetExtPluginHooks() = saved_hooks_;
    SetCurrentApplication(app_.get());
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    AppScriptTest::TearDown();
  }

  std::string PluginArgs(const std::string& title) const {
    return "--class TarvoTestPlugin --title \"" + title + "\" --exchange \"" + exchange_ + "\"";
  }
  // Starts the plug-in program and waits for its window; its pid.
  pid_t StartPlugin(const std::string& title) {
    platform::ChildSpec child;
    child.program = PluginPath();
    child.argv = {child.program, "--class",    "TarvoTestPlugin", "--title",
                  title,         "--exchange", exchange_};
    pid_t pid = 0;
    EXPECT_EQ(platform::SpawnChild(child, &pid), 0);
    started_.push_back(pid);
    for (int i = 0; i < 3000 && WindowCount() == 0; ++i) {  // a minute on a busy machine
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(WindowCount(), 1u);
    return pid;
  }
  static size_t WindowCount() {
    std::vector<platform::WindowEntry> windows;
    EXPECT_EQ(platform::ListWindows(&windows), 0);
    return windows.size();
  }
  // A script that makes a connector to the test plug-in and runs body.
  std::string WithConnector(const std::string& program, const std::string& args,
                            const std::string& body) {
    return Eval(
        "var c = ExtPluginConnector(); c.WindowClassName = 'TarvoTestPlugin';"
        "c.WindowTitle = 'Test plug-in*'; c.ProcessFileName = '" +
        program + "'; c.ProcessArgs = '" + args + "';" + body);
  }
  std::vector<std::string> ExchangeFolders() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(exchange_)) return names;
    for (const auto& item : std::filesystem::directory_iterator(exchange_)) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }

  std::string exchange_;
  std::vector<pid_t> started_;

 private:
  ExtPluginHooks saved_hooks_;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(ExtPluginConnectorTest, WindowSearchMatchesClassAndTitlePattern) {
  const std::string check =
      "var c = ExtPluginConnector(); c.WindowClassName = 'Viewer'; c.WindowTitle = '";
  EXPECT_EQ(Eval(check + "*'; return c.CheckPluginStarted()"), "false");  // no window at all
  platform::RegisteredWindow untitled, other_class;
  ASSERT_EQ(untitled.Create("Viewer", ""), 0);
  ASSERT_EQ(other_class.Create("Editor", "Report"), 0);
  EXPECT_EQ(Eval(check + "*'; return c.CheckPluginStarted()"),
            "false");  // an empty title never matches

  struct Case {
    const char* pattern;
    const char* title;
    bool found;
  } cases[] = {
      {"Report*", "Report", true},         {"Report*", "Report viewer 2", true},
      {"Report*", "report viewer", false}, {"Report*", "My Report", false},
      {"Report", "Report", true},          {"Report", "Report viewer", false},
      {"Report", "REPORT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.title);
    platform::RegisteredWindow window;
    ASSERT_EQ(window.Create("Viewer", c.title), 0);
    EXPECT_EQ(Eval(check + c.pattern + "'; return c.CheckPluginStarted()"),
              c.found ? "true" : "false");
  }
  // The class is compared byte for byte.
  EXPECT_EQ(Eval("var c = ExtPluginConnector(); c.WindowClassName = 'editor';"
                 "c.WindowTitle = '*'; return c.CheckPluginStarted()"),
            "false");
}

TEST_F(ExtPluginConnectorTest, ScriptMembers) {
  EXPECT_EQ(
      Eval("var c = ExtPluginConnector(1, 2); return c.ProcessFileName + '|' + c.ProcessArgs + "
           "'|' + c.WindowClassName + '|' + c.WindowTitle"),
      "|||");
  EXPECT_EQ(Eval("var c = ExtPluginConnector(); c.ProcessArgs = 12; return c.ProcessArgs + 1"),
            "121");
  EXPECT_EQ(Eval("return ExtPluginConnector().RunCode()"), "!16: ");
  EXPECT_EQ(Eval("return ExtPluginConnector().Missing"), "!8: Unknown object property: Missing");
}

TEST_F(ExtPluginConnectorTest, RunningPluginAnswersAndTheFolderGoes) {
  const pid_t pid = StartPlugin("Test plug-in 1");
  const uint64_t start = FastClock::Tick();
  // A program that does not exist: nothing may be started.
  const std::string answer =
      WithConnector("/nonexistent/plugin", "", "return c.RunCode('echo:a <b> & \"c\"')");
  const std::string prefix = std::to_string(pid) + "|";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  const std::string rest = answer.substr(prefix.size());
  const std::string tick = rest.substr(0, rest.find('|'));
  EXPECT_EQ(rest.substr(tick.size() + 1), "a <b> & \"c\"");  // code_str of req.xml, whole
  EXPECT_EQ(tick, std::to_string(start));                    // the message's T names the folder
  EXPECT_FALSE(std::filesystem::exists(exchange_ + "/" + tick));
  EXPECT_TRUE(ExchangeFolders().empty());
}

TEST_F(ExtPluginConnectorTest, PluginErrorIsRaisedAndTheFolderStays) {
  StartPlugin("Test plug-in 1");
  EXPECT_EQ(WithConnector("p", "", "return c.RunCode('fail:Unknown command')"),
            "!8: Unknown command");
  const auto folders = ExchangeFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string request = dir_.ReadFile(
      "tmp/" + std::filesystem::path(exchange_).lexically_relative(dir_.path() / "tmp").string() +
      "/" + folders[0] + "/req.xml");
  EXPECT_NE(request.find("<code_str>fail:Unknown command</code_str>"), std::string::npos)
      << request;
  EXPECT_TRUE(std::filesystem::exists(exchange_ + "/" + folders[0] + "/resp.xml"));
}

TEST_F(ExtPluginConnectorTest, AbsentPluginIsStartedThenCalled) {
  EXPECT_EQ(WindowCount(), 0u);
  const std::string answer = WithConnector(PluginPath(), PluginArgs("Test plug-in started"),
                                           "return c.RunCode('echo:hi')");
  ASSERT_EQ(answer.find("!"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.rfind('|')), "|hi");
  EXPECT_EQ(WindowCount(), 1u);
  // The next call finds it running.
  const std::string again =
      WithConnector("/nonexistent/plugin", "", "return c.RunCode('echo:again')");
  EXPECT_EQ(again.substr(0, again.find('|')), answer.substr(0, answer.find('|')));
}

TEST_F(ExtPluginConnectorTest, MissingProgramFailsWithItsStatus) {
  EXPECT_EQ(WithConnector("/nonexistent/plugin", "", "return c.RunCode('echo:x')").substr(0, 4),
            "!20:");
}

TEST_F(ExtPluginConnectorTest, TimeoutsNameTheProgram) {
  // "true" is found through PATH, starts and ends without a window.
  EXPECT_EQ(WithConnector("true", "", "return c.RunCode('echo:x')"),
            "!8: Timeout expired when connecting to plugin to true");
  StartPlugin("Test plug-in 1");
  EXPECT_EQ(WithConnector("plugin-x", "", "return c.RunCode('silent')"),
            "!8: Timeout expired when calling plugin to plugin-x");
  EXPECT_EQ(WithConnector("plugin-x", "", "return c.RunCode('hold')"),
            "!8: Timeout expired when reading response from plugin to plugin-x");
  // A plug-in that holds the response only while it writes is waited for.
  GetExtPluginHooks() = ExtPluginHooks();
  EXPECT_EQ(WithConnector("plugin-x", "", "return c.RunCode('slow')"), "slow");
}

TEST_F(ExtPluginConnectorTest, CallsInTheSameMillisecondUseTwoFolders) {
  StartPlugin("Test plug-in 1");
  FastClock::frozen = true;  // every call starts at the same tick
  FastClock::arrivals = 0;
  FastClock::barrier = true;
  std::string answers[2];
  int statuses[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // A new thread's application is the global one.
      Ref<XmExtPluginConnector> connector =
          Ref<XmExtPluginConnector>::Adopt(XmExtPluginConnector::New());
      connector->WindowClassName = BmStr::FromText("TarvoTestPlugin");
      connector->WindowTitle = BmStr::FromText("Test plug-in*");
      BmStr answer;
      statuses[i] =
          connector->ExtCall(BmStr::FromText(("echo:" + std::to_string(i)).c_str()), &answer);
      answers[i] = Text(answer);
    });
  }
  for (auto& thread : threads) thread.join();
  FastClock::barrier = false;
  ASSERT_EQ(statuses[0], 0);
  ASSERT_EQ(statuses[1], 0);
  auto tick_of = [](const std::string& answer) {
    const std::string rest = answer.substr(answer.find('|') + 1);
    return std::stoull(rest.substr(0, rest.find('|')));
  };
  const uint64_t first = tick_of(answers[0]);
  const uint64_t second = tick_of(answers[1]);
  EXPECT_NE(first, second);
  EXPECT_LE(std::max(first, second) - std::min(first, second), 1u);
  EXPECT_EQ(answers[0].substr(answers[0].rfind('|')), "|0");
  EXPECT_EQ(answers[1].substr(answers[1].rfind('|')), "|1");
}

// A restricted caller gets no connector, and a connector it is handed
// starts nothing: the program would have made the file.
TEST_F(ExtPluginConnectorTest, RestrictedCallersStartNoProgram) {
  const std::string made = Path("pwned");
  const std::string body = "c.RunCode('echo:x')";
  const std::string touch =
      "var c = ExtPluginConnector(); c.ProcessFileName = '/usr/bin/touch';"
      "c.ProcessArgs = '" +
      made + "';";
  SetCurrentApplication(app_.get());  // a tenant
  EXPECT_EQ(Eval(touch + body).substr(0, 4), "!21:");
  SetCurrentApplication(nullptr);
  XmApplication* global = GlobalApplication();
  global->restrictedFileAccess = true;  // "RESTRICTED-SYS-ACCESS"
  EXPECT_EQ(Eval(touch + body).substr(0, 4), "!21:");
  // A connector made by native code, used under the restriction.
  XmExtPluginConnector* connector = XmExtPluginConnector::New();
  connector->ProcessFileName = Str("/usr/bin/touch");
  connector->ProcessArgs = Str(made);
  EXPECT_EQ(connector->EnsurePluginStarted(), 21);
  connector->Release();
  global->restrictedFileAccess = false;
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(ExtPluginConnectorTest, ApplicationProperties) {
  EXPECT_EQ(Eval("return Application.ProcessFilePath"), platform::GetProgramFilePath());
  EXPECT_EQ(Eval("return Application.ServerHostname"), "");
  SetLdsServerAddress(BmStr::FromText("lds.example"));
  EXPECT_EQ(Eval("return Application.ServerHostname"), "");  // not a client of it
  SetLdsClientMode(true);
  EXPECT_EQ(Eval("return Application.ServerHostname"), "lds.example:9000");
  EXPECT_EQ(Eval("return Application.ProcessFilePath = 'x'").substr(0, 1), "!");
}

}  // namespace
