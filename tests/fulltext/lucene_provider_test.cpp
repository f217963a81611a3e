// The hosted provider: saves and deletions write jobs into the shared
// queue, batches reach the recording index object, the provider's creation
// and stop, and the answers of queries.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "fulltext/internal/lucene_job_queue.h"
#include "fulltext/lucene_fixture.h"
#include "host/disk_files.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"

namespace fs = std::filesystem;

namespace {

// Follows documents from a save to the index object and back from a query. Saves, deletions and
// large-field calls leave numbered job files; ProcessQueuedJobs, called by a test or by the task's
// thread, sends a batch of them between one Begin and one End call and then removes their files.
// Drain runs one such batch and returns the calls it caused, which the tests compare as text. A
// restart is played by ResetLuceneStateForTest followed by CreateLuceneProvider on the same
// folders. Where a test provokes an error it usually calls ClearThreadError, so that the raised
// error does not linger.
std::string LastMessage(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  std::string text;
  // Messages are joined from the outermost error inwards, each closed by a bar, so a test can tell
  // a whole message from the start of a longer one.
  for (; error != nullptr; error = error->inner) text += Text(error->message) + "|";
  return text;
}

// python3 reads a job file: its properties in order, then the data's start.
std::string ReadJobWithPython(const std::string& path) {
  const std::string command =
      "python3 -c \"import json,sys\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "head,_,data=raw.partition(b'\\r\\n\\r\\n')\n"
      "props=json.loads(head.split(b'\\r\\n')[0][len(b'Properties: '):])\n"
      "print(json.dumps(props), data[:5].decode())\" " + path;
  // The script cuts the file at the first empty line, reads the JSON after "Properties: " and
  // prints it with five characters of the data. The keys keep their order from the file, so the
  // comparison covers the order too.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // If the shell cannot be started the empty text simply fails the comparison.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using Ids = std::vector<int64_t>;

// The ids of the update calls, in order.
Ids ReadUpdates(const std::vector<std::string>& calls) {
  Ids ids;
  const std::string update = "FTIndexUpdateEntry(";
  for (const std::string& call : calls) {
    // The number is read up to the comma after it: "FTIndexUpdateEntry(31, undefined" gives 31.
    // This works for integer ids only; a string id has undefined in that place, and stoll would
    // throw.
    if (call.rfind(update, 0) == 0) ids.push_back(std::stoll(call.substr(update.size())));
  }
  return ids;
}

std::string Update(const std::string& ids, const std::string& key, const std::string& names,
                   const std::string& contents) {
  // The ids text stands for two arguments, the integer id and the string id, one of them
  // undefined. The key is 0 for the document itself or else the large field's id.
  return "FTIndexUpdateEntry(" + ids + ", " + key + ", " + names + ", " + contents + ")";
}

class LuceneProviderTest : public LuceneTest {
 protected:
  std::string IndexPath(const std::string& db, const std::string& type) const {
    // Quoted because the recorder writes string arguments in quotes.
    return "\"" + Path(db) + "/ft2/" + type + "\"";
  }
  std::vector<std::string> InitLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : log_.TextsOf("")) {
      if (line.rfind("Error initializing", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> Drain(LuceneStorage* provider) {
    // Besides the calls, Reset clears failures and delays set earlier, so the batch runs
    // undisturbed.
    FtIndexRecord::Get().Reset();
    EXPECT_OK(provider->ProcessQueuedJobs());
    return FtIndexRecord::Get().Calls();
  }
};

TEST_F(LuceneProviderTest, SavesAndDeletionsWriteJobs) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  // The id is given in hexadecimal; the job file carries it as the decimal number 31.
  ASSERT_OK(Save("ftdb", "person", IntId(0x1f), "Alice", "Plain note"));
  ASSERT_EQ(JobFiles(), std::vector<std::string>{"000000001.xjob"});
  EXPECT_EQ(ReadJobWithPython(Path("data/queue/ft/000000001.xjob")),
            "{\"action\": \"PutDoc\", \"db_name\": \"ftdb\", \"object_type_id\": \"person\", "
            "\"object_id\": 31} <?xml\n");

  // Large fields: text only, the caller's content type kept.
  const BmUrl url = DocUrl("ftdb", "person", IntId(0x1f));
  EXPECT_OK(Provider(db)->PutLargeField(url, Str("note"), 9, "png", 3, Str("image/png")));
  // The image was accepted with status 0 but left no job, so the count is still that of the save.
  EXPECT_EQ(JobFiles().size(), 1u);
  EXPECT_OK(Provider(db)->PutLargeField(url, Str("note"), 9, "long text", 9, Str(".txt")));
  EXPECT_OK(Provider(db)->DeleteLargeField(url, 8));
  ASSERT_OK(Provider(db)->DeleteDoc(DocUrl("ftdb", "tag", StrId("red"))));
  // One job each for the save, the text field, the field's deletion and the tag's deletion.
  ASSERT_EQ(JobFiles().size(), 4u);
  EXPECT_EQ(ReadJobWithPython(Path("data/queue/ft/000000002.xjob")),
            "{\"action\": \"PutLargeField\", \"db_name\": \"ftdb\", \"object_type_id\": "
            "\"person\", \"object_id\": 31, \"large_field_id\": 9, \"field\": \"note\", "
            "\"content_type\": \".txt\"} long \n");

  // A URL that names no object document queues nothing.
  BmUrl bad;
  ASSERT_OK(bad.Parse("x-db-obj://ftdb/person.xml", BmUrl::Empty()));
  EXPECT_EQ(Provider(db)->DeleteDoc(bad), 3);
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("person.xmd"), nullptr, &form));
  XmDoc* raw = nullptr;
  ASSERT_OK(CreateNewDoc(form, &raw, false, bad));
  Ref<XmDoc> bad_doc = Ref<XmDoc>::Adopt(raw);
  // Calls the hook a save uses, to show that the status for such a URL is the same as from the
  // deletion.
  EXPECT_EQ(GetSaveHooks().ft_put_doc(bad, bad_doc.get()), 3);
  EXPECT_EQ(JobFiles().size(), 4u);

  // A queue that cannot be written fails the save.
  fs::remove_all(dir_.path() / "data/queue/ft");
  // With a plain file at the folder's path no job file can be created there.
  dir_.WriteFile("data/queue/ft", "a file where the folder was");
  const int status = Save("ftdb", "person", IntId(0x20), "Bob");
  ASSERT_NE(status, 0);
  // The prefix includes the bar, so the outermost message has to match in full; the cause follows
  // it.
  EXPECT_EQ(LastMessage(status).rfind("Unable to submit document for FT processing|", 0), 0u)
      << LastMessage(status);
  ClearThreadError();
}

TEST_F(LuceneProviderTest, BatchesReachTheIndexObject) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  for (int id = 1; id <= 11; ++id) ASSERT_OK(Save("ftdb", "person", IntId(id), "Name " + std::to_string(id)));
  std::vector<std::string> calls = Drain(Provider(db));
  // A batch takes at most ten jobs: Begin, ten updates and End make twelve calls.
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[0], "BeginFTIndexUpdate(" + IndexPath("ftdb", "person") + ", false)");
  // The integer id is not among the field names, whereas a tag's string id is indexed as the field
  // id further down. The note was left unset and is missing too.
  EXPECT_EQ(calls[1], Update("1, undefined", "0", "[\"name\"]", "[\"Name 1\"]"));
  EXPECT_EQ(calls[10], Update("10, undefined", "0", "[\"name\"]", "[\"Name 10\"]"));
  EXPECT_EQ(calls[11], "EndFTIndexUpdate()");
  EXPECT_EQ(JobFiles(), std::vector<std::string>{"000000011.xjob"});  // the eleventh waits
  // Begin, the update of document 11, and End.
  EXPECT_EQ(Drain(Provider(db)).size(), 3u);
  EXPECT_TRUE(JobFiles().empty());
  EXPECT_TRUE(Drain(Provider(db)).empty());  // nothing queued: no call

  // Ids: 0x1f as 31 first, a string second; a deletion; large fields.
  ASSERT_OK(Save("ftdb", "person", IntId(0x1f), "Alice", "line"));
  ASSERT_OK(Save("ftdb", "tag", StrId("red"), "Red"));
  // This deletion goes through the general DeleteDoc, not the provider, so it also shows that the
  // installed hooks queue a job for it.
  ASSERT_OK(DeleteDoc(DocUrl("ftdb", "person", IntId(0x1f)), true, nullptr, false));
  const BmUrl url = DocUrl("ftdb", "person", IntId(0x1f));
  // 19 is the length of the markup in bytes. The content type text/html has it reduced to Big&text
  // before it is indexed.
  ASSERT_OK(Provider(db)->PutLargeField(url, Str("note"), 9, "<p>Big&amp;text</p>", 19,
                                        Str("text/html")));
  ASSERT_OK(Provider(db)->DeleteLargeField(url, 9));
  // The person's jobs make one batch, in queue order; the tag's waits.
  EXPECT_EQ(Drain(Provider(db)),
            (std::vector<std::string>{
                "BeginFTIndexUpdate(" + IndexPath("ftdb", "person") + ", false)",
                Update("31, undefined", "0", "[\"name\",\"note\"]", "[\"Alice\",\"line\"]"),
                "FTIndexDeleteEntry(31, undefined, 0)",
                Update("31, undefined", "9", "[\"note\"]", "[\"Big&text\"]"),
                "FTIndexDeleteEntry(31, undefined, 9)", "EndFTIndexUpdate()"}));
  EXPECT_EQ(Drain(Provider(db)),
            (std::vector<std::string>{
                "BeginFTIndexUpdate(" + IndexPath("ftdb", "tag") + ", false)",
                Update("undefined, \"red\"", "0", "[\"id\",\"name\"]", "[\"red\",\"Red\"]"),
                "EndFTIndexUpdate()"}));
}

