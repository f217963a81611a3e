// The block-file catalog against SQLite (WAL, synchronous=NORMAL) on the
// same records: an integer key and five fields, one of them an indexed
// string. Inserts are committed one by one on both sides (a catalog change
// is one logged transaction, like an SQLite statement in autocommit; both
// survive a killed process, not a power loss), and each insert run ends
// with the catalog's Commit / SQLite's close, which bring the main file up
// to date. Then, with both files opened again (cold caches), lookups by key
// and scans of 100 consecutive values of the indexed string, reading every
// record found.
//
// Sizes: 10,000 and 100,000 records; TARVO_XDB_SQLITE_1M=1 adds 1,000,000
// (minutes of inserts on both sides). Prints the ratios, then the growth
// table: time per record and bytes per record at each size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "util/file_url_scheme.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_row.h"
#include "xdb/xdb_storage.h"

namespace {

// Measured in name positions. Each position belongs to one record, so a scan finds exactly 100
// records.
constexpr int64_t kScanWidth = 100;

std::vector<int64_t> Sizes() {
  std::vector<int64_t> sizes = {10000, 100000};
  const char* large = std::getenv("TARVO_XDB_SQLITE_1M");
  // Unset, empty and "0" leave the large size out; any other text turns it on.
  if (large != nullptr && *large != '\0' && strcmp(large, "0") != 0) sizes.push_back(1000000);
  return sizes;
}

// The indexed string of record id: a permutation of the ids, so that the
// index order is not the insertion order.
std::string NameOf(int64_t id, int64_t n) {
  char text[32];
  // 7919 is prime and doesn't divide the sizes used, so ids 1 to n give every position 0 to n - 1
  // once. With n = 10,000, id 1 gives 7919, id 2 gives 5838 and id 10,000 gives 0. The zero
  // padding makes text order equal number order, which the range scans rely on.
  snprintf(text, sizeof text, "name%010lld", static_cast<long long>((id * 7919) % n));
  return text;
}
// Builds the name from a position instead of an id. The scans use it for their bounds, so its
// format must stay the same as in NameOf.
std::string NameAt(int64_t position) {
  char text[32];
  snprintf(text, sizeof text, "name%010lld", static_cast<long long>(position));
  return text;
}
std::string CityOf(int64_t id) { return "city " + std::to_string(id % 97); }
std::string NoteOf(int64_t id) { return "a note of record " + std::to_string(id) + " to read"; }

// A fresh temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tarvo-xdb-sqlite-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Empty when mkdtemp failed, and then there is nothing to remove. The error_code overload
    // keeps the destructor from throwing if a file can't be deleted.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The catalog form "recs" of records "rec": id, name (indexed), city, qty,
// price, note. Built once; the process keeps it.
XmForm* RecordForm() {
  // The lambda runs on the first call only, so the hooks and the URL scheme are also installed
  // just once, and all catalogs share one form.
  static XmForm* form = [] {
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();
    XmForm* made = XmForm::New();
    XmFormElem* top = XmFormElem::New(kFormElemRecord, made);
    top->name = MemberNameTable().InternText("recs");
    (void)made->AppendChild(top);
    made->topElem = top;
    XmFormElem* rec = XmFormElem::New(kFormElemRecord, top);
    rec->name = MemberNameTable().InternText("rec");
    (void)top->AppendChild(rec);
    // id and name are indexed because the benchmarks search by them, through FindByKey and
    // FindSingleFieldIndex. The order matches the columns of the SQLite table.
    const struct {
      const char* name;
      int32_t type;
      bool indexed;
    } fields[] = {{"id", kFormElemInteger, true},   {"name", kFormElemString, true},
                  {"city", kFormElemString, false}, {"qty", kFormElemInteger, false},
                  {"price", kFormElemReal, false},  {"note", kFormElemString, false}};
    for (const auto& field : fields) {
      XmFormElem* elem = XmFormElem::New(field.type, rec);
      elem->name = MemberNameTable().InternText(field.name);
      elem->indexed = field.indexed;
      (void)rec->AppendChild(elem);
    }
    return made;
  }();
  return form;
}

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// Returns 0 on success, the status of SetValue when that fails, and 3 when the record has no field
// of this name.
int SetField(XmElem* record, const char* name, const BmVariant& value) {
  XmElem* field = record->FindChildByName(Atom(name));
  return field != nullptr ? field->SetValue(value) : 3;
}

int OpenCatalog(const std::string& path, XdbStorage** out) {
  BmUrl url;
  if (int status = url.Parse(("file://" + path).c_str(), BmUrl::Empty())) return status;
  XmCatalog* catalog = nullptr;
  if (int status = OpenXdbCatalog(nullptr, RecordForm(), url, nullptr, &catalog)) return status;
  *out = static_cast<XdbStorage*>(catalog);
  return 0;
}

// Inserts records 1..n, each its own logged transaction.
int InsertCatalogRecords(XdbStorage* catalog, int64_t n) {
  for (int64_t id = 1; id <= n; ++id) {
    XmElem* record = Instantiate(catalog->recordElem, nullptr, 1);
    if (record == nullptr) return 5;
    BmVariant value;
    value.SetInteger(id);
    // From here each step runs only while status is 0, so the first failure is what gets returned
    // and a half-filled record never reaches ProcessRecord.
    int status = SetField(record, "id", value);
    value.SetString(BmStr::FromText(NameOf(id, n).c_str()));
    if (status == 0) status = SetField(record, "name", value);
    value.SetString(BmStr::FromText(CityOf(id).c_str()));
    if (status == 0) status = SetField(record, "city", value);
    value.SetInteger(id % 1000);
    if (status == 0) status = SetField(record, "qty", value);
    value.SetReal(static_cast<double>(id) / 4.0);
    if (status == 0) status = SetField(record, "price", value);
    value.SetString(BmStr::FromText(NoteOf(id).c_str()));
    if (status == 0) status = SetField(record, "note", value);
    // Comes after all the fields are set, since this call hands the record to the catalog.
    if (status == 0) status = catalog->ProcessRecord(record, true);
    if (status != 0) {
      record->Release();
      return status;
    }
  }
  return 0;
}

// SQLite's side: the same table with an index on name.
constexpr const char* kSqliteSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "CREATE TABLE rec(id INTEGER PRIMARY KEY, name TEXT, city TEXT, qty INTEGER,"
    " price REAL, note TEXT);"
    "CREATE INDEX rec_name ON rec(name);";

// Only for a new file, as CREATE TABLE fails when the table is already there. OpenReaders
// therefore opens kept files without this function.
sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // sqlite3_open can return a handle even when it fails, so the handle is closed on both kinds
    // of failure; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Inserts records 1..n in autocommit: one transaction each.
bool InsertSqliteRecords(sqlite3* db, int64_t n) {
  // Prepared once and reused for every row, so that parsing the SQL isn't part of the cost per
  // record.
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO rec VALUES(?,?,?,?,?,?)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  bool ok = true;
  for (int64_t id = 1; ok && id <= n; ++id) {
    // Named variables, because SQLITE_STATIC tells SQLite not to copy the text. The strings must
    // live until the statement has been stepped and reset.
    const std::string name = NameOf(id, n);
    const std::string city = CityOf(id);
    const std::string note = NoteOf(id);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, city.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, id % 1000);
    sqlite3_bind_double(insert, 5, static_cast<double>(id) / 4.0);
    sqlite3_bind_text(insert, 6, note.c_str(), -1, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Must come before the caller closes the database: sqlite3_close refuses while a statement is
  // still open.
  sqlite3_finalize(insert);
  return ok;
}

// Reads every column of the current row, as a caller would.
uint64_t ReadSqliteRow(sqlite3_stmt* statement) {
  // Column numbers follow the CREATE TABLE order, as the queries use SELECT *. Numbers are added
  // as values and texts as lengths: record 5 gives 5 + 14 + 6 + 5 + 1 + 26 = 57, with the price
  // 1.25 cut to 1.
  uint64_t sum = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 1));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 2));
  sum += static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
  sum += static_cast<uint64_t>(sqlite3_column_double(statement, 4));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 5));
  return sum;
}


