// The logging and error functions through the real engine, with real log
// files in a temporary folder.
#include "builtins/log_error_functions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/log_registry.h"
#include "builtins_fixture.h"
#include "script/js_environment.h"
#include "support/temp_dir.h"

namespace {

// Checks logging and error scripts by what they print and by the log files they leave in a
// temporary folder. Run builds a new harness on each call, so whatever carries over between calls,
// such as an enabled log or a registered object, lives outside the script environment. Tests that
// change such state put it back themselves or leave it to TearDown. Log files are read back whole
// through ReadText, after the log has been turned off.
std::string ReadText(const std::filesystem::path& path) {
  // Binary mode hands over the bytes as they are, which the checks for \r\n rely on where text
  // mode would convert line ends.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogErrorFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // The flag sits on the application object shared by all tests. Resetting it here also covers a
  // test that a failed ASSERT ends early.
  void TearDown() override { GetCurrentApplication()->restrictedFileAccess = false; }
  std::string Run(const std::string& script, bool restricted = false) {
    ScriptHarness harness;
    // Has to be set before the script runs, since restricted calls are refused with status 21
    // while it runs.
    harness.env.restricted = restricted ? 1 : 0;
    return harness.Run(script);
  }
  TempDir dir_;
};

TEST_F(LogErrorFunctionsTest, LogEventWritesTimeStampedLines) {
  // The folder is set before EnableLog, so the file for 't' is made inside dir_.
  SetLogDirSetting(dir_.path().c_str());
  // With three arguments the middle one is a level, which may be a number or any text, and the
  // last is the message. The log 'nolog' was never enabled, so its event must leave no file.
  EXPECT_EQ(Run("EnableLog('t'); LogEvent('t', 'two'); LogEvent('t', 3, 'three');"
                "LogEvent('t', 'x', 'any level'); LogEvent('nolog', 'nowhere')"),
            "");
  // A separate Run, so turning 't' off must reach the log enabled by the earlier harness. Turning
  // off a log that was never on is no error and makes no file.
  EXPECT_EQ(Run("EnableLog('t', false); EnableLog('never', false); LogEvent('t', 'gone')"), "");
  SetLogDirSetting("");
  std::string text;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(),
                                 std::regex("t_\\d{4}-\\d\\d-\\d\\d\\.log")));
    text = ReadText(entry.path());
  }
  // One file proves that neither 'nolog' nor 'never' made its own. The check of text below depends
  // on it too, because the loop keeps only the last file it read.
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\d\\d:\\d\\d:\\d\\d\ttwo\r\n\\d\\d:\\d\\d:\\d\\d\tthree\r\n"
                       "\\d\\d:\\d\\d:\\d\\d\tany level\r\n")))
      << text;
}

TEST_F(LogErrorFunctionsTest, EnableLogExtSettings) {
  std::string dir = dir_.path().string();
  // A permanent log has no date in its name, hence p.log. With the standard prefix off no time is
  // written, so the content can be compared exactly: the header, then the line.
  EXPECT_EQ(Run("EnableLogExt('p', 'life-time=permanent;base-dir=" + dir +
                ";header-str=HEAD;use-std-event-prefix=0'); LogEvent('p', 'line');"
                "EnableLog('p', false)"),
            "");
  EXPECT_EQ(ReadText(dir_.path() / "p.log"), "HEAD\r\nline\r\n");
  EXPECT_EQ(Run("EnableLogExt('m', 'life-time=month;base-dir=" + dir +
                "'); LogEvent('m', 'x'); EnableLog('m', false)"),
            "");
  // The value is matched with its case: 'month' was accepted just above and 'Month' is refused, as
  // is the unknown 'week'.
  EXPECT_EQ(Run("EnableLogExt('q', 'life-time=Month')").rfind("!! status 3\n", 0), 0u);
  EXPECT_EQ(Run("EnableLogExt('q', 'life-time=week')").rfind("!! status 3\n", 0), 0u);
  EXPECT_EQ(Run("EnableLogExt('q')").rfind("!! status 16\n", 0), 0u);
  // p.log lies in the same folder, so only names with a year and month are counted.
  size_t monthly = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (std::regex_match(entry.path().filename().string(), std::regex("m_\\d{4}-\\d\\d\\.log"))) {
      ++monthly;
    }
  }
  EXPECT_EQ(monthly, 1u);

  // Under restricted system access the log folder keeps to the allowed ones.
  TempDir allowed;
  XmApplication* app = GetCurrentApplication();
  app->restrictedFileAccess = true;
  // Only this folder is allowed, so dir_, which was accepted a moment ago, is now refused with
  // status 21. The allowing must succeed, or the last case would fail for another reason.
  ASSERT_EQ(app->AllowOwnFolder(BmStr::FromText(allowed.path().c_str())), 0);
  EXPECT_EQ(Run("EnableLogExt('r', 'base-dir=" + dir + "')").rfind("!! status 21\n", 0), 0u);
  EXPECT_EQ(
      Run("EnableLogExt('r', 'base-dir=" + allowed.path().string() + "'); EnableLog('r', false)"),
      "");
}

