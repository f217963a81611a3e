/*
 * Runs SaveDoc against a storage provider that records its calls, with form methods and triggers
 * noting their own runs in the same event list, so a save is checked as one ordered sequence. The
 * fixture sets hooks to lambdas that read static pointers, and SetUp points these at the current
 * test's objects before a document is made. A test then gets a document from NewDoc, which empties
 * the list, saves it and compares status, events, stamped values or the written file. Large
 * fields, last-saved snapshots, the current auth object and plain files are covered by the later
 * groups.
 */
#include <future>

#include "base/runtime_hooks.h"
#include "documents/save_hooks.h"
#include "documents_fixture.h"
#include "elements/elem_tree_ops.h"
#include "elements/element_settings.h"
#include "elements/xm_date.h"
#include "elements/xm_string.h"
#include "forms/form_expr.h"
#include "host/bm_thread.h"
#include "support/command_peer.h"
#include "support/log_capture.h"

namespace {

// Records every provider call in the shared event list; large fields live
// in a map.
class RecordingProvider : public XmStorageProvider {
 public:
  // Borrowed from the fixture. While it is null, Note drops what it is given, so provider calls
  // outside a test leave no trace.
  static inline std::vector<std::string>* events = nullptr;
  std::map<uint64_t, std::string> fields;
  // Starts well above 0, because id 0 in PutLargeField asks for a new field.
  uint64_t next_id = 1000;
  int fail_put_doc = 0;
  int fail_delete = 0;
  uint64_t last_operation = 0;

  void Note(const std::string& e) {
    if (events != nullptr) events->push_back(e);
  }
  // The call is noted before it may fail, so a refused store still shows up in the list as an
  // attempt.
  int PutDoc(XmDoc*) override {
    Note("PutDoc");
    return fail_put_doc != 0 ? RaiseError("store is full") : 0;
  }
  int BeginAtomicOperation(const BmUrl&, uint64_t id) override {
    Note("Begin");
    last_operation = id;
    return 0;
  }
  // The list tells whether the id is the one given to the latest Begin, so a commit of another
  // operation fails the comparison of events.
  int CommitAtomicOperation(const BmUrl&, uint64_t id) override {
    Note(id == last_operation ? "Commit same id" : "Commit other id");
    return 0;
  }
  // A nonzero id overwrites that field and is handed back; id 0 takes the next free number. The
  // note carries the byte count, not the id: 257 bytes give "PutLargeField 257".
  int PutLargeField(const BmUrl&, const BmStr&, uint64_t id, TFile* stream, const BmStr&,
                    uint64_t* new_id) override {
    BmStr bytes;
    // A stream that can't be read leaves the map and the event list as they were.
    if (int status = stream->ReadAllToStr(&bytes, false)) return status;
    *new_id = id != 0 ? id : next_id++;
    fields[*new_id] = TextOfStr(bytes);
    Note("PutLargeField " + std::to_string(bytes.length));
    return 0;
  }
  // A failing delete is noted but keeps the field in the map. An id that was never stored is
  // accepted, which lets tests queue made-up ids such as 55.
  int DeleteLargeField(const BmUrl&, uint64_t id) override {
    Note("DeleteLargeField " + std::to_string(id));
    if (fail_delete != 0) return RaiseError("field is pinned");
    fields.erase(id);
    return 0;
  }
};

// One form serves both ways of stamping: creation_date and last_mod_date for the object model,
// doc_info for the rest. The text element is the one that can move out to a large field.
const char* kStampedForm = R"x(<QARSO-FORM>
  <METHOD NAME="OnBeforeSave" EXPR="note('OnBeforeSave')"/>
  <METHOD NAME="OnSave" EXPR="note('OnSave')"/>
  <doc>
    <id TYPE="integer"/>
    <creation_date TYPE="date"/>
    <last_mod_date TYPE="date"/>
    <text TYPE="string" LARGE="1" EXT-DATA="1"/>
    <doc_info>
      <creation><date TYPE="date"/><user_login TYPE="string"/><user_id TYPE="integer"/></creation>
      <modification><date TYPE="date"/><user_login TYPE="string"/><user_id TYPE="integer"/></modification>
    </doc_info>
  </doc>
</QARSO-FORM>)x";

