// The core assembly's services on the real runtime: the named logs' writer,
// the console, the memory collection, the session store, the invocation's
// settings file and the zip assembly.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bm_error_info.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_install.h"
#include "host/console.h"
#include "host/dotnet_host.h"
#include "host/zip_archive.h"
#include "support/command_peer.h"
#include "support/dotnet_runtime_check.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace {

// Runs the services of the hosted core assembly through the native hooks and entry points a C++
// caller would use, and checks what comes back or lands on disk. The fixture starts the host
// before each test and then proves that the core assembly is loaded. The log test replaces the
// clock hook with LogClock, which reads its day from log_day, so a writer thread can turn the day
// while others are writing. The console, memory, session and settings tests go through
// DotNetCoreAssembly::Invoke, and CallObject then drives the session objects that such a call
// returns. The zip test uses the native zip functions and compares against archives handled by
// outside tools.
std::atomic<int> log_day{5};

// Holds the time at 09:05:07 in March 2025 so that line stamps and file names can be compared with
// literals. With log_day at 5, the log "svc" writes to svc_2025-03-05.log.
DateTime LogClock() {
  DateTime now{};
  now.year = 2025;
  now.month = 3;
  now.day = static_cast<decltype(now.day)>(log_day.load());
  now.hour = 9;
  now.minute = 5;
  now.second = 7;
  return now;
}

std::string Text(const BmVariant& value) { return value.kind == kKindString ? value.ToStr().Text() : "<none>"; }

// Calls a method of a managed object by name with the arguments.
int CallObject(BmObject* object, const char* name, std::vector<BmVariant> args, BmVariant* result) {
  VariantArray list;
  // EXPECT and not ASSERT: an ASSERT macro returns without a value, which a function returning int
  // does not allow.
  for (const BmVariant& arg : args) EXPECT_EQ(AppendVariantCopy(&list, arg), 0);
  int status =
      object->CallMethod(MemberNameTable().InternText(name), &list, nullptr, JsSourcePos(), result);
  // The list holds copies made for this call and is freed whatever the status, so a failing call
  // leaves nothing behind.
  FreeVariantArray(&list);
  return status;
}

BmVariant Int(int64_t value) {
  BmVariant v;
  v.SetInteger(value);
  return v;
}

BmVariant Str(const char* text) {
  BmVariant v;
  v.SetText(text);
  return v;
}

}  // namespace

class DotNetServicesTest : public ::testing::Test {
 protected:
  // The runtime check stands first, and the hooks are installed before the host starts. ASSERT
  // stops the test here, since the bodies call the core without testing for null again.
  void SetUp() override {
    TARVO_REQUIRE_DOTNET_RUNTIME();
    InstallDotNet();
    int status = StartDotNetHost();
    ASSERT_EQ(status, 0);
    // A status of 0 alone does not prove a running core, so the assembly pointer is tested as
    // well.
    ASSERT_NE(GetDotNetCoreAssembly(), nullptr) << "the runtime stayed off";
  }
  void TearDown() override {
    // The hook table outlives the test, so LogClock would otherwise go on serving later ones.
    GetRuntimeHooks().current_date = nullptr;
    (void)RegisterLog("svc", false, LogParams());
    (void)RegisterLog("svc2", false, LogParams());
  }
  TempDir dir_;
};

