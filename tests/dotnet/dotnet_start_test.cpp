// The runtime's start over a fake runtime library, each start in a child
// process (a process starts its runtime once): every failure of the start,
// what the host hands the runtime, and the calls after a start.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "builtins/global_hook_objects.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_install.h"
#include "host/disk_files.h"
#include "host/dotnet_host.h"
#include "support/temp_dir.h"
#include "util/global_settings.h"

namespace fs = std::filesystem;

namespace {

// What a child's start left behind: its status, the error's message,
// whether the host exists afterwards, and the fake's record of calls.
struct StartOutcome {
  // It stays at -1 when the child's answer could not be read in full, so such a run does not pass
  // for a successful start.
  int status = -1;
  std::string message;
  bool host = false;
  std::string extra;  // what the child's after-start step wrote
  std::vector<std::string> calls;
};

std::string ProgramDir() {
  BmStr dir = GetAppDirectoryPath();
  return std::string(dir.Text(), dir.length);
}

// A file that cannot be opened gives an empty list, which is the normal case when the fake was
// never loaded and so wrote no log.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return lines;
  char buffer[65536];
  while (fgets(buffer, sizeof(buffer), file) != nullptr) {
    std::string line(buffer);
    // fgets keeps the line end, which would spoil the exact comparisons. Only the last line of a
    // file may come without one.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  fclose(file);
  return lines;
}

// rfind with position 0 can match only at the start of the call. The space at the end of a prefix
// matters: "init " does not count "initialize ...", which "init" would.
int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A core folder holding the fake runtime of the given build.
void PutRuntime(const fs::path& dir, const char* variant) {
  fs::create_directories(dir);
  fs::copy_file(fs::path(FAKE_CORECLR_DIR) / variant / "libcoreclr.so", dir / "libcoreclr.so",
                fs::copy_options::overwrite_existing);
}

// Runs setup (settings, environment) and the start in a child; after, when
// given, runs there once the start succeeded and answers a text.
StartOutcome StartInChild(const TempDir& work,
                          const std::vector<std::pair<std::string, std::string>>& settings,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          std::function<std::string()> after = nullptr, bool strong_name = false) {
  std::string log = (work.path() / "calls.log").string();
  // The log of an earlier start in the same folder would otherwise be counted along with this one.
  fs::remove(log);
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The environment and the settings are changed after the fork, so they end with the child and
    // the next start in the same test begins clean of them.
    setenv("FAKE_CORECLR_LOG", log.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The pairs are appended in the order given and a name may come twice, which the test of the
    // library paths relies on.
    for (const auto& [name, value] : settings) GlobalSettings.AppendPair(name, value);
    // The check is off unless a test asks for it, because most of the core folders made here hold
    // only the fake runtime and no signed assembly.
    SetDotNetStrongNameCheck(strong_name);
    InstallDotNet();
    int status = StartDotNetHost();
    // The error is fetched only after a failure and before anything else runs in the child that
    // could replace it.
    BmErrorInfo* error = status != 0 ? GetThreadError(status) : nullptr;
    // The answer has three lines and then free text: status, message, 1 or 0 for the host, and
    // whatever after returned. A failed start reads "8", the message, "0". The message must stay
    // on one line for the parent to split it rightly.
    std::string out = std::to_string(status) + "\n" +
                      (error != nullptr ? std::string(error->message.Text()) : "") + "\n" +
                      (GetDotNetCoreHost() != nullptr ? "1" : "0") + "\n";
    if (status == 0 && after) out += after();
    (void)!write(pipe_fds[1], out.data(), out.size());
    // The child must not return into the test program, where it would run the remaining tests a
    // second time.
    _exit(0);
  }
  // The parent's own copy of the writing end has to be closed, or the read loop would never see
  // the end of the data.
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  close(pipe_fds[0]);
  int wait_status = 0;
  // The wait comes after reading to the end. The other way round, a child with more text than the
  // pipe holds would block in its write while the parent waited for it.
  waitpid(child, &wait_status, 0);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << text;
  StartOutcome outcome;
  // These are the ends of the first three lines. If the third is missing the child did not finish
  // its answer, and the outcome keeps its defaults.
  size_t a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1);
  if (c == std::string::npos) return outcome;
  outcome.status = std::stoi(text.substr(0, a));
  outcome.message = text.substr(a + 1, b - a - 1);
  outcome.host = text.substr(b + 1, c - b - 1) == "1";
  outcome.extra = text.substr(c + 1);
  outcome.calls = Lines(log);
  return outcome;
}