TEST_F(LuceneProviderTest, AFailingCallKeepsTheBatch) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  ASSERT_OK(Save("ftdb", "person", IntId(1), "A"));
  ASSERT_OK(Save("ftdb", "person", IntId(2), "B"));
  FtIndexRecord::Get().Reset();
  FtIndexRecord::Get().failures["FTIndexUpdateEntry"] = 8;
  // The batch ends at the first failing update: the second document is not sent, End is not called
  // and both job files stay.
  EXPECT_NE(Provider(db)->ProcessQueuedJobs(), 0);
  ClearThreadError();
  EXPECT_EQ(FtIndexRecord::Get().CallsOf("EndFTIndexUpdate").size(), 0u);
  EXPECT_EQ(FtIndexRecord::Get().CallsOf("FTIndexUpdateEntry").size(), 1u);
  EXPECT_EQ(JobFiles().size(), 2u);
  // Begin, two updates and End; the Reset inside Drain has removed the failure.
  EXPECT_EQ(Drain(Provider(db)).size(), 4u);  // both sent again, then removed
  EXPECT_TRUE(JobFiles().empty());
}

TEST_F(LuceneProviderTest, DatabasesOfOneApplicationShareTheQueue) {
  XmDb* one = OpenDb("one");
  XmDb* two = OpenDb("two");
  ASSERT_NE(Provider(one), nullptr) << Logged();
  ASSERT_NE(Provider(two), nullptr);
  // Both databases belong to one application, so their providers hold the same queue object.
  EXPECT_EQ(Provider(one)->queue, Provider(two)->queue);
  ASSERT_OK(Save("one", "person", IntId(1), "A"));
  ASSERT_OK(Save("two", "person", IntId(2), "B"));
  ASSERT_OK(Save("one", "person", IntId(3), "C"));
  EXPECT_EQ(JobFiles().size(), 3u);  // no number taken twice
  // Whichever provider the thread asks, a batch goes to its own database.
  std::vector<std::string> calls = Drain(Provider(two));
  // Jobs 1 and 3 belong to database one and go out together, past job 2 of the other database,
  // which stays queued: Begin, two updates, End.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "BeginFTIndexUpdate(" + IndexPath("one", "person") + ", false)");
  EXPECT_EQ(calls[2], Update("3, undefined", "0", "[\"name\"]", "[\"C\"]"));
  calls = Drain(Provider(one));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "BeginFTIndexUpdate(" + IndexPath("two", "person") + ", false)");
  EXPECT_TRUE(JobFiles().empty());
}

