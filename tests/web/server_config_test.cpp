/*
 * Checks how the server's start turns settings files, command-line words and environment variables
 * into process-wide state. Most tests write files into a temporary folder, run InitServerConfig in
 * the test process and then read the settings table, the identity, the logs and the switches. As
 * that state is shared by the whole process, those tests hold a ProcessStateScope, which puts it
 * back at the end. The last test starts the built program instead and judges its exit status and
 * printed message, because a refused start has to be seen from outside.
 */
#include "host/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/char_tables.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/log_registry.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "host/bm_thread.h"
#include "host/disk_service_hooks.h"
#include "host/dotnet_host.h"
#include "host/sys_access.h"
#include "platform/program_path.h"
#include "scriptlib/script_runtime.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/bm_url.h"
#include "util/global_settings.h"
#include "util/temp_file_name.h"
#include "util/text_scrambler.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"
#include "util/xml_writer.h"
#include "web/server_config_init.h"

namespace {

// Puts back the process-wide switches that the configuration sets.
class ProcessStateScope {
 public:
  // Only these three values are remembered, since they may differ from their defaults before a
  // test begins.
  ProcessStateScope()
      : code_page_(ProcessCodePage),
        english_(ProcessLanguage == Language::kEnglish),
        precision_(RealPrecision) {
    InstallDiskServiceHooks();  // settings are read through the layered file access
  }
  // The first three calls bring back the remembered values. The rest returns to an empty or off
  // state, whatever it was before, so a setting newly covered by a test needs its own reset here
  // or it leaks into later tests.
  ~ProcessStateScope() {
    SetProcessCodePage(code_page_);
    SelectCharacterTables(english_);
    RealPrecision = precision_;
    DefaultTextFileCodePage = 0;
    ProcessCharsetName.Free();
    ClearConfiguredTimeZone();
    GlobalSettings.Clear();
    ResetLogsForTest();
    ForceDecimal = false;
    XmlLegacyTimeZone = false;
    SetRestrictedSysAccess(false);
    SetRestrictedFileAccess(false);
    ClearAllowedOleObjects();
    ClearAllowedDirectories();
    ClearWatchedThreadPatterns();
    ThreadActivityHistoryOn.store(false);
    SetScrambleSecret(nullptr);
    ClearUrlMappingsForTest();
  }

