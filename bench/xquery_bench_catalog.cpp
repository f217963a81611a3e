// Catalog queries answered through indexes: a lookup by key and a range of
// an indexed field over a block-file catalog of 100,000 records, against
// BaseX 9.7 over the same records as a database with its value indexes
// (one JVM per query, its own repeat option and timing: the mean "Total
// Time" of its runs is the peer's time). Records decoded and index chunks
// read per query are reported as counters; the time ratios are printed at
// the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "xdb/xdb_storage.h"
#include "xdb_bench_form.h"
#include "xquery_bench_support.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_parser.h"

namespace {

constexpr int64_t kRecords = 100000;
constexpr int64_t kBasexRuns = 200;
constexpr int64_t kOwnRuns = 500;

// f repeats every 1000 records, so a range of 9 values holds 900 records.
int64_t FValue(int64_t id) { return id % 1000; }

class CatalogFixture {
 public:
  CatalogFixture() {
    form_ = NewQueryBenchForm({{"id", kFormElemInteger, true},
                               {"code", kFormElemInteger, true},
                               {"f", kFormElemInteger, true},
                               {"name", kFormElemString, false}});
    char pattern[] = "/tmp/tarvo-xq-catalog-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    int status = OpenQueryBenchCatalog(form_, dir_ + "/recs.xdb", &storage_);
    std::ofstream xml(dir_ + "/recs.xml");
    xml << "<recs>";
    for (int64_t id = 1; status == 0 && id <= kRecords; ++id) {
      XmElem* rec = Instantiate(storage_->recordElem, nullptr, 1);
      const std::string name = "name" + std::to_string(id * 31 % 977);
      BmVariant value;
      value.SetInteger(id);
      status = SetQueryBenchField(rec, "id", value);
      if (status == 0) status = SetQueryBenchField(rec, "code", value);
      value.SetInteger(FValue(id));
      if (status == 0) status = SetQueryBenchField(rec, "f", value);
      value.SetString(BmStr::FromText(name.c_str()));
      if (status == 0) status = SetQueryBenchField(rec, "name", value);
      if (status == 0) status = storage_->ProcessRecord(rec, true);
      if (status != 0) rec->Release();  // on 0 the catalog took it over
      if (status != 0) failure_ = XdbFailureText("store", id, status);
      xml << "<rec><id>" << id << "</id><code>" << id << "</code><f>" << FValue(id) << "</f><name>"
          << name << "</name></rec>";
    }
    xml << "</recs>";
    xml.close();
    if (status == 0 && (status = storage_->FlushAll()) != 0) failure_ = XdbFailureText("flush", 0, status);
    if (status == 0 && failure_.empty()) {
      basex_env_ = "JAVA_ARGS=-Dorg.basex.DBPATH=" + dir_ + "/basex ";
      // Quiet on success; a failure shows when the queries find no database.
      (void)Run(basex_env_ + "basex -c 'CREATE DB recs " + dir_ + "/recs.xml' 2>/dev/null");
    }
    if (!failure_.empty()) fprintf(stderr, "catalog set-up: %s\n", failure_.c_str());
  }
  ~CatalogFixture() {
    if (storage_ != nullptr) storage_->Release();
    // The form stays for the process, as the server keeps forms.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& failure() const { return failure_; }
  XdbStorage* storage() { return storage_; }

  // The mean total milliseconds BaseX reports for query over kBasexRuns
  // runs in one JVM; negative with *error set when it gives none.
  double BasexMilliseconds(const std::string& query, std::string* error) {
    const std::string script = dir_ + "/query.bxs";
    std::ofstream out(script);
    out << "OPEN recs\nSET RUNS " << kBasexRuns << "\nXQUERY " << query << "\n";
    out.close();
    const std::string answer = Run(basex_env_ + "basex -V -c " + script + " 2>/dev/null");
    const size_t at = answer.find("Total Time: ");
    if (at == std::string::npos) {
      *error = "basex: " + answer.substr(0, 300);
      return -1;
    }
    return atof(answer.c_str() + at + 12);
  }

 private:
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
  }