TEST_F(LuceneProviderTest, QueuedJobsSurviveARestartAndAreSentOnce) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  for (int id = 1; id <= 3; ++id) ASSERT_OK(Save("ftdb", "person", IntId(id), "N"));
  // As at the next start: new providers reopen the folder's queue.
  ResetLuceneStateForTest();
  ASSERT_OK(CreateLuceneProvider(db));
  ASSERT_NE(Provider(db), nullptr);
  // Begin, the three saves made before the reset, and End; the next drain finds nothing left to
  // send.
  EXPECT_EQ(Drain(Provider(db)).size(), 5u);
  EXPECT_TRUE(Drain(Provider(db)).empty());
  // The folder is empty by now, so the number 4 cannot come from files still lying there.
  ASSERT_OK(Save("ftdb", "person", IntId(4), "N"));
  EXPECT_EQ(JobFiles(), std::vector<std::string>{"000000004.xjob"});  // numbering goes on
}

TEST_F(LuceneProviderTest, CreationFailuresLeaveTheDatabaseWithoutProvider) {
  // Set before OpenDb, because Init is called while the provider is being created.
  FtIndexRecord::Get().failures["Init"] = 8;
  XmDb* db = OpenDb("ftdb");
  EXPECT_EQ(db->ftProvider, nullptr);
  std::vector<std::string> lines = InitLines();
  ASSERT_EQ(lines.size(), 1u) << Logged();
  // Only the start is compared.
  EXPECT_EQ(lines[0].rfind("Error initializing FT ftProvider.\nrecorded failure of Init", 0), 0u)
      << lines[0];
  EXPECT_OK(Save("ftdb", "person", IntId(1), "A"));  // saves work without full text
  EXPECT_TRUE(JobFiles().empty());
  // The next database tries the whole load again, and succeeds.
  FtIndexRecord::Get().failures.clear();
  XmDb* two = OpenDb("two");
  EXPECT_NE(two->ftProvider, nullptr);
  // The object whose Init failed is not used again; the second database gets a new one.
  EXPECT_EQ(FtIndexRecord::Get().objects, 2);
  EXPECT_EQ(FtIndexRecord::Get().CallsOf("Init(")[1], "Init(\"" + Text(GetAppDirectoryPath()) + "\", \"\")");

  // Without the managed class: the load failure is logged.
  ResetLuceneStateForTest();
  RegisterDotNetClass(kFtIndexClass, nullptr);
  ASSERT_OK(CreateLuceneProvider(db));
  EXPECT_EQ(db->ftProvider, nullptr);
  lines = InitLines();
  // The log still holds the line of the failed Init from the first part, so the new one is the
  // second.
  ASSERT_EQ(lines.size(), 2u) << Logged();
  EXPECT_EQ(lines.back(), "Error initializing FT ftProvider.\nNo such class: qar.ft_index.FTIndex_2");
}