class SaveDocTest : public DocumentsTest {
 protected:
  // The hook lambdas capture nothing, so they reach the running test's objects through these
  // static pointers. They own nothing.
  static inline RecordingProvider* provider = nullptr;
  static inline DocRequestInfo* request = nullptr;
  static inline TArray<XmFormElem*>* before_triggers = nullptr;
  static inline TArray<XmFormElem*>* save_triggers = nullptr;

  void SetUp() override {
    DocumentsTest::SetUp();
    // Copied before the hooks below are replaced, as TearDown puts this copy back.
    saved_hooks_ = GetSaveHooks();
    provider_ = std::make_unique<RecordingProvider>();
    provider = provider_.get();
    RecordingProvider::events = &events;
    // Stands in for storage (src/storage), which sets the real hook in the program.
    GetStorageServices().get_storage_provider = [](const BmUrl&) -> XmStorageProvider* {
      return provider;
    };
    // Being static, the pointer outlives a test, and tests set it to a local DocRequestInfo.
    // Without this reset the next test would read a dead object. Null makes the hook answer that
    // there is no request.
    request = nullptr;
    // Stands in for the web server (src/web), which sets the real hook in the program.
    GetSaveHooks().current_request = [](DocRequestInfo* out) {
      if (request == nullptr) return false;
      out->userId = request->userId;
      out->login = request->login;
      out->authObject = request->authObject;
      return true;
    };
    // The hooks hand out the lists themselves, so triggers added after SetUp still take part in
    // the next save.
    before_triggers = &before_;
    save_triggers = &after_;
    // Stands in for the application (src/app), which sets the real hook in the program.
    GetSaveHooks().before_save_triggers = [] {
      return static_cast<const TArray<XmFormElem*>*>(before_triggers);
    };
    GetSaveHooks().save_triggers = [] {
      return static_cast<const TArray<XmFormElem*>*>(save_triggers);
    };
    WriteForm("stamped.xmd", kStampedForm);
  }
  void TearDown() override {
    // The arrays hold plain pointers. The reference each method element got in AddTrigger is
    // released here, while the pointers can still be reached.
    for (XmFormElem* t : before_) t->Release();
    for (XmFormElem* t : after_) t->Release();
    before_.Free();
    after_.Free();
    GetSaveHooks() = saved_hooks_;
    RecordingProvider::events = nullptr;
    // LargeFieldsTest switches this mode on. It is cleared here so that tests run later in the
    // same process don't inherit it.
    LargeFieldsMode = false;
    DocumentsTest::TearDown();
  }

  // The list takes over the new element's reference, which TearDown releases. Code that calls an
  // unknown function still compiles here and fails only when the trigger runs. The return type is
  // void because ASSERT_EQ leaves the function with a plain return.
  static void AddTrigger(TArray<XmFormElem*>* list, const char* code) {
    XmFormElem* method = XmFormElem::New(kFormElemMethod, nullptr);
    ASSERT_EQ(CompileFormExpr(BmStr::FromText(code), JsSourcePos(), &method->expr), 0);
    ASSERT_EQ(list->Append(method), 0);
  }
  DocRef NewDoc(const char* url, const char* form = "stamped.xmd") {
    XmDoc* raw = nullptr;
    EXPECT_EQ(CreateNewDoc(Form(form), &raw, false, Url(url)), 0) << LastError();
    // Drops whatever creating the document noted, so expected lists start with the save. A second
    // NewDoc in a test also wipes the events of the first document.
    events.clear();
    return DocRef::Adopt(raw);
  }
  static std::string Value(XmDoc* doc, const char* path) {
    XmElem* e = FindElemByPath(doc->TopElem(), path);
    if (e == nullptr) return "<none>";
    if (!e->HasValue()) return "<empty>";
    // A date comes back as the raw bytes of its DateTime. Such a string is good only for comparing
    // with another date from this method, not for comparing with text or printing.
    if (e->TypeCode() == kFormElemDate) {
      const DateTime& d = static_cast<XmDate*>(e)->Value;
      return std::string(reinterpret_cast<const char*>(&d), sizeof(d));
    }
    BmStr text;
    e->GetValueText(&text);
    return TextOfStr(text);
  }

  std::unique_ptr<RecordingProvider> provider_;
  TArray<XmFormElem*> before_;
  TArray<XmFormElem*> after_;

 private:
  SaveHooks saved_hooks_;
};

// With ObjectModel off, a save to this url is wrapped in an atomic operation; RoadsAndTriggers
// shows how other urls differ.
constexpr const char* kOldStyleUrl = "x-local://db/objects/0000/05.xml";