 private:
  uint64_t code_page_;
  // Kept as a yes or no because that is what SelectCharacterTables takes.
  bool english_;
  int32_t precision_;
};

// The first word stands for the program's name, as in a real argv. The pointers lead into the
// caller's strings, which live until the call ends, so parsing has to finish before this returns.
CommandLineArgs Args(std::initializer_list<std::string> words) {
  CommandLineArgs args;
  std::vector<const char*> argv = {"tarvo"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  EXPECT_EQ(args.Parse(CommandLineFromArgv(static_cast<int>(argv.size()), argv.data())), 0);
  return args;
}

// Tells a missing key from one with an empty value, which matters because an empty value turns
// some switches on.
std::string Setting(const char* key) {
  const char* value = GlobalSettings.GetValue(key);
  return value != nullptr ? value : "(absent)";
}

TEST(ServerConfigTest, IniFileInHeaderModeThenTarvo1Appended) {
  ProcessStateScope state;
  TempDir dir;
  // The leading empty line and the '#' line do not end the header block; the empty line after
  // LOG-DIR does, so AFTER is left out. TARVO-INI-PATH is given a false value to show that the
  // path really read takes its place.
  std::string ini = dir.WriteFile("main.ini",
                              "\n# the main settings\nAPP-ID:  first\nTARVO-INI-PATH: bogus\n"
                              "LANGUAGE: ru\nCHARSET: windows-1251\nREAL-PRECISION: 3\n"
                              "TIME-ZONE: +3\nLOG-DIR: " +
                                  dir.path().string() + "/logs\n\nAFTER: not read\n");
  // This file is read in file mode, where empty lines are passed over: LAST counts although it
  // follows one.
  dir.WriteFile("Tarvo1.ini", "\n\nAPP-ID: second\nEXTRA:  two\n\nLAST: 1\n");
  ASSERT_EQ(InitServerConfig(Args({"-ini=" + ini, "-designDir=" + dir.path().string()})), 0);

  // The lookup ignores case, as the file spells the key "APP-ID".
  EXPECT_EQ(Setting("app-id"), "first");  // the first file wins a lookup
  EXPECT_EQ(Setting("TARVO-INI-PATH"), ini);
  EXPECT_EQ(Setting("AFTER"), "(absent)");
  EXPECT_EQ(Setting("EXTRA"), " two");  // file mode skips one blank
  EXPECT_EQ(Setting("LAST"), "1");
  // Tarvo1.ini adds three entries at the end: APP-ID, EXTRA and LAST. The third from the end is
  // therefore its APP-ID, still in the table though a lookup stops at the earlier "first".
  EXPECT_EQ(GlobalSettings.pairs[GlobalSettings.pairs.count - 3]->value.Text(),
            std::string("second"));
  EXPECT_STREQ(GetServerIdentity().app_id.Text(), "first");
  EXPECT_STREQ(GetServerIdentity().base_dir.Text(), dir.path().c_str());

  EXPECT_EQ(ProcessCodePage, 1251u);
  EXPECT_FALSE(Utf8Mode);
  EXPECT_STREQ(ProcessCharsetName.Text(), "windows-1251");
  // "ru" gives the default language; the next test shows "english" selecting the other one.
  EXPECT_EQ(ProcessLanguage, Language::kDefault);
  EXPECT_EQ(RealPrecision, 3);
  EXPECT_TRUE(ConfiguredTimeZoneSet);
  EXPECT_EQ(ConfiguredTimeZone, 3);
  EXPECT_EQ(std::string(GetLogDir().Text()), dir.path().string() + "/logs");
  // The three logs exist after any such start and change daily, but critical-error alone is not
  // echoed to the console.
  for (const char* log : {"tarvo", "errors", "critical-error"}) {
    SCOPED_TRACE(log);
    LogRef record = FindLog(log);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->console_echo, std::string(log) != "critical-error");
    EXPECT_EQ(record->rotation, kLogDaily);
  }
  // Without a LOG-ACTIONS setting this log is not made.
  EXPECT_EQ(FindLog("actions"), nullptr);
}

TEST(ServerConfigTest, TarvoIniOfTheBaseFolderAndDaemonIdentity) {
  ProcessStateScope state;
  TempDir dir;
  // APP-ID is present but empty, so DAEMON-ID supplies the identity, and DAEMON-NAME the name, as
  // there is no APP-NAME. LOG-ACTIONS with an empty value counts as on.
  std::string ini = dir.WriteFile("Tarvo.ini",
                              "APP-ID:\nDAEMON-ID: daemon\nDAEMON-NAME: Daemon\nLANGUAGE: english\n"
                              "CHARSET: UTF-8\nLOG-ACTIONS:\nDEFAULT-TEXT-FILE-CHARSET: koi8-r\n");
  // With no "-ini" word, Tarvo.ini of the base folder is the file read, and "-designDir" names
  // that folder.
  ASSERT_EQ(InitServerConfig(Args({"-designDir=" + dir.path().string()})), 0);
  EXPECT_EQ(Setting("TARVO-INI-PATH"), ini);
  EXPECT_STREQ(GetServerIdentity().app_id.Text(), "daemon");
  EXPECT_STREQ(GetServerIdentity().app_name.Text(), "Daemon");
  EXPECT_EQ(ProcessLanguage, Language::kEnglish);
  EXPECT_TRUE(Utf8Mode);
  EXPECT_EQ(DefaultTextFileCodePage, 20866u);
  EXPECT_NE(FindLog("actions"), nullptr);
}

// The invocation mode asks the hosted core for the settings file and hands
// the invocation on through the environment; an id alone is ignored.
TEST(ServerConfigTest, InvocationModeReadsTheHostedSideSettingsFile) {
  ProcessStateScope state;
  TempDir dir;
  // Static because the handler registered below is a lambda without captures and could not reach a
  // local variable.
  static std::string hosted_ini;
  hosted_ini = dir.WriteFile("hosted.ini", "APP-ID: hosted\n\nAFTER: read in file mode\n");
  dir.WriteFile("Tarvo.ini", "APP-ID: plain\nLOG-ACTIONS: yes\n");
  // The invocation changes the output mode of the whole process, so it is remembered here and
  // stored again at the end.
  const int output_mode = HostOutputMode.load();
  {
    // The id is set while the address and the mode are unset, so the start must take the ordinary
    // path and read Tarvo.ini.
    ScopedEnv id("inv_id", "42");
    ScopedEnv url("inv_url", nullptr);
    ScopedEnv mode("inv_mode", nullptr);
    ASSERT_EQ(InitServerConfig(Args({"-designDir=" + dir.path().string()})), 0);
    EXPECT_STREQ(GetServerIdentity().app_id.Text(), "plain");
    EXPECT_EQ(getenv("inv_mode"), nullptr);
    EXPECT_EQ(FindLog("actions"), nullptr);  // "yes" is not on
  }
  {
    // Here the id comes from the environment and the address from the command line; together they
    // make an invocation.
    ScopedEnv id("inv_id", "42");
    ScopedEnv url("inv_url", nullptr);
    ScopedEnv mode("inv_mode", nullptr);
    // Without the hosted method the call answers 3 and the start stops.
    EXPECT_EQ(InitServerConfig(Args({"-inv_url=http://127.0.0.1/i"})), 3);
    // The handler answers with the path of the settings file and 0 for success, in place of the
    // hosted core.
    RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.GetHttpIniPath",
                               [](const BmVariant*, int, BmVariant* result) {
                                 result->SetText(hosted_ini.c_str());
                                 return 0;
                               });
    ASSERT_EQ(InitServerConfig(Args({"-inv_url=http://127.0.0.1/i", "-designDir=" + dir.path().string()})),
              0);
    // Taken out again at once, so that later tests do not find a method that they did not
    // register.
    RegisterDotNetStaticMethod("Kavro.Core.StaticPrime.GetHttpIniPath", nullptr);
    // Tarvo.ini with its "plain" identity lies in the base folder as well, yet the hosted file is
    // the one used. It is read in file mode, so the setting after its empty line counts, unlike
    // with "-ini".
    EXPECT_STREQ(GetServerIdentity().app_id.Text(), "hosted");
    EXPECT_EQ(Setting("AFTER"), "read in file mode");
    EXPECT_EQ(Setting("TARVO-INI-PATH"), hosted_ini);
    // All three variables are set afterwards, including the mode, which nobody passed in.
    EXPECT_STREQ(getenv("inv_mode"), "regular");
    EXPECT_STREQ(getenv("inv_id"), "42");
    EXPECT_STREQ(getenv("inv_url"), "http://127.0.0.1/i");
  }
  HostOutputMode.store(output_mode);
  ASSERT_EQ(InitScriptRuntime(), 0);  // the invocation made the environments afresh
}

