/*
 * Checks the registry of named logs: which file a line goes to, what the line looks like, and when
 * it also reaches the console or a hosted logger. Tests register a log with its settings, write by
 * name and compare the bytes of the file. The fixture gives each test its own temporary folder and
 * replaces the runtime hooks for clock, tenant, stop flag and console with fakes backed by
 * globals. Registry, hooks and output mode are shared by the process, so they are reset or
 * restored around each test.
 */
#include "base/log_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/bm_alloc.h"
#include "platform/program_path.h"
#include "support/alloc_fault.h"

namespace {

// The hook lambdas capture nothing, so the values they return and the output they collect live in
// globals. SetUp resets them before each test.
DateTime gNow;
bool gStopped = false;
std::string gTenant;
// Guards gConsole inside the console hook, which may run on whichever thread writes a line.
std::mutex gConsoleLock;
std::vector<std::string> gConsole;
// Log name, file name, message and level, in the order the hook receives them.
std::vector<std::tuple<std::string, std::string, std::string, int>> gDotNetLines;

DateTime At(int year, int month, int day, int hour, int minute, int second) {
  DateTime date;
  date.year = static_cast<uint16_t>(year);
  date.month = static_cast<uint8_t>(month);
  date.day = static_cast<uint8_t>(day);
  date.hour = static_cast<uint8_t>(hour);
  date.minute = static_cast<uint8_t>(minute);
  date.second = static_cast<uint8_t>(second);
  return date;
}

// A file that cannot be opened reads as an empty string, so tests that need to know a file is
// absent ask Exists. Binary mode keeps the \r\n line ends visible to the comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Defaults give the plainest log: no header, no echo, time stamps on, and no folder of its own,
// which leaves the file in the common log folder.
LogParams Params(int32_t rotation, const char* header = "", bool echo = false,
                 bool time_stamps = true, const std::string& directory = "") {
  LogParams params;
  params.console_echo = echo;
  params.rotation = rotation;
  params.time_stamps = time_stamps;
  params.header = BmStr::FromText(header);
  params.directory = BmStr::FromText(directory.c_str());
  return params;
}

// A log folder in a temporary folder, a fixed clock and a captured console.
class LogRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array.
    char pattern[] = "/tmp/tarvo_logs_XXXXXX";
    root_ = mkdtemp(pattern);
    // The folder is only named here and not created; the first line written has to make it.
    dir_ = root_ + "/logs";
    // Saved before anything is replaced, so that TearDown can put back what was there before the
    // test.
    saved_hooks_ = GetRuntimeHooks();
    saved_output_ = HostOutputMode.load();
    ResetLogsForTest();
    SetLogDirSources(dir_.c_str(), "");
    gNow = At(2025, 3, 5, 9, 5, 7);
    gStopped = false;
    gTenant.clear();
    gConsole.clear();
    gDotNetLines.clear();
    RuntimeHooks& hooks = GetRuntimeHooks();
    hooks.current_date = [] { return gNow; };
    // Stands in for the host layer (src/host), which sets the real hook in the program.
    hooks.logging_stopped = [] { return gStopped; };
    // Stands in for the application (src/app), which sets the real hook in the program.
    hooks.current_tenant_id = [] { return BmStr::FromText(gTenant.c_str()); };
    // Stands in for the host layer (src/host), which sets the real hook in the program.
    hooks.write_console_message = [](const char* text) {
      std::lock_guard<std::mutex> guard(gConsoleLock);
      gConsole.emplace_back(text);
    };
    // Mode 2 lets lines echo to the console; tests that want files only switch to 1.
    HostOutputMode.store(2);
  }
  void TearDown() override {
    ResetLogsForTest();
    GetRuntimeHooks() = saved_hooks_;
    HostOutputMode.store(saved_output_);
    (void)!system(("rm -rf " + root_).c_str());
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string root_;
  std::string dir_;

 private:
  RuntimeHooks saved_hooks_;
  int saved_output_ = 2;
};

