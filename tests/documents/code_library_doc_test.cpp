// Code libraries as documents: library names, the suffix rule, script
// libraries bound to a built form, entries filled once, and the refresh of
// changed library files.
#include "documents/code_library_doc.h"

#include <filesystem>

#include "documents_fixture.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "scriptlib/js_code_library.h"

namespace {

// The cases pin the rule for names: the directory and the suffix go, then everything up to and
// including the first underscore. "/a_b_c.bs" gives the stem "a_b_c" and so "b_c", since later
// underscores stay. A stem without an underscore is kept whole, and "/x/a_.js" shows that the name
// may come out empty.
TEST(CodeLibraryNameTest, NamesFromPaths) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/lib/ab_common.js", "common"},
      {"/x/abc.js", "abc"},
      {"/x/a_.js", ""},
      {"/x/.js", ""},
      {"/a_b_c.bs", "b_c"},
      {"x.js", "x"},
  };
  for (const Case& c : cases) {
    // Adds the path to a failure message, which would otherwise show only the two names and not
    // which case of the loop they belong to.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TextOfStr(CodeLibraryName(BmStr::FromText(c.path))), c.name);
  }
}

// A fake database list: obtain_db answers one object, replace_shared_doc
// swaps the one listed entry.
struct FakeDbList {
  // Static because the hooks are plain function pointers without an object to work on. SetUp
  // creates the object and TearDown releases it; Obtain hands it out without adding a reference.
  static inline BmObject* db = nullptr;
  static inline XmDoc* listed = nullptr;
  // Records which database name the library code derived from a URL, so that a test can check it.
  static inline std::string lastName;
  static int Obtain(const BmStr& name, BmObject** out) {
    lastName = TextOfStr(name);
    *out = db;
    return 0;
  }
  // Swaps only if old is still the listed entry, and reports false otherwise. It moves the bare
  // pointer and touches no reference counts, so the tests account for the list's reference by
  // hand.
  static bool Replace(BmObject*, XmDoc* old, XmDoc* replacement) {
    if (old != listed) return false;
    listed = replacement;
    return true;
  }
};

class CodeLibraryDocTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    SetRefreshSharedDocs(false);
    FakeDbList::db = new BmObject();
    FakeDbList::listed = nullptr;
    // Stands in for storage (src/storage), which sets the real hook in the program.
    GetStorageServices().obtain_db = &FakeDbList::Obtain;
    GetStorageServices().replace_shared_doc = &FakeDbList::Replace;
  }
  void TearDown() override {
    // The switch outlives the fixture object, and a test that stops at a failed ASSERT still gets
    // here, so no later test starts with refresh on.
    SetRefreshSharedDocs(false);
    FakeDbList::db->Release();
    DocumentsTest::TearDown();
  }
  BmUrl WriteScript(const std::string& name, const std::string& text) {
    dir_.WriteFile(name, text);
    return FileUrl(name);
  }
  // Moves the file's time on, so that it is newer than any form built.
  void Touch(const std::string& name, const std::string& text) {
    dir_.WriteFile(name, text);
    auto path = dir_.path() / name;
    // Must follow the write, which sets the time to now. The step of five seconds also keeps the
    // change visible where file times are coarse and both writes would otherwise look
    // simultaneous.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  }
  // A placeholder entry of url (one reference, the list's).
  XmDoc* Entry(const BmUrl& url) {
    XmDoc* entry = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a pointer.
    EXPECT_EQ(CreateNewDoc(nullptr, &entry, true, BmUrl::Empty()), 0);
    // The new document's children are released and then dropped from the list, so that the entry
    // has a URL but no top element, the state from which LoadCodeLibraryEntry fills it.
    for (XmElem* child : entry->Children) child->Release();
    entry->Children.Free();
    entry->Url = url;
    return entry;
  }
};

TEST_F(CodeLibraryDocTest, ScriptLibraryGetsANamedFormWithItsFunctions) {
  BmUrl url = WriteScript("ab_common.js", "function Twice(x) { return x * 2; }\n");
  XmElem* top = nullptr;
  ASSERT_EQ(LoadCodeLibrary(url, &top), 0) << LastError();
  EXPECT_EQ(TextOfStr(top->Name()), "common");
  // The Ref is a temporary that ends with this statement; form is a bare pointer that counts on
  // the form staying listed.
  XmForm* form = FindCachedFormRef(url).get();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->codeLibUrl.Equals(url));
  EXPECT_NE(form->topElem->ChildByName("Twice"), nullptr);
  top->Release();

  XmDoc* again = nullptr;  // the listed form is used again
  ASSERT_EQ(OpenCodeLibraryDoc(url, &again), 0);
  EXPECT_EQ(again->Form, form);
  again->Release();
}