// The first save fills creation and modification alike. The second, under another user, may change
// only the modification part.
TEST_F(SaveDocTest, StampsUnderARequest) {
  DocRequestInfo ann{7, BmStr::FromText("ann")};
  request = &ann;
  DocRef doc = NewDoc(kOldStyleUrl);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_NE(Value(doc.get(), "doc_info.creation.date"), "<empty>");
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_login"), "ann");
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_id"), "7");
  EXPECT_EQ(Value(doc.get(), "doc_info.modification.user_login"), "ann");
  EXPECT_EQ(Value(doc.get(), "doc_info.modification.user_id"), "7");
  EXPECT_EQ(Value(doc.get(), "creation_date"), "<empty>");  // object model only
  const std::string created = Value(doc.get(), "doc_info.creation.date");
  // Both dates are moved to 2001, since two saves in quick succession could get equal stamps and
  // hide a date that was not renewed.
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "doc_info.creation.date")
                ->SetValueFromText(BmStr::FromText("2001-02-03T04:05:06")),
            0);
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "doc_info.modification.date")
                ->SetValueFromText(BmStr::FromText("2001-02-03T04:05:06")),
            0);
  // Both elements were given the same text, so this one value serves for creation, which must
  // still equal it, and for modification, which must not.
  const std::string old_date = Value(doc.get(), "doc_info.modification.date");
  // Login and id are stamped separately: bob's login replaces ann's, while user id 0 clears the 7
  // left by the first save.
  DocRequestInfo nobody{0, BmStr::FromText("bob")};
  request = &nobody;
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.date"), old_date);  // kept
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_login"), "ann");
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_id"), "7");
  EXPECT_NE(Value(doc.get(), "doc_info.modification.date"), old_date);
  EXPECT_EQ(Value(doc.get(), "doc_info.modification.user_login"), "bob");
  EXPECT_EQ(Value(doc.get(), "doc_info.modification.user_id"), "<empty>");  // user id 0: null
}

TEST_F(SaveDocTest, StampsWithoutRequestOrWithoutLogin) {
  // Without a request the date is still stamped, but the user fields stay empty.
  DocRef doc = NewDoc(kOldStyleUrl);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_NE(Value(doc.get(), "doc_info.modification.date"), "<empty>");
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_login"), "<empty>");
  EXPECT_EQ(Value(doc.get(), "doc_info.creation.user_id"), "<empty>");
  EXPECT_EQ(Value(doc.get(), "doc_info.modification.user_id"), "<empty>");

  // This form has user_id but no user_login beside it. The id then stays empty, although the
  // request carries 7.
  WriteForm("nologin.xmd", R"(<QARSO-FORM><doc><doc_info><creation>)"
                           R"(<user_id TYPE="integer"/></creation></doc_info></doc></QARSO-FORM>)");
  DocRequestInfo ann{7, BmStr::FromText("ann")};
  request = &ann;
  DocRef other = NewDoc(kOldStyleUrl, "nologin.xmd");
  ASSERT_EQ(SaveDoc(other.get()), 0) << LastError();
  EXPECT_EQ(Value(other.get(), "doc_info.creation.user_id"), "<empty>");

  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  // In client mode even the modification date is left alone, with ann's request still set.
  DocRef client = NewDoc(kOldStyleUrl);
  ASSERT_EQ(SaveDoc(client.get()), 0) << LastError();
  EXPECT_EQ(Value(client.get(), "doc_info.modification.date"), "<empty>");
}

TEST_F(SaveDocTest, ObjectModelStampsItsOwnDates) {
  ObjectModel = true;
  DocRef doc = NewDoc("x-db-obj://data/doc/0x0000000000000005.xml");
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "creation_date")
                ->SetValueFromText(BmStr::FromText("2001-02-03T04:05:06")),
            0);
  // Set to the past like creation_date, so a fresh stamp can't happen to equal the old one.
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "last_mod_date")
                ->SetValueFromText(BmStr::FromText("2001-02-03T04:05:06")),
            0);
  const std::string old_date = Value(doc.get(), "creation_date");
  // The creation date already has a value and is kept; the modification date is overwritten.
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_EQ(Value(doc.get(), "creation_date"), old_date);
  EXPECT_NE(Value(doc.get(), "last_mod_date"), old_date);
}

