// A collection answers a namespace with the library registered under it,
// and a library a name with its variable or class, whatever the calling
// thread asked before: after other namespaces and names, after a miss,
// after a file merged into the library (whose variable may now shadow a
// class), and after the collection was replaced by another (which may sit
// at the same address).
#include <thread>

#include "library_harness.h"

namespace {

class CollectionLibraryLookupTest : public LibraryTest {
 protected:
  // The library the current collection gives for the namespace (its
  // reference dropped at once: the collection holds one), or null.
  static JsCodeLibrary* Lookup(const char* name) {
    JsCodeLibrary* library =
        GetCurrentCodeCollection()->FindLibraryRef(MemberNameTable().InternText(name));
    if (library != nullptr) library->Release();
    return library;
  }

  JsCodeLibrary* RegisterNamespace(const std::string& file, const std::string& text) {
    JsCodeLibrary* library = nullptr;
    EXPECT_EQ(Register(Write(file, text), &library), "");
    return library;
  }
};

TEST_F(CollectionLibraryLookupTest, AnswersTheRegisteredLibrary) {
  JsCodeLibrary* a = RegisterNamespace("a.js", "namespace a { class C { n: integer; } }");
  JsCodeLibrary* b = RegisterNamespace("b.js", "namespace b { class D { n: integer; } }");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Lookup("a"), a);
  EXPECT_EQ(Lookup("b"), b);
  EXPECT_EQ(Lookup("a"), a);
  EXPECT_EQ(Lookup("c"), nullptr);
  JsCodeLibrary* c = RegisterNamespace("c.js", "namespace c { class E { n: integer; } }");
  EXPECT_EQ(Lookup("c"), c) << "a miss is not remembered";
  EXPECT_EQ(RegisterNamespace("a2.js", "namespace a { class F { n: integer; } }"), a);
  EXPECT_EQ(Lookup("a"), a) << "a merged file keeps the library";
  JsCodeLibrary* seen = nullptr;
  std::thread other([&] { seen = Lookup("b"); });
  other.join();
  EXPECT_EQ(seen, b);
}

TEST_F(CollectionLibraryLookupTest, ReplacedCollectionIsAskedAnew) {
  const std::string make = "var o = new a.C(); print(o.n);";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ResetProcessCodeCollection();
    EXPECT_EQ(Lookup("a"), nullptr);
    const std::string value = std::to_string(round * 10);
    JsCodeLibrary* a = RegisterNamespace(
        "a" + std::to_string(round) + ".js",
        "namespace a { class C { n: integer; constructor() { this.n = " + value + "; } } }");
    EXPECT_EQ(Lookup("a"), a);
    EXPECT_EQ(Run(make), value + "\n");
  }
}

TEST_F(CollectionLibraryLookupTest, LibraryNamesAnswerTheirLatestMeaning) {
  RegisterNamespace("a.js", "namespace a { class C { n: integer; constructor() { this.n = 1; } } }");
  RegisterNamespace("b.js", "namespace b { class C { n: integer; constructor() { this.n = 2; } } }");
  const std::string n = "function N(o) { return o.n; }\n";
  const std::string both =
      n + "var t = ''; for (var i = 0; i < 3; i++) { t += N(new a.C()); t += N(new b.C()); } print(t);";
  EXPECT_EQ(Run(both), "121212\n");
  EXPECT_EQ(Run(n + "try { new a.D(); } catch (e) { print('none'); } print(N(new a.C()));"),
            "none\n1\n");
  RegisterNamespace("a2.js", "namespace a { class D { n: integer; constructor() { this.n = 3; } } }");
  EXPECT_EQ(Run(n + "print(N(new a.D()) + N(new a.C()));"), "4\n") << "a class merged in later";
  // A merged file's variable answers before the class of its name.
  RegisterNamespace("a3.js", "namespace a { var C = 'shadow'; }");
  EXPECT_EQ(Run("print(a.C);"), "shadow\n");
  std::string seen;
  std::thread other([&] { seen = Run(n + "print(N(new b.C()) + ' ' + a.C);"); });
  other.join();
  EXPECT_EQ(seen, "2 shadow\n");
}

}  // namespace