  XmForm* form_ = nullptr;
  std::string dir_;
  XdbStorage* storage_ = nullptr;
  std::string failure_;
  std::string basex_env_;
};

CatalogFixture& Fixture() {
  static CatalogFixture fixture;
  return fixture;
}

// Parses text and binds it to the catalog as the parser binds a query
// over a catalog the application knows; walks the result; the record count.
int RunCatalogQuery(XdbStorage* storage, const std::string& text, int64_t* records) {
  XqNodePtr root;
  const BmStr query = BmStr::FromText(text.c_str());
  if (int status = ParseXQuery(query, &root)) return status;
  root->kind = kXqCatalogFlwor;
  root->catalog = storage;
  if (root->where != nullptr) root->where->MarkRecordPaths();
  XqEvalContext context;
  BmObject* result = nullptr;
  if (int status = context.Evaluate(query, root.get(), &result)) return status;
  BmVariant value;
  uint64_t position = 0;
  uint64_t next = 0;
  *records = 0;
  while (result->GetNext(position, &value, &next) == 0) {
    position = next;
    ++*records;
    ReleaseValueObject(value);
    value.SetUndefined();
  }
  result->Release();
  return 0;
}

// Our query for the i-th run; the per-query record, decode and chunk
// counts as counters.
template <typename Text>
void CatalogQueryBench(benchmark::State& state, Text text, int64_t expected) {
  CatalogFixture& fixture = Fixture();
  if (!fixture.failure().empty()) {
    state.SkipWithError(fixture.failure().c_str());
    return;
  }
  XdbStorage* storage = fixture.storage();
  const uint64_t loads = storage->data_block_loads;
  const uint64_t chunks = storage->index_chunk_reads;
  // Timed by hand over kOwnRuns queries, so that the result pairs with the
  // peer's one manual-time iteration.
  int64_t i = 0;
  int64_t total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t run = 0; run < kOwnRuns; ++run, ++i) {
      int64_t records = 0;
      if (XdbBenchFailed(state, "query", i, RunCatalogQuery(storage, text(i), &records))) return;
      if (records != expected) {
        state.SkipWithError(("records: " + std::to_string(records)).c_str());
        return;
      }
      total += records;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / static_cast<double>(kOwnRuns));
  }
  const double runs = static_cast<double>(i);
  state.counters["records"] = static_cast<double>(total) / runs;
  state.counters["blocks_read"] = static_cast<double>(storage->data_block_loads - loads) / runs;
  state.counters["chunks_read"] = static_cast<double>(storage->index_chunk_reads - chunks) / runs;
}

void BasexQueryBench(benchmark::State& state, const std::string& query) {
  std::string error;
  const double ms = Fixture().BasexMilliseconds(query, &error);
  for (auto _ : state) {
    if (ms < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_CatalogKeyLookup(benchmark::State& state) {
  CatalogQueryBench(
      state,
      [](int64_t i) {
        return "for $e in recs where $e/code = " + std::to_string(1 + i * 7919 % kRecords) +
               " return $e";
      },
      1);
}
BENCHMARK(BM_CatalogKeyLookup)->UseManualTime()->Iterations(1);

void BM_BasexKeyLookup(benchmark::State& state) {
  // A text comparison: the form BaseX answers from its text index.
  BasexQueryBench(state, "count(for $e in /recs/rec where $e/code = '54321' return $e)");
}
BENCHMARK(BM_BasexKeyLookup)->UseManualTime()->Iterations(1);

void BM_CatalogRangeLookup(benchmark::State& state) {
  CatalogQueryBench(
      state,
      [](int64_t i) {
        const int64_t a = i % 900;
        return "for $e in recs where $e/f > " + std::to_string(a) + " and $e/f < " +
               std::to_string(a + 10) + " return $e";
      },
      900);
}
BENCHMARK(BM_CatalogRangeLookup)->UseManualTime()->Iterations(1);

void BM_BasexRangeLookup(benchmark::State& state) {
  BasexQueryBench(state, "count(for $e in /recs/rec where $e/f > 500 and $e/f < 510 return $e)");
}
BENCHMARK(BM_BasexRangeLookup)->UseManualTime()->Iterations(1);

BENCH_RATIO("BM_CatalogKeyLookup", "BM_BasexKeyLookup");
BENCH_RATIO("BM_CatalogRangeLookup", "BM_BasexRangeLookup");

}  // namespace