TEST_F(SaveDocTest, RoadsAndTriggers) {
  // The trigger text also records whether Doc is set while the trigger runs.
  AddTrigger(&before_, "note('before ' + (Doc == null ? 'no doc' : 'doc'))");
  AddTrigger(&after_, "note('after ' + (Doc == null ? 'no doc' : 'doc'))");
  struct Case {
    bool object_model;
    const char* url;
    std::vector<std::string> expected;
  };
  // Mode and url together choose the road. With ObjectModel off, the db url gets Begin and Commit
  // around PutDoc and the trash url does not. With it on, neither url gets them, and the x-local
  // one also skips the before triggers while still running the after ones. OnSave and the after
  // triggers come last on all four roads.
  const Case cases[] = {
      {false,
       kOldStyleUrl,
       {"OnBeforeSave", "before doc", "Begin", "PutDoc", "Commit same id", "OnSave", "after doc"}},
      {false,
       "x-local://trash/objects/0000/05.xml",
       {"OnBeforeSave", "before doc", "PutDoc", "OnSave", "after doc"}},
      {true, "x-local://db/objects/0000/05.xml", {"OnBeforeSave", "PutDoc", "OnSave", "after doc"}},
      {true,
       "x-db-obj://data/doc/0x0000000000000005.xml",
       {"OnBeforeSave", "before doc", "PutDoc", "OnSave", "after doc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ObjectModel = c.object_model;
    DocRef doc = NewDoc(c.url);
    ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(doc->NeverSaved, 0);
  }
  ObjectModel = false;
  // The after list now holds three triggers: the first notes "after doc", the second fails, and
  // the third must not run. The document has been stored by then, yet SaveDoc returns 8 and
  // NeverSaved stays 1.
  AddTrigger(&after_, "noSuchFunction()");
  AddTrigger(&after_, "note('never')");
  DocRef doc = NewDoc(kOldStyleUrl);
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_EQ(events.back(), "after doc");
  EXPECT_EQ(doc->NeverSaved, 1);
}

TEST_F(SaveDocTest, Failures) {
  // An empty url is refused before OnBeforeSave runs, hence the empty event list.
  DocRef doc = NewDoc("");
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_EQ(LastError(), "Empty document url");
  EXPECT_TRUE(events.empty());

  provider->fail_put_doc = 1;
  DocRef stored = NewDoc(kOldStyleUrl);
  EXPECT_EQ(SaveDoc(stored.get()), 8);
  // The store's own message is kept as the inner error beneath the general one.
  const BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(TextOfStr(error->message), "Unable to put document using storage provier");
  ASSERT_NE(error->inner, nullptr);
  EXPECT_EQ(TextOfStr(error->inner->message), "store is full");
  // A failed PutDoc ends the save: the operation is not committed and OnSave does not run.
  EXPECT_EQ(events, (std::vector<std::string>{"OnBeforeSave", "Begin", "PutDoc"}));

  provider->fail_put_doc = 0;
  // The same document is saved again without NewDoc, so the list has to be emptied by hand.
  events.clear();
  // Stands in for storage (src/storage), which sets the real hook in the program.
  GetStorageServices().update_catalogs = [](XmDoc*, int64_t) {
    return RaiseError("catalog is locked");
  };
  EXPECT_EQ(SaveDoc(stored.get()), 8);
  // Here LastError joins the outer and the inner message with a line break. The event list below
  // places the catalog update between PutDoc and Commit, so its failure prevents the commit.
  EXPECT_EQ(LastError(), "Unable to process object in catalogs\r\ncatalog is locked");
  EXPECT_EQ(events, (std::vector<std::string>{"OnBeforeSave", "Begin", "PutDoc"}));  // no commit

  GetStorageServices().get_storage_provider = nullptr;
  EXPECT_EQ(SaveDoc(stored.get()), 8);
  EXPECT_EQ(LastError(), std::string("No storage provider is found for url: ") + kOldStyleUrl);
}

// OnSave runs after the commit, so its failure can't undo the store; it only makes SaveDoc return
// 8 and leaves NeverSaved at 1. The form has no OnBeforeSave, so the list starts with Begin.
TEST_F(SaveDocTest, FailingOnSaveLeavesNeverSaved) {
  WriteForm("badsave.xmd",
            R"x(<QARSO-FORM><METHOD NAME="OnSave" EXPR="noSuchFunction()"/><doc/></QARSO-FORM>)x");
  DocRef doc = NewDoc(kOldStyleUrl, "badsave.xmd");
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_EQ(events, (std::vector<std::string>{"Begin", "PutDoc", "Commit same id"}));
  EXPECT_EQ(doc->NeverSaved, 1);
}

class LargeFieldsTest : public SaveDocTest {
 protected:
  void SetUp() override {
    SaveDocTest::SetUp();
    // Both modes are set before the document is created. In object model mode this url saves
    // without Begin and Commit, which keeps the expected lists short.
    LargeFieldsMode = true;
    ObjectModel = true;
    doc = NewDoc("x-db-obj://data/doc/0x0000000000000005.xml");
    text = static_cast<XmString*>(FindElemByPath(doc->TopElem(), "text"));
  }
  void TearDown() override {
    // The document goes first, while the fixture's provider and hooks are still in place.
    doc.Reset();
    SaveDocTest::TearDown();
  }
  void SetText(size_t n) { ASSERT_EQ(text->SetValue(StrValue(std::string(n, 'x').c_str())), 0); }

  DocRef doc;
  // Points into doc's tree and is valid only as long as doc is held.
  XmString* text = nullptr;
};

// The limit lies between 256 and 257 characters. At 257 the text is stored as a field before
// PutDoc, so the stored document can name its id. At 256 the text goes back into the document and
// the old field is deleted, also before PutDoc.
TEST_F(LargeFieldsTest, StoredBeforeTheDocumentAndDeletedWhenShort) {
  SetText(257);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_EQ(events,
            (std::vector<std::string>{"OnBeforeSave", "PutLargeField 257", "PutDoc", "OnSave"}));
  // Read before the second save, which sets the element's id back to 0.
  const uint64_t id = text->LargeFieldId;
  EXPECT_NE(id, 0u);
  events.clear();
  SetText(256);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_EQ(events,
            (std::vector<std::string>{"OnBeforeSave", "DeleteLargeField " + std::to_string(id),
                                      "PutDoc", "OnSave"}));
  EXPECT_EQ(text->LargeFieldId, 0u);
  // No element carries this id, so there is nothing to replace and the answer is false.
  EXPECT_FALSE(ReplaceLargeFieldId(doc->TopElem(), 424242, 1));
}

// Queueing an id twice keeps one entry. Unlike the field of a shortened text, queued fields are
// deleted only after PutDoc has succeeded, so a failed store loses nothing that the stored version
// still needs.
TEST_F(LargeFieldsTest, QueuedFieldsAreDeletedOnceAfterTheStore) {
  ASSERT_EQ(doc->QueueLargeFieldDeletion(55), 0);
  ASSERT_EQ(doc->QueueLargeFieldDeletion(55), 0);
  provider->fail_put_doc = 1;
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_EQ(std::count(events.begin(), events.end(), "DeleteLargeField 55"), 0);
  EXPECT_EQ(doc->DeletedLargeFields.count, 1u);  // still queued: the stored version refers to it
  provider->fail_put_doc = 0;
  events.clear();
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  EXPECT_EQ(events,
            (std::vector<std::string>{"OnBeforeSave", "PutDoc", "DeleteLargeField 55", "OnSave"}));
  EXPECT_EQ(doc->DeletedLargeFields.count, 0u);
}

// A field that can't be deleted must not fail a save whose document is already stored: the error
// goes to the log and SaveDoc returns 0.
TEST_F(LargeFieldsTest, FailedDeleteIsReportedAndTheSaveGoesOn) {
  HostOutputMode = 1;
  ScopedLogCapture log;
  provider->fail_delete = 1;
  ASSERT_EQ(doc->QueueLargeFieldDeletion(56), 0);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  HostOutputMode = 0;
  const auto lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, so text after the message is allowed.
  EXPECT_EQ(lines[0].rfind("DeleteLargeField() failed: field is pinned", 0), 0u) << lines[0];
  // The entry leaves the queue despite the failure, so the next save of this document won't try it
  // again.
  EXPECT_EQ(doc->DeletedLargeFields.count, 0u);
}

TEST_F(SaveDocTest, LastSavedSnapshot) {
  WriteForm("snap.xmd", R"(<QARSO-FORM USE-LAST-SAVED-DATA="1"><doc><a TYPE="integer"/>)"
                        R"(<text TYPE="string" EXT-DATA="1"/></doc></QARSO-FORM>)");
  WriteForm(
      "client.xmd",
      R"(<QARSO-FORM USE-CLIENT-LAST-SAVED-DATA="1"><doc><a TYPE="integer"/></doc></QARSO-FORM>)");
  DocRef doc = NewDoc(kOldStyleUrl, "snap.xmd");
  // The snapshot is there from creation, before the first save.
  ASSERT_TRUE(doc->LastSavedData);
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "a")->SetValueFromText(BmStr::FromText("5")), 0);
  ASSERT_EQ(FindElemByPath(doc->TopElem(), "text")->SetValueFromText(BmStr::FromText("big")), 0);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  BmStr a;
  // The save refreshed the snapshot, which now has the 5 set after creation.
  FindElemByPath(doc->LastSavedData.get(), "a")->GetValueText(&a);
  EXPECT_EQ(TextOfStr(a), "5");
  // An EXT-DATA element is present in the snapshot but without its value.
  EXPECT_FALSE(FindElemByPath(doc->LastSavedData.get(), "text")->HasValue());

  XmDoc* raw = nullptr;
  ASSERT_EQ(CreateNewDoc(Form("snap.xmd"), &raw, true, BmUrl()), 0);
  EXPECT_FALSE(DocRef::Adopt(raw)->LastSavedData);  // separated
  // Each form attribute counts in one mode only: USE-CLIENT-LAST-SAVED-DATA gives no snapshot
  // here, and once client mode is on, just below, the two forms change roles.
  EXPECT_FALSE(NewDoc(kOldStyleUrl, "client.xmd")->LastSavedData);
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetDocumentAppHooks().lds_client_mode = [] { return true; };
  EXPECT_TRUE(NewDoc(kOldStyleUrl, "client.xmd")->LastSavedData);
  EXPECT_FALSE(NewDoc(kOldStyleUrl, "snap.xmd")->LastSavedData);
}