// The managed writer leaves the file the program's own road leaves: header,
// stamps, escaped message; many threads lose no line and keep their order,
// also when the day turns.
TEST_F(DotNetServicesTest, LogLinesLandAsOnTheProgramsOwnRoad) {
  GetRuntimeHooks().current_date = &LogClock;
  log_day = 5;
  std::filesystem::create_directories(dir_.path() / "own");
  std::filesystem::create_directories(dir_.path() / "hosted");
  LogParams params;
  params.header = BmStr::FromText("Head line");
  params.directory = BmStr::FromText((dir_.path() / "own").c_str());
  ASSERT_EQ(RegisterLog("svc", true, params), 0);
  // The saved pointer serves three uses: taking the managed writer out, putting it back, and
  // calling it directly below.
  auto hook = GetRuntimeHooks().dotnet_write_log;
  ASSERT_NE(hook, nullptr);
  // With the hook null, WriteLogLine writes by itself, which yields the reference file under
  // "own".
  GetRuntimeHooks().dotnet_write_log = nullptr;
  // One plain line, one with a tab and a line feed that need escaping, and one that mixes a valid
  // two-byte UTF-8 letter with a lone 0xff byte, which is never valid UTF-8.
  const char* lines[] = {"plain", "tab\tand\nnew line", "\xc3\xa4 \xff raw"};
  for (const char* line : lines) WriteLogLine("svc", line, 255);
  GetRuntimeHooks().dotnet_write_log = hook;
  params.directory = BmStr::FromText((dir_.path() / "hosted").c_str());
  // Registering the same name again points the log at the other directory; the file read below
  // under "hosted" depends on it.
  ASSERT_EQ(RegisterLog("svc", true, params), 0);
  // The comparison below would hold just as well if the native road had written both files, so a
  // direct call first shows that the core accepts a line.
  EXPECT_EQ(hook("svc", "svc_2025-03-05.log", "x", 255), 0) << "the core did not take the line";
  // The probe line "x" must not stay, or the hosted file would hold one line more than its
  // counterpart.
  std::filesystem::remove(dir_.path() / "hosted" / "svc_2025-03-05.log");
  for (const char* line : lines) WriteLogLine("svc", line, 255);
  EXPECT_EQ(dir_.ReadFile("hosted/svc_2025-03-05.log"), dir_.ReadFile("own/svc_2025-03-05.log"));
  // A search by rfind from position 0 can match only at the start, so this is a prefix test:
  // header first, then the first stamped line.
  EXPECT_EQ(dir_.ReadFile("own/svc_2025-03-05.log").rfind("Head line\r\n09:05:07\tplain\r\n", 0), 0u);

  // The threads start with a fresh file, because the parser below accepts nothing but the header
  // and lines of the form "t3 417".
  std::filesystem::remove(dir_.path() / "hosted" / "svc_2025-03-05.log");
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (t == 0 && i == kLines / 2) log_day = 6;
        WriteLogLine("svc", ("t" + std::to_string(t) + " " + std::to_string(i)).c_str(), 255);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // next[t] is the number that thread t's next line must carry. It is kept across both files: if
  // thread 3 ends the first file with 417, its first line in the second must be 418.
  std::vector<int> next(kThreads, 0);
  // The files must be read in day order, since the expected numbers run on from one to the other.
  for (const char* file : {"hosted/svc_2025-03-05.log", "hosted/svc_2025-03-06.log"}) {
    std::string text = dir_.ReadFile(file);
    // The turn of the day opens a new file, which must begin with its own header.
    ASSERT_EQ(text.rfind("Head line\r\n", 0), 0u) << file;
    size_t at = strlen("Head line\r\n");
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      std::string line = text.substr(at, end - at);
      at = end + 2;
      int t = -1, i = -1;
      ASSERT_EQ(sscanf(line.c_str(), "09:05:07\tt%d %d", &t, &i), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_EQ(i, next[t]) << "thread " << t << " out of order in " << file;
      next[t] = i + 1;
    }
  }
  // The loop above notices gaps and swaps but not lines missing at a thread's end; the final count
  // does.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST_F(DotNetServicesTest, ConsoleAndMemoryGoThroughTheCore) {
  std::string printed;
  {
    // The inner scope ends the capture before the comparison, so a failure report on the text does
    // not go into the captured output.
    StdoutCapture captured;
    HostConsoleMessage("first \xc3\xa4");
    HostConsoleMessage("second\n");
    BmVariant text = Str("third");
    BmVariant ignored;
    EXPECT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.ConsoleMsg", &text, 1, &ignored), 0);
    printed = captured.Text();
  }
  // A message without a line end gets "\r\n", while "second\n" already has one and stays as it is.
  // The direct managed call for "third" follows the same rule.
  EXPECT_EQ(printed, "first \xc3\xa4\r\nsecond\nthird\r\n");

  BmVariant args[5];
  args[0].SetInteger(2);
  args[1].SetInteger(1);
  args[2].SetBool(false);
  args[3].SetBool(true);
  args[4].SetBool(false);
  BmVariant result;
  ASSERT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.CollectMemory", args, 5, &result), 0);
  // Starts at -1 so that the 0 expected below must really have come from the result.
  int64_t answer = -1;
  EXPECT_EQ(result.GetInt64(&answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(GetRuntimeHooks().dotnet_collect_memory(2, 1, false, true, true), 0);
  // A first argument of 9 has to come back as a failing status through the hook; the thread error
  // is then cleared so that it does not reach later tests.
  EXPECT_NE(GetRuntimeHooks().dotnet_collect_memory(9, 1, false, true, false), 0);
  ClearThreadError();
}

// One store object per caller: sessions of one are not seen by another;
// unchanged data gives no text; an idle entry goes.
TEST_F(DotNetServicesTest, SessionStoresKeepTheirOwnEntries) {
  BmVariant expiration = Int(1);
  BmVariant answer;
  ASSERT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.InternalSession.GetInternalSession", &expiration,
                                       1, &answer), 0);
  BmObject* main = nullptr;
  ASSERT_EQ(answer.ToObject(&main), 0);
  // The same call with the same argument must give a second, separate store; the load through
  // tenant below depends on that.
  ASSERT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.InternalSession.GetInternalSession", &expiration,
                                       1, &answer), 0);
  BmObject* tenant = nullptr;
  ASSERT_EQ(answer.ToObject(&tenant), 0);

  BmVariant result;
  // The last argument is a mark kept with the text. Loading with a different mark (0) returns the
  // text, while loading with the same mark (-5) succeeds without text, as the caller's copy is
  // current.
  ASSERT_EQ(CallObject(main, "SaveSession", {Int(7), Str("<x/>"), Int(-5)}, &result), 0);
  ASSERT_EQ(CallObject(main, "LoadSession", {Int(7), Int(0)}, &result), 0);
  EXPECT_EQ(Text(result), "<x/>");
  ASSERT_EQ(CallObject(main, "LoadSession", {Int(7), Int(-5)}, &result), 0);
  EXPECT_EQ(Text(result), "<none>");
  ASSERT_EQ(CallObject(tenant, "LoadSession", {Int(7), Int(0)}, &result), 0);
  EXPECT_EQ(Text(result), "<none>");
  ASSERT_EQ(CallObject(main, "ExtendSession", {Int(7)}, &result), 0);
  ASSERT_EQ(CallObject(main, "DropSession", {Int(7)}, &result), 0);
  // Loading a dropped entry is no error: the status stays 0 and just the text is missing. The
  // expired entry below behaves alike.
  ASSERT_EQ(CallObject(main, "LoadSession", {Int(7), Int(0)}, &result), 0);
  EXPECT_EQ(Text(result), "<none>");

  ASSERT_EQ(CallObject(main, "SaveSession", {Int(8), Str("<y/>"), Int(1)}, &result), 0);
  usleep(2'200'000);  // past the one second of expiration
  ASSERT_EQ(CallObject(main, "LoadSession", {Int(8), Int(0)}, &result), 0);
  EXPECT_EQ(Text(result), "<none>");
  main->Release();
  tenant->Release();
}