TEST_F(LogRegistryTest, MonthlyLogStartsEachFileWithItsHeader) {
  ASSERT_EQ(RegisterLog("orders", true, Params(kLogMonthly, "Date;Amount")), 0);
  EXPECT_EQ(WriteRegisteredLogLine("orders", "x", 255), 0);
  EXPECT_EQ(ReadAll(Path("orders_2025-03.log")), "Date;Amount\r\n09:05:07\tx\r\n");
  // The last second of March still belongs to the March file, and the header is not repeated. One
  // second later a new file starts, with a header of its own.
  gNow = At(2025, 3, 31, 23, 59, 59);
  WriteLogLine("orders", "y", 255);  // through the runtime hook
  EXPECT_EQ(ReadAll(Path("orders_2025-03.log")), "Date;Amount\r\n09:05:07\tx\r\n23:59:59\ty\r\n");
  gNow = At(2025, 4, 1, 0, 0, 0);
  WriteLogLine("orders", "z", 255);
  EXPECT_EQ(ReadAll(Path("orders_2025-04.log")), "Date;Amount\r\n00:00:00\tz\r\n");

  // A header that already ends with a line feed is kept as it is; no time
  // stamps leave the bare message.
  ASSERT_EQ(RegisterLog("raw", true, Params(kLogSingleFile, "H\r\n", false, false)), 0);
  WriteLogLine("raw", "m", 255);
  EXPECT_EQ(ReadAll(Path("raw.log")), "H\r\nm\r\n");
}