TEST_F(LuceneProviderTest, RebuildFlagAndSqlStorages) {
  XmDb* db = OpenDb("ftdb");
  EXPECT_EQ(db->ftRebuild, 1);  // no index folder yet
  // The flag is decided when the provider is created, so the state is reset before each further
  // creation.
  ResetLuceneStateForTest();
  fs::create_directories(dir_.path() / "ftdb/ft2");
  ASSERT_OK(CreateLuceneProvider(db));
  EXPECT_EQ(db->ftRebuild, 0);
  ResetLuceneStateForTest();
  // An existing index folder alone turned the flag off; a file named rebuild inside it turns it on
  // again, even when empty.
  dir_.WriteFile("ftdb/ft2/rebuild", "");
  ASSERT_OK(CreateLuceneProvider(db));
  EXPECT_EQ(db->ftRebuild, 1);

  // A SQL storage that searches full text itself gets no provider.
  Ref<XmDb> sql_db = Ref<XmDb>::Adopt(new XmDb("sqldb"));
  PostgresStorage postgres;
  MsSqlStorage mssql;
  sql_db->ownStorage = &postgres;
  ASSERT_OK(CreateLuceneProvider(sql_db.get()));
  ASSERT_NE(sql_db->ftProvider, nullptr);
  // This database has no folder set, so its index goes into the application's data folder under
  // the database's name: data/sqldb.ft2/person.
  EXPECT_EQ(Text(Provider(sql_db.get())->MakeTypeIndexPath(Str("person"))),
            Path("data") + "/sqldb.ft2/person");
  // Cleared so that the null seen after the next creation is that call's own result, not a pointer
  // left from PostgreSQL.
  sql_db->ftProvider = nullptr;
  sql_db->ownStorage = &mssql;
  mssql.sqlFullText = true;
  ASSERT_OK(CreateLuceneProvider(sql_db.get()));
  EXPECT_EQ(sql_db->ftProvider, nullptr);
  mssql.sqlFullText = false;  // "MSSQL-EXTERNAL-FT"
  ASSERT_OK(CreateLuceneProvider(sql_db.get()));
  EXPECT_NE(sql_db->ftProvider, nullptr);
  ResetLuceneStateForTest();
  // The storages are locals declared after sql_db and so are destroyed before it; the pointer must
  // not outlive them.
  sql_db->ownStorage = nullptr;
}