// A relative "-designDir" is a folder below the program's, an absolute one
// stands for itself.
TEST(ServerConfigTest, DesignDirMovesTheBaseFolder) {
  ProcessStateScope state;
  TempDir dir;
  dir.WriteFile("Tarvo.ini", "APP-ID: absolute\n");
  ASSERT_EQ(InitServerConfig(Args({"-designDir=" + dir.path().string()})), 0);
  EXPECT_STREQ(GetServerIdentity().app_id.Text(), "absolute");

  const std::string program = platform::GetProgramDirectory();
  // The folder lies beside the program, outside the temporary folder, so the process id in its
  // name keeps test runs at the same time apart.
  const std::string below = "design-test-" + std::to_string(getpid());
  ASSERT_EQ(mkdir((program + "/" + below).c_str(), 0700), 0);
  // The stream is a temporary object, closed at the end of the statement, so the file is complete
  // before the configuration reads it.
  std::ofstream(program + "/" + below + "/Tarvo.ini") << "APP-ID: relative\n";
  std::ofstream(program + "/" + below + "/Tarvo1.ini") << "APP-NAME: second\n";
  // EXPECT rather than ASSERT from here on, so that a failure still reaches the removal of the
  // folder. As the first entry wins a lookup, finding "relative" also shows that settings of the
  // earlier start in this process do not linger.
  EXPECT_EQ(InitServerConfig(Args({"-designDir=" + below})), 0);
  EXPECT_STREQ(GetServerIdentity().app_id.Text(), "relative");
  EXPECT_STREQ(GetServerIdentity().app_name.Text(), "second");
  EXPECT_EQ(Setting("TARVO-INI-PATH"), program + "/" + below + "/Tarvo.ini");
  (void)!system(("rm -rf '" + program + "/" + below + "'").c_str());

  ScopedLogCapture log;
  // The capture begins only now, so it holds the messages of the failing start alone; the
  // comparison then asks for exactly one line in that log.
  EXPECT_NE(InitServerConfig(Args({"-designDir=" + dir.path().string() + "/nowhere"})), 0);
  EXPECT_EQ(log.TextsOf("tarvo"), std::vector<std::string>{"Tarvo.ini not found."});
}