// --- The stores of each size ---

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t FileBytes(const std::string& path) {
  std::error_code ignored;
  const uintmax_t size = std::filesystem::file_size(path, ignored);
  // On an error file_size returns the largest value of its type, so the error is turned into 0
  // here.
  return ignored ? 0 : static_cast<uint64_t>(size);
}

// What one size gave, for the growth table (seconds per record or per
// operation; 0 when not measured).
struct Growth {
  // Filled in by separate benchmarks: the insert runs, the reopening of the files and the reads
  // each set their own members.
  double xdb_insert = 0, sqlite_insert = 0;
  double xdb_lookup = 0, sqlite_lookup = 0;
  double xdb_scan = 0, sqlite_scan = 0;
  uint64_t xdb_bytes = 0, sqlite_bytes = 0;
};

std::map<int64_t, Growth>& GrowthTable() {
  // A map keeps the sizes in ascending order and never moves its entries, so ReportReads can be
  // given a pointer to a member. Indexing with a new size adds a row of zeros.
  static std::map<int64_t, Growth> table;
  return table;
}

void PrintGrowthTable() {
  if (GrowthTable().empty()) return;
  printf("\ngrowth (insert: us per committed record; lookup: us per key; scan: us per %lld "
         "records; bytes per record of the closed file)\n",
         static_cast<long long>(kScanWidth));
  printf("%9s | %8s %8s | %8s %8s | %8s %8s | %7s %7s\n", "records", "ins xdb", "ins sql",
         "key xdb", "key sql", "scan xdb", "scan sql", "B/r xdb", "B/r sql");
  for (const auto& [n, g] : GrowthTable()) {
    const double records = static_cast<double>(n);
    // Times are kept in seconds and shown in microseconds: 0.0000125 appears as 12.50.
    printf("%9lld | %8.2f %8.2f | %8.2f %8.2f | %8.1f %8.1f | %7.1f %7.1f\n",
           static_cast<long long>(n), g.xdb_insert * 1e6, g.sqlite_insert * 1e6,
           g.xdb_lookup * 1e6, g.sqlite_lookup * 1e6, g.xdb_scan * 1e6, g.sqlite_scan * 1e6,
           static_cast<double>(g.xdb_bytes) / records,
           static_cast<double>(g.sqlite_bytes) / records);
  }
}