// Accepts the first type and fails the second with 8, so one object shows both outcomes; the count
// also reveals whether it was asked at all.
struct CountingProvider : FulltextSearchProvider {
  int registered = 0;
  int RegisterObjectType(XmForm*) override { return ++registered == 2 ? 8 : 0; }
  int Query(XmDb*, const BmStr&, const BmStr&, VariantArray*) override { return 0; }
};

TEST_F(LuceneProviderTest, ObjectTypesReachTheProvider) {
  XmDbSpec* spec = app_->ObtainDbSpec(Str("plain"));
  spec->storageDir = Str(Path("plain"));
  spec->data = true;
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("plain"), &db));
  // Opened without OpenDb, so it is listed here for TearDown to release its catalogs.
  dbs_.push_back(db);
  CountingProvider provider;
  db->ftProvider = &provider;
  XmForm* person = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("person.xmd"), nullptr, &person));
  ASSERT_OK(db->AddObjectType(person));
  EXPECT_EQ(provider.registered, 1);
  XmForm* tag = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("tag.xmd"), nullptr, &tag));
  EXPECT_EQ(db->AddObjectType(tag), 8);  // the provider's failure fails the registration
  ClearThreadError();
  // A type the provider rejects is not kept by the database, which lets the same form be added
  // again below.
  EXPECT_EQ(db->FindObjectType(tag->topElem->name), nullptr);
  GetSaveHooks().ft_v2 = [] { return false; };
  ASSERT_OK(db->AddObjectType(tag));
  // With the hook answering false the tag is registered without asking the provider, so the count
  // stays at 2.
  EXPECT_EQ(provider.registered, 2);
  // The provider is a local of this test, so the database must let go of it before the test
  // returns.
  db->ftProvider = nullptr;
}