// Tells a mapped address from one left as it was by the flag, not by comparing texts.
std::string Mapped(const char* text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text, BmUrl::Empty()), 0);
  BmUrl out;
  bool mapped = false;
  EXPECT_EQ(MapUrl(url, &out, &mapped), 0);
  BmStr mapped_text = out.ToText();
  return mapped ? mapped_text.Text() : "(not mapped)";
}

TEST(ServerConfigTest, SettingsReachTheSwitchesOfEveryFolder) {
  ProcessStateScope state;
  TempDir dir;
  // No "-designDir" is given, so the base folder stays the program's own, and the relative target
  // "data/" is resolved there. The extra blanks around it are not part of the address.
  std::string ini = dir.WriteFile(
      "Tarvo.ini",
      "APP-ID: switches\nFORCE-DECIMAL:\nXML-LEGACY-TIME-ZONE: yes\nRESTRICTED-SYS-ACCESS: true\n"
      "ALLOW-OLE-OBJECT: Word.Application\nallow-ole-object: Excel.Application\n"
      "ALLOW-OLE-OBJECT: Tarvo.Fake\nLOG-THREAD-ACTIVITY: KvTrans*\n"
      "MIN-DEBUG-TRANS-DURATION: 500\nSCRAMBLE-SECRET: site secret\n"
      "MAP-URL: x-cfg://a/ file:///srv/a/\nMAP-URL: x-rel://r/   data/ \nmap-url: x-cfg://b/ c/\n");
  ASSERT_EQ(InitServerConfig(Args({"-ini=" + ini})), 0);

  EXPECT_NE(FindUrlScheme(BmStr::FromText("file")), nullptr);
  EXPECT_TRUE(ForceDecimal);
  EXPECT_FALSE(XmlLegacyTimeZone);  // only an empty value, "1" or "true" turn it on
  EXPECT_TRUE(RestrictedSysAccess());
  EXPECT_TRUE(IsOleObjectAllowed(BmStr::FromText("Word.Application")));
  EXPECT_TRUE(IsOleObjectAllowed(BmStr::FromText("Tarvo.Fake")));
  EXPECT_FALSE(IsOleObjectAllowed(BmStr::FromText("Excel.Application")));  // the name as written
  // File access: the program's folder and the temporary folder.
  const std::string program_dir = platform::GetProgramDirectory();
  // Asked of the program rather than written out, since the temporary folder depends on the
  // environment.
  BmStr temp_dir;
  ASSERT_EQ(GetTempDir(&temp_dir), 0);
  EXPECT_EQ(CheckPathAllowed(BmStr::FromText((program_dir + "/data/x.xml").c_str())), 0);
  EXPECT_EQ(CheckPathAllowed(StrConcat(temp_dir, BmStr::FromText("/t.tmp"))), 0);
  // RESTRICTED-SYS-ACCESS limits files too: 21 is the status for a path outside the allowed
  // folders.
  EXPECT_EQ(CheckPathAllowed(BmStr::FromText("/etc/passwd")), 21);

  // The log comes from the LOG-THREAD-ACTIVITY pattern, while the history switch below comes from
  // MIN-DEBUG-TRANS-DURATION; the next test sets the second without the first.
  EXPECT_NE(FindLog("thread-activity"), nullptr);
  EXPECT_TRUE(ThreadActivityHistoryOn.load());

  // Texts scrambled under the configured secret read back only under it.
  BmStr scrambled = ScrambleToText(BmStr::FromText("pw"));
  BmStr plain;
  ASSERT_EQ(UnscrambleText(scrambled, &plain), 0);
  EXPECT_STREQ(plain.Text(), "pw");
  // Without the configured secret the call still returns 0 but yields another text, so its status
  // does not tell a wrong secret from the right one.
  SetScrambleSecret(nullptr);
  ASSERT_EQ(UnscrambleText(scrambled, &plain), 0);
  EXPECT_STRNE(plain.Text(), "pw");

  EXPECT_EQ(UrlMappingCount(), 2u);  // "map-url" in small letters is not a mapping
  EXPECT_EQ(Mapped("x-cfg://a/doc.xml"), "file:///srv/a/doc.xml");
  EXPECT_EQ(Mapped("x-rel://r/doc.xml"), "file://" + program_dir + "/data/doc.xml");
  EXPECT_EQ(Mapped("x-cfg://b/doc.xml"), "(not mapped)");
}