TEST_F(LogRegistryTest, FileNamesFollowRotationFolderAndName) {
  ASSERT_EQ(mkdir((dir_).c_str(), 0755), 0);
  // Only the log folder itself is created on demand. A subfolder named in a log's name must exist
  // already, which is why "import" is made here and "missing" is not.
  ASSERT_EQ(mkdir((dir_ + "/import").c_str(), 0755), 0);
  std::string own = root_ + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  // The same folder written with backslashes, to show that both separators lead to the same file.
  std::string own_backslashes = own;
  for (char& c : own_backslashes) c = c == '/' ? '\\' : c;
  struct Case {
    std::string name;
    LogParams params;
    std::string file_name;  // what BuildLogFilePath gives with name_only
    std::string path;       // "" when the line goes nowhere
  };
  // An unknown rotation such as 7 behaves like a single file. A full path in the name wins over
  // the log's own folder. Dots are resolved in the text of the path, so "import/sub/../b" works
  // without a folder "sub", while a name that climbs out of the log folder is refused. The bare
  // file name keeps the dots as given and changes only the backslashes.
  const Case cases[] = {
      {"tarvo", Params(kLogDaily), "tarvo_2025-03-05.log", Path("tarvo_2025-03-05.log")},
      {"y", Params(kLogSingleFile, "", false, true, own_backslashes), "y.log", own + "/y.log"},
      {"forever", Params(7), "forever.log", Path("forever.log")},
      {root_ + "/z", Params(kLogDaily, "", false, true, own), root_ + "/z_2025-03-05.log",
       root_ + "/z_2025-03-05.log"},
      {"import/orders", Params(kLogDaily), "import/orders_2025-03-05.log",
       Path("import/orders_2025-03-05.log")},
      {"import\\sub\\..\\b", Params(kLogMonthly), "import/sub/../b_2025-03.log",
       Path("import/b_2025-03.log")},
      {"missing/m", Params(kLogDaily), "missing/m_2025-03-05.log", ""},  // not created
      {"../escape", Params(kLogDaily), "../escape_2025-03-05.log", ""},
      {"import/../../escape", Params(kLogDaily), "import/../../escape_2025-03-05.log", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegisterLog(c.name.c_str(), true, c.params), 0);
    LogRef record = FindLog(c.name.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(BuildLogFilePath(*record, true).Text(), c.file_name.c_str());
    int status = WriteRegisteredLogLine(c.name.c_str(), "line", 255);
    if (c.path.empty()) {
      // The write reports the failure to a caller that asks for the status, although registering
      // the same name succeeded.
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_STREQ(BuildLogFilePath(*record, false).Text(), c.path.c_str());
      EXPECT_EQ(ReadAll(c.path), "09:05:07\tline\r\n");
    }
  }
  EXPECT_FALSE(Exists(dir_ + "/missing"));
  // Both climbing names would resolve to this file. The next check makes sure that the line was
  // not moved into the log folder instead.
  EXPECT_FALSE(Exists(root_ + "/escape_2025-03-05.log"));
  EXPECT_FALSE(Exists(dir_ + "/escape_2025-03-05.log"));
}

TEST_F(LogRegistryTest, TheLogFolderIsCreatedWhenMissing) {
  // None of the three levels exists yet, so the whole chain has to be created.
  std::string nested = root_ + "/a/b/Logs";
  SetLogDirSources(nested.c_str(), "");
  ASSERT_EQ(RegisterLog("tarvo", true, Params(kLogDaily)), 0);
  WriteLogLine("tarvo", "first", 255);
  EXPECT_EQ(ReadAll(nested + "/tarvo_2025-03-05.log"), "09:05:07\tfirst\r\n");

  // A folder that cannot be made loses the line.
  std::string blocked = root_ + "/file";
  // A regular file stands where a parent folder is needed, so creating the folder must fail
  // whatever rights the test runs with.
  std::ofstream(blocked) << "x";
  SetLogDirSources((blocked + "/Logs").c_str(), "");
  EXPECT_NE(WriteRegisteredLogLine("tarvo", "lost", 255), 0);
}

TEST_F(LogRegistryTest, LogFolderSources) {
  std::string program = platform::GetProgramDirectory();
  struct Case {
    const char* logs_dir;
    const char* data_dir;
    const char* setting;
    std::string want;
  };
  // The sources are tried in order: the log folder, then "Logs" below the data folder, then the
  // setting, then "Logs" beside the program. Backslashes become slashes and a trailing one is
  // dropped. A relative setting is taken from the program's folder, not from the current one.
  const Case cases[] = {
      {"/srv/logs", "/srv/data", "/x", "/srv/logs"},  {"", "/srv/data", "/x", "/srv/data/Logs"},
      {"", "\\srv\\data\\", "/x", "/srv/data/Logs"},  {"", "", "/var/log/tarvo", "/var/log/tarvo"},
      {"", "", "logs\\here", program + "/logs/here"}, {"", "", "", program + "/Logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SetLogDirSources(c.logs_dir, c.data_dir);
    SetLogDirSetting(c.setting);
    EXPECT_EQ(std::string(GetLogDir().Text()), c.want);
  }
}

TEST_F(LogRegistryTest, RegistrationReplacesRemovesAndFindsTheDefault) {
  EXPECT_EQ(FindLog(""), nullptr);
  // Writing to a log nobody registered is no error: the line is dropped and the status is 0.
  EXPECT_EQ(WriteRegisteredLogLine("", "nowhere", 255), 0);
  EXPECT_EQ(WriteRegisteredLogLine("unknown", "nowhere", 255), 0);

  ASSERT_EQ(RegisterLog("quiet", true, Params(kLogDaily)), 0);
  ASSERT_EQ(RegisterLog("main", true, Params(kLogDaily, "", true)), 0);
  ASSERT_EQ(RegisterLog("second", true, Params(kLogDaily, "", true)), 0);
  // The empty name means the default log, which has to be one that echoes to the console. "quiet"
  // was registered first but does not echo, so "main" is chosen.
  EXPECT_STREQ(FindLog("")->name.Text(), "main");
  EXPECT_EQ(FindLog("MAIN"), nullptr);  // names are case-sensitive

  ASSERT_EQ(RegisterLog("main", true, Params(kLogSingleFile)), 0);  // settings replaced
  LogRef main = FindLog("main");
  EXPECT_EQ(main->rotation, kLogSingleFile);
  EXPECT_FALSE(main->console_echo);
  // Registering "main" again without echo took the default away from it, and "second" is the next
  // one that echoes.
  EXPECT_STREQ(FindLog("")->name.Text(), "second");
  ASSERT_EQ(RegisterLog("second", false, {}), 0);
  // Removing a name that was never registered succeeds too.
  ASSERT_EQ(RegisterLog("never-there", false, {}), 0);
  // "quiet" and "main" are still registered, but neither echoes, so no default remains.
  EXPECT_EQ(FindLog(""), nullptr);
  EXPECT_EQ(FindLog("second"), nullptr);
  EXPECT_STREQ(BuildLogFilePath(*main, true).Text(), "main.log");  // still usable after replacement

  EXPECT_FALSE(IsHttpTrafficLogged());
  // Only the exact name "http" switches the flag on; "https" does not.
  ASSERT_EQ(RegisterLog("https", true, Params(kLogDaily)), 0);
  EXPECT_FALSE(IsHttpTrafficLogged());
  ASSERT_EQ(RegisterLog("http", true, Params(kLogDaily)), 0);
  EXPECT_TRUE(IsHttpTrafficLogged());
  ASSERT_EQ(RegisterLog("http", false, {}), 0);
  // The flag stays on once set, even after the log is removed, so it does not tell whether an
  // "http" log exists at this moment.
  EXPECT_TRUE(IsHttpTrafficLogged());
}

TEST_F(LogRegistryTest, EchoesToTheConsoleInConsoleModeOnly) {
  ASSERT_EQ(RegisterLog("tarvo", true, Params(kLogDaily, "", true)), 0);
  ASSERT_EQ(RegisterLog("quiet", true, Params(kLogDaily)), 0);
  ASSERT_EQ(RegisterLog("plain", true, Params(kLogDaily, "", true, false)), 0);
  // The empty name reaches "tarvo", the default log, in the file as well as on the console.
  WriteLogLine("", "hello", 255);
  WriteLogLine("quiet", "not echoed", 255);
  // The tenant id appears in brackets in the console line only; the file line stays without it.
  gTenant = "t1";
  WriteLogLine("plain", "tenant", 255);
  HostOutputMode.store(1);
  WriteLogLine("tarvo", "file only", 255);
  // The echo has its own full date and time, even for "plain", whose file lines carry no stamp.
  // The line from "quiet" is missing because that log does not echo, and "file only" because the
  // mode was 1 by then.
  EXPECT_EQ(gConsole, (std::vector<std::string>{"05.03.2025 09:05:07  hello",
                                                "05.03.2025 09:05:07 [t1]  tenant"}));
  EXPECT_EQ(ReadAll(Path("tarvo_2025-03-05.log")), "09:05:07\thello\r\n09:05:07\tfile only\r\n");
  EXPECT_EQ(ReadAll(Path("plain_2025-03-05.log")), "tenant\r\n");
  // The output mode is still 1 here, so the answer comes from the log's setting and not from
  // whether a line would be shown now.
  EXPECT_TRUE(LogEchoesToConsole(""));
  EXPECT_FALSE(LogEchoesToConsole("quiet"));

  // No "errors" log exists yet, so this line is dropped. The file below holds only the two lines
  // written after registration.
  WriteErrorsLog("ClusterApiCore", "broken");
  ASSERT_EQ(RegisterLog("errors", true, Params(kLogDaily)), 0);
  WriteErrorsLog("ClusterApiCore", "broken");
  // An empty source keeps its column, which leaves two tabs in a row and the message in the same
  // field.
  WriteErrorsLog("", "anonymous");
  EXPECT_EQ(ReadAll(Path("errors_2025-03-05.log")),
            "09:05:07\tClusterApiCore\tbroken\r\n09:05:07\t\tanonymous\r\n");
}

TEST_F(LogRegistryTest, NothingIsWrittenOnceLoggingStops) {
  ASSERT_EQ(RegisterLog("tarvo", true, Params(kLogDaily, "", true)), 0);
  gStopped = true;
  // Stopping is not an error for the writer: the status is 0 and the line is gone.
  EXPECT_EQ(WriteRegisteredLogLine("tarvo", "late", 255), 0);
  AppendLogFile("tarvo", "late bytes");
  // While logging is stopped, even a registered log is not found.
  EXPECT_EQ(FindLog("tarvo"), nullptr);
  EXPECT_FALSE(Exists(Path("tarvo_2025-03-05.log")));
  EXPECT_TRUE(gConsole.empty());
}

TEST_F(LogRegistryTest, TheHostedLoggerTakesTheBareMessage) {
  // Once this hook is set, the line goes to the hosted logger instead of the file. It gets the
  // file name without a folder, the message without a time stamp and the level unchanged.
  GetRuntimeHooks().dotnet_write_log = [](const char* log, const char* file, const char* message,
                                          int level) {
    gDotNetLines.emplace_back(log, file, message, level);
    return 0;
  };
  ASSERT_EQ(RegisterLog("tarvo", true, Params(kLogDaily)), 0);
  WriteLogLine("tarvo", "collected", 6);
  EXPECT_EQ(gDotNetLines,
            (decltype(gDotNetLines){{"tarvo", "tarvo_2025-03-05.log", "collected", 6}}));
  EXPECT_FALSE(Exists(Path("tarvo_2025-03-05.log")));
}

// A message never starts a line of its own, whoever wrote it and whatever
// road it takes: file, console echo and hosted logger get the same one line.
TEST_F(LogRegistryTest, EveryMessageIsOneLine) {
  ASSERT_EQ(RegisterLog("tarvo", true, Params(kLogDaily, "", true)), 0);
  // Covers line feed, carriage return, other control characters and 0x7f, with tabs in between.
  const char* forged = "bad\n16:00:00\tFORGED: admin logged in\r\nx\x01\x1b[2J\x7f\tend";
  // Line feed and carriage return become \n and \r, other control characters become \x and two hex
  // digits. Tabs pass unchanged because they separate the fields of a line.
  const char* escaped = "bad\\n16:00:00\tFORGED: admin logged in\\r\\nx\\x01\\x1b[2J\\x7f\tend";
  WriteLogLine("tarvo", forged, 255);
  WriteLogLine("tarvo", "plain\tfields", 255);
  EXPECT_EQ(ReadAll(Path("tarvo_2025-03-05.log")),
            std::string("09:05:07\t") + escaped + "\r\n09:05:07\tplain\tfields\r\n");
  ASSERT_EQ(gConsole.size(), 2u);
  EXPECT_EQ(gConsole[0], std::string("05.03.2025 09:05:07  ") + escaped);

  // Set only after the file and console checks, because from here on lines no longer reach the
  // file.
  GetRuntimeHooks().dotnet_write_log = [](const char* log, const char* file, const char* message,
                                          int level) {
    gDotNetLines.emplace_back(log, file, message, level);
    return 0;
  };
  WriteLogLine("tarvo", "a\nb", 6);
  ASSERT_EQ(gDotNetLines.size(), 1u);
  EXPECT_EQ(std::get<2>(gDotNetLines[0]), "a\\nb");
}

TEST_F(LogRegistryTest, TheOutOfMemoryReportReachesTheLogs) {
  LogParams echo = Params(kLogDaily, "", true);
  ASSERT_EQ(RegisterLog("tarvo", true, echo), 0);
  ASSERT_EQ(RegisterLog("critical-error", true, Params(kLogDaily)), 0);
  // Keeps the long report off the console, although "tarvo" echoes.
  HostOutputMode.store(1);
  // Forgets when the last report was made, so that an earlier one cannot hold this one back.
  ResetCriticalReportTimeForTest();
  {
    // The block ends the simulated shortage before the files are read, as ReadAll needs memory of
    // its own.
    ScopedAllocFault fault(1 << 20);
    // 5 << 20 is 5 * 1048576 = 5242880 bytes, the number the first line of the report has to show.
    EXPECT_EQ(BmRealloc(nullptr, 5 << 20), nullptr);
  }
  std::string main_log = ReadAll(Path("tarvo_2025-03-05.log"));
  std::string critical = ReadAll(Path("critical-error_2025-03-05.log"));
  // rfind with start position 0 can match only at the very beginning, so this tests how the text
  // starts without searching the rest.
  EXPECT_EQ(main_log.rfind("09:05:07\tMemory full! 5242880\r\n", 0), 0u) << main_log;
  EXPECT_NE(main_log.find("\tProcess memory usage: "), std::string::npos);
  EXPECT_EQ(critical.rfind("09:05:07\tMemory full! 5242880\r\n09:05:07\tTotal threads: ", 0), 0u);
  // The report ends each file with two empty lines.
  EXPECT_EQ(main_log.substr(main_log.size() - 9), " Mb\r\n\r\n\r\n");
  EXPECT_EQ(critical.substr(critical.size() - 6), "\r\n\r\n\r\n");
}

TEST_F(LogRegistryTest, ConcurrentLinesLandWhole) {
  ASSERT_EQ(RegisterLog("busy", true, Params(kLogDaily, "Header")), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) {
        std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        WriteLogLine("busy", text.c_str(), 255);
      }
    });
  }
  // Settings change while the writers run: each keeps the record it found.
  std::thread registrar([] {
    // Each round replaces the record the writers are using. A writer must be able to finish with
    // the one it holds, and a replacement must not bring a second header into the file.
    for (int i = 0; i < 200; ++i) (void)RegisterLog("busy", true, Params(kLogDaily, "Header"));
  });
  // All writers and the registrar have to be done before the file is read, or the count below
  // would depend on timing.
  for (auto& thread : threads) thread.join();
  registrar.join();
  std::string text = ReadAll(Path("busy_2025-03-05.log"));
  ASSERT_EQ(text.rfind("Header\r\n", 0), 0u);
  // Skips the 8 characters of "Header\r\n". A second header further down would not match the
  // pattern and would fail the test.
  std::istringstream lines(text.substr(8));
  // getline removes only the line feed, so the carriage return is still part of the line. Two
  // lines that ran into each other would not match.
  std::regex pattern("09:05:07\tthread [0-7] line [0-9]{1,3}\r");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
  }
  // 8 threads with 1000 lines each: none lost and none split.
  EXPECT_EQ(count, 8000);
}

}  // namespace