TEST_F(CodeLibraryDocTest, SuffixesAreCaseSensitiveAndXmlGoesThroughFetchDoc) {
  XmElem* top = nullptr;
  EXPECT_EQ(LoadCodeLibrary(WriteScript("upper.JS", "function f() {}"), &top), 8);
  EXPECT_EQ(LastError(), "Invalid library file type");
  EXPECT_EQ(top, nullptr);

  std::string form_url =
      WriteForm("lib.xmd", "<QARSO-FORM><lib><v TYPE=\"string\"/></lib></QARSO-FORM>");
  // The form file has to be written first, because its URL becomes part of the library's text.
  TestScheme::Set("/lib.xml", "<lib QARSO-FORM=\"" + form_url + "\"><v>1</v></lib>");
  ASSERT_EQ(LoadCodeLibrary(Url("xtest://h/lib.xml"), &top), 0) << LastError();
  EXPECT_EQ(TextOfStr(top->Name()), "lib");
  EXPECT_EQ(TestScheme::Loads("/lib.xml"), 1);
  top->Release();
}

TEST_F(CodeLibraryDocTest, EntriesFillOnceAndAFailureIsNotRetried) {
  BmUrl url = WriteScript("tools.js", "function Hello() { return 1; }\n");
  XmDoc* entry = Entry(url);
  ASSERT_EQ(LoadCodeLibraryEntry(entry), 0) << LastError();
  ASSERT_NE(entry->TopElem(), nullptr);
  EXPECT_EQ(entry->TopElem()->Parent, entry);
  EXPECT_EQ(TextOfStr(entry->TopElem()->Name()), "tools");
  XmElem* top = entry->TopElem();
  // A filled entry is left alone: the same top element pointer afterwards shows that nothing was
  // rebuilt.
  ASSERT_EQ(LoadCodeLibraryEntry(entry), 0);
  EXPECT_EQ(entry->TopElem(), top);
  entry->Release();

  TestScheme::Set("/bad.xml", "", 4);
  XmDoc* bad = Entry(Url("xtest://h/bad.xml"));
  EXPECT_NE(LoadCodeLibraryEntry(bad), 0);
  // The first call reports the failure, the second returns 0 without loading again. A result of 0
  // therefore doesn't prove that the entry has content; TopElem() is still null here.
  EXPECT_EQ(LoadCodeLibraryEntry(bad), 0);
  EXPECT_EQ(TestScheme::Loads("/bad.xml"), 1);
  EXPECT_EQ(bad->TopElem(), nullptr);
  bad->Release();
}

TEST_F(CodeLibraryDocTest, RefreshReplacesAChangedScriptLibrary) {
  BmUrl url = WriteScript("lib_shop.js", "function Total() { return 1; }\n");
  XmDoc* entry = Entry(url);
  ASSERT_EQ(LoadCodeLibraryEntry(entry), 0) << LastError();
  FakeDbList::listed = entry;
  entry->AddRef();  // the caller's reference beside the list's
  XmForm* old_form = entry->Form;
  Touch("lib_shop.js", "function Total() { return 2; }\nfunction Extra() { return 3; }\n");

  XmDoc* same = nullptr;  // refresh off: nothing happens until restart
  // The releases at the end count on FetchCodeLibrary taking over the caller's reference and
  // handing one back through its out argument. That is why same isn't released: it is entry, with
  // the reference added above.
  ASSERT_EQ(FetchCodeLibrary(entry, &same), 0);
  EXPECT_EQ(same, entry);

  SetRefreshSharedDocs(true);
  XmDoc* fresh = nullptr;
  ASSERT_EQ(FetchCodeLibrary(entry, &fresh), 0) << LastError();
  ASSERT_NE(fresh, entry);
  // A "file" URL names no database: the rebuilt library is not swapped.
  EXPECT_EQ(FakeDbList::listed, entry);
  EXPECT_TRUE(fresh->Url.Equals(url));
  EXPECT_EQ(TextOfStr(fresh->TopElem()->Name()), "shop");
  // The listed entry still holds the old form, so the new one can't have been given the same
  // address by chance.
  EXPECT_NE(fresh->Form, old_form);
  EXPECT_EQ(FindCachedFormRef(url).get(), fresh->Form);
  EXPECT_NE(fresh->Form->topElem->ChildByName("Extra"), nullptr);
  fresh->Release();               // the caller's
  FakeDbList::listed->Release();  // the list's
}