TEST(ServerConfigTest, OnOffAndNumberRulesOfTheSwitches) {
  struct Case {
    const char* value;  // null: the keys are absent
    bool on;            // FORCE-DECIMAL, XML-LEGACY-TIME-ZONE, RESTRICTED-SYS-ACCESS
    bool history;       // MIN-DEBUG-TRANS-DURATION
  };
  // The two rules differ on the same text. "1" satisfies both; "0" is off as a switch, but as a
  // whole number it turns the history on; "250ms" is neither a number nor an on value. "TRUE"
  // stays off because case matters.
  const Case cases[] = {{"", true, false},      {"1", true, true},  {"true", true, false},
                        {"TRUE", false, false}, {"0", false, true}, {"250ms", false, false},
                        {nullptr, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    // Made anew for each row, so that switches turned on by one row, and its entries in the
    // settings table, are gone before the next.
    ProcessStateScope state;
    std::string text = "APP-ID: rules\n";
    if (c.value != nullptr) {
      for (const char* key : {"FORCE-DECIMAL", "XML-LEGACY-TIME-ZONE", "RESTRICTED-SYS-ACCESS",
                              "MIN-DEBUG-TRANS-DURATION"}) {
        text += std::string(key) + ": " + c.value + "\n";
      }
    }
    // The text goes straight into the table, and ReadGlobalSettings then applies it, so these
    // rules are checked without files or a full start.
    ASSERT_EQ(GlobalSettings.ReadHeaderText(text, true, false), 0);
    ASSERT_EQ(ReadGlobalSettings(), 0);
    EXPECT_EQ(ForceDecimal, c.on);
    EXPECT_EQ(XmlLegacyTimeZone, c.on);
    EXPECT_EQ(RestrictedSysAccess(), c.on);
    EXPECT_EQ(CheckPathAllowed(BmStr::FromText("/etc/passwd")), c.on ? 21 : 0);
    EXPECT_EQ(ThreadActivityHistoryOn.load(), c.history);
    EXPECT_EQ(FindLog("thread-activity"), nullptr);  // no pattern, no log
  }
}

// Runs the program and gives its exit status and output; in console mode the
// end of its input, half a second after the start, ends its shell.
std::pair<int, std::string> RunTarvo(const std::string& arguments) {
  // The time limit turns a start-up that hangs into a failure, not a hang.
  std::string command = "sleep 0.5 | timeout -s KILL 120 " + std::string(getenv("TARVO_BIN")) +
                        "/tarvo " + arguments + " 2>&1";
  // The pipe carries both output streams, so a message is found whichever one it was printed to.
  // TARVO_BIN names the folder that holds the program.
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  int status = pclose(pipe);
  // The status is that of the last command in the pipeline, which hands on the program's own. An
  // end by signal gives -1, which no case expects.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ServerConfigTest, StartUpStopsWithAMessageNamingTheProblem) {
  TempDir dir;
  std::string logs = "LOG-DIR: " + dir.path().string() + "/logs\n";
  struct Case {
    const char* label;
    // In rows about other settings, the log folder is set inside the temporary folder where the
    // start is expected to get as far as opening logs.
    std::string ini_text;  // empty: no -ini file at all
    int exit_status;
    std::string output;
  };
  // The charset names are exact: "utf-8" is known and "utf8" is not. The two log folder rows that
  // name case.ini use the settings file itself as the obstacle, since the loop below writes each
  // row's text under that name.
  const Case cases[] = {
      {"a complete file", "APP-ID: sample\nCHARSET: utf-8\n" + logs, 0, "app sample"},
      {"no identity", "LANGUAGE: en\n" + logs, 1, "  Empty app id"},
      {"identity below the empty line", logs + "\nAPP-ID: late\n", 1, "Empty app id"},
      {"a line without a colon", "APP-ID: x\nPORT 8080\n", 1,
       ", line 2: a setting needs a ':' (name: value)"},
      {"an unknown charset", "APP-ID: x\nCHARSET: utf8\n", 1, "Unknown charset: utf8"},
      {"an unknown text-file charset", "APP-ID: x\nDEFAULT-TEXT-FILE-CHARSET: cp1251\n", 1,
       "Unknown charset: cp1251"},
      {"a missing file", "", 1, "missing.ini: File not found"},
      {"a malformed mapping", "APP-ID: x\nMAP-URL: :x x-a://b/\n", 1,
       "Invalid MAP-URL setting: :x x-a://b/"},
      // Lone CRs end lines, so the identity on the second line is read and
      // the empty line still ends the header block.
      {"old Mac line ends", "APP-ID: mac\rCHARSET: utf-8\r" + logs + "\rAPP-ID: late\r", 0,
       "app mac"},
      {"a log folder that is a file", "APP-ID: x\nLOG-DIR: " + dir.path().string() + "/case.ini\n", 1,
       "Log folder " + dir.path().string() + "/case.ini (LOG-DIR) cannot be used: it is a file"},
      {"a log folder under a file", "APP-ID: x\nLOG-DIR: " + dir.path().string() + "/case.ini/logs\n", 1,
       "Log folder " + dir.path().string() +
           "/case.ini/logs (LOG-DIR) cannot be used: a file is in the way"},
      {"a log folder that takes no files", "APP-ID: x\nLOG-DIR: /proc\n", 1,
       "Log folder /proc (LOG-DIR) cannot be used: it cannot be written"},
      {"a malformed time zone", "APP-ID: x\nTIME-ZONE: 3x\n" + logs, 1,
       "Invalid TIME-ZONE, not a whole number of hours: 3x"},
      {"a lone sign as time zone", "APP-ID: x\nTIME-ZONE: -\n" + logs, 1,
       "Invalid TIME-ZONE, not a whole number of hours: -"},
      {"a valid time zone", "APP-ID: zoned\nTIME-ZONE: -3\nCHARSET: utf-8\n" + logs, 0,
       "app zoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row overwrites case.ini, so the rows share one folder and need no clean-up in between;
    // missing.ini is never written.
    std::string ini =
        c.ini_text.empty() ? dir.path().string() + "/missing.ini" : dir.WriteFile("case.ini", c.ini_text);
    // The quotes are for the shell that popen starts, so a path with blanks stays one word.
    auto [status, output] = RunTarvo("\"-ini=" + ini + "\" -designDir=" + dir.path().string());
    EXPECT_EQ(status, c.exit_status) << output;
    // The message may stand anywhere in the output, as other lines of the start can surround it.
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }
  // Only a regular file is read as settings: a folder, a device and a named
  // pipe (which would block the open for ever) are refused by name.
  const std::string fifo = dir.path().string() + "/pipe.ini";
  // Nothing ever writes to this pipe, so a start that opened it for reading would wait until the
  // time limit kills it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> targets[] = {
      {dir.path().string(), "Settings file " + dir.path().string() + ": is a folder, not a file"},
      {"/dev/zero", "Settings file /dev/zero: is not a regular file"},
      {fifo, "Settings file " + fifo + ": is not a regular file"},
  };
  // Besides the exit status and the message, the output must be free of a general "Unknown error",
  // and no other text may be put in front of the message with a colon.
  for (const auto& [target, message] : targets) {
    SCOPED_TRACE(target);
    auto [status, output] = RunTarvo("\"-ini=" + target + "\" -designDir=" + dir.path().string());
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(output.find("Unknown error"), std::string::npos) << output;
    EXPECT_EQ(output.find(": Settings file"), std::string::npos) << output;  // named once
  }

  // Without "-ini" the base folder's Tarvo.ini is required.
  auto [status, output] = RunTarvo("-designDir=" + dir.path().string() + "/nowhere");
  // The base folder does not exist here, and the program reports it with the same text as the
  // in-process test above, now as printed output and exit status 1.
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("Tarvo.ini not found."), std::string::npos) << output;
}

}  // namespace