TEST_F(LuceneProviderTest, TheThreadSendsJobsAndTheStopWaitsForIt) {
  EXPECT_EQ(StartLuceneTask(), 0);  // no provider: no thread
  EXPECT_FALSE(LuceneThreadRunning());
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  EXPECT_TRUE(GetServerServiceHooks().uses_hosted_full_text());
  db->ftRebuild = 0;  // the queue, not a rebuild
  ASSERT_OK(Save("ftdb", "person", IntId(1), "A"));
  // Makes the update last 300 ms, long enough for the stop to arrive while it runs.
  FtIndexRecord::Get().delayMs = 300;
  ASSERT_OK(StartLuceneTask());
  EXPECT_TRUE(LuceneThreadRunning());
  // The thread is inside a managed call when the stop comes.
  for (int i = 0; i < 1200 && FtIndexRecord::Get().CallsOf("FTIndexUpdateEntry").empty(); ++i) {
    // The wait is at most 1200 times 50 ms, one minute, and ends as soon as the update is
    // recorded. Recording comes before the delay, so the call is still under way then.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(FtIndexRecord::Get().CallsOf("FTIndexUpdateEntry").empty()) << Logged();
  app_->FlushAll();  // FT-V2: StopLuceneTask
  EXPECT_FALSE(LuceneThreadRunning());
  const std::vector<std::string> calls = FtIndexRecord::Get().Calls();
  ASSERT_GE(calls.size(), 2u);
  // The stop let the running batch finish: End comes before Terminate, and the job's file is gone.
  EXPECT_EQ(calls[calls.size() - 2], "EndFTIndexUpdate()");
  EXPECT_EQ(calls.back(), "Terminate()");
  EXPECT_TRUE(JobFiles().empty());

  // After the stop: queries answer an error, batches 3.
  VariantArray ids;
  const int status = Provider(db)->Query(db, Str("person"), Str("a"), &ids);
  EXPECT_NE(status, 0);
  EXPECT_EQ(LastMessage(status), "FT index is not available|");
  ClearThreadError();
  ASSERT_OK(Save("ftdb", "person", IntId(2), "B"));
  // A save after the stop still queues its job; the batch is refused and the file waits.
  EXPECT_EQ(Provider(db)->ProcessQueuedJobs(), 3);
  EXPECT_EQ(JobFiles().size(), 1u);
}

TEST_F(LuceneProviderTest, QueryAnswersBecomeIds) {
  XmDb* db = OpenDb("ftdb");
  LuceneStorage* provider = Provider(db);
  ASSERT_NE(provider, nullptr) << Logged();
  FtIndexRecord& record = FtIndexRecord::Get();
  // Drops the calls made while the provider was created, so the comparison below sees the query
  // alone.
  record.Reset();
  record.queryAnswer = {"12", "7", "9223372036854775807"};
  VariantArray ids;
  ASSERT_OK(provider->Query(db, Str("person"), Str("big data"), &ids));
  ASSERT_EQ(ids.count, 3u);
  EXPECT_EQ(ids[0]->kind, kKindInteger);
  EXPECT_EQ(ids[0]->integer, 12);
  EXPECT_EQ(ids[1]->integer, 7);
  EXPECT_EQ(ids[2]->integer, INT64_MAX);  // object ids take all 19 digits
  // The array is used for several queries, so its values are freed before the next one fills it.
  FreeVariantArray(&ids);
  // Each word of the query gets a trailing star and the words are joined with AND.
  EXPECT_EQ(record.Calls(), std::vector<std::string>{"FTIndexQuery(" + IndexPath("ftdb", "person") +
                                                     ", \"big* AND data*\", 100000, \"\", false)"});
  std::vector<int64_t> numbers;
  ASSERT_OK(provider->QueryIds(db, Str("person"), Str("x"), &numbers));
  EXPECT_EQ(numbers, (std::vector<int64_t>{12, 7, INT64_MAX}));

  record.queryAnswer = {"red"};
  // The form's id type decides how an answer is read: red is a good id for a tag, while 12a is an
  // error for a person below.
  ASSERT_OK(provider->Query(db, Str("tag"), Str("x"), &ids));
  ASSERT_EQ(ids.count, 1u);
  EXPECT_EQ(Text(ids[0]->text), "red");
  FreeVariantArray(&ids);
  // QueryIds returns integers only, so a string id gives status 3.
  EXPECT_EQ(provider->QueryIds(db, Str("tag"), Str("x"), &numbers), 3);

  const struct {
    int kind;
    std::vector<std::string> answer;
    int status;
  } cases[] = {{1, {}, 0}, {2, {}, 8}, {3, {"1"}, 3}, {0, {"12a"}, 13}, {0, {""}, 13},
               {0, {"9223372036854775808"}, 13}, {0, {"12345678901234567890"}, 13}};
  // An undefined answer means no hits, a string instead of a list gives 8, and a list element that
  // is no string gives 3. Text that is not a decimal 64-bit integer gives 13: 9223372036854775808
  // is one more than INT64_MAX.
  for (const auto& c : cases) {
    record.queryKind = c.kind;
    record.queryAnswer = c.answer;
    EXPECT_EQ(provider->Query(db, Str("person"), Str("x"), &ids), c.status) << c.kind;
    // After a failure no ids are left over: in ["1", 1] the first element was good, yet the count
    // is 0.
    EXPECT_EQ(ids.count, 0u);
    if (c.kind == 2) {
      EXPECT_EQ(LastMessage(8), "Value is not an object|");
    }
    ClearThreadError();
  }
  // The text begins with a star, and the query answers 8.
  EXPECT_EQ(provider->Query(db, Str("person"), Str("*bad"), &ids), 8);
  ClearThreadError();
}

}  // namespace