TEST_F(CodeLibraryDocTest, RefreshOfAnXmlLibraryKeepsElementValues) {
  // The script shares its base name with the form file, whose CODE-LIB attribute ties the two
  // together. Only this script changes later, yet the whole XML library has to be refreshed.
  WriteScript("lib.js", "function F() { return 1; }\n");
  std::string form_url = WriteForm(
      "lib.xmd", "<QARSO-FORM CODE-LIB=\"1\"><lib><v TYPE=\"string\"/></lib></QARSO-FORM>");
  TestScheme::Set("/lib.xml", "<lib QARSO-FORM=\"" + form_url + "\"><v>1</v></lib>");
  XmDoc* entry = Entry(Url("xtest://crm/lib.xml"));
  ASSERT_EQ(LoadCodeLibraryEntry(entry), 0) << LastError();
  ASSERT_TRUE(entry->Form->codeLibWatched);
  XmElem* v = entry->TopElem()->FindChildByName(MemberNameTable().InternText("v"));
  ASSERT_NE(v, nullptr);
  // Changes the value in memory only; the scheme goes on serving "1".
  ASSERT_EQ(v->SetValueFromText(BmStr::FromText("changed")), 0);
  FakeDbList::listed = entry;
  entry->AddRef();
  Touch("lib.js", "function F() { return 2; }\n");
  SetRefreshSharedDocs(true);
  XmDoc* fresh = nullptr;
  ASSERT_EQ(FetchCodeLibrary(entry, &fresh), 0) << LastError();
  ASSERT_NE(fresh, entry);
  // One load filled the entry and the second came from the refresh. As that load delivered "1"
  // again, the "changed" found below must have been carried over from the old document.
  EXPECT_EQ(TestScheme::Loads("/lib.xml"), 2);
  EXPECT_EQ(FakeDbList::lastName, "crm");
  EXPECT_EQ(FakeDbList::listed, fresh);
  BmStr text;
  fresh->TopElem()->FindChildByName(MemberNameTable().InternText("v"))->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), "changed");
  fresh->Release();
  FakeDbList::listed->Release();
}

TEST_F(CodeLibraryDocTest, RefreshRereadsAChangedFormFileOfAnXmlLibrary) {
  const std::string form_url =
      WriteForm("plain.xmd", "<QARSO-FORM><plain><v TYPE=\"string\"/></plain></QARSO-FORM>");
  TestScheme::Set("/plain.xml", "<plain QARSO-FORM=\"" + form_url + "\"><v>1</v></plain>");
  XmDoc* entry = Entry(Url("xtest://crm/plain.xml"));
  ASSERT_EQ(LoadCodeLibraryEntry(entry), 0) << LastError();
  // A precondition of the test: this form has no script library, so its own file is what can show
  // a change.
  ASSERT_TRUE(entry->Form->formFileExists);
  FakeDbList::listed = entry;
  entry->AddRef();
  XmForm* old_form = entry->Form;
  Touch("plain.xmd",
        "<QARSO-FORM><plain><v TYPE=\"string\"/><w TYPE=\"string\"/></plain></QARSO-FORM>");
  SetRefreshSharedDocs(true);
  XmDoc* fresh = nullptr;
  ASSERT_EQ(FetchCodeLibrary(entry, &fresh), 0) << LastError();
  ASSERT_NE(fresh, entry);
  EXPECT_NE(fresh->Form, old_form);
  // The library's XML never mentions w, so the element can only come from the form file as read
  // again.
  EXPECT_NE(fresh->TopElem()->FindChildByName(MemberNameTable().InternText("w")), nullptr);
  EXPECT_EQ(FakeDbList::listed, fresh);
  fresh->Release();
  FakeDbList::listed->Release();
}

TEST_F(CodeLibraryDocTest, RefreshedFormsAreReplacedInTheFormList) {
  BmUrl url = WriteScript("w.js", "function A() { return 1; }\n");
  XmDoc* doc = nullptr;
  ASSERT_EQ(OpenCodeLibraryDoc(url, &doc), 0);
  XmForm* first = doc->Form;
  doc->Release();
  Touch("w.js", "function A() { return 1; }\nfunction B() { return 2; }\n");
  Ref<XmForm> out;
  // With refresh off the call still succeeds and hands back the form it was given, though the file
  // is already newer.
  ASSERT_EQ(RefreshCodeLibraryForm(FindCachedFormRef(url).get(), &out), 0);
  EXPECT_EQ(out.get(), first);  // refresh off
  SetRefreshSharedDocs(true);
  ASSERT_EQ(RefreshCodeLibraryForm(first, &out), 0);
  EXPECT_NE(out.get(), first);
  // Later lookups by URL must find the rebuilt form, or documents opened afterwards would still be
  // bound to the old functions.
  EXPECT_EQ(FindCachedFormRef(url).get(), out.get());
  EXPECT_NE(out->topElem->ChildByName("B"), nullptr);
}

}  // namespace
