/*
 * Checks how a document is fetched, listed, reloaded and initialised, using an in-memory "xtest"
 * scheme in place of a network source. A test puts text or a failure status under a path with
 * TestScheme::Set, calls Fetch or FetchDoc, then looks at the status, the object returned and the
 * current document list. Forms are written as files, and their event handlers note their names in
 * the fixture's events list, so the order of events can be compared. Several tests turn on object
 * identity: the same pointer means the listed object was reused, a different one that it was
 * replaced.
 */
#include <thread>

#include "base/t_read_buf_file.h"
#include "documents_fixture.h"

namespace {

// Each handler notes its own name, so the events list shows which ones ran and in what order.
const char* kEventsForm = R"x(<QARSO-FORM>
  <METHOD NAME="OnBeforeInit" EXPR="note('OnBeforeInit')"/>
  <METHOD NAME="OnInit" EXPR="note('OnInit')"/>
  <METHOD NAME="OnLocalInit" EXPR="note('OnLocalInit')"/>
  <METHOD NAME="OnCreate" EXPR="note('OnCreate')"/>
  <METHOD NAME="OnLoad" EXPR="note('OnLoad')"/>
  <doc><name/><id TYPE="integer"/></doc>
</QARSO-FORM>)x";

class FetchDocTest : public DocumentsTest {
 protected:
  // The form is written first because its address goes into the text of a.xml.
  void SetUp() override {
    DocumentsTest::SetUp();
    form_url_ = WriteForm("events.xmd", kEventsForm);
    TestScheme::Set("/a.xml", "<doc QARSO-FORM=\"" + form_url_ + "\"/>");
  }
  std::string form_url_;
};