// The committed files of one size and, for the reads, both opened again.
class SizeStore {
 public:
  explicit SizeStore(int64_t n) : n_(n) {}
  // The body runs before the members are destroyed, so both files are closed by the time folder_
  // deletes them.
  ~SizeStore() { CloseReaders(); }

  int64_t n() const { return n_; }
  std::string XdbPath() const { return folder_.File("recs.xdb"); }
  std::string SqlitePath() const { return folder_.File("recs.db"); }

  // Keeps the file an insert run made (with its side files gone).
  void Keep(const std::string& from, const std::string& to) {
    std::error_code ignored;
    // The first file kept stays; those of later passes remain in their own folder and go with it.
    // A failed rename is ignored because OpenReaders creates whatever is missing.
    if (!std::filesystem::exists(to)) std::filesystem::rename(from, to, ignored);
  }

  // Both files, made when no insert run left them, then opened again.
  bool OpenReaders() {
    // Later read benchmarks of the same size find both sides open and share them, along with
    // whatever the earlier reads left in the caches.
    if (catalog_ != nullptr && db_ != nullptr) return true;
    // Happens when the insert benchmark of this size didn't run or failed, for instance because a
    // filter left it out.
    if (!std::filesystem::exists(XdbPath())) {
      XdbStorage* catalog = nullptr;
      int status = OpenCatalog(XdbPath(), &catalog);
      if (status == 0) status = InsertCatalogRecords(catalog, n_);
      if (status == 0) status = catalog->Commit();
      // Released before status is tested, so a failed insert or commit doesn't leave the catalog
      // open.
      if (catalog != nullptr) catalog->Release();
      if (status != 0) return false;
    }
    if (!std::filesystem::exists(SqlitePath())) {
      sqlite3* db = OpenSqlite(SqlitePath());
      const bool ok = db != nullptr && InsertSqliteRecords(db, n_);
      // The close comes first in the condition, so it also happens after failed inserts. With a
      // null db it does nothing and returns SQLITE_OK.
      if (sqlite3_close(db) != SQLITE_OK || !ok) return false;
    }
    // Measured while both files are closed. SQLite's last close moves the WAL into the main file,
    // so the size covers all the records.
    GrowthTable()[n_].xdb_bytes = FileBytes(XdbPath());
    GrowthTable()[n_].sqlite_bytes = FileBytes(SqlitePath());
    if (OpenCatalog(XdbPath(), &catalog_) != 0) return false;
    // WAL mode is stored in the database file, but synchronous belongs to the connection and has
    // to be set again.
    if (sqlite3_open(SqlitePath().c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    return true;
  }
  void CloseReaders() {
    if (catalog_ != nullptr) {
      (void)catalog_->Commit();
      catalog_->Release();
      catalog_ = nullptr;
    }
    // Closing null does nothing, so this also works when only one side, or neither, was opened.
    sqlite3_close(db_);
    db_ = nullptr;
  }
  XdbStorage* catalog() { return catalog_; }
  sqlite3* db() { return db_; }

 private:
  TempFolder folder_;
  int64_t n_;
  XdbStorage* catalog_ = nullptr;
  sqlite3* db_ = nullptr;
};

// One size's store at a time stays open: the previous one goes when the
// next is asked for.
SizeStore& StoreOf(int64_t n) {
  static std::unique_ptr<SizeStore> store;
  if (store == nullptr || store->n() != n) {
    // Closes and deletes the old store before the new one is made; the assignment alone would keep
    // both for a moment. References from earlier calls with another size are invalid from here on.
    store.reset();
    store = std::make_unique<SizeStore>(n);
  }
  return *store;
}

SizeStore* ReadyStore(benchmark::State& state, int64_t n) {
  SizeStore& store = StoreOf(n);
  // Any files still to be made are made here, before the callers start their clock. A null result
  // means the state already carries the error, so callers just return.
  if (store.OpenReaders()) return &store;
  state.SkipWithError("set-up failed");
  return nullptr;
}

void XdbInsertCommitted(benchmark::State& state, int64_t n) {
  // A separate total for the growth table; it covers the inserts and the commit.
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<TempFolder>();
    XdbStorage* catalog = nullptr;
    if (int status = OpenCatalog(folder->File("recs.xdb"), &catalog)) {
      fprintf(stderr, "open: %d\n", status);
      state.SkipWithError("catalog open failed");
      break;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int status = InsertCatalogRecords(catalog, n);
    // Inside the timed part, to match the SQLite side, where the close brings the main file up to
    // date.
    if (status == 0) status = catalog->Commit();
    timed += Seconds(start);
    state.PauseTiming();
    // The catalog must let go of the file before Keep renames it.
    catalog->Release();
    if (status != 0) {
      fprintf(stderr, "insert: %d\n", status);
      state.SkipWithError("catalog insert failed");
      break;
    }
    StoreOf(n).Keep(folder->File("recs.xdb"), StoreOf(n).XdbPath());
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    // Divides by all records of all passes: 0.6 s for 3 passes of 10,000 gives 20 microseconds
    // each.
    GrowthTable()[n].xdb_insert = timed / static_cast<double>(state.iterations() * n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void SqliteInsertCommitted(benchmark::State& state, int64_t n) {
  double timed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<TempFolder>();
    sqlite3* db = OpenSqlite(folder->File("recs.db"));
    if (db == nullptr) {
      state.SkipWithError("sqlite open failed");
      break;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    bool ok = InsertSqliteRecords(db, n);
    // The close is timed because it includes the checkpoint of the WAL. It stands on the left of
    // && so that the database is closed even when an insert failed.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    timed += Seconds(start);
    if (!ok) {
      state.SkipWithError("sqlite insert failed");
      break;
    }
    state.PauseTiming();
    StoreOf(n).Keep(folder->File("recs.db"), StoreOf(n).SqlitePath());
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    GrowthTable()[n].sqlite_insert = timed / static_cast<double>(state.iterations() * n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Ends a read benchmark; a scan also gives the records it found per scan.
void ReportReads(benchmark::State& state, uint64_t sum, const uint64_t* records, double seconds,
                 double* per_operation) {
  benchmark::DoNotOptimize(sum);
  // Lookups pass null here, since they find one record each.
  if (records != nullptr) {
    state.counters["records_per_scan"] =
        static_cast<double>(*records) / static_cast<double>(state.iterations());
  }
  // The library may call a read benchmark several times with growing iteration counts. Each call
  // overwrites the value, so the last one stays.
  if (state.iterations() > 0) *per_operation = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// The fields of a found record, read as a caller would.
uint64_t ReadCatalogRecord(XmElem* record) {
  uint64_t sum = 0;
  for (XmElem* field : record->Children) {
    BmVariant value;
    // Only the kind is added up; the aim is to have the value of each field fetched. Fields that
    // fail are left out of the sum.
    if (field->GetValue(&value) == 0) sum += value.kind;
  }
  return sum;
}

void XdbLookupByKey(benchmark::State& state, int64_t n) {
  SizeStore* store = ReadyStore(state, n);
  if (store == nullptr) return;
  // The same seed as in SqliteLookupByKey, so both sides look up the same ids in the same order.
  std::mt19937_64 random(3);
  // Looked up once here, so that finding the atom isn't timed with each key.
  const uint64_t id_atom = Atom("id");
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    BmVariant key;
    // Gives 1 to n, exactly the ids inserted, so a key that isn't found is an error and not a
    // normal miss.
    key.SetInteger(1 + static_cast<int64_t>(random() % static_cast<uint64_t>(n)));
    BmObject* found = nullptr;
    if (store->catalog()->FindByKey(key, id_atom, &found) != 0) {
      state.SkipWithError("key not found");
      break;
    }
    sum += ReadCatalogRecord(static_cast<XmElem*>(found));
    // The found record comes with a reference that the caller has to give back.
    found->Release();
  }
  ReportReads(state, sum, nullptr, Seconds(start), &GrowthTable()[n].xdb_lookup);
}

void SqliteLookupByKey(benchmark::State& state, int64_t n) {
  SizeStore* store = ReadyStore(state, n);
  if (store == nullptr) return;
  sqlite3_stmt* select = nullptr;
  (void)sqlite3_prepare_v2(store->db(), "SELECT * FROM rec WHERE id=?", -1, &select, nullptr);
  std::mt19937_64 random(3);
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sqlite3_bind_int64(select, 1, 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(n)));
    // id is the primary key, so there is at most one row and a single step fetches it.
    if (sqlite3_step(select) != SQLITE_ROW) {
      state.SkipWithError("key not found");
      break;
    }
    sum += ReadSqliteRow(select);
    sqlite3_reset(select);
  }
  // Taken before the statement is finalized, so the clean-up isn't counted.
  const double seconds = Seconds(start);
  sqlite3_finalize(select);
  ReportReads(state, sum, nullptr, seconds, &GrowthTable()[n].sqlite_lookup);
}

// The first name position of a scan of kScanWidth names.
int64_t ScanStart(std::mt19937_64* random, int64_t n) {
  // n must be greater than kScanWidth, or the modulus is zero or wraps round. For n = 10,000 the
  // starts are 0 to 9,899, so the upper bound is at most position 9,999.
  return static_cast<int64_t>((*random)() % static_cast<uint64_t>(n - kScanWidth));
}

// The records of names [low, high): the index range, then each record
// from its data block, by LoadDataRow (whole_blocks: by LoadDataBlock, as
// the query enumerators read them).
int ScanCatalog(XdbStorage* catalog, XdbIndexDef* def, const BmVariant& low, const BmVariant& high,
                bool whole_blocks, uint64_t* records, uint64_t* sum) {
  // Held for the whole scan, since the row and block pointers below belong to the catalog and are
  // read after the calls that returned them. The mutex is recursive, so this thread may lock it
  // again inside those calls.
  std::lock_guard<std::recursive_mutex> hold(catalog->CatalogLock());
  IndexEntryArray refs;
  if (int status = catalog->CollectRange(def, low, high, true, false, &refs)) return status;
  // Has to come before the loop, which uses ref.block to find the rows.
  if (int status = catalog->ResolveBlockIds(&refs)) return status;
  for (const IndexEntry& ref : refs) {
    XdbRow* row = nullptr;
    if (whole_blocks) {
      XdbDataBlock* block = nullptr;
      if (int status = catalog->LoadDataBlock(ref.block, &block)) return status;
      row = FindRowById(block, ref.id);
    } else if (int status = catalog->LoadDataRow(ref.block, ref.id, &row)) {
      return status;
    }
    // An index entry without a row fails the scan instead of giving a lower count.
    if (row == nullptr) return 3;
    *sum += ReadCatalogRecord(row->record);
  }
  *records += refs.count;
  return 0;
}

void XdbRangeScanBy(benchmark::State& state, int64_t n, bool whole_blocks) {
  SizeStore* store = ReadyStore(state, n);
  if (store == nullptr) return;
  // Found once, before the clock starts, so that only the scans are timed.
  XdbIndexDef* def = store->catalog()->FindSingleFieldIndex(Atom("name"));
  if (def == nullptr) {
    state.SkipWithError("no name index");
    return;
  }
  // The row scan, the whole-block scan and SQLite's scan all use this seed, so they read the same
  // ranges.
  std::mt19937_64 random(4);
  uint64_t records = 0;
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t first = ScanStart(&random, n);
    BmVariant low;
    BmVariant high;
    low.SetString(BmStr::FromText(NameAt(first).c_str()));
    // The upper bound is excluded: start 9,899 reads name0000009899 up to name0000009998.
    high.SetString(BmStr::FromText(NameAt(first + kScanWidth).c_str()));
    if (ScanCatalog(store->catalog(), def, low, high, whole_blocks, &records, &sum) != 0) {
      state.SkipWithError("scan failed");
      break;
    }
  }
  // The growth table has one scan column for the catalog, and the row scan fills it. The
  // whole-block time goes here and is dropped; its result shows only in the library's own output.
  double ignored = 0;
  ReportReads(state, sum, &records, Seconds(start),
              whole_blocks ? &ignored : &GrowthTable()[n].xdb_scan);
}
void XdbRangeScan(benchmark::State& state, int64_t n) { XdbRangeScanBy(state, n, false); }
void XdbRangeScanWholeBlocks(benchmark::State& state, int64_t n) {
  XdbRangeScanBy(state, n, true);
}

void SqliteRangeScan(benchmark::State& state, int64_t n) {
  SizeStore* store = ReadyStore(state, n);
  if (store == nullptr) return;
  sqlite3_stmt* select = nullptr;
  (void)sqlite3_prepare_v2(store->db(), "SELECT * FROM rec WHERE name>=? AND name<?", -1, &select,
                           nullptr);
  std::mt19937_64 random(4);
  uint64_t records = 0;
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t first = ScanStart(&random, n);
    // Must outlive the whole stepping loop, because SQLITE_STATIC binds the text without a copy.
    const std::string low = NameAt(first);
    const std::string high = NameAt(first + kScanWidth);
    sqlite3_bind_text(select, 1, low.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, high.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += ReadSqliteRow(select);
      ++records;
    }
    // Makes the statement ready for the next pair of bounds.
    sqlite3_reset(select);
  }
  const double seconds = Seconds(start);
  sqlite3_finalize(select);
  ReportReads(state, sum, &records, seconds, &GrowthTable()[n].sqlite_scan);
}

// Per size, in this order: both insert runs (their files stay for the
// reads), then each read on our side and SQLite's.
int RegisterSizes() {
  using Run = void (*)(benchmark::State&, int64_t);
  const struct {
    const char* name;
    Run run;
    bool insert;
  } runs[] = {{"BM_XdbInsertCommitted", XdbInsertCommitted, true},
              {"BM_SqliteInsertCommitted", SqliteInsertCommitted, true},
              {"BM_XdbLookupByKey", XdbLookupByKey, false},
              {"BM_SqliteLookupByKey", SqliteLookupByKey, false},
              {"BM_XdbRangeScan", XdbRangeScan, false},
              {"BM_XdbRangeScanWholeBlocks", XdbRangeScanWholeBlocks, false},
              {"BM_SqliteRangeScan", SqliteRangeScan, false}};
  // The size is the outer loop because StoreOf keeps only one size. With the loops swapped, each
  // change of size would delete the files and the reads would have to build them again.
  for (int64_t n : Sizes()) {
    for (const auto& run : runs) {
      const std::string name = std::string(run.name) + "/" + std::to_string(n);
      // Both values are captured by copy, as the benchmark runs long after these loop variables
      // are gone.
      auto* bench = benchmark::RegisterBenchmark(
          name.c_str(), [run = run.run, n](benchmark::State& state) { run(state, n); });
      if (run.insert) {
        // The count is fixed because each pass fills a whole new store: three passes, or a single
        // one at a million records.
        bench->Iterations(n >= 1000000 ? 1 : 3)->Unit(benchmark::kMillisecond);
      } else {
        bench->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return std::atexit(PrintGrowthTable);
}
// Initializing this constant runs RegisterSizes before main, so the benchmarks are registered by
// the time the library looks for them.
const int registered_sizes = RegisterSizes();

BENCH_RATIO("BM_XdbInsertCommitted", "BM_SqliteInsertCommitted");
BENCH_RATIO("BM_XdbLookupByKey", "BM_SqliteLookupByKey");
BENCH_RATIO("BM_XdbRangeScan", "BM_SqliteRangeScan");
// Both ways of reading the catalog are set against the same SQLite scan.
BENCH_RATIO("BM_XdbRangeScanWholeBlocks", "BM_SqliteRangeScan");

}  // namespace
