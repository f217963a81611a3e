// The hosted full-text provider without a .NET runtime: a recording index
// object registered under the managed class name in the hosted core's class
// table, and an application whose "FTI" database keeps its object documents
// in a block file.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "app/app_query_hooks.h"
#include "app/current_application.h"
#include "app/global_switches.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/wide_lower_case_map.h"
#include "documents/doc_delete.h"
#include "documents/save_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_doc_script.h"
#include "elements/object_model_hooks.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "fulltext/fulltext_install.h"
#include "fulltext/lucene_storage.h"
#include "fulltext/lucene_task.h"
#include "host/dotnet_host.h"
#include "script/js_array.h"
#include "storage/catalog_kinds.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/own_ft_search.h"
#include "storage/storage_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/log_capture.h"
#include "web/server_services.h"
#include "xdb/xdb_storage.h"
#include "xquery/xquery_install.h"

// What the recording index object saw and how it answers. One per process;
// tests reset it.
struct FtIndexRecord {
  // Lets tests drive the hosted full-text provider and read back, as text, the calls it makes on
  // the index object. SetUp registers RecordingFtIndex::Make under the managed class name, so
  // those calls arrive in CallMethod, which notes them in the one FtIndexRecord and answers as its
  // fields say. OpenDb prepares a database with its provider, Save stores a document and so queues
  // a job file, and JobFiles and Logged show what the queue and the log hold. The record has a
  // lock because the provider's own thread can call while a test reads. TearDown resets the
  // provider state before it restores the hooks.
  std::mutex lock;
  std::vector<std::string> calls;  // "Method(arg, arg, ...)"
  std::map<std::string, int> failures;  // method → status to answer
  // Compared with counts, which Reset clears, so call number 1 is the first one after the latest
  // Reset.
  std::map<std::string, int> failOnCall;  // method → the one call (from 1) that fails
  std::map<std::string, int> counts;      // method → calls so far
  std::vector<std::string> apps;  // the current application's data folder at each Begin
  std::vector<std::string> queryAnswer;  // FTIndexQuery's strings
  int queryKind = 0;  // 0 array of the strings, 1 undefined, 2 the string "x", 3 [1]
  int objects = 0;    // objects made
  // Atomic because CallMethod reads it without holding the lock.
  std::atomic<int> delayMs{0};  // each FTIndexUpdateEntry lasts this long

