// Registration details that scripts cannot see (flags, class lookup by
// dotted name) and the reload of changed library files before a call.
#include <chrono>

#include "library_harness.h"
#include "scriptlib/js_class_object.h"
#include "util/url_scheme_table.h"

namespace {

using std::chrono::seconds;

// Reloading depends on a library file being newer than its last load. The helpers here set
// modification times by hand, so a test need not wait for the clock to move between two saves.
class JsCodeLibraryTest : public LibraryTest {
 protected:
  // Moves the file's modification time forward, as a later save would.
  static void Touch(const std::filesystem::path& path, int later_seconds = 2) {
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + seconds(later_seconds));
  }
  std::filesystem::path Rewrite(const std::string& name, const std::string& text,
                                int later_seconds = 2) {
    // The old time has to be read before Write, which replaces it. The new time counts from the
    // old one, so steps add up: a rewrite by 2 seconds and then one by 4 leaves the file 6 seconds
    // ahead of its first save.
    const auto before = std::filesystem::last_write_time(folder_ / name);
    std::filesystem::path path = Write(name, text);
    std::filesystem::last_write_time(path, before + seconds(later_seconds));
    return path;
  }
};

// The name before the colon matches in either case, but the value does not: 1, true and an empty
// value set the flag, while TRUE and yes leave it off. A blank before the value is accepted, and
// without a colon nothing is set.
TEST_F(JsCodeLibraryTest, MetaLinesSetTheFlagsOfTheNextFunction) {
  struct Case {
    const char* meta;
    bool client;
  } cases[] = {
      {"ALLOW-CALL-FROM-CLIENT:1", true},     {"ALLOW-CALL-FROM-CLIENT:", true},
      {"allow-call-from-client: true", true}, {"ALLOW-CALL-FROM-CLIENT:TRUE", false},
      {"ALLOW-CALL-FROM-CLIENT", false},      {"ALLOW-CALL-FROM-CLIENT:yes", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    // The counter moves on here, so flags0.js declares namespace ns1, flags1.js declares ns2 and
    // so on. Separate namespaces let every case declare its own f and g without a clash.
    const std::string name = "flags" + std::to_string(n++) + ".js";
    JsCodeLibrary* library = nullptr;
    ASSERT_EQ(Register(Write(name, "\"META:NAMESPACE:ns" + std::to_string(n) + "\";\n\"META:" +
                                       c.meta + "\";\nfunction f() {}\nfunction g() {}\n"),
                       &library),
              "");
    ASSERT_EQ(library->functions.count, 2u);
    EXPECT_EQ(library->functions[0]->allowCallFromClient != 0, c.client);
    EXPECT_EQ(library->functions[1]->allowCallFromClient, 0) << "the list is emptied";
  }

  JsCodeLibrary* library = nullptr;
  // One META string can carry several settings: the doubled backslash reaches the script as \n,
  // which the script's string literal turns into a line break.
  ASSERT_EQ(Register(Write("all.js",
                           "\"META:NAMESPACE: spaced\";\n"
                           "\"META:CRITICAL-SECTION\\nAPI-METHOD: 1\\n# note\\n"
                           "ALLOW-IN-RESTRICTED-ZONE:true\\nALLOW-ANONYMOUS-ACCESS:\";\n"
                           "function f() {}\n"
                           "\"META:CRITICAL-SECTION:1\";\nvar v;\nfunction g() {}\n"),
                     &library),
            "");
  // A namespace keeps its leading blank, unlike the flag values, where " 1" still counts as 1.
  EXPECT_STREQ(AtomText(library->namespaceAtom).Text(), " spaced");
  const JsMethodDeclaration* f = library->functions[0];
  EXPECT_EQ(f->criticalSection, 0) << "a line without colon is skipped";
  // The three flags come from the values " 1", "true" and an empty one, so the sum is 3 when each
  // of them is set to 1.
  EXPECT_EQ(f->apiMethod + f->allowInRestrictedZone + f->allowAnonymousAccess, 3);
  EXPECT_EQ(library->functions[1]->criticalSection, 0) << "META before var reaches nothing";
}

TEST_F(JsCodeLibraryTest, FindsClassesByDottedNames) {
  ASSERT_EQ(Register(Write("ns.js", "namespace ns { class C { x: integer; } var V; }")), "");
  ASSERT_EQ(Register(Write("root.js", "class R { y: string; }")), "");
  JsCodeCollection* collection = GetCurrentCodeCollection();
  JsClassDeclaration* c = collection->FindClassByName(BmStr::FromText("ns.C"));
  ASSERT_NE(c, nullptr);
  // Repeating the namespace in front still leads to the same declaration, so the pointer is
  // compared and not just tested for null.
  EXPECT_EQ(collection->FindClassByName(BmStr::FromText("ns.ns.C")), c);
  EXPECT_EQ(collection->FindClassByName(BmStr::FromText("ns")), nullptr);
  EXPECT_EQ(collection->FindClassByName(BmStr::FromText("C")), nullptr) << "one atom: root only";
  EXPECT_EQ(collection->FindClassByName(BmStr::FromText("ns.V")), nullptr) << "no inline class";
  EXPECT_NE(collection->FindClassByName(BmStr::FromText("R")), nullptr);

  TArray<uint64_t> path;
  ASSERT_EQ(ParseAtomPath(BmStr::FromText("ns.Missing"), &path), 0);
  JsClassDeclaration* found = nullptr;
  // FindClassByName answers a miss with null, whereas GetClass takes a parsed path and gives a
  // status whose message contains the full dotted name.
  int status = collection->GetClass(path, &found);
  EXPECT_EQ(ErrorText(status, ""), "!! status 8\nNo such class: ns.Missing\n");
}

TEST_F(JsCodeLibraryTest, ReloadsAChangedFileBeforeACallWhenAsked) {
  Write("lib.js",
        "namespace ns {\n"
        "  function f() { return 'old'; }\n"
        "  function g() { return f(); }\n"
        "}\n");
  ASSERT_EQ(Register(folder_ / "lib.js"), "");
  ASSERT_EQ(Run("ns.f()"), "=> old\n");
  // The file on disk is now newer than the loaded one, but refreshing has not been switched on
  // yet.
  Rewrite("lib.js",
          "namespace ns {\n"
          "  function f() { return 'new'; }\n"
          "  function g() { return f(); }\n"
          "}\n");
  EXPECT_EQ(Run("ns.f()"), "=> old\n") << "off: never reloaded";

  SetRefreshSharedDocs(true);
  // The call of g from main.js triggers the reload. The whole file is read again, so the f that g
  // calls is the new one as well.
  EXPECT_EQ(Run("ns.g()"), "=> new\n") << "g is called from main.js, then f from within";
  Rewrite("lib.js",
          "namespace ns {\n"
          "  function f() { return 'newer'; }\n"
          "  function g() { return f(); }\n"
          "}\n",
          4);
  // The second argument makes lib.js itself the calling source. Such a call does not reload, so it
  // still gives the second version although the third is on disk; the next call, from main.js,
  // picks that one up.
  EXPECT_EQ(Run("ns.f()", "lib.js"), "=> new\n") << "a call from the same source";
  EXPECT_EQ(Run("ns.f()"), "=> newer\n");

  Rewrite("lib.js", "namespace ns { function g() { return 'only g'; } }\n", 6);
  // The reload itself succeeds and removes f, because the new text no longer declares it. The call
  // then fails as for any unknown method, while g from the same file works.
  EXPECT_EQ(Run("ns.f()"),
            "!! status 8\nUnknown method: f()\n(f(),  file://<dir>/main.js,   line 1)\n");
  EXPECT_EQ(Run("ns.g()"), "=> only g\n");
}

// A reload is refused when the file changes its namespace, declares a function that another
// library of the namespace already has, or does not parse. Each refusal is reported to the script
// that made the call.
TEST_F(JsCodeLibraryTest, FailedReloadKeepsTheOldFunctions) {
  Write("lib.js", "namespace ns { function f() { return 'old'; } }\n");
  Write("other.js", "namespace ns { function h() { return 'h'; } }\n");
  ASSERT_EQ(Register(folder_ / "lib.js"), "");
  ASSERT_EQ(Register(folder_ / "other.js"), "");
  SetRefreshSharedDocs(true);

  Rewrite("lib.js", "namespace changed { function f() { return 'new'; } }\n");
  const std::string modified =
      "!! status 8\nCode library namespace has been modified\n(f(),  file://<dir>/main.js,   "
      "line 1)\n";
  EXPECT_EQ(Run("ns.f()"), modified);
  // A refused reload does not count as a load, so the next call tries again and reports the same
  // error.
  EXPECT_EQ(Run("ns.f()"), modified) << "the file stays newer than its load";
  // The namespace is right again, but h belongs to other.js, so accepting this text would declare
  // it twice.
  Rewrite("lib.js", "namespace ns { function f() { return 'new'; } function h() {} }\n", 4);
  EXPECT_EQ(Run("ns.f()"),
            "!! status 8\nMethod h has already been declared.\n(f(),  file://<dir>/main.js,   "
            "line 1)\n");
  Rewrite("lib.js", "namespace ns { function f( { }\n", 6);
  EXPECT_NE(Run("ns.f()").find("Script syntax error."), std::string::npos);

  // With refreshing off the calls no longer look at the disk and show what is left in memory:
  // 'old' from f joined with 'h' gives oldh.
  SetRefreshSharedDocs(false);
  EXPECT_EQ(Run("ns.f() + ns.h()"), "=> oldh\n") << "every failure kept the old list";
}

TEST_F(JsCodeLibraryTest, ReloadsAChangedClassSourceFile) {
  Write("cart.js", "namespace shop { class Cart { n: integer; } }\n");
  // The META:CLASS line adds Size to a class declared in another file, so a new method body needs
  // a change in this file alone.
  Write("cart_methods.js", "\"META:CLASS:shop.Cart\";\nfunction Size() { return 1; }\n");
  ASSERT_EQ(Register(folder_ / "cart.js"), "");
  ASSERT_EQ(Register(folder_ / "cart_methods.js"), "");
  SetRefreshSharedDocs(true);
  EXPECT_EQ(Run("var c = new shop.Cart(); return c.Size();"), "=> 1\n");
  Rewrite("cart_methods.js", "\"META:CLASS:shop.Cart\";\nfunction Size() { return 2; }\n");
  EXPECT_EQ(Run("var c = new shop.Cart(); return c.Size();"), "=> 2\n");
  // This version names a different class. The reload is refused, and the last line of the test
  // still gets 2, the result of the version loaded before it.
  Rewrite("cart_methods.js", "\"META:CLASS:shop.Basket\";\nfunction Size() { return 3; }\n", 4);
  EXPECT_EQ(Run("var c = new shop.Cart(); return c.Size();"),
            "!! status 8\nCode library class name has been modified\n(Size(),  "
            "file://<dir>/main.js,   line 1)\n");
  SetRefreshSharedDocs(false);
  EXPECT_EQ(Run("var c = new shop.Cart(); return c.Size();"), "=> 2\n");
}

TEST_F(JsCodeLibraryTest, AutomaticMembersAreCreatedAndCyclesRefused) {
  ASSERT_EQ(Register(Write("lib.js",
                           "namespace ns {\n"
                           "  class A { b: ns.B; list: ns.B[]; n: integer[]; any: object; }\n"
                           "  class B { a: ns.A; }\n"
                           "  class Self { next: Self; }\n"
                           "}\n")),
            "");
  JsCodeCollection* collection = GetCurrentCodeCollection();
  JsClassDeclaration* a = collection->FindClassByName(BmStr::FromText("ns.A"));
  JsClassDeclaration* b = collection->FindClassByName(BmStr::FromText("ns.B"));
  JsClassDeclaration* self = collection->FindClassByName(BmStr::FromText("ns.Self"));
  ASSERT_TRUE(a && b && self);
  // Interface files set the flag; class statements never do.
  for (int i = 0; i < 3; ++i) a->properties[i]->autoCreate = 1;

  JsClassObject* object = nullptr;
  ASSERT_EQ(JsClassObject::Create(a, &object), 0);
  // The class has four properties but only the first three are flagged, so any gets no member
  // here. The type picks the object: a class gives a JsClassObject, an array of a class a
  // JsClassObjectsArray, and an array of integers a plain JsArray.
  ASSERT_EQ(object->members.count, 3u);
  EXPECT_TRUE(object->members[0]->value.object->IsClass("JsClassObject"));
  EXPECT_TRUE(object->members[1]->value.object->IsClass("JsClassObjectsArray"));
  EXPECT_TRUE(object->members[2]->value.object->IsClass("JsArray"));
  object->Release();

  // The type object names no class that could be created, so flagging this property makes the
  // whole creation fail.
  a->properties[3]->autoCreate = 1;
  EXPECT_EQ(ErrorText(JsClassObject::Create(a, &object), ""), "!! status 8\nNo such class: \n");
  // Cleared again so that the cycle is the only reason left for the next failure.
  a->properties[3]->autoCreate = 0;

  // A creates its b, whose a would need another A, and so on without end. Creation has to notice
  // the cycle through two classes; Self below closes it in one step.
  b->properties[0]->autoCreate = 1;
  EXPECT_EQ(ErrorText(JsClassObject::Create(a, &object), ""),
            "!! status 8\nClass 'A' would create itself automatically\n");
  self->properties[0]->autoCreate = 1;
  EXPECT_EQ(ErrorText(JsClassObject::Create(self, &object), ""),
            "!! status 8\nClass 'Self' would create itself automatically\n");
  for (JsClassDeclaration* declaration : {a, b, self}) {
    for (JsPropertyDeclaration* property : declaration->properties) property->autoCreate = 0;
  }
}

}  // namespace

