// Library functions called from several threads: the lock of
// "CRITICAL-SECTION" functions, and reloads while other threads call.
// Class methods called from several threads: reloads and appends of another
// thread, and classes that end and are declared again.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "library_harness.h"
#include "scriptlib/js_class_object.h"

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

// A class method's value as an integer, or the failure's text.
std::string CallForText(JsClassObject* object, const char* name) {
  VariantArray args;
  BmVariant result;
  int status = object->CallMethod(MemberNameTable().InternText(name), &args, nullptr,
                                  JsSourcePos(), &result);
  if (status != 0) return ErrorText(status, "");
  std::string text = result.kind == kKindInteger ? std::to_string(result.integer) : "not a number";
  ReleaseValueObject(result);
  return text;
}

std::string SizeSource(int n) {
  return "\"META:CLASS:shop.Cart\";\nfunction Size() { return " + std::to_string(n) + "; }\n";
}

std::string ExtraSource(int n) {
  return "\"META:CLASS:shop.Cart\";\nfunction Extra" + std::to_string(n) + "() { return " +
         std::to_string(n) + "; }\n";
}

TEST_F(DeclaredCallThreadsTest, ClassMethodCallsFollowReloadsAndAppendsOfAnotherThread) {
  Write("cart.js", "namespace shop { class Cart { n: integer; } }\n");
  const std::filesystem::path sizes = Write("cart_size.js", SizeSource(0));
  ASSERT_EQ(Register(folder_ / "cart.js"), "");
  ASSERT_EQ(Register(sizes), "");
  ASSERT_EQ(Register(Write("extra0.js", ExtraSource(0))), "");
  JsClassDeclaration* cart =
      GetCurrentCodeCollection()->FindClassByName(BmStr::FromText("shop.Cart"));
  ASSERT_NE(cart, nullptr);
  JsClassObject* object = nullptr;
  ASSERT_EQ(JsClassObject::Create(cart, &object), 0);

  constexpr int kVersions = 20;
  std::atomic<bool> done{false};
  std::string failure;
  // Sizes only grow: each reload swaps the whole list at once. Each change
  // makes the caller look its methods up again and drop the ones it kept,
  // while the writer releases the methods it replaced.
  std::thread caller([&] {
    int64_t last = 0;
    while (!done.load(std::memory_order_acquire) && failure.empty()) {
      const std::string size = CallForText(object, "Size");
      const std::string extra = CallForText(object, "Extra0");
      if (extra != "0") {
        failure = "Extra0 gave " + extra;
      } else if (size.empty() || size[0] < '0' || size[0] > '9' || std::stoll(size) < last ||
                 std::stoll(size) > kVersions) {
        failure = "Size gave " + size + " after " + std::to_string(last);
      } else {
        last = std::stoll(size);
      }
    }
    if (!failure.empty()) return;
    // Every change the writer made before done is seen now.
    if (CallForText(object, "Size") != std::to_string(kVersions)) failure = "stale Size";
    for (int n = 0; n <= kVersions && failure.empty(); ++n) {
      const std::string extra = CallForText(object, ("Extra" + std::to_string(n)).c_str());
      if (extra != std::to_string(n)) failure = "Extra" + std::to_string(n) + " gave " + extra;
    }
  });

  const auto start = std::filesystem::last_write_time(sizes);
  const uint64_t size_atom = MemberNameTable().InternText("Size");
  for (int n = 1; n <= kVersions; ++n) {
    Write("cart_size.js", SizeSource(n));
    std::filesystem::last_write_time(sizes, start + std::chrono::seconds(n));
    JsMethodDeclaration* method = cart->FindMethodRef(size_atom);
    ASSERT_NE(method, nullptr);
    JsMethodDeclaration* current = nullptr;
    const int status = JsClassDeclaration::ReloadMethodIfChanged(cart, method, &current);
    method->Release();
    ASSERT_EQ(status, 0) << ErrorText(status, folder_.string());
    current->Release();
    ASSERT_EQ(Register(Write("extra" + std::to_string(n) + ".js", ExtraSource(n))), "");
  }
  done.store(true, std::memory_order_release);
  caller.join();
  object->Release();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Run("var c = new shop.Cart(); return c.Size() + c.Extra20();"), "=> 40\n");
}

// One parsed script runs on several threads at once: its compiled method
// calls read their arguments where they are, `push` appends borrowed
// values, and `calc.Acc` is asked of the scope objects on every run, each
// thread on its own objects.
TEST_F(DeclaredCallThreadsTest, OneCompiledScriptCallsMethodsOnManyThreads) {
  const std::string library =
      "namespace calc { class Acc { n: integer;\n"
      "  constructor() { this.n = 0; }\n"
      "  Add(x, y: integer) { this.n += x + y; return this; }\n"
      "  Total(): string { return this.n; } } }\n";
  ASSERT_EQ(Register(Write("acc.js", library)), "");
  const BmStr script = BmStr::FromText(
      "function work() { var a = []; var o = new calc.Acc(); var i;\n"
      "  for (i = 0; i < 300; i++) { o.Add(i, k).Add(0, 1); a.push(i); a.push(k); }\n"
      "  return o.Total() + ':' + a.length; }\n"
      "return work();");
  JsSyntaxNode* tree = nullptr;
  ASSERT_EQ(ParseScript(script, JsSourcePos(), &tree), 0);
  const uint64_t k_atom = MemberNameTable().InternText("k");
  constexpr int kThreads = 4;
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        JsEnvironment env;
        BmVariant k;
        k.SetInteger(t);
        BmVariant result;
        int status = env.Init(&GlobalEnvironment());
        if (status == 0) status = env.scopeObjects.Append(doc_def_);
        if (status == 0) status = env.AddVariable(k_atom, k, 0);
        if (status == 0) status = tree->Run(&env, &result);
        if (status != 0) {
          answers[t] = ErrorText(status, folder_.string());
          return;
        }
        const std::string answer = result.ToStr().Text();
        ReleaseValueObject(result);
        if (round > 0 && answer != answers[t]) {
          answers[t] = "changed";
          return;
        }
        answers[t] = answer;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  JsSyntaxNode::Delete(tree);
  for (int t = 0; t < kThreads; ++t) {
    // sum of i + k + 1 over 300 steps; two elements a step
    EXPECT_EQ(answers[t], std::to_string(44850 + 300 * (t + 1)) + ":600") << "thread " << t;
  }
}

// A class that ends leaves its address free for the next one; a method
// found for the old class is never called for the new one. Whether the
// allocator hands the address out again is its own choice, so the end of a
// class is also checked to move the number that methods are kept by.
TEST_F(DeclaredCallThreadsTest, ClassDeclaredAgainCallsItsOwnMethods) {
  for (int n = 1; n <= 4; ++n) {
    ASSERT_EQ(Register(Write("cart" + std::to_string(n) + ".js",
                             "namespace shop { class Cart { n: integer; Size() { return " +
                                 std::to_string(n) + "; } } }\n")),
              "");
    JsClassDeclaration* cart =
        GetCurrentCodeCollection()->FindClassByName(BmStr::FromText("shop.Cart"));
    ASSERT_NE(cart, nullptr);
    JsClassObject* object = nullptr;
    ASSERT_EQ(JsClassObject::Create(cart, &object), 0);
    EXPECT_EQ(CallForText(object, "Size"), std::to_string(n));
    object->Release();
    const uint64_t epoch = ClassMethodsEpoch();
    ResetProcessCodeCollection();  // the class ends with the collection
    EXPECT_NE(ClassMethodsEpoch(), epoch);
  }
}

}  // namespace
