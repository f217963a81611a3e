// The block-file catalog against SQLite (WAL, synchronous=NORMAL) on the
// same records: an integer key and five fields, one of them an indexed
// string. Inserts are committed one by one on both sides (a catalog change
// is one logged transaction, like an SQLite statement in autocommit; both
// survive a killed process, not a power loss), and each insert run ends
// with the catalog's Commit / SQLite's close, which bring the main file up
// to date. Then lookups by key and scans of 100 consecutive values of the
// indexed string, reading every record found. TARVO_XDB_SQLITE_RECORDS
// sets the record count (10,000 by default). Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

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

constexpr int64_t kScanWidth = 100;

int64_t RecordCount() {
  static const int64_t count = [] {
    const char* text = std::getenv("TARVO_XDB_SQLITE_RECORDS");
    long long n = text != nullptr ? atoll(text) : 0;
    return n > kScanWidth ? static_cast<int64_t>(n) : 10000;
  }();
  return count;
}

// The indexed string of record id: a permutation of the ids, so that the
// index order is not the insertion order.
std::string NameOf(int64_t id, int64_t n) {
  char text[32];
  snprintf(text, sizeof text, "name%010lld", static_cast<long long>((id * 7919) % n));
  return text;
}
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
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The catalog form "recs" of records "rec": id, name (indexed), city, qty,
// price, note. Built once; the process keeps it.
XmForm* RecordForm() {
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

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Inserts records 1..n in autocommit: one transaction each.
bool InsertSqliteRecords(sqlite3* db, int64_t n) {
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO rec VALUES(?,?,?,?,?,?)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  bool ok = true;
  for (int64_t id = 1; ok && id <= n; ++id) {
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
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  return ok;
}

// Reads every column of the current row, as a caller would.
uint64_t ReadSqliteRow(sqlite3_stmt* statement) {
  uint64_t sum = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 1));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 2));
  sum += static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
  sum += static_cast<uint64_t>(sqlite3_column_double(statement, 4));
  sum += static_cast<uint64_t>(sqlite3_column_bytes(statement, 5));
  return sum;
}

