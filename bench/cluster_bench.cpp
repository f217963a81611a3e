// The persistent job queue against SQLite used as a queue (WAL, one
// transaction per enqueued job, batches of 10 read in id order and deleted
// in one transaction): enqueue, collect, read and remove every job; then
// the start-up read of a queue left full (Open over every job file, the
// ids read back in order from the table). Both keep a job once its enqueue
// answered, through a killed process, not through a power loss.
// TARVO_CLUSTER_BENCH_JOBS sets the job count (100,000 by default). Prints
// the ratios at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "cluster/job_info.h"
#include "cluster/job_queue.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

// Reads the variable once, so every benchmark works with the same count. atoll gives 0 for text
// that is no number, and 0 or less falls back to the default: "5000" gives 5000, "abc" gives
// 100000.
int64_t JobCount() {
  static const int64_t count = [] {
    const char* text = std::getenv("TARVO_CLUSTER_BENCH_JOBS");
    const long long n = text != nullptr ? atoll(text) : 0;
    return n > 0 ? static_cast<int64_t>(n) : 100000;
  }();
  return count;
}

fs::path FreshFolder(const char* name) {
  const fs::path dir = fs::temp_directory_path() / name;
  // Deletes what an earlier run left, since old jobs would upset the counts checked at the end. A
  // folder that does not exist is no error here.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A full-text job as the provider makes it: two key properties and a
// document of a few hundred bytes.
JobInfo* MakeJob(int64_t i) {
  static const std::string document(300, 'd');
  auto* job = new JobInfo;
  BmVariant db;
  db.SetText("data");
  job->AddProperty(MemberNameTable().InternText("db_name"), db);
  BmVariant type;
  // The types run 0, 1, 2, 0 and so on, while db_name is the same for each job, so grouping by
  // db_name alone puts them all together.
  type.SetInteger(i % 3);
  job->AddProperty(MemberNameTable().InternText("object_type_id"), type);
  uint64_t count = 0;
  (void)job->data.Write(document.data(), document.size(), &count);
  // The caller owns the job and has to release it.
  return job;
}

void Check(bool ok, benchmark::State& state, const char* what) {
  // SkipWithError records the failure but does not stop the caller, which runs on to its next
  // statement.
  if (!ok) state.SkipWithError(what);
}

// Gives the queue its folder and its key properties but does not open it. Callers do that
// afterwards, so that Open already knows both.
void OpenQueue(JobQueue* queue, const fs::path& dir) {
  queue->directory = BmStr::FromText(dir.c_str());
  queue->AddKeyProperty(MemberNameTable().InternText("db_name"));
  queue->AddKeyProperty(MemberNameTable().InternText("object_type_id"));
}

void FillQueue(JobQueue* queue, benchmark::State& state) {
  for (int64_t i = 0; i < JobCount(); ++i) {
    JobInfo* job = MakeJob(i);
    Check(queue->Enqueue(*job) == 0, state, "enqueue failed");
    // Released straight after Enqueue, so the queue must have taken what it needs by then.
    job->Release();
  }
}

void BM_JobQueueCycle(benchmark::State& state) {
  InstallDiskServiceHooks();
  // Only db_name is a key, so a batch may mix object types. The SQL select groups its rows the
  // same way.
  const std::vector<uint64_t> keys = {MemberNameTable().InternText("db_name")};
  for (auto _ : state) {
    JobQueue queue;
    OpenQueue(&queue, FreshFolder("tarvo-bench-queue"));
    Check(queue.Open() == 0, state, "open failed");
    FillQueue(&queue, state);
    // One job object takes the files in turn, so the loop does not pay for a new one per job.
    JobInfo* scratch = new JobInfo;
    std::vector<uint32_t> batch;
    int64_t done = 0;
    // Ends on an empty batch and also on an error. An error leaves done too low, which the check
    // after the loop reports.
    while (queue.CollectJobs(keys, &batch) == 0 && !batch.empty()) {
      // The files are read before RemoveJobs takes the batch out of the queue.
      for (uint32_t number : batch) Check(ReadJobFile(queue, number, scratch) == 0, state, "read");
      Check(queue.RemoveJobs(batch) == 0, state, "remove failed");
      done += static_cast<int64_t>(batch.size());
    }
    scratch->Release();
    Check(done == JobCount(), state, "jobs lost");
  }
  state.SetItemsProcessed(state.iterations() * JobCount());
}
// One pass already enqueues and removes the full job count, so a single iteration is enough to
// measure.
BENCHMARK(BM_JobQueueCycle)->Iterations(1)->Unit(benchmark::kMillisecond);

sqlite3* OpenSqlite(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // In WAL mode, NORMAL appends a commit to the log without syncing it and syncs at checkpoints. A
  // killed process loses no commit, a power loss may.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  // IF NOT EXISTS lets the same function open a file that is already filled. An INTEGER PRIMARY
  // KEY is the row id itself, so inserts without an id get rising ones and ORDER BY id needs no
  // further index.
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY, db_name TEXT, "
               "object_type_id INTEGER, data BLOB)",
               nullptr, nullptr, nullptr);
  return db;
}