// A null message means that the text is built from the name, which is then also the managed method
// left out.
struct FailureCase {
  const char* name;
  const char* variant;  // the fake's build; null: no runtime at all
  std::vector<std::pair<std::string, std::string>> env;
  const char* message;
  int shutdowns;  // after a failure past coreclr_initialize
};

}  // namespace

TEST(DotNetStartTest, EachFailingStepRaisesItsMessageAndLeavesNoHost) {
  // The cases follow the order of the start. The expected number of shutdowns turns from 0 to 1
  // once coreclr_initialize has succeeded, because from then on a failure has a running runtime to
  // put down.
  std::vector<FailureCase> cases = {
      {"no runtime library", nullptr, {}, ".Net Core: Unable to load dotnet core library", 0},
      {"no coreclr_initialize", "no_initialize", {},
       ".Net Core: Unable to get coreclr_initialize function pointer", 0},
      {"coreclr_initialize fails", "whole", {{"FAKE_CORECLR_INIT_RESULT", "80070002"}},
       ".Net Core: Unable to initialize dot net core, Error: 80070002", 0},
      {"no coreclr_create_delegate", "no_create_delegate", {},
       ".Net Core: Unable to get coreclr_create_delegate function pointer", 1},
      {"managed Init fails", "whole", {{"FAKE_CORECLR_MANAGED_INIT", "-1"}},
       ".Net Core: Unable to initialize core", 1},
  };
  // The three entry points that work by id are not in this list: a runtime without them still
  // starts, which a later test covers.
  for (const char* method : {"Init", "GetAssembly", "Create", "Release", "GetProperty",
                             "SetProperty", "Invoke", "ReleasePtr"}) {
    cases.push_back({method, "whole", {{"FAKE_CORECLR_MISSING", method}}, nullptr, 1});
  }
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so no library from the case before can be found.
    TempDir work;
    fs::path core = work.path() / "core";
    fs::create_directories(core);
    if (c.variant != nullptr) PutRuntime(core, c.variant);
    StartOutcome outcome = StartInChild(work, {{"DOTNETCORE-PATH", core.string()}}, c.env);
    // For the method Create this gives ".Net Core: Unable to get 'Create' delegate pointer".
    std::string expected = c.message != nullptr
                               ? c.message
                               : std::string(".Net Core: Unable to get '") + c.name +
                                     "' delegate pointer";
    // The status is 8 for every failing step, so only the message tells the steps apart.
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(outcome.message, expected);
    EXPECT_FALSE(outcome.host);
    EXPECT_EQ(Count(outcome.calls, "shutdown 7"), c.shutdowns);
    // Only the last step reaches the managed Init.
    EXPECT_EQ(Count(outcome.calls, "init "), std::string(c.name) == "managed Init fails" ? 1 : 0);
  }
}

TEST(DotNetStartTest, AForeignCoreAssemblyStopsTheStartAfterTheRuntimeStarted) {
  TempDir work;
  fs::path core = work.path() / "core";
  PutRuntime(core, "whole");
  // Not an assembly, and no key beside it.
  std::ofstream(core / "Kavro.Core.dll") << "MZ not an assembly";
  StartOutcome outcome = StartInChild(work, {{"DOTNETCORE-PATH", core.string()}}, {}, nullptr,
                                      /*strong_name=*/true);
  EXPECT_EQ(outcome.status, 8);
  EXPECT_EQ(outcome.message, ".Net Core : Unable to initialize dot net core");
  EXPECT_FALSE(outcome.host);
  // One shutdown and no delegate fix the place of the check: after the runtime's start and before
  // the first managed entry point is asked for.
  EXPECT_EQ(Count(outcome.calls, "shutdown 7"), 1);
  EXPECT_EQ(Count(outcome.calls, "delegate "), 0);
}