void BM_XdbInsertCommitted(benchmark::State& state) {
  const int64_t n = RecordCount();
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    XdbStorage* catalog = nullptr;
    if (int status = OpenCatalog(folder.File("recs.xdb"), &catalog)) {
      fprintf(stderr, "open: %d\n", status);
      state.SkipWithError("catalog open failed");
      break;
    }
    state.ResumeTiming();
    int status = InsertCatalogRecords(catalog, n);
    if (status == 0) status = catalog->Commit();
    state.PauseTiming();
    catalog->Release();
    if (status != 0) {
      fprintf(stderr, "insert: %d\n", status);
      state.SkipWithError("catalog insert failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_XdbInsertCommitted)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertCommitted(benchmark::State& state) {
  const int64_t n = RecordCount();
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    sqlite3* db = OpenSqlite(folder.File("recs.db"));
    if (db == nullptr) {
      state.SkipWithError("sqlite open failed");
      break;
    }
    state.ResumeTiming();
    bool ok = InsertSqliteRecords(db, n);
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    if (!ok) {
      state.SkipWithError("sqlite insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqliteInsertCommitted)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_XdbInsertCommitted", "BM_SqliteInsertCommitted");

// Both stores filled once with the same records, for the reads.
class FilledStores {
 public:
  FilledStores() : n_(RecordCount()) {
    int status = OpenCatalog(folder_.File("recs.xdb"), &catalog_);
    if (status == 0) status = InsertCatalogRecords(catalog_, n_);
    if (status != 0) fprintf(stderr, "catalog set-up: %d\n", status);
    db_ = OpenSqlite(folder_.File("recs.db"));
    ok_ = status == 0 && db_ != nullptr && InsertSqliteRecords(db_, n_);
  }
  ~FilledStores() {
    if (catalog_ != nullptr) {
      (void)catalog_->Commit();
      catalog_->Release();
    }
    sqlite3_close(db_);
  }

  bool ok() const { return ok_; }
  int64_t n() const { return n_; }
  XdbStorage* catalog() { return catalog_; }
  sqlite3* db() { return db_; }

 private:
  TempFolder folder_;
  int64_t n_;
  XdbStorage* catalog_ = nullptr;
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

FilledStores& ReadyStores(benchmark::State& state) {
  static FilledStores stores;
  if (!stores.ok()) state.SkipWithError("set-up failed");
  return stores;
}

// Ends a read benchmark; a scan also gives the records it found per scan.
void ReportReads(benchmark::State& state, uint64_t sum, const uint64_t* records) {
  benchmark::DoNotOptimize(sum);
  if (records != nullptr) {
    state.counters["records_per_scan"] =
        static_cast<double>(*records) / static_cast<double>(state.iterations());
  }
  state.SetItemsProcessed(state.iterations());
}

// The fields of a found record, read as a caller would.
uint64_t ReadCatalogRecord(XmElem* record) {
  uint64_t sum = 0;
  for (XmElem* field : record->Children) {
    BmVariant value;
    if (field->GetValue(&value) == 0) sum += value.kind;
  }
  return sum;
}

void BM_XdbLookupByKey(benchmark::State& state) {
  FilledStores& stores = ReadyStores(state);
  std::mt19937_64 random(3);
  const uint64_t id_atom = Atom("id");
  uint64_t sum = 0;
  for (auto _ : state) {
    BmVariant key;
    key.SetInteger(1 + static_cast<int64_t>(random() % static_cast<uint64_t>(stores.n())));
    BmObject* found = nullptr;
    if (stores.catalog()->FindByKey(key, id_atom, &found) != 0) {
      state.SkipWithError("key not found");
      break;
    }
    sum += ReadCatalogRecord(static_cast<XmElem*>(found));
    found->Release();
  }
  ReportReads(state, sum, nullptr);
}
BENCHMARK(BM_XdbLookupByKey);

void BM_SqliteLookupByKey(benchmark::State& state) {
  FilledStores& stores = ReadyStores(state);
  sqlite3_stmt* select = nullptr;
  (void)sqlite3_prepare_v2(stores.db(), "SELECT * FROM rec WHERE id=?", -1, &select, nullptr);
  std::mt19937_64 random(3);
  uint64_t sum = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select, 1,
                       1 + static_cast<int64_t>(random() % static_cast<uint64_t>(stores.n())));
    if (sqlite3_step(select) != SQLITE_ROW) {
      state.SkipWithError("key not found");
      break;
    }
    sum += ReadSqliteRow(select);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  ReportReads(state, sum, nullptr);
}
BENCHMARK(BM_SqliteLookupByKey);
BENCH_RATIO("BM_XdbLookupByKey", "BM_SqliteLookupByKey");

// The first name position of a scan of kScanWidth names.
int64_t ScanStart(std::mt19937_64* random, int64_t n) {
  return static_cast<int64_t>((*random)() % static_cast<uint64_t>(n - kScanWidth));
}

// The records of names [low, high): the index range, then each record from
// its data block.
int ScanCatalog(XdbStorage* catalog, XdbIndexDef* def, const BmVariant& low, const BmVariant& high,
                uint64_t* records, uint64_t* sum) {
  std::lock_guard<std::recursive_mutex> hold(catalog->CatalogLock());
  IndexEntryArray refs;
  if (int status = catalog->CollectRange(def, low, high, true, false, &refs)) return status;
  if (int status = catalog->ResolveBlockIds(&refs)) return status;
  for (const IndexEntry& ref : refs) {
    XdbDataBlock* block = nullptr;
    if (int status = catalog->LoadDataBlock(ref.block, &block)) return status;
    XdbRow* row = FindRowById(block, ref.id);
    if (row == nullptr) return 3;
    *sum += ReadCatalogRecord(row->record);
  }
  *records += refs.count;
  return 0;
}

void BM_XdbRangeScan(benchmark::State& state) {
  FilledStores& stores = ReadyStores(state);
  XdbIndexDef* def = stores.catalog()->FindSingleFieldIndex(Atom("name"));
  if (def == nullptr) state.SkipWithError("no name index");
  std::mt19937_64 random(4);
  uint64_t records = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    const int64_t first = ScanStart(&random, stores.n());
    BmVariant low;
    BmVariant high;
    low.SetString(BmStr::FromText(NameAt(first).c_str()));
    high.SetString(BmStr::FromText(NameAt(first + kScanWidth).c_str()));
    if (ScanCatalog(stores.catalog(), def, low, high, &records, &sum) != 0) {
      state.SkipWithError("scan failed");
      break;
    }
  }
  ReportReads(state, sum, &records);
}
BENCHMARK(BM_XdbRangeScan);

void BM_SqliteRangeScan(benchmark::State& state) {
  FilledStores& stores = ReadyStores(state);
  sqlite3_stmt* select = nullptr;
  (void)sqlite3_prepare_v2(stores.db(), "SELECT * FROM rec WHERE name>=? AND name<?", -1, &select,
                           nullptr);
  std::mt19937_64 random(4);
  uint64_t records = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    const int64_t first = ScanStart(&random, stores.n());
    const std::string low = NameAt(first);
    const std::string high = NameAt(first + kScanWidth);
    sqlite3_bind_text(select, 1, low.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, high.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += ReadSqliteRow(select);
      ++records;
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  ReportReads(state, sum, &records);
}
BENCHMARK(BM_SqliteRangeScan);
BENCH_RATIO("BM_XdbRangeScan", "BM_SqliteRangeScan");

}  // namespace