TEST_F(LogErrorFunctionsTest, AlertReturnsItsValueAndStopsWithTheThread) {
  // alert hands back its argument and also works in a restricted script, where DebugMsg is
  // refused.
  EXPECT_EQ(Run("return alert('shown')"), "=> shown\n");
  EXPECT_EQ(Run("return alert()"), "");
  EXPECT_EQ(Run("return alert('safe')", true), "=> safe\n");
  EXPECT_EQ(Run("DebugMsg('x')", true).rfind("!! status 21\n", 0), 0u);
  auto* thread = new ScriptThread("alert('late')", true);
  ASSERT_EQ(thread->Start(), 0);
  thread->RequestStop();
  ASSERT_TRUE(WaitDone(*thread));
  // Status 2 marks a script ended by a stop request. The text belongs to the thread object, so it
  // is read after WaitDone and before Release.
  EXPECT_EQ(thread->out.rfind("!! status 2\n", 0), 0u) << thread->out;
  thread->Release();
}

TEST_F(LogErrorFunctionsTest, ErrorsToThrowAndToRead) {
  struct Case {
    const char* script;
    const char* pattern;
  };
  // A user error is found inside a technical one, whose own text is then left out: Error('t',
  // UserError('u')) gives just u. For IsCancelError a text needs only to begin with 'Action
  // cancelled'.
  const Case cases[] = {
      {"Error('m', 'x')", "!! status 3\n[^]*"},
      {"Error()", "!! status 16\n[^]*"},
      // The base runtime's user text: the user error's message, then its inner one.
      {"return ExtractUserError(UserError('u', Error('i')))", "=> u\r?\ni\n"},
      {"return ExtractUserError(Error('t', UserError('u')))", "=> u\n"},
      {"try { throw Error('thrown'); } catch (e) { return ExtractUserError(e); }", "=> thrown[^]*"},
      {"return ExtractUserError(Error('outer', UiError('for the user')))", "=> for the user\n"},
      {"return ExtractUserError('plain')", "=> plain\n"},
      {"ExtractUserError()", "!! status 3\n[^]*"},
      {"return IsCancelError('Action cancelled')", "=> true\n"},
      {"return IsCancelError('Action cancelled by the user')", "=> true\n"},
      {"return IsCancelError(Error('x'))", "=> false\n"},
      {"return IsCancelError('x')", "=> false\n"},
      {"IsCancelError()", "!! status 3\n[^]*"},
      {"LogEvent('t')", "!! status 16\n[^]*"},
      {"SetAppSilentMode()", "!! status 21\n[^]*"},
      {"RegisterGlobalEnvObject(Object())", "!! status 21\n[^]*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Only the scripts that name Silent or Register run restricted, since their cases expect
    // status 21; the others run with full access.
    std::string out = Run(c.script, strstr(c.script, "Silent") || strstr(c.script, "Register"));
    EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << out;
  }
}

TEST_F(LogErrorFunctionsTest, RegisteredObjectsAnswerNamesInNewEnvironments) {
  EXPECT_EQ(Run("var o = Object(); o.SharedGreeting = 'hello'; RegisterGlobalEnvObject(o)"), "");
  // Built after the registration, in an environment that never saw the variable o, so the name can
  // only come from the registered object.
  ScriptHarness later;
  ASSERT_EQ(later.env.AddGlobalScopeObjects(), 0);  // as the server builds environments
  EXPECT_EQ(later.Run("return SharedGreeting"), "=> hello\n");
  EXPECT_EQ(Run("RegisterGlobalEnvObject('text')").rfind("!! status 8\n", 0), 0u);
  // Registered objects outlive the harness; without this, SharedGreeting would still be offered to
  // environments built by later tests.
  ClearGlobalScopeObjects();
}

}  // namespace