TEST(DotNetStartTest, TheBuiltCoreWithAFlippedByteOrAnotherKeyStopsTheStart) {
  // Without the variable the path becomes a relative one, and the test is skipped unless a built
  // core happens to lie there.
  const char* bin = getenv("TARVO_BIN");
  fs::path built = fs::path(bin != nullptr ? bin : "") / "dotnetcore" / "core";
  if (!fs::exists(built / "Kavro.Core.dll")) GTEST_SKIP() << "no built core assembly in " << built;
  // The round "none" is the control. The untouched pair has to start, so that the failures of the
  // other two can be put down to the single changed byte.
  for (const char* change : {"none", "byte", "key"}) {
    SCOPED_TRACE(change);
    TempDir work;
    fs::path core = work.path() / "core";
    PutRuntime(core, "whole");
    fs::copy_file(built / "Kavro.Core.dll", core / "Kavro.Core.dll");
    fs::copy_file(built / "Kavro.Core.publickey", core / "Kavro.Core.publickey");
    std::string changed = change == std::string("byte") ? "Kavro.Core.dll" : "Kavro.Core.publickey";
    if (change != std::string("none")) {
      // A byte of the optional header, or of the key's modulus.
      std::streamoff at = changed == "Kavro.Core.dll" ? 200 : 100;
      // Opening for both reading and writing keeps the file's content. Opening for writing alone
      // would cut it to nothing.
      std::fstream file(core / changed, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(at);
      char byte = 0;
      file.get(byte);
      // Reading the byte has moved the file's position on by one, so it is set back to overwrite
      // the same byte and not its neighbour.
      file.seekp(at);
      // The exclusive or turns over exactly one bit, so the byte is certain to differ whatever it
      // was.
      file.put(static_cast<char>(byte ^ 0x20));
    }
    StartOutcome outcome = StartInChild(work, {{"DOTNETCORE-PATH", core.string()}}, {}, nullptr,
                                        /*strong_name=*/true);
    if (change == std::string("none")) {
      EXPECT_EQ(outcome.status, 0) << outcome.message;
      continue;
    }
    EXPECT_EQ(outcome.message, ".Net Core : Unable to initialize dot net core");
    EXPECT_FALSE(outcome.host);
  }
}

TEST(DotNetStartTest, WhatTheHostHandsTheRuntime) {
  TempDir work;
  fs::path core = work.path() / "core";
  PutRuntime(core, "whole");
  // Only a.dll is expected among the trusted assemblies. The capital ending of b.DLL, the other
  // ending of c.txt and the folder with .dll inside its name each test one way of being left out.
  for (const char* name : {"a.dll", "b.DLL", "c.txt"}) std::ofstream(core / name) << "x";
  fs::create_directories(core / "folder.dll.d");
  std::string program = ProgramDir();
  // The settings try several rules at once: blanks around the commas, a relative and an absolute
  // path, a name in small letters and a name given twice.
  StartOutcome outcome = StartInChild(
      work,
      {{"DOTNETCORE-PATH", core.string()},
       {"DOTNETLIBS-PATH", "whatever/first , libs/one ,/abs/two"},
       {"dotnetlibs-path", "ignored"},
       {"DOTNETLIBS-PATH", "more"},
       {"DOTNETCORE-DEBUG", ""}},
      {});
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_TRUE(outcome.host);
  std::string trusted = (core / "a.dll").string();
  // The first entry of the first list gives way to the core folder, so whatever/first is gone.
  // Then libs/one is put under the program's folder, /abs/two stays as it is, and the second
  // setting adds more. The value under the small-letter name does not appear.
  std::string libraries = core.string() + ":" + program + "/libs/one:/abs/two:" + program + "/more";
  // The whole log is compared, so one call too many, one too few or a changed order fails the test
  // as surely as a wrong value.
  std::vector<std::string> expected = {
      "initialize " + core.string() + " TarvoHostForDotNet",
      "property TRUSTED_PLATFORM_ASSEMBLIES=" + trusted,
      "property APP_PATHS=" + core.string(),
      "property APP_NI_PATHS=" + libraries,
      "property NATIVE_DLL_SEARCH_DIRECTORIES=" + libraries,
      "property System.GC.Server=true",
      "property System.Globalization.Invariant=false",
  };
  // All eleven entry points are asked for here, the three by id among them, and all before the
  // managed Init runs.
  for (const char* method : {"Init", "GetAssembly", "Create", "Release", "GetProperty",
                             "SetProperty", "Invoke", "GetPropertyById", "SetPropertyById",
                             "InvokeById", "ReleasePtr"}) {
    expected.push_back(std::string("delegate Kavro.Core Kavro.Core.StaticPrime ") + method);
  }
  // Init gets four fields parted by bars: the program's folder, the trusted assemblies, the
  // library folders and a flag. The first three repeat what the runtime was given or was built
  // from.
  expected.push_back("init " + program + "|" + trusted + "|" + libraries + "|1");
  expected.push_back("assembly ");
  EXPECT_EQ(outcome.calls, expected);
}

TEST(DotNetStartTest, ARelativeCorePathTakesItsPlatformFolderAnAbsoluteOneDoesNot) {
  TempDir work;
  // The folder has to lie in the program's own directory, so the process number keeps test
  // programs running at the same time out of each other's way.
  std::string name = "dotnet-start-" + std::to_string(getpid());
  fs::path relative = fs::path(ProgramDir()) / name;
  // The runtime is put only into the platform folder. The relative path can find it there, while
  // the same folder given in full is searched directly and holds no library.
  PutRuntime(relative / "linux-x64", "whole");
  StartOutcome outcome = StartInChild(work, {{"DOTNETCORE-PATH", name}}, {});
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  // This guards the access to the first call below when the fake was never reached.
  ASSERT_FALSE(outcome.calls.empty());
  EXPECT_EQ(outcome.calls[0],
            "initialize " + (relative / "linux-x64").string() + " TarvoHostForDotNet");
  outcome = StartInChild(work, {{"DOTNETCORE-PATH", relative.string()}}, {});
  EXPECT_EQ(outcome.message, ".Net Core: Unable to load dotnet core library");
  // The folder lies outside the temporary directory, so nothing else clears it away.
  fs::remove_all(relative);
}

TEST(DotNetStartTest, WithoutTheByIdEntryPointsTheStartSucceedsOnSubstitutes) {
  TempDir work;
  fs::path core = work.path() / "core";
  PutRuntime(core, "whole");
  StartOutcome outcome = StartInChild(
      work, {{"DOTNETCORE-PATH", core.string()}},
      {{"FAKE_CORECLR_MISSING", "GetPropertyById,SetPropertyById,InvokeById"}}, [] {
        const DotNetEntryPoints& entry = GetDotNetCoreHost()->Entry();
        DotNetValue* result = nullptr;
        DotNetValueList args;
        // Each substitute can be called like a real entry point and answers kDotNetMissingMember,
        // so callers need no test for a null pointer.
        int32_t codes[] = {entry.get_property_by_id(nullptr, 1, &result),
                           entry.set_property_by_id(nullptr, 1, nullptr),
                           entry.invoke_by_id(nullptr, 1, &args, nullptr, nullptr, 0, 1, 0,
                                              &result)};
        std::string out;
        for (int32_t code : codes) out += code == kDotNetMissingMember ? "missing " : "other ";
        // A start with a host already standing answers 0 again.
        return out + (StartDotNetHost() == 0 ? "again-0" : "again-failed");
      });
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(outcome.extra, "missing missing missing again-0");
  EXPECT_EQ(Count(outcome.calls, "initialize "), 1);  // the second start started nothing
}

TEST(DotNetStartTest, ManagedResultCodesMapToStatusesAndEveryResultIsReleased) {
  // The code is what the fake's Invoke is told to answer, in hexadecimal. 0 and 1 both count as
  // success, 8013153B has the status 23 to itself, and the other two failures become 3.
  struct Case {
    const char* code;
    int status;
  } cases[] = {{"0", 0}, {"1", 0}, {"8013153B", 23}, {"80004005", 3}, {"80131513", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir work;
    fs::path core = work.path() / "core";
    PutRuntime(core, "whole");
    StartOutcome outcome = StartInChild(
        work, {{"DOTNETCORE-PATH", core.string()}}, {{"FAKE_CORECLR_INVOKE_CODE", c.code}}, [] {
          // The two arguments show up in the fake's log as kind and value: the integer as 3:5 and
          // the text as 104:word.
          BmVariant args[2];
          args[0].SetInteger(5);
          args[1].SetText("word");
          BmVariant result;
          int status = DotNetCoreAssembly::Invoke("Kavro.Core.X.Y", args, 2, &result);
          int64_t value = 0;
          (void)result.GetInt64(&value);
          return std::to_string(status) + " " + std::to_string(value);
        });
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    // The value is 42 in every case, so the result is converted even when the code is a failure:
    // 8013153B gives "23 42".
    EXPECT_EQ(outcome.extra, std::to_string(c.status) + " 42");
    EXPECT_EQ(Count(outcome.calls, "invoke Kavro.Core.X.Y 3:5 104:word"), 1);
    // One release is expected for failing codes as well. Releasing only after success would leak a
    // record with each failed call.
    EXPECT_EQ(Count(outcome.calls, "release"), 1);
  }
}

namespace {

// What the stop's calls reach, in order.
std::string g_stop_trace;

// The class name is all it has to offer the function that sets the middleware, and that is enough
// for the status 0 expected below.
class FakeDotNetObject : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("DotNetObject"); }
};

class RecordingMiddleware : public BmObject {
 public:
  // Each call leaves the method's name, the number of arguments and, if it ran in the global
  // environment, the word global. The expected text can therefore check all three.
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) override {
    BmStr name = MemberNameTable().GetName(atom);
    g_stop_trace += "middleware " + std::string(name.Text()) + "/" +
                    std::to_string(args->count) + (env == &GlobalEnvironment() ? "/global " : " ");
    return 3;  // a failure the stop ignores
  }
};

}  // namespace