namespace {

// A scheme of another layer that keeps its files below a folder of its own,
// as the application's scheme does: "x-lib://host/a.js" is <root>/a.js.
std::string gLibRoot;

int LibUrlToFilePath(const BmUrl& url, BmStr* path, uint8_t) {
  const std::string text = gLibRoot + url.path.Text();
  return path->AssignBytes(text.data(), text.size());
}

// Only the mapping is special to this scheme. The mapped path becomes a file URL, whose own loader
// fills out and info, and a failed mapping returns its status before anything is loaded.
int LoadLibUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
               UrlResourceInfo* info) {
  BmStr path;
  if (int status = LibUrlToFilePath(url, &path, 0)) return status;
  return FilePathToFileUrl(path.Text()).Load(options, out, info);
}

TEST_F(JsCodeLibraryTest, SourcesLoadThroughTheirUrlScheme) {
  // Both scheme functions read this global, so it must be set before the first x-lib URL is
  // loaded.
  gLibRoot = folder_.string();
  (void)RegisterUrlScheme("x-lib", &LoadLibUrl, &LibUrlToFilePath, nullptr, nullptr, nullptr);
  Write("lib.js", "namespace ns { function f() { return 'from x-lib'; } }\n");
  BmUrl url;
  ASSERT_EQ(url.Parse("x-lib://host/lib.js", BmUrl()), 0);
  JsCodeLibrary* library = nullptr;
  ASSERT_EQ(GetCurrentCodeCollection()->RegisterLibrary(url, &library), 0)
      << ErrorText(1, folder_.string());
  EXPECT_EQ(Run("ns.f()"), "=> from x-lib\n");
  ASSERT_EQ(library->sourceFiles.count, 1u);
  EXPECT_TRUE(library->sourceFiles[0]->timeKnown) << "the time comes from the mapped file";

  // A changed file is read again through the same scheme.
  SetRefreshSharedDocs(true);
  Rewrite("lib.js", "namespace ns { function f() { return 'changed'; } }\n");
  // The changed time is seen through the mapped path, while the text comes through LoadLibUrl
  // again.
  EXPECT_EQ(Run("ns.f()"), "=> changed\n");

  BmUrl missing;
  ASSERT_EQ(missing.Parse("x-lib://host/none.js", BmUrl()), 0);
  EXPECT_NE(GetCurrentCodeCollection()->RegisterLibrary(missing, nullptr), 0);
}

}  // namespace
