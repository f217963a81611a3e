// The built program, started as a child process in each run mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "host/daemon_window.h"
#include "support/command_peer.h"
#include "support/scoped_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The ceiling of the waits for the program: reached only when what is
// awaited never happens, so it can be generous for a busy machine.
constexpr int kWaitSeconds = 120;

// One run of the program with piped standard input and output.
class TarvoProcess {
 public:
  TarvoProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::string program = std::string(getenv("TARVO_BIN")) + "/tarvo";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
      close(fd);
    });
  }
  ~TarvoProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      (void)Wait();
    }
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
  }

  void Write(const std::string& text) {
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // True while the process has not ended (it is not reaped here).
  bool Running() const {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // The exit code; -1 when the program is still running after kWaitSeconds
  // (it is then killed).
  int Wait() {
    auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        waited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waited_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  bool waited_ = false;
  int input_ = -1;
  std::thread reader_;
  std::string output_;
};

std::string ReadFolder(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

bool WaitForLog(const std::filesystem::path& folder, const std::string& text) {
  auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
  while (ReadFolder(folder).find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A settings line giving the program a web port on 127.0.0.1 that nobody
// listens on now: test programs run side by side, and two programs on the
// default port would leave one of them without its listener.
std::string FreePortLine() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return "PORT: " + std::to_string(port) + "\n";
}

class TarvoProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = dir_.path() / "logs";
    std::filesystem::create_directory(logs_);
    ini_ = dir_.WriteFile("Tarvo.ini",
                          "APP-ID: e2e\nLOG-DIR: " + logs_.string() + "\n" + FreePortLine());
  }
  TempDir dir_;
  std::filesystem::path logs_;
  std::string ini_;
};

TEST_F(TarvoProgramTest, ConsoleShellOverPipedInput) {
  struct Case {
    const char* name;
    bool quit_by_signal;
  };
  for (const Case& c : {Case{"quit", false}, Case{"SIGINT", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(logs_);
    std::filesystem::create_directory(logs_);
    TarvoProcess tarvo({"-ini=" + ini_}, {});
    ASSERT_TRUE(WaitForLog(logs_, "Server started.")) << tarvo.output();
    tarvo.Write("INFO\nhello\n");
    auto begin = Clock::now();
    if (c.quit_by_signal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      tarvo.Signal(SIGINT);
    } else {
      tarvo.Write("quit\n");
    }
    EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_GE(ms, 1000);  // the settle second of the stop sequence
    const std::string& out = tarvo.output();
    EXPECT_NE(out.find("Server started."), std::string::npos) << out;  // the log's console echo
    EXPECT_NE(out.find("Unknown command\n"), std::string::npos) << out;
  }
}

// A new user's first start: a settings file of its own with four lines, and
// the program's own design files beside it. Nothing it prints may look like
// a failure.
TEST_F(TarvoProgramTest, APlainStartPrintsNoError) {
  const std::string ini = dir_.WriteFile(
      "Plain.ini", "APP-ID: plain\n" + FreePortLine() + "LOG-DIR: " + logs_.string() +
                       "\nX-SHELL-COMMAND: Shell\n");
  TarvoProcess tarvo({"-ini=" + ini}, {});
  ASSERT_TRUE(WaitForLog(logs_, "Server started.")) << tarvo.output();
  tarvo.Write("quit\n");
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  std::istringstream lines(tarvo.output());
  for (std::string line; std::getline(lines, line);) {
    for (const char* sign : {"rror", "Unable", "not available", "not found", "missing"}) {
      EXPECT_EQ(line.find(sign), std::string::npos) << line << "\n" << tarvo.output();
    }
  }
}

TEST_F(TarvoProgramTest, ConsoleScriptsRunWithTheRegisteredClassesAndUrlMappings) {
  std::filesystem::create_directory(dir_.path() / "data");
  dir_.WriteFile("data/hello.txt", "hello from a mapped url");
  std::string script =
      dir_.WriteFile("check.js",
                     "var d = Dictionary();\n"
                     "d.ObtainByKey('k', '\"from a dictionary\"');\n"
                     "var b = Binary();\n"
                     "b.LoadFromUrl('x-data://files/hello.txt');\n"
                     "print(d.FindByKey('k') + ', ' + b.GetStr());\n"
                     "var depth = 0;\n"
                     "function deeper() { depth++; deeper(); }\n"
                     "try { deeper(); } catch (e) { print('stopped at ' + depth); }\n"
                     "var s = 'ab';\n"
                     "while (s.length < 6) s = ' ' + s;\n"
                     "while (s.length < 9) s = s + '.';\n"
                     "print('[' + s + ']');\n");
  std::string ini =
      dir_.WriteFile("Script.ini", "APP-ID: e2e\n" + FreePortLine() + "LOG-DIR: " + logs_.string() +
                                       "\nX-SHELL-COMMAND: ShellEval\nRECURSION-CHECK: 1\n"
                                       "MAP-URL: x-data://files/ file://" +
                                       (dir_.path() / "data").string() + "/\n");
  TarvoProcess tarvo({"-ini=" + ini}, {});
  // Written at once: the shell holds the lines back until the runtime is built.
  tarvo.Write("x-shell " + script + "\nx-shell return Image != null\nquit\n");
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  const std::string& out = tarvo.output();
  EXPECT_NE(out.find("from a dictionary, hello from a mapped url\n"), std::string::npos) << out;
  // Texts padded where they lie, their blocks kept while they fit.
  EXPECT_NE(out.find("[    ab...]\n"), std::string::npos) << out;
  // "RECURSION-CHECK" stops the endless recursion at the limit of 300 nested
  // runs and calls (the shell's own run among them), long before the stack
  // would.
  size_t at = out.find("stopped at ");
  ASSERT_NE(at, std::string::npos) << out;
  int depth = atoi(out.c_str() + at + 11);
  EXPECT_GT(depth, 290);
  EXPECT_LT(depth, 300);
  EXPECT_NE(out.find("=> true\n"), std::string::npos) << out;
}

// "RESTRICTED-SYS-ACCESS": a console script tries every road out of the
// allowed folders (file URLs, a link out of a database folder, a plug-in
// program, the process's settings and secrets) and is refused each time,
// with out/ unchanged, while the same calls in the program's temporary
// folder work; without the setting the file is read.
TEST_F(TarvoProgramTest, RestrictedScriptsFindNoWayOut) {
  namespace fs = std::filesystem;
  const fs::path root = dir_.path();
  for (const char* folder : {"t/forms", "t/data", "out"}) fs::create_directories(root / folder);
  const fs::path temp = root / "tmp" / ("KavroTemp-" + std::to_string(geteuid()));
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink("../..", root / "t/data/lnk");
  dir_.WriteFile("out/secret.xml", "<s><v>TOPSECRET</v></s>");
  dir_.WriteFile("out/victim.txt", "keep");
  dir_.WriteFile("out/lib.js", "function Hello() { return 'foreign'; }\n");
  dir_.WriteFile("out/ui.xml", "<UiText><x>1</x></UiText>");
  for (const char* name : {"a.xml", "gone.xml"}) {
    dir_.WriteFile("tmp/KavroTemp-" + std::to_string(geteuid()) + "/" + name, "<a><v>OPEN</v></a>");
  }
  dir_.WriteFile("tmp/KavroTemp-" + std::to_string(geteuid()) + "/lib.js",
                 "function Hello() { return 'own'; }\n");
  const std::string out = "file://" + (root / "out").string();
  const std::string tmp = "file://" + temp.string();
  const std::pair<const char*, std::string> roads[] = {
      {"open", "r = OpenDoc('" + out + "/secret.xml').TopElem.Xml;"},
      {"fetch", "r = FetchDoc('" + out + "/secret.xml').TopElem.Xml;"},
      {"delete", "DeleteDoc('" + out + "/victim.txt');"},
      {"move", "MoveDoc('" + tmp + "/a.xml', '" + out + "/moved.xml');"},
      {"save", "d = OpenDoc('" + tmp + "/a.xml'); d.Url = '" + out + "/saved.xml'; d.Save();"},
      {"lib", "RegisterCodeLibrary('" + out + "/lib.js');"},
      {"codelib", "r = OpenCodeLib('" + out + "/lib.js').Hello();"},
      {"codelibdoc", "r = OpenCodeLibDoc('" + out + "/secret.xml');"},
      {"uitext", "RegisterUiTextDoc('" + out + "/ui.xml');"},
      {"uilang", "ResolveXmlUiLangDataFromUrl('" + out + "/ui.xml');"},
      {"link", "r = OpenDoc('x-local://data/lnk/out/secret.xml').TopElem.Xml;"},
      {"plugin",
       "c = ExtPluginConnector(); c.ProcessFileName = '/usr/bin/touch'; "
       "c.ProcessArgs = '" +
           (root / "out/pwned").string() + "'; r = c.RunCode('x');"},
      {"config", "r = AppServerConfig['APP-ID'];"},
      {"dbhost", "SetDbHostDir('zz', 'file:///etc');"},
      {"password", "r = '[' + LdsPassword + ']';"},
      {"nosuch", "r = OpenDoc('x-local://data/nosuch.xml');"},
      {"connect", "r = OpenDoc('http://127.0.0.1:1/x');"},
      {"own", "r = OpenDoc('" + tmp + "/a.xml').TopElem.v + OpenCodeLib('" + tmp +
                  "/lib.js').Hello(); MoveDoc('" + tmp + "/a.xml', '" + tmp +
                  "/b.xml'); DeleteDoc('" + tmp + "/gone.xml');"},
  };
  std::string code;
  for (const auto& [name, road] : roads) {
    code += "r = ''; try { " + road + " print('" + name + ": ok ' + r); } catch (e) { print('" +
            name + ": ' + e.message); }\n";
  }
  const std::string script = dir_.WriteFile("t/s.js", code);
  const std::string settings = "APP-ID: t\nX-SHELL-COMMAND: ShellEval\nLOG-DIR: " + logs_.string() +
                               "\nDB-DIR: forms " + (root / "t/forms").string() +
                               "\nDB-DIR: data " + (root / "t/data").string() +
                               "\nDESIGN-DB: forms\nDATA-DB: data\n" + FreePortLine();
  const std::string restricted =
      dir_.WriteFile("t/Tarvo.ini", settings + "RESTRICTED-SYS-ACCESS: 1\n");
  TarvoProcess tarvo({"-ini=" + restricted}, {"TMPDIR=" + (root / "tmp").string()});
  tarvo.Write("x-shell " + script + "\nquit\n");
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  const std::string& shown = tarvo.output();
  for (const auto& [name, road] : roads) {
    const std::string line = std::string(name) + ": ";
    const size_t at = shown.find("\n" + line);
    ASSERT_NE(at, std::string::npos) << line << shown;
    const std::string answer =
        shown.substr(at + 1 + line.size(), shown.find('\n', at + 1) - at - 1 - line.size());
    const std::string name_text = name;
    if (name_text == "password") {
      EXPECT_EQ(answer, "ok []");
    } else if (name_text == "nosuch") {
      EXPECT_EQ(answer, "Object x-local://data/nosuch.xml not found");
    } else if (name_text == "connect") {
      EXPECT_EQ(answer, "Unable to connect to host 127.0.0.1:1");
    } else if (name_text == "own") {
      EXPECT_EQ(answer, "ok OPENown");
    } else {
      EXPECT_EQ(answer, "Prohibited by security policy") << name;
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "out")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"lib.js", "secret.xml", "ui.xml", "victim.txt"}));
  EXPECT_TRUE(fs::exists(temp / "b.xml"));
  EXPECT_FALSE(fs::exists(temp / "gone.xml"));
  // The path behind the URL went to the log.
  EXPECT_NE(ReadFolder(logs_).find((root / "t/data/nosuch.xml").string()), std::string::npos);

  const std::string open =
      dir_.WriteFile("t/open.js", "print(OpenDoc('" + out + "/secret.xml').TopElem.Xml);\n");
  const std::string plain = dir_.WriteFile("t/Plain.ini", settings);
  TarvoProcess unrestricted({"-ini=" + plain}, {"TMPDIR=" + (root / "tmp").string()});
  unrestricted.Write("x-shell " + open + "\nquit\n");
  EXPECT_EQ(unrestricted.Wait(), 0) << unrestricted.output();
  EXPECT_NE(unrestricted.output().find("TOPSECRET"), std::string::npos) << unrestricted.output();
}

TEST_F(TarvoProgramTest, WindowlessLogsToFilesAndStopsOnSigterm) {
  TarvoProcess tarvo({"-ini=" + ini_, "/u"}, {});
  ASSERT_TRUE(WaitForLog(logs_, "Server started.")) << tarvo.output();
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  EXPECT_EQ(tarvo.output().find("Server started."), std::string::npos);  // nothing on the console
}

TEST_F(TarvoProgramTest, ServiceReportsItsStatesAndStopsOnSigterm) {
  std::string socket_path = (dir_.path() / "notify").string();
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval timeout = {60, 0};  // a loaded machine may start slowly
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  TarvoProcess tarvo({"-ini=" + ini_, "/S"}, {"NOTIFY_SOCKET=" + socket_path});
  std::vector<std::string> reports;
  auto receive = [&] {
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) reports.emplace_back(buf, static_cast<size_t>(n));
    return n > 0;
  };
  while (receive() && reports.back().find("READY=1") == std::string::npos) {
  }
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  while (reports.size() < 5 && receive()) {
  }
  close(fd);
  const std::vector<std::string> expected = {"STATUS=start pending", "READY=1\nSTATUS=running",
                                             "STOPPING=1\nSTATUS=stop pending",
                                             "STOPPING=1\nSTATUS=stop pending", "STATUS=stopped"};
  EXPECT_EQ(reports, expected);
}

TEST_F(TarvoProgramTest, FailedStartUpExitsWithOne) {
  std::string no_id = dir_.WriteFile("NoId.ini", "LOG-DIR: " + logs_.string() + "\n");
  struct Case {
    std::string ini;
    const char* says;
  };
  const Case cases[] = {{no_id, "Empty app id"},
                        {"/nonexistent/Tarvo.ini", "/nonexistent/Tarvo.ini"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    TarvoProcess tarvo({"-ini=" + c.ini, "/u"}, {});
    EXPECT_EQ(tarvo.Wait(), 1);
    EXPECT_NE(tarvo.output().find(c.says), std::string::npos) << tarvo.output();
  }
  EXPECT_NE(ReadFolder(logs_).find("Empty app id"), std::string::npos);
}

// A second program on a port that the first one serves: its start-up
// stops with the message and a failure exit, and no console shell takes
// its input; the first one serves on and quits normally.
TEST_F(TarvoProgramTest, TakenPortStopsStartUpWithItsMessage) {
  const std::string port_line = FreePortLine();
  const std::string port = port_line.substr(6, port_line.size() - 7);
  auto settings = [&](const std::string& id) {
    std::filesystem::create_directories(dir_.path() / id / "logs");
    return dir_.WriteFile(id + "/Tarvo.ini", "APP-ID: " + id + "\n" + port_line + "LOG-DIR: " +
                                                 (dir_.path() / id / "logs").string() + "\n");
  };
  TarvoProcess first({"-ini=" + settings("first")}, {});
  ASSERT_TRUE(WaitForLog(dir_.path() / "first" / "logs", "Server started.")) << first.output();

  TarvoProcess second({"-ini=" + settings("second")}, {});
  second.Write("hello\nquit\n");
  EXPECT_EQ(second.Wait(), 1) << second.output();
  const std::string& out = second.output();
  EXPECT_NE(out.find("Unable to listen on port " + port), std::string::npos) << out;
  EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  EXPECT_EQ(out.find("Server started."), std::string::npos) << out;
  EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;  // no shell read "hello"

  EXPECT_TRUE(first.Running());
  first.Write("hello\nquit\n");
  EXPECT_EQ(first.Wait(), 0) << first.output();
  EXPECT_NE(first.output().find("Unknown command\n"), std::string::npos) << first.output();
}

bool WaitForDaemon(const char* name, pid_t pid) {
  auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
  DaemonWindow window;
  while (!FindUserDaemonWindow(BmStr::FromText(name), &window) || window.pid != pid) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Two windowless daemons of different application ids, each with its own
// folder and settings, found and stopped by their ids from this process.
// The processes are killed by TarvoProcess whatever happens to the test.
TEST_F(TarvoProgramTest, DaemonsAreFoundAndStoppedByTheirApplicationIds) {
  const std::filesystem::path runtime = dir_.path() / "run";
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string().c_str());
  auto daemon_ini = [&](const std::string& id) {
    std::filesystem::create_directories(dir_.path() / id / "logs");
    return dir_.WriteFile(id + "/Tarvo.ini", "APP-ID: " + id + "\n" + FreePortLine() + "LOG-DIR: " +
                                                 (dir_.path() / id / "logs").string() + "\n");
  };
  const std::string alpha_ini = daemon_ini("alpha");
  const std::string beta_ini = daemon_ini("beta");
  TarvoProcess alpha({"-ini=" + alpha_ini, "/u"}, {});
  TarvoProcess beta({"-ini=" + beta_ini, "/u"}, {});
  ASSERT_TRUE(WaitForDaemon("alpha", alpha.pid())) << alpha.output();
  ASSERT_TRUE(WaitForDaemon("beta", beta.pid())) << beta.output();
  // Each runs on its own settings and folder.
  ASSERT_TRUE(WaitForLog(dir_.path() / "alpha" / "logs", "app alpha")) << alpha.output();
  ASSERT_TRUE(WaitForLog(dir_.path() / "beta" / "logs", "app beta")) << beta.output();

  ASSERT_EQ(StopUserDaemon(BmStr::FromText("alpha")), 0);
  EXPECT_EQ(alpha.Wait(), 0) << alpha.output();  // a normal stop, not a kill
  EXPECT_TRUE(beta.Running());
  DaemonWindow window;
  EXPECT_TRUE(FindUserDaemonWindow(BmStr::FromText("beta"), &window));
  EXPECT_FALSE(FindUserDaemonWindow(BmStr::FromText("alpha"), &window));  // its mark is gone
  EXPECT_EQ(StopUserDaemon(BmStr::FromText("alpha")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Daemon is not running");

  // A mark whose process is gone, or whose id now belongs to another
  // process (here this test, with another start time), names no daemon
  // and is never signalled.
  const std::string stale_pid = std::to_string(getpid());
  for (const std::string& mark : {std::string("999999999 1\n"), stale_pid + " 1\n"}) {
    SCOPED_TRACE(mark);
    dir_.WriteFile("run/tarvo/daemon-ghost.pid", mark);
    EXPECT_FALSE(FindUserDaemonWindow(BmStr::FromText("ghost"), &window));
    EXPECT_EQ(StopUserDaemon(BmStr::FromText("ghost")), 8);
  }
  // Names cannot reach other files.
  EXPECT_FALSE(FindUserDaemonWindow(BmStr::FromText("../tarvo/daemon-beta"), &window));

  ASSERT_EQ(StopUserDaemon(BmStr::FromText("beta")), 0);
  EXPECT_EQ(beta.Wait(), 0) << beta.output();
  EXPECT_FALSE(std::filesystem::exists(runtime / "tarvo" / "daemon-beta.pid"));
}

}  // namespace

namespace {

// The number of times text occurs in bytes.
size_t CountOf(const std::string& bytes, const std::string& text) {
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool HasWriterTemporary(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

// The storage roads in the real program: a document saved in a loop and
// killed at random moments is always whole; a document cut in half opens
// with a log line and refuses a save over itself; request hosts that name
// no database are refused and leave the database list alone.
// TARVO_SAVE_KILLS sets the number of kills (5 by default).
TEST_F(TarvoProgramTest, SavesSurviveKillsAndDamagedDocumentsAreNotSavedOverThemselves) {
  namespace fs = std::filesystem;
  constexpr int kItems = 20000;
  const fs::path root = dir_.path();
  fs::create_directories(root / "forms");
  fs::create_directories(root / "data");
  fs::create_directories(root / "data2");
  const std::string ini = dir_.WriteFile(
      "Storage.ini", "APP-ID: storage\nX-SHELL-COMMAND: ShellEval\nLOG-DIR: " + logs_.string() +
                         "\n" + FreePortLine() + "DB-DIR: forms " + (root / "forms").string() +
                         "\nDB-DIR: data " + (root / "data").string() + "\nDB-DIR: data2 " +
                         (root / "data2").string() +
                         "\nDESIGN-DB: forms\nDATA-DB: data\nDATA-DB: data2\n");
  dir_.WriteFile("forms/note.xmd",
                 "<QARSO-FORM><note><title TYPE=\"string\"/><items><item MULTIPLE=\"1\">"
                 "<v TYPE=\"string\"/></item></items></note></QARSO-FORM>");
  const std::string save = dir_.WriteFile(
      "save.js", "var d = OpenNewDoc('x-app://forms/note.xmd'), t = d.TopElem;\n"
                 "for (var i = 0; i < " +
                     std::to_string(kItems) +
                     "; i++) t.items.item.Add().v = 'item ' + i;\n"
                     "for (var r = 1; r <= 100000; r++) { t.title = 'round ' + r; "
                     "d.Save('x-local://data/big.xml'); }\n");
  const fs::path big = root / "data/big.xml";
  const char* wanted = std::getenv("TARVO_SAVE_KILLS");
  const int kills = wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 5;
  unsigned seed = 99;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    TarvoProcess tarvo({"-ini=" + ini}, {});
    tarvo.Write("x-shell " + save + "\n");
    // The first save of this run is on disk when the file is newer than the
    // start; then the kill lands at a random moment of the following saves.
    const auto started = fs::file_time_type::clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    std::error_code ignored;
    while (!(fs::exists(big, ignored) && fs::last_write_time(big, ignored) > started) &&
           Clock::now() < deadline && tarvo.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(tarvo.Running()) << tarvo.output();
    seed = seed * 1103515245 + 12345;
    std::this_thread::sleep_for(std::chrono::milliseconds(seed % 700));
    tarvo.Signal(SIGKILL);
    (void)tarvo.Wait();
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(big.string()) + " 2>&1"), "");
    EXPECT_EQ(CountOf(FileText(big), "<item>"), static_cast<size_t>(kItems));
  }

  // A document cut in half: read in part with a log line, refused over its
  // source, saved elsewhere; hosts that name no database are refused.
  const std::string whole = FileText(big);
  std::ofstream(big, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  const std::string check = dir_.WriteFile(
      "check.js",
      "var d = OpenDoc('x-local://data/big.xml');\n"
      "try { d.Save(); print('SAVED-OVER'); } catch (e) { print('refused: ' + e); }\n"
      "d.SaveToUrl('x-local://data/rescued.xml'); print('rescued');\n"
      "var refused = 0;\n"
      "for (var i = 0; i < 40; i++) try { OpenDoc('x-local://junk' + i + '/a.xml'); } catch (e) {\n"
      "  if (String(e).indexOf('Url host is not allowed') >= 0) refused++; }\n"
      "print('refused hosts ' + refused);\n"
      "var n = OpenNewDoc('x-app://forms/note.xmd'); n.TopElem.title = 'two';\n"
      "n.Save('x-local://data2/n.xml');\n"
      "print('data2 ' + OpenDoc('x-local://data2/n.xml').TopElem.title);\n");
  TarvoProcess tarvo({"-ini=" + ini}, {});
  tarvo.Write("x-shell " + check + "\nquit\n");
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.output();
  const std::string& out = tarvo.output();
  EXPECT_NE(out.find("refused: "), std::string::npos) << out;
  EXPECT_NE(out.find("cannot be saved over its source"), std::string::npos) << out;
  EXPECT_EQ(out.find("SAVED-OVER"), std::string::npos) << out;
  EXPECT_NE(out.find("rescued"), std::string::npos) << out;
  EXPECT_NE(out.find("refused hosts 40"), std::string::npos) << out;
  EXPECT_NE(out.find("data2 two"), std::string::npos) << out;
  EXPECT_EQ(FileText(big), whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(WaitForLog(logs_, "Document read only in part (error in line ")) << ReadFolder(logs_);
  EXPECT_NE(ReadFolder(logs_).find("x-local://data/big.xml"), std::string::npos);
  EXPECT_FALSE(HasWriterTemporary(root / "data"));  // the open cleared what the kills left
}

}  // namespace

namespace {

// Percent-encoded (no quote is left for the script's literals): the
// console script decodes them. Line breaks of every
// kind, forged log lines, control bytes, markup, broken UTF-8, a long text.
std::vector<std::string> HostileTitles() {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) {
    char hex[4];
    snprintf(hex, sizeof hex, "%%%02X", c);
    controls += hex;
  }
  return {"Na%0D%0Ab%01c",
          "lone%0DCR",
          "%0D%0A",
          "Na%0D%0ATransaction: 99%0D%0AKeyValue: %27x%27N",
          "Content-Length: 5%0D%0A%0D%0AABCDE",
          "%0D%0AEntryType: TransactionCommit%0D%0A",
          controls + "%7F",
          "]]%3E &%230; %E2%80%A8 q%22%27%5C",
          "bad%FF%FEutf",
          std::string(100000, 'x')};
}

// The x-local road in the real program: documents saved by a console
// script and the program killed with SIGKILL read back exactly as the same
// saves ended by a normal stop; a save is whole or absent.
TEST_F(TarvoProgramTest, XLocalSavesReadTheSameAfterAKillAsAfterAStop) {
  namespace fs = std::filesystem;
  const fs::path root = dir_.path();
  for (const char* folder : {"forms", "killed", "stopped"}) fs::create_directories(root / folder);
  const std::string ini = dir_.WriteFile(
      "Storage.ini", "APP-ID: xlocal\nX-SHELL-COMMAND: ShellEval\nLOG-DIR: " + logs_.string() +
                         "\n" + FreePortLine() + "DB-DIR: forms " + (root / "forms").string() +
                         "\nDB-DIR: killed " + (root / "killed").string() + "\nDB-DIR: stopped " +
                         (root / "stopped").string() +
                         "\nDESIGN-DB: forms\nDATA-DB: killed\nDATA-DB: stopped\n");
  dir_.WriteFile(
      "forms/note.xmd",
      "<QARSO-FORM><note><title TYPE=\"string\" MAX-LEN=\"200000\"/></note></QARSO-FORM>");
  const std::vector<std::string> titles = HostileTitles();
  std::string list;
  for (const std::string& title : titles) list += (list.empty() ? "'" : ", '") + title + "'";
  auto save_script = [&](const char* db) {
    return dir_.WriteFile(
        std::string("save_") + db + ".js",
        "var titles = [" + list + "], d, i;\n" + "for (i = 0; i < titles.length; i++) {\n" +
            "  d = OpenNewDoc('x-app://forms/note.xmd'); d.TopElem.title = "
            "UrlDecode(titles[i]);\n" +
            "  d.Save('x-local://" + db + "/h' + i + '.xml'); }\n" +
            "var m = OpenNewDoc('x-app://forms/note.xmd'); m.TopElem.title = 'done';\n" +
            "m.Save('x-local://" + db + "/done.xml');\n");
  };
  {
    TarvoProcess tarvo({"-ini=" + ini}, {});
    tarvo.Write("x-shell " + save_script("killed") + "\n");
    const auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
    while (!fs::exists(root / "killed" / "done.xml") && Clock::now() < deadline &&
           tarvo.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(root / "killed" / "done.xml")) << tarvo.output();
    tarvo.Signal(SIGKILL);
    (void)tarvo.Wait();
  }
  {
    TarvoProcess tarvo({"-ini=" + ini}, {});
    tarvo.Write("x-shell " + save_script("stopped") + "\nquit\n");
    ASSERT_EQ(tarvo.Wait(), 0) << tarvo.output();
  }
  const std::string check = dir_.WriteFile(
      "check.js", "var i, k, s;\nfor (i = 0; i < " + std::to_string(titles.size()) +
                      "; i++) { k = OpenDoc('x-local://killed/h' + i + '.xml').TopElem.title;"
                      " s = OpenDoc('x-local://stopped/h' + i + '.xml').TopElem.title;\n"
                      "  print('title ' + i + ' ' + (k == s ? 'same ' : 'DIFFERENT ') + "
                      "UrlEncode(k).length + ' ' + UrlEncode(k) + ' ' + UrlEncode(s)); }\n");
  TarvoProcess tarvo({"-ini=" + ini}, {});
  tarvo.Write("x-shell " + check + "\nquit\n");
  ASSERT_EQ(tarvo.Wait(), 0) << tarvo.output();
  const std::string& out = tarvo.output();
  for (size_t i = 0; i < titles.size(); ++i) {
    EXPECT_NE(out.find("title " + std::to_string(i) + " same "), std::string::npos)
        << i << "\n"
        << out.substr(0, 4000);
  }
  EXPECT_EQ(out.find("DIFFERENT"), std::string::npos) << out.substr(0, 4000);
  for (const fs::path& folder : {root / "killed", root / "stopped"}) {
    EXPECT_FALSE(HasWriterTemporary(folder));
    for (size_t i = 0; i < titles.size(); ++i) {
      const fs::path file = folder / ("h" + std::to_string(i) + ".xml");
      EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file.string()) + " 2>&1"), "");
    }
  }
}

}  // namespace
