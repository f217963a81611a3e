// The provider thread and the rebuild of the hosted index: resuming from
// the marker's progress, batches by size, a stop in mid-rebuild, failures
// that the thread reports and outlives.
#include <set>

#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "fulltext/internal/lucene_job_queue.h"
#include "fulltext/lucene_fixture.h"

namespace fs = std::filesystem;

namespace {

// The ids of the update calls, and of those whose batch was ended.
struct Batches {
  // Kept in call order and with repeats, so a test can see an id that was sent twice; the set
  // below cannot show that.
  std::vector<int64_t> updated;
  std::set<int64_t> committed;
};

// Replays the recorded calls in order. Ids collect in `open` and count as committed only when the
// batch ends: Begin, 1, 2, End, Begin, 3 gives updated 1, 2, 3 but committed 1, 2.
Batches ReadBatches(const std::vector<std::string>& calls) {
  Batches out;
  std::vector<int64_t> open;
  for (const std::string& call : calls) {
    const std::string update = "FTIndexUpdateEntry(";
    if (call.rfind(update, 0) == 0) {
      // For "FTIndexUpdateEntry(7, undefined, ..." the rest starts with "7,", and stoll stops at
      // the comma. A record with a string id has "undefined" in this place and is skipped, so tags
      // never appear in either result.
      const std::string rest = call.substr(update.size());
      if (rest.empty() || rest[0] < '0' || rest[0] > '9') continue;  // a string id
      const int64_t id = std::stoll(rest);
      out.updated.push_back(id);
      open.push_back(id);
    } else if (call == "EndFTIndexUpdate()") {
      out.committed.insert(open.begin(), open.end());
      open.clear();
    } else if (call.rfind("BeginFTIndexUpdate(", 0) == 0) {
      open.clear();  // a batch that was never ended is forgotten
    }
  }
  return out;
}

class LuceneRebuildTest : public LuceneTest {
 protected:
  // Tests lower these two globals to get small batches and quick retries; they are put back here
  // so that later tests run with the usual values.
  void TearDown() override {
    LuceneRebuildBatchDocs = 100000;
    LuceneRetryPauseMs = 5000;
    LuceneTest::TearDown();
  }
  // Saves the persons first to last, both included, named "P" and the id. The checks are EXPECTs
  // because ASSERT can only be used in functions that return void.
  XmDb* OpenWithPersons(int64_t first, int64_t last) {
    XmDb* db = OpenDb("ftdb");
    EXPECT_NE(Provider(db), nullptr) << Logged();
    for (int64_t id = first; id <= last; ++id) {
      EXPECT_OK(Save("ftdb", "person", IntId(id), "P" + std::to_string(id)));
    }
    return db;
  }
  std::string Marker() const { return dir_.ReadFile("ftdb/ft2/rebuild"); }
  bool HasMarker() const { return fs::exists(dir_.path() / "ftdb/ft2/rebuild"); }
  std::string Begin(const std::string& type, bool rebuild) const {
    return "BeginFTIndexUpdate(\"" + Path("ftdb") + "/ft2/" + type + "\", " +
           (rebuild ? "true" : "false") + ")";
  }
  // Polls every 50 ms for up to 1200 rounds, about a minute. The condition is asked once more
  // after the loop, so one that comes true during the last pause still counts.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1200 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  bool LoggedLine(const std::string& prefix) const {
    for (const std::string& line : log_.TextsOf("")) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(LuceneRebuildTest, ResumesAfterTheMarkersIds) {
  XmDb* db = OpenWithPersons(25, 28);
  ASSERT_OK(Save("ftdb", "tag", StrId("red"), "Red"));
  EXPECT_EQ(db->ftRebuild, 1);
  FtIndexRecord& record = FtIndexRecord::Get();

  // person resumes after 0x1a = 26; tag is complete.
  fs::create_directories(dir_.path() / "ftdb/ft2");
  dir_.WriteFile("ftdb/ft2/rebuild", "person: 0x1a\r\ntag: \r\n\r\n");
  record.Reset();
  ASSERT_OK(Provider(db)->RunRebuild()) << Logged();
  EXPECT_EQ(ReadBatches(record.Calls()).updated, (std::vector<int64_t>{27, 28}));
  const std::vector<std::string> calls = record.Calls();
  // One batch for person makes four calls (begin, 27, 28, end), and the closing pair makes six.
  // Nothing is sent for tag, which the marker lists as complete.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], Begin("person", true));
  EXPECT_EQ(calls[3], "EndFTIndexUpdate()");
  EXPECT_EQ(calls[4], Begin("person", false));  // the type's closing pair
  EXPECT_EQ(calls[5], "EndFTIndexUpdate()");
  EXPECT_TRUE(LoggedLine("Resuming FT index rebuild: " + Path("ftdb") + "/ft2")) << Logged();
  EXPECT_TRUE(LoggedLine("FT index rebuild finished. Total time: ")) << Logged();
  EXPECT_FALSE(HasMarker());
  EXPECT_EQ(db->ftRebuild, 0);

  // A type without a pair starts at its first record.
  dir_.WriteFile("ftdb/ft2/rebuild", "tag: \r\n\r\n");
  record.Reset();
  ASSERT_OK(Provider(db)->RunRebuild());
  EXPECT_EQ(ReadBatches(record.Calls()).updated, (std::vector<int64_t>{25, 26, 27, 28}));

  // No marker at all (an index folder made anew): every type.
  fs::remove_all(dir_.path() / "ftdb/ft2");
  // The record is emptied before each run, so the counts below belong to this run alone.
  record.Reset();
  ASSERT_OK(Provider(db)->RunRebuild());
  EXPECT_TRUE(LoggedLine("Starting FT index rebuild: " + Path("ftdb") + "/ft2"));
  EXPECT_EQ(record.CallsOf("FTIndexUpdateEntry(undefined, \"red\", 0").size(), 1u);
  // Two types, each with one batch and one closing pair, open the index four times.
  EXPECT_EQ(record.CallsOf("BeginFTIndexUpdate").size(), 4u);
  EXPECT_FALSE(HasMarker());
}

TEST_F(LuceneRebuildTest, BatchesAreBoundedAndTheirProgressKept) {
  XmDb* db = OpenWithPersons(1, 7);
  // Seven persons in batches of three fall into 1-3, 4-6 and 7, so the third opening is the one
  // for person 7.
  LuceneRebuildBatchDocs = 3;
  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  // The third batch fails to open: the first two are recorded.
  record.failOnCall["BeginFTIndexUpdate"] = 3;
  EXPECT_NE(Provider(db)->RunRebuild(), 0);
  ClearThreadError();
  // The marker holds the last id of the last batch that ended, as 16 hexadecimal digits. Had it
  // moved on before the batch was ended, a resumed rebuild would pass over records that were never
  // committed.
  EXPECT_EQ(Marker(), "person: 0x0000000000000006\r\n\r\n");
  const std::vector<std::string> ft = log_.TextsOf("ft");
  ASSERT_FALSE(ft.empty());
  EXPECT_EQ(ft.back().rfind("Rebuild failed: recorded failure of BeginFTIndexUpdate", 0), 0u)
      << ft.back();
  Batches batches = ReadBatches(record.Calls());
  EXPECT_EQ(batches.updated, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(record.CallsOf("EndFTIndexUpdate").size(), 2u);

  record.Reset();
  ASSERT_OK(Provider(db)->RunRebuild());
  // The second run resumes after 6, so 7 is the only record sent, followed by the closing pair
  // that opens with false.
  EXPECT_EQ(record.Calls(), (std::vector<std::string>{
                                Begin("person", true),
                                "FTIndexUpdateEntry(7, undefined, 0, [\"name\"], [\"P7\"])",
                                "EndFTIndexUpdate()", Begin("person", false),
                                "EndFTIndexUpdate()"}));
}

TEST_F(LuceneRebuildTest, AStopEndsTheOpenBatchAndTheRestartSendsTheRest) {
  XmDb* db = OpenWithPersons(1, 6);
  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  // The delay stretches the rebuild, so that the stop arrives while some of the six persons are
  // still unsent.
  record.delayMs = 200;
  ASSERT_OK(StartLuceneTask());
  ASSERT_TRUE(WaitFor([&] { return record.CallsOf("FTIndexUpdateEntry").size() >= 2; }));
  StopLuceneThread();
  EXPECT_FALSE(LuceneThreadRunning());
  std::vector<std::string> calls = record.Calls();
  EXPECT_EQ(calls.back(), "EndFTIndexUpdate()");
  const Batches stopped = ReadBatches(calls);
  // If all six had gone out before the stop, the checks on the marker and on the restart would
  // prove nothing.
  ASSERT_LT(stopped.updated.size(), 6u) << "the stop came too late to test";
  // The ids stay below 10, so the decimal digit is also the hexadecimal one, and fifteen zeros
  // fill the number up to 16 digits.
  EXPECT_EQ(Marker(), "person: 0x" + std::string(15, '0') +
                          std::to_string(stopped.updated.back()) + "\r\n\r\n");
  EXPECT_EQ(db->ftRebuild, 1);

  record.delayMs = 0;
  // The record is not reset before this run, so the calls read next cover both the stopped run and
  // the restart. That is what lets the two checks at the end find an id that was lost or sent
  // twice.
  ASSERT_OK(Provider(db)->RunRebuild());
  calls = record.Calls();
  const Batches all = ReadBatches(calls);
  EXPECT_EQ(all.committed, (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(all.updated.size(), 6u);  // nothing twice
}

TEST_F(LuceneRebuildTest, AFailingBatchIsReportedAndSentLater) {
  XmDb* db = OpenWithPersons(1, 2);
  // A newly opened database is due for a rebuild, which would send the same persons. With the flag
  // off, the updates seen here come from the queued jobs.
  db->ftRebuild = 0;
  LuceneRetryPauseMs = 50;
  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  {
    std::lock_guard<std::mutex> guard(record.lock);
    record.failures["FTIndexUpdateEntry"] = 8;
  }
  ASSERT_OK(StartLuceneTask());
  ASSERT_TRUE(WaitFor([&] {
    // Waiting for the report together with a second update call shows that the thread went on
    // after the failure instead of ending with it.
    return LoggedLine("FTI error: recorded failure of FTIndexUpdateEntry") &&
           record.CallsOf("FTIndexUpdateEntry").size() >= 2;
  })) << Logged();
  // Both jobs are still on disk, since no batch has been ended that would let them go.
  EXPECT_EQ(JobFiles().size(), 2u);
  EXPECT_TRUE(record.CallsOf("EndFTIndexUpdate").empty());
  {
    // The provider thread is running and uses the same record, so the failures are changed under
    // its lock.
    std::lock_guard<std::mutex> guard(record.lock);
    record.failures.clear();
  }
  ASSERT_TRUE(WaitFor([&] { return JobFiles().empty(); })) << Logged();
  EXPECT_TRUE(LuceneThreadRunning());
  StopLuceneThread();
  EXPECT_EQ(ReadBatches(record.Calls()).committed, (std::set<int64_t>{1, 2}));
}

TEST_F(LuceneRebuildTest, JobsThatCannotBeSentAreSetAside) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  // Puts a job into the provider's queue directly, without Save, so that it can carry contents a
  // normal save would not produce. Each one names object 5 of ftdb.
  auto enqueue = [&](const char* action, const char* data, const char* type = "person") {
    Ref<JobInfo> job = Ref<JobInfo>::Adopt(new JobInfo);
    BmVariant value;
    for (const auto& [name, text] : {std::pair{"action", action}, std::pair{"db_name", "ftdb"},
                                     std::pair{"object_type_id", type}}) {
      value.SetText(text);
      ASSERT_OK(job->SetProperty(Atom(name), value));
    }
    value.SetInteger(5);
    ASSERT_OK(job->SetProperty(Atom("object_id"), value));
    job->data.AssignStr(Str(data));
    ASSERT_OK(Provider(db)->queue->jobs.Enqueue(*job.get()));
  };
  enqueue("Bogus", "");
  enqueue("PutDoc", "<person><unclosed>");
  enqueue("DeleteDoc", "", "../../elsewhere");  // a type is an index folder's name
  // A good job behind the three bad ones shows that they do not block the queue.
  ASSERT_OK(Save("ftdb", "person", IntId(6), "Good"));
  FtIndexRecord::Get().Reset();
  // Each pass must return success even though jobs fail in it. The repeats also show that a job
  // set aside is not tried again: the error lines stay at three and person 6 is sent once.
  for (int pass = 0; pass < 4; ++pass) EXPECT_OK(Provider(db)->ProcessQueuedJobs());
  EXPECT_EQ(JobFiles(), (std::vector<std::string>{"000000001.xjob.failed",
                                                  "000000002.xjob.failed",
                                                  "000000003.xjob.failed"}));
  EXPECT_TRUE(FtIndexRecord::Get().CallsOf("BeginFTIndexUpdate(\"" + Path("ftdb") + "/ft2/..").empty());
  EXPECT_EQ(FtIndexRecord::Get().CallsOf("FTIndexUpdateEntry(6,").size(), 1u);
  int reported = 0;
  // The comparison adds 1 for each matching line, so the sum is the number of reported jobs.
  for (const std::string& line : log_.TextsOf("")) reported += line.rfind("FTI error: ", 0) == 0;
  EXPECT_EQ(reported, 3) << Logged();
}

TEST_F(LuceneRebuildTest, EachProviderRunsWithItsApplication) {
  XmDb* db = OpenWithPersons(1, 1);
  db->ftRebuild = 0;
  // A second application (a tenant) with its own data folder and database.
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  tenant->dataDir = Str(Path("tenant"));
  Ref<XmApplication> main_app = app_;
  // The fixture's application and the current one are switched together, so that OpenDb and Save
  // work on the tenant; both are switched back before the thread starts.
  app_ = tenant;
  SetCurrentApplication(tenant.get());
  XmDb* other = OpenDb("other");
  ASSERT_NE(Provider(other), nullptr) << Logged();
  other->ftRebuild = 0;
  ASSERT_OK(Save("other", "person", IntId(2), "Q"));
  app_ = main_app;
  SetCurrentApplication(main_app.get());
  EXPECT_NE(Provider(db)->queue, Provider(other)->queue);

  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  ASSERT_OK(StartLuceneTask());
  // With both rebuild flags off and one person queued per database, two ended batches mean that
  // each application has had its turn.
  ASSERT_TRUE(WaitFor([&] { return record.CallsOf("EndFTIndexUpdate").size() >= 2; }));
  StopLuceneThread();
  std::vector<std::string> apps;
  {
    std::lock_guard<std::mutex> guard(record.lock);
    apps = record.apps;
  }
  EXPECT_EQ(apps, (std::vector<std::string>{Path("data"), Path("tenant")}));
  ResetLuceneStateForTest();  // before the tenant's databases go
  // The tenant's database is taken down by hand: its catalogs are released, and its entry, the
  // last one opened, leaves dbs_. The tenant is then made current while its shared documents are
  // cleared, and the main application is restored for the fixture's own teardown.
  for (uint64_t j = 0; j < other->catalogs.Count(); ++j) other->catalogs.At(j)->Release();
  dbs_.pop_back();
  SetCurrentApplication(tenant.get());
  tenant->sharedDocs.Clear();
  SetCurrentApplication(main_app.get());
}

}  // namespace