TEST_F(SaveDocTest, ReloadOfADeletedStoredVersionKeepsTheSnapshot) {
  WriteForm("snap2.xmd",
            R"(<QARSO-FORM USE-LAST-SAVED-DATA="1"><doc><a TYPE="integer"/></doc></QARSO-FORM>)");
  // The document comes from the xtest scheme, so it names its form by full url instead of relative
  // to itself.
  const std::string form = TextOfStr(FileUrl("snap2.xmd").ToText());
  TestScheme::Set("/s.xml", "<doc QARSO-FORM=\"" + form + "\"/>");
  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(Url("xtest://h/s.xml"), &raw), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  ASSERT_TRUE(doc->LastSavedData);
  XmElem* snapshot = doc->LastSavedData.get();
  TestScheme::Reset();  // the stored version is gone
  EXPECT_EQ(doc->ReloadLastSavedData(), 0);
  // The same pointer shows that the old snapshot was kept, not rebuilt. A stored version that is
  // gone counts as success.
  EXPECT_EQ(doc->LastSavedData.get(), snapshot);
}

// Url and login travel as separate error parameters, so a caller can read them without parsing the
// message, which names neither.
TEST_F(SaveDocTest, UrlLockedReport) {
  EXPECT_EQ(ReportUrlLocked(Url("x-local://db/a.xml"), BmStr::FromText("ann")), 8);
  EXPECT_EQ(LastError(), "Url locked");
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  BmObject* params = error->GetParams();
  ASSERT_NE(params, nullptr);
  BmVariant url;
  ASSERT_EQ(params->GetProperty(Atom("Url"), &url), 0);
  EXPECT_EQ(TextOfStr(url.ToStr()), "x-local://db/a.xml");
  BmVariant login;
  ASSERT_EQ(params->GetProperty(Atom("Login"), &login), 0);
  EXPECT_EQ(TextOfStr(login.ToStr()), "ann");
}

