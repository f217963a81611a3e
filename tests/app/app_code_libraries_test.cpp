// Code libraries and web services of an application: references by name and
// by URL, registered libraries before library documents, databases in list
// order, web-service paths compared byte for byte.
#include "app_script_fixture.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "scriptlib/js_code_library.h"

namespace {

using AppCodeLibraryTest = AppScriptTest;

TEST_F(AppCodeLibraryTest, ReferencesByNameAndByUrl) {
  JsCodeLibrary* library = nullptr;
  XmElem* element = nullptr;
  EXPECT_EQ(app_->ResolveCodeLibrary(BmStr(), &library, &element), 8);
  EXPECT_EQ(LastError(), "Empty library name");

  dir_.WriteFile("calc.js", "function Add(a, b) { return a + b; }\n");
  // A file URL comes back through element while library stays null. The element takes its name
  // from the file name without the suffix, so calc.js gives calc. The caller gets a counted
  // reference and has to release it.
  ASSERT_OK(app_->ResolveCodeLibrary(Str(UrlText("calc.js")), &library, &element));
  EXPECT_EQ(library, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(Text(element->Name()), "calc");
  element->Release();

  // The suffix counts only in small letters: this is a library name.
  const std::string upper = UrlText("calc.JS");
  EXPECT_EQ(app_->ResolveCodeLibrary(Str(upper), &library, &element), 8);
  EXPECT_EQ(LastError(), "Unknown code library: " + upper);
  EXPECT_EQ(app_->ResolveCodeLibrary(Str("nowhere"), &library, &element), 8);
  EXPECT_EQ(LastError(), "Unknown code library: nowhere");
  // Release left the old pointer from calc.js in element, so the null here shows that a failing
  // call clears its output instead of leaving a stale value.
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(library, nullptr);
}

TEST_F(AppCodeLibraryTest, RegisteredLibraryBeatsADocumentOfTheSameName) {
  dir_.WriteFile("reg.js", "namespace pricing { function Kind() { return 1; } }\n");
  dir_.WriteFile("pricing.js", "function Kind() { return 2; }\n");
  // The registered library gets its name from the namespace inside the script, not from the file
  // name reg.js, which is how it meets the listed document on the name pricing.
  ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("reg.js")));
  XmDoc* entry = AddLibraryEntry("data", FileUrl("pricing.js"), "pricing");

  JsCodeLibrary* library = nullptr;
  XmElem* element = nullptr;
  ASSERT_OK(app_->ResolveCodeLibrary(Str("pricing"), &library, &element));
  // Here library is filled and element is null, the reverse of a library found by URL, so a caller
  // has to test which of the two came back.
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(library->namespaceAtom, AtomOf("pricing"));
  library->Release();
  EXPECT_EQ(entry->TopElem(), nullptr);  // never loaded
}

TEST_F(AppCodeLibraryTest, TheEarlierDatabaseWins) {
  // Both files name their library "shared" (the part after the first '_').
  dir_.WriteFile("a_shared.js", "function Which() { return 1; }\n");
  dir_.WriteFile("b_shared.js", "function Which() { return 2; }\n");
  XmDoc* first = AddLibraryEntry("alpha", FileUrl("a_shared.js"), "shared");
  AddLibraryEntry("beta", FileUrl("b_shared.js"), "shared");

  // FindCodeLibraryDoc and GetCodeLibraryDoc both hand out a counted reference. On a miss the
  // latter answers status 8 and sets the error text.
  XmDoc* found = app_->FindCodeLibraryDoc(AtomOf("shared"));
  EXPECT_EQ(found, first);
  found->Release();

  JsCodeLibrary* library = nullptr;
  XmElem* element = nullptr;
  ASSERT_OK(app_->GetCodeLibrary(AtomOf("shared"), &library, &element));
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->Parent, first);
  element->Release();
  // The two scripts differ in the number they answer, so 1 can come only from alpha.
  EXPECT_EQ(Eval("return shared.Which();"), "1");

  XmDoc* doc = nullptr;
  ASSERT_OK(app_->GetCodeLibraryDoc(AtomOf("shared"), &doc));
  EXPECT_EQ(doc, first);
  doc->Release();
  EXPECT_EQ(app_->GetCodeLibraryDoc(AtomOf("missing"), &doc), 8);
  EXPECT_EQ(LastError(), "Unknown code library: missing");
}

TEST_F(AppCodeLibraryTest, LibraryThatFailsToLoadAnswersItsStatusAndStaysListed) {
  XmDoc* entry = AddLibraryEntry("data", FileUrl("absent.js"), "absent");
  // absent.js is not written, so using the name in a script starts a load that fails. The lookup
  // below has to fail again: the first failure must not pass for a loaded library.
  EXPECT_NE(Run("return absent;"), 0);
  JsCodeLibrary* library = nullptr;
  XmElem* element = nullptr;
  EXPECT_NE(app_->GetCodeLibrary(AtomOf("absent"), &library, &element), 0);
  EXPECT_EQ(app_->databases.FindDb(Str("data"))->sharedDocs.At(0), entry);
}

TEST_F(AppCodeLibraryTest, WebServiceDocumentsByExactPath) {
  const std::string form_text =
      "<QARSO-FORM WEB-SERVICE=\"1\"><calc><x TYPE=\"integer\"/></calc></QARSO-FORM>";
  dir_.WriteFile("calc.xmd", form_text);
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("calc.xmd"), nullptr, &form));
  ASSERT_EQ(Text(form->webServicePath), "/services/calc");
  XmDoc* doc = nullptr;
  ASSERT_OK(CreateNewDoc(form, &doc, true, BmUrl::Empty()));
  bool added = false;
  ASSERT_TRUE(Db("services")->AddSharedDoc(doc, &added));

  // The near misses differ in letter case, in a dropped last letter and in an added slash, so
  // there is no case folding, no prefix match and no trimming.
  EXPECT_EQ(app_->FindWebServiceDoc(Str("/services/calc")), doc);
  EXPECT_EQ(app_->FindWebServiceDoc(Str("/services/Calc")), nullptr);
  EXPECT_EQ(app_->FindWebServiceDoc(Str("/services/cal")), nullptr);
  EXPECT_EQ(app_->FindWebServiceDoc(Str("/services/calc/")), nullptr);
}

}  // namespace