namespace {

// A child process saves documents until it is killed; the jobs it
// completed are sent once after the queue is opened again.
TEST_F(LuceneProviderTest, JobsOfAKilledWriterAreSentOnceAfterAReopen) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  const std::string progress = Path("saved");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int id = 1; id <= 100000; ++id) {
      // The child leaves through _exit, so neither the fixture's teardown nor exit handlers run in
      // it and touch the folders the parent still uses.
      if (Save("ftdb", "person", IntId(id), "N") != 0) _exit(3);
      // Renamed into place: the parent never reads a file cut short.
      const std::string part = progress + ".part";
      FILE* file = fopen(part.c_str(), "w");
      if (file != nullptr) {
        // Written after Save has returned, so the number never runs ahead of the finished saves.
        fprintf(file, "%d", id);
        fclose(file);
        rename(part.c_str(), progress.c_str());
      }
    }
    _exit(0);
  }
  for (int i = 0; i < 2400 && atoi(dir_.ReadFile("saved").c_str()) < 5; ++i) {
    // Waits up to 2400 times 50 ms, two minutes, for at least five saves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught, so the child may stop at any point of a save.
  kill(child, SIGKILL);
  int wait_status = 0;
  // Once the child has been waited for, the progress file no longer changes and can be read for
  // good.
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  const int saved = atoi(dir_.ReadFile("saved").c_str());
  ASSERT_GE(saved, 5);

  ResetLuceneStateForTest();  // as at the next start
  ASSERT_OK(CreateLuceneProvider(db));
  FtIndexRecord::Get().Reset();
  // A batch takes only part of the queue, so passes are repeated until the folder is empty or a
  // pass removes nothing.
  for (int pass = 0; pass < 100000 && !JobFiles().empty(); ++pass) {
    const size_t before = JobFiles().size();
    ASSERT_OK(Provider(db)->ProcessQueuedJobs());
    if (JobFiles().size() == before) break;  // only a killed writer's leftover
  }
  const Ids sent = ReadUpdates(FtIndexRecord::Get().Calls());
  // Every save the child finished is sent once; one more may have been
  // complete when the kill came.
  ASSERT_GE(sent.size(), static_cast<size_t>(saved));
  // With five saves reported, five or six updates are right: 1 to 5, or 1 to 6 if the kill fell
  // between a finished save and its progress note. Comparing each id with its position rules out
  // gaps, repeats and a changed order.
  ASSERT_LE(sent.size(), static_cast<size_t>(saved) + 1);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], static_cast<int64_t>(i + 1));
}

}  // namespace
