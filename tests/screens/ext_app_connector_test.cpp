// The desktop-client connector against a client stand-in
// (tests/screens/client/test_ext_client.cpp) over the window registry, in a
// temporary folder of the test's own (TMPDIR), with a key store of its own,
// a stand-in program path and a clock the tests drive.
#include "screens/ext_app_connector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app/app_script_fixture.h"
#include "app/desktop_window_search.h"
#include "base/runtime_hooks.h"
#include "host/reg_key.h"
#include "platform/child_process.h"
#include "platform/registry_store.h"
#include "platform/window_registry.h"
#include "util/temp_file_name.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kQuitMessage = 0x5102;
const std::string kBom = "\xEF\xBB\xBF";  // written first in UTF-8 mode

// Each pause moves the clock on by advance ms and sleeps real_ms for real.
struct TestClock {
  static inline std::atomic<uint64_t> now{0};
  static inline uint32_t advance = 0;
  static inline uint32_t real_ms = 0;
  static uint64_t Tick() { return now.load(); }
  static void Sleep(uint32_t) {
    now += advance;
    std::this_thread::sleep_for(std::chrono::milliseconds(real_ms));
  }
};

std::vector<std::string> console_lines;
void CaptureConsole(const char* text) { console_lines.push_back(text); }

std::string ClientPath() {
  const char* bin = std::getenv("TARVO_BIN");
  return std::string(bin != nullptr ? bin : ".") + "/test_ext_client";
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExtAppConnectorTest : public AppScriptTest {
 protected:
  static void SetUpTestSuite() {
    AppScriptTest::SetUpTestSuite();
    ASSERT_EQ(RegisterExtAppConnectorClass(), 0);
  }
  void SetUp() override {
    AppScriptTest::SetUp();
    saved_env_ = {{"TMPDIR", Env("TMPDIR")}, {"PATH", Env("PATH")}};
    fs::create_directories(dir_.path() / "tmp");
    setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    fs::create_directories(dir_.path() / "nobin");
    setenv("PATH", (dir_.path() / "nobin").c_str(), 1);  // no desktop opener
    platform::SetRegistryFolder((dir_.path() / "registry").string());
    BmStr temp;
    ASSERT_OK(GetTempDir(&temp));
    exchange_ = Text(temp) + "/ExtExec";
    log_ = (dir_.path() / "client.log").string();
    program_ = Program("apps/Olvane7/olvane");
    saved_hooks_ = GetExtPluginHooks();
    GetExtPluginHooks().tick_count = &TestClock::Tick;
    GetExtPluginHooks().sleep_ms = &TestClock::Sleep;
    TestClock::now = 5000;
    TestClock::advance = 0;
    TestClock::real_ms = 0;
    // The connector runs for the unrestricted global application: a
    // tenant may start no program.
    SetCurrentApplication(nullptr);
  }
  void TearDown() override {
    std::vector<platform::WindowEntry> windows;
    if (platform::ListWindows(&windows) == 0) {
      for (const auto& window : windows) {
        (void)platform::PostWindowMessage(window.id, {kQuitMessage, 0, 0});
      }
    }
    // Clients started by the opener stub end by the message too; give them
    // the moment to remove their entries before the folder goes.
    for (int i = 0; i < 250 && platform::ListWindows(&windows) == 0 && !windows.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t pid : started_) {
      int code = 0;
      (void)platform::WaitChild(pid, &code);
    }
    GetExtPluginHooks() = saved_hooks_;
    GetRuntimeHooks().write_console_message = nullptr;
    HostOutputMode = 0;
    SetExtAppProgramPath("");
    platform::ResetRegistryFolders();
    SetCurrentApplication(app_.get());
    for (const auto& [name, value] : saved_env_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    AppScriptTest::TearDown();
  }

  static std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  // A program file at name under the test's folder, made the running
  // program's path.
  std::string Program(const std::string& name) {
    fs::create_directories((dir_.path() / name).parent_path());
    const std::string path = dir_.WriteFile(name, "");
    SetExtAppProgramPath(path);
    return path;
  }
  std::string ClientCommand(const std::string& class_name, const std::string& title) const {
    return "'" + ClientPath() + "' --class '" + class_name + "' --title '" + title +
           "' --exchange '" + exchange_ + "' --log '" + log_ + "'";
  }
  void StartClient(const std::string& class_name, const std::string& title) {
    platform::ChildSpec child;
    child.program = ClientPath();
    child.argv = {child.program, "--class", class_name, "--title", title,
                  "--exchange",  exchange_, "--log",    log_};
    pid_t pid = 0;
    ASSERT_EQ(platform::SpawnChild(child, &pid), 0);
    started_.push_back(pid);
    std::vector<platform::WindowEntry> windows;
    for (int i = 0; i < 3000; ++i) {  // a minute on a busy machine
      if (platform::ListWindows(&windows) == 0 && !windows.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the client registered no window";
  }
  // A desktop opener on PATH running body (its argument is "$1").
  void InstallOpener(const std::string& body) {
    fs::create_directories(dir_.path() / "bin");
    const std::string path = dir_.WriteFile("bin/xdg-open", "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    setenv("PATH", ((dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  // The client's log once it holds count lines (a minute at most).
  std::vector<std::string> ClientLog(size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  std::set<std::string> CodeFiles() const {
    std::set<std::string> names;
    if (!fs::exists(exchange_)) return names;
    for (const auto& item : fs::directory_iterator(exchange_)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }
  std::set<std::string> SessionItems() const {
    const std::string items_key = "SOFTWARE\\Kavro\\SessionItemsToDelete";
    std::set<std::string> paths;
    RegKey key;
    if (OpenRegKey(kHkeyCurrentUser, Str(items_key), 0, kRegRead, &key) != 0) return paths;
    BmStr name;
    for (uint32_t i = 0; EnumRegSubKey(key, i, &name) == 0; ++i) {
      paths.insert(Text(GetRegStrValue(kHkeyCurrentUser, Str(items_key + "\\" + name.Text()), 0,
                                       Str("ItemPath"))));
    }
    return paths;
  }

  std::string exchange_;
  std::string log_;
  std::string program_;
  std::vector<pid_t> started_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  ExtPluginHooks saved_hooks_;
};

TEST_F(ExtAppConnectorTest, ClientWindowByClassAndInstallFolder) {
  struct Case {
    const char* program;  // under the test's folder
    const char* class_name;
    const char* title;
    bool found;
  } cases[] = {
      {"a/any/p", "FaPanel", "Olvane", true},
      {"a/any/p", "FaWindowMain", "The Olvane client", true},
      {"a/any/p", "FaWindow", "Olvane", true},
      {"a/any/p", "FaWin", "Olvane", false},
      {"a/any/p", "FaPanelX", "Olvane", false},
      {"a/any/p", "faPanel", "Olvane", false},
      {"a/any/p", "FaPanel", "", false},
      {"a/any/p", "FaPanel", "olvane", false},
      {"a/Tessaly/p", "FaPanel", "Tessaly", true},
      {"a/Tessaly/p", "FaPanel", "Tessaly - document", false},
      {"a/Tessaly/p", "FaPanel", "Olvane", false},
      {"a/my Brenmoor 2/p", "FaPanel", "Brenmoor - document", true},
      {"a/my Brenmoor 2/p", "FaPanel", "Olvane", false},
      {"a/BrenmoorTessaly/p", "FaPanel", "Tessaly", true},
      {"a/BrenmoorTessaly/p", "FaPanel", "Brenmoor", false},
      {"Tessaly/bin/p", "FaPanel", "Tessaly", false},  // a higher folder is not seen
      {"Tessaly/bin/p", "FaPanel", "Olvane", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " / " + c.class_name + " / " + c.title);
    Program(c.program);
    Ref<ExtAppConnector> connector = Ref<ExtAppConnector>::Adopt(ExtAppConnector::New());
    EXPECT_EQ(Text(connector->windowClass), "FaPanel");
    platform::RegisteredWindow window;
    ASSERT_EQ(window.Create(c.class_name, c.title), 0);
    // Not found, the program is opened: without an opener that fails.
    const int status = connector->FindClientWindow();
    EXPECT_EQ(status == 0 && connector->clientWindow == window.id(), c.found) << LastError();
  }
  EXPECT_EQ(Text(ClientTitlePattern(Str("xTessalyBrenmoor"))), "Tessaly");
  EXPECT_EQ(Text(ClientTitlePattern(Str("Brenmoor"))), "*Brenmoor*");
  EXPECT_EQ(Text(ClientTitlePattern(Str("tessaly"))), "*Olvane*");
  EXPECT_EQ(Text(ClientTitlePattern(Str(""))), "*Olvane*");
}

TEST_F(ExtAppConnectorTest, RunningClientGetsTheFileAndOneMessage) {
  StartClient("FaPanel", "Olvane");
  TestClock::now = 0x100000000ull + 291;  // n is the tick's low 32 bits
  EXPECT_EQ(Eval("return '[' + ExtAppConnector().RunCode('Alert(\"\u00e9\")') + ']'"), "[]");
  EXPECT_EQ(Bytes(exchange_ + "/291"), kBom + "Alert(\"\xC3\xA9\")");
  EXPECT_EQ(ClientLog(1), std::vector<std::string>{"20736 291 0 Alert(\"\xC3\xA9\")"});
  EXPECT_EQ(SessionItems(), std::set<std::string>{exchange_ + "/291"});

  // A number hands over its text; further arguments are not read.
  TestClock::now = 700;
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode(12.5, 'x')"), "");
  EXPECT_EQ(Bytes(exchange_ + "/700"), kBom + "12.5");
  EXPECT_EQ(ClientLog(2).back(), "20736 700 0 12.5");
  EXPECT_EQ(CodeFiles(), (std::set<std::string>{"291", "700"}));
}

// Two hand-overs in one tick must not share a file: the second takes the
// next free number and its message names it. The number stays 32 bits.
TEST_F(ExtAppConnectorTest, HandOversInOneTickUseTheirOwnFiles) {
  StartClient("FaWindowMain", "Olvane");
  TestClock::now = 0x2FFFFFFFFull;
  fs::create_directories(exchange_);
  std::ofstream(exchange_ + "/0") << "pending";  // an earlier hand-over not yet taken
  const std::string body =
      "var c = ExtAppConnector(); c.RunCode('one()'); c.RunCode('two()');"
      "return ExtAppConnector().RunCode('three()')";
  EXPECT_EQ(Eval(body), "");
  EXPECT_EQ(ClientLog(3), (std::vector<std::string>{"20736 4294967295 0 one()", "20736 1 0 two()",
                                                    "20736 2 0 three()"}));
  EXPECT_EQ(Bytes(exchange_ + "/0"), "pending");
  EXPECT_EQ(CodeFiles(), (std::set<std::string>{"0", "1", "2", "4294967295"}));
}

TEST_F(ExtAppConnectorTest, NoClientAndNoOpenerFailsAndKeepsTheFile) {
  TestClock::now = 42;
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode('x()')"),
            "!8: No application is associated with the specified file for this operation.");
  EXPECT_EQ(CodeFiles(), std::set<std::string>{"42"});
  EXPECT_EQ(Bytes(exchange_ + "/42"), kBom + "x()");
}

TEST_F(ExtAppConnectorTest, OpenerStartsTheClientAndTheCallWaitsForItsWindow) {
  const std::string opened = (dir_.path() / "opened").string();
  InstallOpener("echo \"$1\" > '" + opened + "'\nexec " + ClientCommand("FaPanel", "Olvane"));
  // Slow time: a minute of real pauses before the clock passes 12 s.
  TestClock::advance = 50;
  TestClock::real_ms = 200;
  TestClock::now = 9000;
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode('started()')"), "");
  EXPECT_EQ(ClientLog(1), std::vector<std::string>{"20736 9000 0 started()"});
  EXPECT_EQ(Bytes(opened), program_ + "\n");
}

TEST_F(ExtAppConnectorTest, ClientThatNeverShowsTimesOut) {
  InstallOpener("exit 0");
  TestClock::advance = 200;
  TestClock::now = 1000;
  HostOutputMode = 2;  // the host's messages go to the console
  GetRuntimeHooks().write_console_message = &CaptureConsole;
  console_lines.clear();
  const std::string text = "Timeout expired when calling " + program_;
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode('late()')"), "!8: " + text);
  EXPECT_EQ(console_lines, std::vector<std::string>{text});
  EXPECT_GT(TestClock::now.load() - 1000, 12000u);
  EXPECT_LE(TestClock::now.load() - 1000, 14000u);
  EXPECT_EQ(CodeFiles(), std::set<std::string>{"1000"});
}

// The running program's own file is never opened (it would start a second
// server): with no client window the call fails at once, told to the
// host's output as the time-out is, whatever opener PATH holds.
TEST_F(ExtAppConnectorTest, TheServerItselfIsNeverStarted) {
  const std::string opened = (dir_.path() / "opened").string();
  InstallOpener("echo \"$1\" > '" + opened + "'");
  SetExtAppProgramPath("");
  TestClock::advance = 200;
  TestClock::now = 77;
  HostOutputMode = 2;
  GetRuntimeHooks().write_console_message = &CaptureConsole;
  console_lines.clear();
  const std::string text =
      "No desktop client window is open (class \"FaPanel\" or \"FaWindow*\", title \"" +
      Text(Ref<ExtAppConnector>::Adopt(ExtAppConnector::New())->titlePattern) + "\")";
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode('x()')"), "!8: " + text);
  EXPECT_EQ(console_lines, std::vector<std::string>{text});
  EXPECT_EQ(TestClock::now.load(), 77u);  // no wait
  EXPECT_FALSE(fs::exists(opened));
  EXPECT_EQ(CodeFiles(), std::set<std::string>{"77"});
}

TEST_F(ExtAppConnectorTest, ScriptMembersAndRestrictedCallers) {
  EXPECT_EQ(Eval("var a = ExtAppConnector(), b = ExtAppConnector(); return a === b"), "false");
  EXPECT_EQ(Eval("return ExtAppConnector().RunCode()").substr(0, 4), "!16:");
  // The engine turns the objects' 15 into its own errors.
  EXPECT_EQ(Eval("return ExtAppConnector().Missing"), "!8: Unknown object property: Missing");
  EXPECT_EQ(Eval("var c = ExtAppConnector(1); c.RunCode = 1; return 2"),
            "!8: Unknown object property: RunCode");
  EXPECT_EQ(Eval("return ExtAppConnector(1).NoSuchMethod()"), "!8: Unknown method: NoSuchMethod()");
  // Bound in the Global environment only.
  EXPECT_EQ(Eval("return ExtAppConnector()", true), "!8: ExtAppConnector() not defined");
  SetCurrentApplication(app_.get());  // a tenant
  EXPECT_EQ(Eval("return ExtAppConnector()").substr(0, 4), "!21:");
  SetCurrentApplication(nullptr);
  GlobalApplication()->restrictedFileAccess = true;  // "RESTRICTED-SYS-ACCESS"
  EXPECT_EQ(Eval("return ExtAppConnector()").substr(0, 4), "!21:");
  GlobalApplication()->restrictedFileAccess = false;

  Ref<ExtAppConnector> connector = Ref<ExtAppConnector>::Adopt(ExtAppConnector::New());
  BmVariant value;
  EXPECT_EQ(connector->GetProperty(AtomOf("RunCode"), &value), 15);
  EXPECT_EQ(connector->SetProperty(AtomOf("RunCode"), TextValue("x")), 15);
  EXPECT_EQ(connector->SetProperty(AtomOf("programPath"), TextValue("x")), 15);
  bool is_method = false;
  EXPECT_TRUE(connector->HasMember(AtomOf("RunCode"), &is_method));
  EXPECT_TRUE(is_method);
  EXPECT_FALSE(connector->HasMember(AtomOf("programPath"), &is_method));
  // Handed to a restricted script, the connector writes nothing.
  JsEnvironment restricted;
  restricted.restricted = 1;
  VariantArray args;
  BmVariant code = TextValue("x()");
  ASSERT_EQ(args.Append(&code), 0);
  BmVariant result;
  EXPECT_EQ(connector->CallMethod(AtomOf("RunCode"), &args, &restricted, JsSourcePos(), &result),
            21);
  EXPECT_TRUE(CodeFiles().empty());
}

}  // namespace