  static FtIndexRecord& Get() {
    // Made on first use and kept until the process ends, so it outlasts each fixture; without
    // Reset, failures set by one test would reach the next.
    static FtIndexRecord record;
    return record;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
    failures.clear();
    failOnCall.clear();
    counts.clear();
    apps.clear();
    queryAnswer.clear();
    queryKind = 0;
    objects = 0;
    delayMs = 0;
  }
  std::vector<std::string> Calls() {
    // Hands out a copy, so the caller can walk it while another thread adds calls.
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  // The calls whose text begins with prefix.
  std::vector<std::string> CallsOf(const std::string& prefix) {
    std::vector<std::string> out;
    // Goes through Calls() and takes no lock itself: std::mutex is not recursive, and locking here
    // as well would block for good.
    for (const std::string& call : Calls()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
};

inline std::string RenderFtArg(const BmVariant& value) {
  switch (value.kind) {
    case kKindUndefined:
      return "undefined";
    case kKindNull:
      return "null";
    case kKindString: {
      std::string text(value.text.Text(), value.text.length);
      std::string out = "\"";
      // Line ends are written as a backslash and a letter, so "first" CR LF "second" stays on one
      // line in the expected strings.
      for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
      return out + "\"";
    }
    case kKindInteger:
      return std::to_string(value.integer);
    case kKindBool:
      return value.boolean ? "true" : "false";
    case kKindObject: {
      // An object is read as a list by size and index, its elements rendered by the same function.
      // They are joined by a bare comma, as in ["name","note"], while CallMethod puts a comma and
      // a space between arguments.
      std::string out = "[";
      uint64_t size = 0;
      if (value.object->GetSize(&size) != 0) return "?";
      for (uint64_t i = 0; i < size; ++i) {
        BmVariant element;
        if (value.object->GetElemByIndex(i, &element) != 0) return "?";
        out += (i != 0 ? "," : "") + RenderFtArg(element);
      }
      return out + "]";
    }
    default:
      return "?";
  }
}

class RecordingFtIndex : public BmObject {
 public:
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    const BmStr name_text = MemberNameTable().GetName(atom);
    const std::string name(name_text.Text(), name_text.length);
    std::string call = name + "(";
    for (uint64_t i = 0; i < args->count; ++i) call += (i != 0 ? ", " : "") + RenderFtArg(*(*args)[i]);
    call += ")";
    FtIndexRecord& record = FtIndexRecord::Get();
    {
      // The call is noted before the delay and before a failure is decided, so a test can see a
      // call that is still running and one that fails. The lock is released before the sleep, so
      // Calls() does not wait for it.
      std::lock_guard<std::mutex> guard(record.lock);
      record.calls.push_back(call);
    }
    if (name == "FTIndexUpdateEntry" && record.delayMs.load() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(record.delayMs.load()));
    }
    std::lock_guard<std::mutex> guard(record.lock);
    // Failed calls count too.
    const int count = ++record.counts[name];
    if (name == "BeginFTIndexUpdate") {
      XmApplication* app = GetCurrentApplication();
      record.apps.push_back(app != nullptr ? Text(app->dataDir) : "");
    }
    auto failure = record.failures.find(name);
    auto nth = record.failOnCall.find(name);
    // An entry in failures fails each call of the method for as long as it is there; one in
    // failOnCall fails a single call, so a later attempt can succeed.
    if (failure != record.failures.end() || (nth != record.failOnCall.end() && nth->second == count)) {
      return RaiseError(StrConcatText("recorded failure of ", name_text));
    }
    // Only a query fills the result; for other methods it stays as the caller passed it.
    if (name == "FTIndexQuery") Answer(record, result);
    return 0;
  }

  static int Make(BmObject** out) {
    std::lock_guard<std::mutex> guard(FtIndexRecord::Get().lock);
    // Counts attempts, so a provider load that failed and was tried again shows as two objects.
    ++FtIndexRecord::Get().objects;
    *out = new RecordingFtIndex;
    return 0;
  }

 private:
  // Runs while CallMethod holds the record's lock, so it must not take the lock again.
  static void Answer(const FtIndexRecord& record, BmVariant* result) {
    if (record.queryKind == 1) return result->SetUndefined();
    if (record.queryKind == 2) return result->SetText("x");
    JsArray* array = JsArray::New();
    for (const std::string& id : record.queryAnswer) {
      BmVariant value;
      value.SetText(id.c_str());
      (void)array->AppendCopy(value);
    }
    // The number comes after the strings of queryAnswer: with {"1"} the answer is ["1", 1], a good
    // element followed by one of the wrong kind.
    if (record.queryKind == 3) {
      BmVariant number;
      number.SetInteger(1);
      (void)array->AppendCopy(number);
    }
    result->SetObject(array);  // the caller's reference
  }
};

class LuceneTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  void SetUp() override {
    AppTest::SetUp();
    // These tables belong to the process and the install calls below write into them, so copies
    // are taken before the first install and given back in TearDown.
    saved_search_ = GetOwnFtSearchHooks();
    saved_delete_ = GetDeleteHooks();
    saved_services_ = GetStorageServices();
    saved_providers_ = GetStorageProviderHooks();
    saved_object_hooks_ = GetObjectModelHooks();
    saved_doc_script_ = GetDocScriptHooks();
    saved_server_ = GetServerServiceHooks();
    saved_query_ = GetAppQueryHooks();
    saved_host_mode_ = HostOutputMode.load();
    HostOutputMode = 1;  // host messages become lines of the default log
    InstallStorageHooks();
    GetFormSourceHooks().check_design_db = nullptr;
    ASSERT_OK(RegisterUrlSchemes());
    InstallFullText();
    InstallXQuery();
    RegisterXdbCatalogKind();
    // While this answers true, AddObjectType also hands the form to the database's provider.
    GetSaveHooks().ft_v2 = [] { return true; };
    FtV2 = true;
    ObjectModel = true;
    // Without the delay the task's thread gets to work at once; TearDown sets 1000 again.
    LuceneStartDelayMs = 0;
    FtIndexRecord::Get().Reset();
    RegisterDotNetClass(kFtIndexClass, &RecordingFtIndex::Make);
    // The job files appear under this folder, in queue/ft, whichever database they belong to.
    app_->dataDir = Str(Path("data"));
    // The two forms differ in the kind of id: person has an integer and tag a string, so both id
    // arguments of the index calls are exercised.
    dir_.WriteFile("person.xmd", R"(<QARSO-FORM STORAGE-TYPE="xdb"><person>)"
                                 R"(<id TYPE="integer"/><name TYPE="string"/>)"
                                 R"(<note TYPE="string"/></person></QARSO-FORM>)");
    dir_.WriteFile("tag.xmd", R"(<QARSO-FORM STORAGE-TYPE="single-xml" OWN-ID-SPACE="1"><tag>)"
                              R"(<id TYPE="string"/><name TYPE="string"/></tag></QARSO-FORM>)");
  }
  void TearDown() override {
    // Comes first, while the databases, the hooks and the registered class that the providers use
    // are still in place.
    ResetLuceneStateForTest();
    RegisterDotNetClass(kFtIndexClass, nullptr);
    for (XmDb* db : dbs_) {
      // The database keeps its catalogs for the life of a process; the
      // test gives them back.
      for (uint64_t j = 0; j < db->catalogs.Count(); ++j) db->catalogs.At(j)->Release();
    }
    if (!dbs_.empty()) ClearCatalogKinds();
    FtV2 = false;
    LuceneStartDelayMs = 1000;
    GetOwnFtSearchHooks() = saved_search_;
    GetDeleteHooks() = saved_delete_;
    GetStorageServices() = saved_services_;
    GetStorageProviderHooks() = saved_providers_;
    GetObjectModelHooks() = saved_object_hooks_;
    GetDocScriptHooks() = saved_doc_script_;
    GetServerServiceHooks() = saved_server_;
    GetAppQueryHooks() = saved_query_;
    HostOutputMode = saved_host_mode_;
    AppTest::TearDown();
  }