TEST(DotNetStartTest, TheStopCancelsTheMiddlewareCallsTerminateOnceThenPauses) {
  TempDir work;
  fs::path core = work.path() / "core";
  PutRuntime(core, "whole");
  StartOutcome outcome =
      StartInChild(work, {{"DOTNETCORE-PATH", core.string()}}, {}, [] {
        (void)MemberNameTable().InternText("CancelZqTARVOMiddleware");
        // The factory is exchanged before the middleware object is set, so that the stop later
        // finds the recorder in place of a real one.
        GetMiddlewareHooks().make_middleware = [](BmObject*) -> BmObject* {
          return new RecordingMiddleware();
        };
        BmVariant net;
        net.SetObject(new FakeDotNetObject());
        BmVariant* arg = &net;
        JsArgList args;
        args.data = &arg;
        args.count = 1;
        BmVariant ignored;
        int status = SetGlobalTARVOMiddlewareObjectFunction(0, &args, &GlobalEnvironment(),
                                                             JsSourcePos{}, &ignored);
        // The list points at a variable on the stack, so it is emptied before its destructor runs.
        args.data = nullptr;
        args.count = 0;
        // The exchanged sleep spares the test a real second of waiting and puts the pause into the
        // same trace, where its place after the middleware can be seen.
        SetDotNetStopSleep([](int ms) { g_stop_trace += "pause " + std::to_string(ms); });
        CancelDotNetMiddleware();
        return std::to_string(status) + " " + g_stop_trace;
      });
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  // The leading 0 is the status of setting the object. The cancel call follows with no arguments
  // in the global environment, and the pause of 1000 comes after it although the recorder answered
  // 3.
  EXPECT_EQ(outcome.extra, "0 middleware CancelZqTARVOMiddleware/0/global pause 1000");
  // Terminate goes to the managed side and leaves no mark in the trace, so it is counted in the
  // fake's log instead.
  EXPECT_EQ(Count(outcome.calls, "invoke Kavro.Core.StaticPrime.Terminate"), 1);
}

TEST(DotNetStartTest, WithoutAHostTheStopDoesNothing) {
  // The counter is static so that the lambda can reach it without a capture.
  static int pauses = 0;
  // The hooks are installed but no start follows, so the stop does run its own code and has to
  // notice that there is no host.
  InstallDotNet();
  SetDotNetStopSleep([](int) { ++pauses; });
  CancelDotNetMiddleware();
  // This test runs in the test program itself and not in a child, so the exchanged sleep is taken
  // out again for the tests that follow.
  SetDotNetStopSleep(nullptr);
  EXPECT_EQ(pauses, 0);
  BmVariant result;
  // Without a host the call answers 3, the same status as a general managed failure, so callers
  // cannot tell the two apart by it.
  EXPECT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.Terminate", nullptr, 0, &result), 3);
}