// Asks for the auth object from inside its own thread. The class name is the only thing in which
// the two threads of the test differ, so it must decide the answer.
class NamedThread : public BmThread {
 public:
  explicit NamedThread(const char* name) : name_(name) {}
  BmStr GetClassName() const override { return BmStr::FromText(name_); }
  void Run() override { result.set_value(GetCurrentAuthObject()); }
  std::promise<BmObject*> result;

 private:
  const char* name_;
};

TEST_F(SaveDocTest, CurrentAuthObject) {
  // A made-up address that the test only compares. It is static so that the captureless hook below
  // can return it.
  static BmObject* task_user = reinterpret_cast<BmObject*>(0x10);
  // Stands in for the client APIs (src/clientapi), which sets the real hook in the program.
  GetSaveHooks().method_task_auth_object = [](BmObject*) { return task_user; };
  // The test's own thread has no request yet and is no method task, so there is no auth object.
  EXPECT_EQ(GetCurrentAuthObject(), nullptr);
  for (const char* name : {"MethodRunnerTask", "OtherTask"}) {
    SCOPED_TRACE(name);
    Ref<NamedThread> thread = Ref<NamedThread>::Adopt(new NamedThread(name));
    // Taken before Start; get() then waits until Run has delivered its answer, so no join is
    // needed for the result.
    std::future<BmObject*> answer = thread->result.get_future();
    ASSERT_EQ(thread->Start(), 0);
    EXPECT_EQ(answer.get(), std::string(name) == "MethodRunnerTask" ? task_user : nullptr);
  }
  BmObject* user = reinterpret_cast<BmObject*>(0x20);
  DocRequestInfo in_request{1, BmStr::FromText("ann"), user};
  // With a request set, its auth object is the answer on this thread.
  request = &in_request;
  EXPECT_EQ(GetCurrentAuthObject(), user);
}

}  // namespace