void FillSqlite(sqlite3* db) {
  static const std::string document(300, 'd');
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO jobs (db_name, object_type_id, data) VALUES ('data', ?, ?)",
                     -1, &insert, nullptr);
  for (int64_t i = 0; i < JobCount(); ++i) {
    sqlite3_bind_int64(insert, 1, i % 3);
    // SQLITE_STATIC lets SQLite use the bytes without a copy. That holds because document is
    // static and outlives the statement.
    sqlite3_bind_blob(insert, 2, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    sqlite3_step(insert);  // autocommit: one transaction per job
    // A statement has to be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

void BM_SqliteQueueCycle(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(FreshFolder("tarvo-bench-sqlite-queue") / "queue.db");
    FillSqlite(db);
    sqlite3_stmt* select = nullptr;
    // The inner select finds the db_name of the oldest job, the outer one takes up to 10 jobs with
    // it in id order. On an empty table the inner result is NULL, which equals nothing, so no row
    // comes back.
    sqlite3_prepare_v2(db,
                       "SELECT id, db_name, object_type_id, data FROM jobs WHERE db_name = "
                       "(SELECT db_name FROM jobs ORDER BY id LIMIT 1) ORDER BY id LIMIT 10",
                       -1, &select, nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM jobs WHERE id = ?", -1, &remove, nullptr);
    int64_t done = 0;
    // 25 jobs would come as batches of 10, 10 and 5, and the fourth, empty one ends the loop.
    for (;;) {
      std::vector<int64_t> batch;
      while (sqlite3_step(select) == SQLITE_ROW) {
        batch.push_back(sqlite3_column_int64(select, 0));
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 3));
      }
      // Makes the next step run the query afresh, on the rows that remain after the deletes.
      sqlite3_reset(select);
      if (batch.empty()) break;
      // Puts the deletes of one batch into one transaction; without it each would commit by
      // itself.
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int64_t id : batch) {
        sqlite3_bind_int64(remove, 1, id);
        sqlite3_step(remove);
        sqlite3_reset(remove);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      done += static_cast<int64_t>(batch.size());
    }
    // Both statements go before the close, because sqlite3_close refuses with SQLITE_BUSY while a
    // statement is still open.
    sqlite3_finalize(select);
    sqlite3_finalize(remove);
    sqlite3_close(db);
    Check(done == JobCount(), state, "jobs lost");
  }
  state.SetItemsProcessed(state.iterations() * JobCount());
}
BENCHMARK(BM_SqliteQueueCycle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_JobQueueCycle", "BM_SqliteQueueCycle");

void BM_JobQueueOpen(benchmark::State& state) {
  InstallDiskServiceHooks();
  const fs::path dir = FreshFolder("tarvo-bench-queue-open");
  {
    JobQueue queue;
    OpenQueue(&queue, dir);
    Check(queue.Open() == 0, state, "open failed");
    // Fills the folder untimed. The block ends this queue's life, so the loop below starts from
    // the job files alone.
    FillQueue(&queue, state);
  }
  for (auto _ : state) {
    JobQueue queue;
    OpenQueue(&queue, dir);
    Check(queue.Open() == 0, state, "open failed");
    // Counts the jobs that Open found, so an Open that skipped files cannot pass as a fast one.
    Check(static_cast<int64_t>(queue.IndexCopy().size()) == JobCount(), state, "jobs lost");
  }
  state.SetItemsProcessed(state.iterations() * JobCount());
  fs::remove_all(dir);
}
// Opening leaves the jobs in place, so the passes can repeat on the same folder.
BENCHMARK(BM_JobQueueOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqliteQueueOpen(benchmark::State& state) {
  const fs::path file = FreshFolder("tarvo-bench-sqlite-open") / "queue.db";
  {
    sqlite3* db = OpenSqlite(file);
    FillSqlite(db);
    // Closing the last connection normally moves the log into the database file, so the timed
    // opens find the rows there.
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(file);
    sqlite3_stmt* select = nullptr;
    // Selects the key columns but not data, as the start-up read needs no documents.
    sqlite3_prepare_v2(db, "SELECT id, db_name, object_type_id FROM jobs ORDER BY id", -1, &select,
                       nullptr);
    std::vector<int64_t> ids;
    while (sqlite3_step(select) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    Check(static_cast<int64_t>(ids.size()) == JobCount(), state, "jobs lost");
  }
  state.SetItemsProcessed(state.iterations() * JobCount());
}
BENCHMARK(BM_SqliteQueueOpen)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_JobQueueOpen", "BM_SqliteQueueOpen");

}  // namespace