  // An "FTI" database with the two object types and its provider.
  XmDb* OpenDb(const std::string& name) {
    SetSettings("FTI: " + name + "\r\n");
    EXPECT_OK(app_->ReadDbSettings());
    XmDbSpec* spec = app_->ObtainDbSpec(Str(name));
    // The folder has to be set on the spec before ObtainDb opens the database from it.
    spec->storageDir = Str(Path(name));
    spec->data = true;
    XmDb* db = nullptr;
    // ASSERT cannot be used in a function that returns a value, hence EXPECT and a null check of
    // its own.
    EXPECT_OK(app_->ObtainDb(Str(name), &db));
    if (db == nullptr) return nullptr;
    dbs_.push_back(db);
    for (const char* form_name : {"person.xmd", "tag.xmd"}) {
      XmForm* form = nullptr;
      EXPECT_OK(FetchFormByUrl(FileUrl(form_name), nullptr, &form));
      // A type the database already knows by name is not added a second time.
      if (db->FindObjectType(form->topElem->name) == nullptr) {
        EXPECT_OK(db->AddObjectType(form));
      }
    }
    // Success does not promise a provider: when the index object cannot be set up the status is
    // still 0 and ftProvider stays null, so tests check Provider(db) before using it.
    EXPECT_OK(CreateLuceneProvider(db));
    return db;
  }
  // The cast holds only for a provider made by CreateLuceneProvider, not for one a test puts in
  // itself.
  static LuceneStorage* Provider(XmDb* db) { return static_cast<LuceneStorage*>(db->ftProvider); }

  static BmUrl DocUrl(const std::string& db, const std::string& type, const BmVariant& id) {
    BmUrl url;
    MakeObjectDocUrl(&url, Str(db), Str(type), id);
    return url;
  }
  static BmVariant IntId(int64_t id) {
    BmVariant value;
    value.SetInteger(id);
    return value;
  }
  static BmVariant StrId(const char* id) {
    BmVariant value;
    value.SetText(id);
    return value;
  }
  // Creates the document at its object URL, fills it and saves it, returning the first status that
  // is not 0. The type has to be one of the forms SetUp wrote, as its file name is built from it.
  int Save(const std::string& db, const std::string& type, const BmVariant& id,
           const std::string& name, const std::string& note = "") {
    XmForm* form = nullptr;
    if (int status = FetchFormByUrl(FileUrl(type + ".xmd"), nullptr, &form)) return status;
    XmDoc* raw = nullptr;
    if (int status = CreateNewDoc(form, &raw, false, DocUrl(db, type, id))) return status;
    Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
    XmElem* top = doc->TopElem();
    EXPECT_OK(top->FindChildByName(Atom("name"))->SetValueFromText(Str(name)));
    // An empty note is left unset, so the index call names only the other fields. For a tag it
    // must stay empty, because that form has no note child.
    if (!note.empty()) {
      EXPECT_OK(top->FindChildByName(Atom("note"))->SetValueFromText(Str(note)));
    }
    return SaveDoc(doc.get());
  }
  static uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

  std::vector<std::string> JobFiles() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code given, a missing folder yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "data/queue/ft",
                                                                 ignored)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order; sorting the zero-padded names puts the jobs in
    // number order.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Logged() const {
    std::string text;
    for (const auto& line : log_.All()) text += line.log + "|" + line.text + "\n";
    return text;
  }

  ScopedLogCapture log_;
  // TearDown releases the catalogs of the databases listed here, so a test that opens one without
  // OpenDb adds it itself.
  std::vector<XmDb*> dbs_;

 private:
  OwnFtSearchHooks saved_search_;
  DeleteHooks saved_delete_;
  StorageServices saved_services_;
  StorageProviderHooks saved_providers_;
  ObjectModelHooks saved_object_hooks_;
  DocScriptHooks saved_doc_script_;
  ServerServiceHooks saved_server_;
  AppQueryHooks saved_query_;
  int saved_host_mode_ = 0;
};