TEST_F(DotNetServicesTest, InvocationSettingsFileIsNamedByTheUrl) {
  // A plain path passes unchanged, a file URL loses its scheme and has "%20" decoded to a blank,
  // and a relative path stays relative.
  struct Case {
    std::string url, path;
  } cases[] = {
      {"/srv/inv/settings.ini", "/srv/inv/settings.ini"},
      {"file:///srv/inv/a%20b.ini", "/srv/inv/a b.ini"},
      {"relative/one.ini", "relative/one.ini"},
  };
  for (const Case& c : cases) {
    // The variable changes between calls within one process, so the managed side must read its
    // current value each time and not keep the first.
    setenv("inv_url", c.url.c_str(), 1);
    BmVariant result;
    int status = DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.GetHttpIniPath", nullptr, 0, &result);
    ASSERT_EQ(status, 0) << (GetThreadError(status) ? GetThreadError(status)->message.Text() : "");
    EXPECT_EQ(Text(result), c.path) << c.url;
  }
  // A scheme other than file names no local path, so the call must fail and not hand back some
  // text.
  setenv("inv_url", "ftp://host/x.ini", 1);
  BmVariant result;
  EXPECT_NE(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.GetHttpIniPath", nullptr, 0, &result), 0);
  ClearThreadError();
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("inv_url");
}

// Two threads make the first zip calls at once; the archive lists the files
// relative to the base folder and an archive of another tool extracts byte
// for byte. An entry that leaves the folder refuses the whole archive.
TEST_F(DotNetServicesTest, ZipRunsThroughTheHostedAssembly) {
  std::filesystem::create_directories(dir_.path() / "base/tree/sub");
  dir_.WriteFile("base/tree/a.txt", "alpha");
  // The length 7 is given because the data starts with a zero byte; without it the string would
  // end there and be empty.
  dir_.WriteFile("base/tree/sub/b.bin", std::string("\0\1\2beta", 7));
  dir_.WriteFile("base/c.txt", "gamma");
  std::string base = (dir_.path() / "base").string();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is shared by reference and outlives the join.
    threads.emplace_back([&, t] {
      OwnedStrArray files;
      (void)AppendStringCopy(&files, BmStr::FromText((base + "/tree").c_str()));
      (void)AppendStringCopy(&files, BmStr::FromText((base + "/c.txt").c_str()));
      std::string zip = (dir_.path() / ("made" + std::to_string(t) + ".zip")).string();
      if (CreateZipViaDotNet(BmStr::FromText(zip.c_str()), std::move(files),
                             BmStr::FromText(base.c_str())) != 0) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The archive does not exist, so the call must fail, but for that reason and not with
  // kDotNetZipUnavailable. This shows that the assembly is loaded.
  BmVariant probe[2];
  probe[0].SetText((dir_.path() / "none.zip").c_str());
  probe[1].SetText((dir_.path() / "none").c_str());
  BmVariant ignored;
  EXPECT_NE(GetDotNetHostHooks().zip("Merrow.Zip.Zip.ZipExtract", probe, 2, &ignored),
            kDotNetZipUnavailable) << "the hosted assembly did not load";
  ClearThreadError();
  // Sorting makes the check independent of entry order. The folders "tree/" and "tree/sub/" are
  // expected as entries of their own.
  std::string listing = RunCommand("cd " + ShellQuote(dir_.path().string()) +
                                   " && unzip -Z1 made0.zip | sort");
  EXPECT_EQ(listing, "c.txt\ntree/\ntree/a.txt\ntree/sub/\ntree/sub/b.bin");

  std::string py = dir_.path().string() + "/py.zip";
  RunCommand("python3 -c " +
             ShellQuote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                        "z.writestr('d/one.txt','one'*1000)\nz.writestr('two.bin',bytes(range(256)))\n"
                        "z.writestr('\\u00e4 \\u65e5.txt','x')\nz.writestr('\\u00e4.txt','cp437')\nz.close()") +
             " " + ShellQuote(py));
  std::string out = (dir_.path() / "out").string();
  ASSERT_EQ(ExtractZipViaDotNet(BmStr::FromText(py.c_str()), BmStr::FromText(out.c_str())), 0);
  std::string all;
  for (int i = 0; i < 1000; ++i) all += "one";
  EXPECT_EQ(dir_.ReadFile("out/d/one.txt"), all);
  std::string bytes;
  // With all 256 byte values in the file, a conversion of text or line ends during extraction
  // would show.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(dir_.ReadFile("out/two.bin"), bytes);
  // Python writes a name of code page 437 without the UTF-8 flag.
  EXPECT_EQ(dir_.ReadFile("out/\xc3\xa4.txt"), "cp437");
  EXPECT_EQ(dir_.ReadFile("out/\xc3\xa4 \xe6\x97\xa5.txt"), "x");

  // The good entry comes first and the climbing one second, so an extractor that checks names only
  // as it reaches them would already have written fine.txt.
  std::string bad = dir_.path().string() + "/bad.zip";
  RunCommand("python3 -c " +
             ShellQuote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                        "z.writestr('fine.txt','ok')\nz.writestr('../x','escaped')\nz.close()") +
             " " + ShellQuote(bad));
  std::string inner = (dir_.path() / "inner").string();
  EXPECT_EQ(ExtractZipViaDotNet(BmStr::FromText(bad.c_str()), BmStr::FromText(inner.c_str())), 3)
      << "refused in the form of the in-process road";
  ClearThreadError();
  // From the target folder "inner", the entry "../x" would land exactly here.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "inner" / "fine.txt"));
}