namespace {

// Without OnBeforeSave the only event a save can note from this form is OnSave.
const char* kPlainForm = R"x(<QARSO-FORM>
  <METHOD NAME="OnSave" EXPR="note('OnSave')"/>
  <doc><name TYPE="string"/><big TYPE="integer"/><items><item MULTIPLE="1" TYPE="string"/></items></doc>
</QARSO-FORM>)x";

using SaveToFileTest = SaveDocTest;

TEST_F(SaveToFileTest, RoundTripThroughAFile) {
  const std::string form = WriteForm("plain.xmd", kPlainForm);
  const BmUrl url = FileUrl("saved.xml");
  DocRef doc = NewDoc(TextOfStr(url.ToText()).c_str(), "plain.xmd");
  XmElem* top = doc->TopElem();
  // These characters need escaping in XML, so a writer that copied them as they are would fail
  // both xmllint and the comparison after reading.
  ASSERT_EQ(FindElemByPath(top, "name")->SetValueFromText(BmStr::FromText("A & <b>")), 0);
  // Does not fit in 32 bits: cut to that size, 5000000000 would read back as 705032704.
  ASSERT_EQ(FindElemByPath(top, "big")->SetValueFromText(BmStr::FromText("5000000000")), 0);
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  // The recording provider is still hooked in, but a file url never reaches it: there is no PutDoc
  // in the list.
  EXPECT_EQ(events, std::vector<std::string>{"OnSave"});
  EXPECT_EQ(doc->NeverSaved, 0);

  const std::string text = dir_.ReadFile("saved.xml");
  EXPECT_NE(text.find("QARSO-FORM=\"" + form + "\""), std::string::npos) << text;
  EXPECT_NE(text.find(">5000000000<"), std::string::npos) << text;
  const std::string path = (dir_.path() / "saved.xml").string();
  // xmllint's messages and its exit status share one output, so exactly "0" means success without
  // a warning.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1; echo $?"), "0");

  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(url, &raw), 0) << LastError();
  DocRef back = DocRef::Adopt(raw);
  // Equal pointers: the form url written to the file led back to the form already loaded.
  EXPECT_EQ(back->Form, doc->Form);
  EXPECT_TRUE(back->TopElem()->EqualTo(doc->TopElem(), AssignElemOptions()));
  EXPECT_EQ(Value(back.get(), "name"), "A & <b>");
  EXPECT_EQ(Value(back.get(), "big"), "5000000000");
}

// The file is written before OnSave runs, so it stays when OnSave fails, while NeverSaved remains
// 1.
TEST_F(SaveToFileTest, FailingOnSaveAfterTheFileIsWritten) {
  WriteForm("badsave2.xmd",
            R"x(<QARSO-FORM><METHOD NAME="OnSave" EXPR="noSuchFunction()"/><doc/></QARSO-FORM>)x");
  DocRef doc = NewDoc(TextOfStr(FileUrl("written.xml").ToText()).c_str(), "badsave2.xmd");
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_FALSE(dir_.ReadFile("written.xml").empty());
  EXPECT_EQ(doc->NeverSaved, 1);
}

}  // namespace