// The second thread starts 50 ms after the first, well inside the 300 ms set as the block, so it
// asks for a document that is still being loaded. It must end with the same object while the
// source is read once.
TEST_F(FetchDocTest, DocsCacheLoadsOnceForTwoThreads) {
  TestScheme::blockMs = 300;
  const BmUrl url = Url("xtest://h/a.xml");
  XmDoc* first = nullptr;
  XmDoc* second = nullptr;
  int first_status = -1;
  int second_status = -1;
  std::thread a([&] { first_status = Fetch(url, &first, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread b([&] { second_status = Fetch(url, &second, true); });
  a.join();
  b.join();
  ASSERT_EQ(first_status, 0) << LastError();
  ASSERT_EQ(second_status, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(TestScheme::Loads("/a.xml"), 1);
  EXPECT_EQ(FindCachedDoc(url), first);
  EXPECT_EQ(first->Listed, 1);
  // The loading mark must be gone once both callers have returned.
  EXPECT_EQ(first->Loading, 0);
}

// With the docs cache off, two fetches of one address give two objects and neither is listed. The
// form is still shared: it is the same object that Form returns.
TEST_F(FetchDocTest, WithoutDocsCacheEveryCallMakesAnObject) {
  const BmUrl url = Url("xtest://h/a.xml");
  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(url, &raw), 0) << LastError();
  DocRef one = DocRef::Adopt(raw);
  ASSERT_EQ(Fetch(url, &raw), 0);
  DocRef two = DocRef::Adopt(raw);
  EXPECT_NE(one.get(), two.get());
  EXPECT_EQ(FindCachedDoc(url), nullptr);
  EXPECT_EQ(one->NeverSaved, 0);
  EXPECT_EQ(one->Form, Form("events.xmd"));
  EXPECT_NE(one->LoadTime, 0);
}

// The handler fetches the document whose load is still running on this thread. The inner call must
// answer 1 instead of waiting for itself, and the outer one must still succeed.
TEST_F(FetchDocTest, FetchFromOwnOnLoadAnswersOne) {
  const std::string form =
      WriteForm("again.xmd",
                R"x(<QARSO-FORM><METHOD NAME="OnLoad" EXPR="fetchAgain()"/><doc/></QARSO-FORM>)x");
  TestScheme::Set("/b.xml", "<doc QARSO-FORM=\"" + form + "\"/>");
  EventProbe::nestedUrl = Url("xtest://h/b.xml");
  XmDoc* doc = nullptr;
  ASSERT_EQ(Fetch(EventProbe::nestedUrl, &doc, true), 0) << LastError();
  EXPECT_EQ(EventProbe::nestedStatus, 1);
}

// An address with a path but no scheme is refused with status 8 before anything is loaded.
TEST_F(FetchDocTest, EmptySchemeIsRefusedWithDocsCache) {
  XmDoc* doc = nullptr;
  EXPECT_EQ(Fetch(Url("/a.xml"), &doc, true), 8);
  EXPECT_EQ(LastError(), "Empty url scheme");
}

TEST_F(FetchDocTest, ReloadPutsANewObjectFirstAndReleasesTheOld) {
  const BmUrl url = Url("xtest://h/a.xml");
  XmDoc* old_doc = nullptr;
  ASSERT_EQ(Fetch(url, &old_doc, true), 0) << LastError();
  // Without this reference the reload could destroy the old object, and the checks on it below
  // would read freed memory.
  DocRef holder = DocRef::Share(old_doc);  // a holder of its own keeps the old object valid
  DocOpenParams params;
  params.reload = 1;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* fresh = nullptr;
  ASSERT_EQ(FetchDoc(url, nullptr, params, options, &fresh), 0) << LastError();
  EXPECT_NE(fresh, old_doc);
  DocList& list = CurrentDocList();
  // The new object takes the place of the old one, so the list still has a single entry.
  ASSERT_EQ(list.docs.count, 1u);
  EXPECT_EQ(list.docs.data[0], fresh);
  EXPECT_EQ(old_doc->Listed, 0);
  // The one reference left is holder's, which shows that the list gave up its own.
  EXPECT_EQ(old_doc->RefCount(), 1u);
  EXPECT_EQ(old_doc->TopElem()->Name().Text(), std::string("doc"));
  EXPECT_EQ(TestScheme::Loads("/a.xml"), 2);
}

// The scheme still holds the title 'old', so reading 'new' proves that the values came from the
// caller's stream. Unlike a reload, this refills the listed object, and pointers to it stay valid.
TEST_F(FetchDocTest, CallerStreamReloadsTheListedObjectInPlace) {
  const std::string form =
      WriteForm("note.xmd", R"(<QARSO-FORM><note><title TYPE="string"/></note></QARSO-FORM>)");
  TestScheme::Set("/n.xml", "<note QARSO-FORM=\"" + form + "\"><title>old</title></note>");
  const BmUrl url = Url("xtest://h/n.xml");
  XmDoc* listed = nullptr;
  ASSERT_EQ(Fetch(url, &listed, true), 0) << LastError();
  const std::string fresh = "<note QARSO-FORM=\"" + form + "\"><title>new</title></note>";
  TReadBufFile stream(fresh.data(), fresh.size());
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* again = nullptr;
  ASSERT_EQ(FetchDoc(url, &stream, params, options, &again), 0) << LastError();
  EXPECT_EQ(again, listed);
  ASSERT_EQ(listed->Children.count, 1u);  // one top element, with the new values
  BmStr title;
  listed->TopElem()->FindChildByName(Atom("title"))->GetValueText(&title);
  EXPECT_EQ(TextOfStr(title), "new");
}

// Status 11 stands for an unchanged source. A reload normally turns it into success with the
// listed object, ReportNotModified passes the 11 on, and an address with nothing listed to fall
// back on gives 3.
TEST_F(FetchDocTest, NotModified) {
  const BmUrl url = Url("xtest://h/a.xml");
  XmDoc* listed = nullptr;
  ASSERT_EQ(Fetch(url, &listed, true), 0) << LastError();
  TestScheme::Set("/a.xml", "", 11);
  DocOpenParams params;
  params.reload = 1;
  DocLoadOptions options;
  options.DocsCache = 1;
  XmDoc* again = nullptr;
  ASSERT_EQ(FetchDoc(url, nullptr, params, options, &again), 0);
  EXPECT_EQ(again, listed);
  options.ReportNotModified = 1;
  EXPECT_EQ(FetchDoc(url, nullptr, params, options, &again), 11);
  EXPECT_EQ(FindCachedDoc(url), listed);  // a failed reload keeps the listed one
  XmDoc* fresh = nullptr;
  TestScheme::Set("/new.xml", "", 11);
  EXPECT_EQ(Fetch(Url("xtest://h/new.xml"), &fresh, true), 3);
  EXPECT_EQ(FindCachedDoc(Url("xtest://h/new.xml")), nullptr);
}

// A provider whose LoadDoc fails with its own error.
class FailingProvider : public XmStorageProvider {
 public:
  int LoadDoc(XmDoc*, const DocLoadOptions&) override { return RaiseError("disk on fire"); }
};

TEST_F(FetchDocTest, ProviderFailureCarriesItsFrame) {
  ObjectModel = true;
  // Static storage lets the lambda below use the provider without a capture.
  static FailingProvider provider;
  // Stands in for storage (src/storage), which sets the real hook in the program.
  GetStorageServices().get_storage_provider = [](const BmUrl&) -> XmStorageProvider* {
    return &provider;
  };
  XmDoc* doc = nullptr;
  ASSERT_EQ(Fetch(Url("x-db-obj://data/person/0x0000000000000005.xml"), &doc, true), 8);
  const BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  // The provider's own message must survive, with the LoadDoc frame added to the call stack rather
  // than to the text.
  EXPECT_EQ(TextOfStr(error->message), "disk on fire");
  EXPECT_NE(TextOfStr(error->GetCallStackDesc()).find("StorageProvider::LoadDoc"),
            std::string::npos)
      << TextOfStr(error->GetCallStackDesc());
  // A load that failed must leave no entry behind.
  EXPECT_EQ(CurrentDocList().docs.count, 0u);
  // Clearing the hook serves the next check, which expects a different error, and keeps this
  // provider out of later tests.
  GetStorageServices().get_storage_provider = nullptr;
  EXPECT_EQ(Fetch(Url("x-db-obj://data/person/0x0000000000000005.xml"), &doc, true), 8);
  EXPECT_EQ(LastError(), "Unable to get storage provider");
}

// Compares three ways of getting a document from one form: created, loaded and separated. Creation
// runs OnCreate and marks the top element modified, while loading runs OnLoad last and leaves it
// unmodified.
TEST_F(FetchDocTest, EventsOfNewLoadedAndSeparatedDocuments) {
  XmDoc* raw = nullptr;
  ASSERT_EQ(CreateNewDoc(Form("events.xmd"), &raw, false, BmUrl()), 0) << LastError();
  DocRef created = DocRef::Adopt(raw);
  EXPECT_EQ(events,
            (std::vector<std::string>{"OnBeforeInit", "OnCreate", "OnInit", "OnLocalInit"}));
  EXPECT_EQ(created->TopElem()->Modified, 1);
  events.clear();
  ASSERT_EQ(Fetch(Url("xtest://h/a.xml"), &raw), 0) << LastError();
  DocRef loaded = DocRef::Adopt(raw);
  EXPECT_EQ(events, (std::vector<std::string>{"OnBeforeInit", "OnInit", "OnLocalInit", "OnLoad"}));
  EXPECT_EQ(loaded->TopElem()->Modified, 0);
  events.clear();
  // A separated document gets no binding event and no load event; its
  // init events still run.
  ASSERT_EQ(CreateNewDoc(Form("events.xmd"), &raw, true, BmUrl()), 0);
  DocRef separated = DocRef::Adopt(raw);
  EXPECT_EQ(events, (std::vector<std::string>{"OnInit", "OnLocalInit"}));
  events.clear();
  // With the object model on, creation drops OnLocalInit and keeps the other three events.
  ObjectModel = true;
  ASSERT_EQ(CreateNewDoc(Form("events.xmd"), &raw, false, BmUrl()), 0);
  DocRef object_model = DocRef::Adopt(raw);
  EXPECT_EQ(events, (std::vector<std::string>{"OnBeforeInit", "OnCreate", "OnInit"}));
}

TEST_F(FetchDocTest, FreeFormDocumentHasTopElementDocument) {
  XmDoc* raw = nullptr;
  ASSERT_EQ(CreateNewDoc(nullptr, &raw, false, Url("xtest://h/free.xml")), 0);
  DocRef doc = DocRef::Adopt(raw);
  EXPECT_EQ(TextOfStr(doc->TopElem()->Name()), "document");
  EXPECT_EQ(TextOfStr(doc->Url.ToText()), "xtest://h/free.xml");
  EXPECT_EQ(doc->Initialised, 1);
}

// Both addresses have a form registered. Nothing is set for missing.xml, so the form supplies the
// document and OnInit runs once; broken.xml fails with status 8, and that error must reach the
// caller instead of being hidden by an empty document.
TEST_F(FetchDocTest, AutoDocFormStandsInOnlyForAMissingSource) {
  ASSERT_EQ(RegisterAutoDocForm(Url("xtest://h/missing.xml"), FileUrl("events.xmd"), false), 0);
  ASSERT_EQ(RegisterAutoDocForm(Url("xtest://h/broken.xml"), FileUrl("events.xmd"), false), 0);
  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(Url("xtest://h/missing.xml"), &raw), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  EXPECT_EQ(doc->Form, Form("events.xmd"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "OnInit"), 1);
  TestScheme::Set("/broken.xml", "", 8);
  EXPECT_EQ(Fetch(Url("xtest://h/broken.xml"), &raw), 8);
  EXPECT_EQ(LastError(), "test scheme failure");
}

}  // namespace
