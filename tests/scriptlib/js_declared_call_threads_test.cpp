// Library functions called from several threads: the lock of
// "CRITICAL-SECTION" functions, and reloads while other threads call.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "library_harness.h"

namespace {

class DeclaredCallThreadsTest : public LibraryTest {
 protected:
  // Runs text on the calling thread; "" on success, else the error.
  std::string RunQuiet(const std::string& text) {
    JsEnvironment env;
    if (env.Init(&GlobalEnvironment()) != 0 || env.scopeObjects.Append(doc_def_) != 0) {
      return "no environment";
    }
    JsSourcePos position;
    position.source = UrlOf(folder_ / "caller.js").ToAtom();
    BmStr script = BmStr::FromText(text.c_str());
    JsSyntaxNode* tree = nullptr;
    int status = ParseScript(script, position, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    ReleaseValueObject(result);
    return status == 0 ? std::string() : ErrorText(status, folder_.string());
  }
};

// Each call marks itself inside, notes the most calls seen inside at once,
// spins a while and leaves.
constexpr const char* kCounterLibrary =
    "namespace ns {\n"
    "  var inside = 0;\n"
    "  var most = 0;\n"
    "  function Enter() { ns.inside = ns.inside + 1; if (ns.inside > ns.most) ns.most = ns.inside; }\n"
    "  function Spin(n) { var i; for (i = 0; i < n; i++) { } }\n"
    "  \"META:CRITICAL-SECTION:1\";\n"
    "  function Locked(n) { Enter(); Spin(n); ns.inside = ns.inside - 1; }\n"
    "  \"META:CRITICAL-SECTION:1\";\n"
    "  function Outer() { return Inner() + 1; }\n"
    "  \"META:CRITICAL-SECTION:1\";\n"
    "  function Inner() { return 1; }\n"
    "}\n";

TEST_F(DeclaredCallThreadsTest, CriticalSectionCallsRunOneAfterTheOther) {
  ASSERT_EQ(Register(Write("lib.js", kCounterLibrary)), "");
  EXPECT_EQ(Run("ns.Outer()"), "=> 2\n") << "nested flagged calls on one thread";

  std::atomic<int> ready{0};
  std::vector<std::string> failures(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 6 && failures[t].empty(); ++i) failures[t] = RunQuiet("ns.Locked(3000)");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(Run("ns.most + ' ' + ns.inside"), "=> 1 0\n");
}

TEST_F(DeclaredCallThreadsTest, CallsRunWhileTheLibraryIsReloaded) {
  auto version = [](int n) {
    return "namespace ns {\n  function f() { var i; for (i = 0; i < 200; i++) { } return " +
           std::to_string(n) + "; }\n  function g() { return f(); }\n}\n";
  };
  const std::filesystem::path path = Write("lib.js", version(0));
  ASSERT_EQ(Register(path), "");
  SetRefreshSharedDocs(true);

  std::atomic<bool> stop{false};
  std::vector<std::string> failures(3);
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      while (!stop.load() && failures[t].empty()) {
        failures[t] = RunQuiet("if (ns.g() < 0 || ns.f() < 0) throw 'bad';");
      }
    });
  }
  const auto start = std::filesystem::last_write_time(path);
  for (int n = 1; n <= 20; ++n) {
    // Saved whole, as an editor saves: written aside, then renamed over.
    const std::filesystem::path aside = Write("lib.tmp", version(n));
    std::filesystem::last_write_time(aside, start + std::chrono::seconds(n));
    std::filesystem::rename(aside, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  for (std::thread& thread : callers) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(Run("ns.g()"), "=> 20\n");
}

}  // namespace
