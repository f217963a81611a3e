// A 300,000-row catalog query whose condition the SQL translation sends to
// the server against the same condition evaluated in memory over every row
// (an untranslatable call, run by a stand-in for the XQuery engine), on the
// PostgreSQL server named by TARVO_PG_* (source scripts/pg_cluster.sh and
// run pg_cluster_start first). Prints the time ratio (server / memory).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/ref.h"
#include "elements/xm_elem.h"
#include "ratio_reporter.h"
#include "script/js_array.h"
#include "sql/postgres_storage.h"
#include "sql/sql_catalog.h"
#include "sql/sql_object_form.h"
#include "sql/sql_seq.h"
#include "sql/sql_xq_translation.h"
#include "sql/xq_builder.h"
#include "sql_bench_storage.h"
#include "support/pg_test_server.h"

namespace {

using namespace xq;

// Runs one catalog query over 300,000 rows in two forms and checks that both give the same number
// of rows. Query builds the table, the catalog and a FLWOR tree whose condition is either a
// comparison of the state field with "open" or a call to IsOpen. For the call, the rows go to
// EvalOpen through the global hook, which reads them all and keeps the matches in an array. Either
// way the result is then walked to its end inside the timed loop.
constexpr int64_t kMatches = 100000;  // every third of 300,000 rows

// A missing child, a failed read or a value that is not a string counts as not open; the kind is
// tested before the text is compared.
bool IsOpen(BmObject* record) {
  BmVariant state;
  XmElem* child = static_cast<XmElem*>(record)->FindChildByName(A("state"));
  return child != nullptr && child->GetValue(&state) == 0 && state.kind == kKindString &&
         strcmp(state.text.Text(), "open") == 0;
}

// The engine's stand-in: the rows whose state is "open".
int EvalOpen(XqNode*, BmObject* rows, BmVariant* out) {
  // The hook receives a plain object pointer; anything but a SqlSeq, null included, ends the
  // evaluation with code 3.
  auto* seq = dynamic_cast<SqlSeq*>(rows);
  if (seq == nullptr) return 3;
  JsArray* result = JsArray::New();
  uint64_t position = 0;
  BmVariant row;
  uint64_t next = 0;
  while (seq->GetNext(position, &row, &next) == 0) {
    // The copy is appended before the loop gives up its own reference, so the row is still alive
    // at that moment.
    if (IsOpen(row.object)) (void)result->AppendCopy(row);
    row.object->Release();
    position = next;
  }
  out->SetObject(result);
  return 0;
}

void Query(benchmark::State& state, bool translated) {
  PostgresStorage storage;
  if (!StartBenchStorage(state, &storage, nullptr,
                         "DROP TABLE IF EXISTS bench_xq; CREATE TABLE bench_xq (id bigint "
                         "PRIMARY KEY, state text); INSERT INTO bench_xq SELECT g, CASE WHEN g % "
                         "3 = 0 THEN 'open' ELSE 'closed' END FROM generate_series(1, 300000) g")) {
    return;
  }
  ObjectForm form("bench_xq");
  XmFormElem* record = form.Add(kFormElemRecord, "row");
  record->multiplicity = kFormElemMultiple;
  form.Add(kFormElemInteger, "id", record);
  form.Add(kFormElemString, "state", record);
  XmCatalog* made = nullptr;
  if (storage.CreateCatalog(nullptr, form.form(), &made) != 0) {
    state.SkipWithError("no catalog");
    return;
  }
  Ref<XmCatalog> catalog = Ref<XmCatalog>::Adopt(made);
  // The hook table is global to the process, so it is put back to its defaults after the loop.
  GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalOpen;
  for (auto _ : state) {
    // The tree is built anew in each iteration, so its construction is part of the measured time
    // in both forms.
    XqNodePtr flwor = Node(kXqCatalogFlwor);
    flwor->clauses.push_back({0, A("v"), 0, nullptr});
    flwor->catalog = catalog.get();
    // Both conditions refer to the variable v bound by the clause above. "IsOpen" is here only a
    // call name in the tree; the C++ function of that name is reached through EvalOpen.
    flwor->where =
        translated ? Cmp(0, Path("v", {"state"}), Text("open")) : Call("IsOpen", List(Var("v")));
    XQueryRequest request;
    request.flwor = flwor.get();
    BmObject* out = nullptr;
    if (storage.XQuery(&request, catalog.get(), &out) != 0) {
      state.SkipWithError("query failed");
      break;
    }
    int64_t count = 0;
    uint64_t position = 0;
    BmVariant row;
    uint64_t next = 0;
    while (out->GetNext(position, &row, &next) == 0) {
      ++count;
      ReleaseValueObject(row);
      position = next;
    }
    out->Release();
    // Ids 3, 6, ... 300,000 are open, which makes 300,000 / 3 = 100,000 rows.
    if (count != kMatches) state.SkipWithError("wrong row count");
  }
  GetSqlXqHooks() = SqlXqHooks();
  state.SetItemsProcessed(state.iterations() * kMatches);
}

void BM_SqlXQueryTranslatedCondition(benchmark::State& state) { Query(state, true); }
BENCHMARK(BM_SqlXQueryTranslatedCondition)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqlXQueryConditionInMemory(benchmark::State& state) { Query(state, false); }
BENCHMARK(BM_SqlXQueryConditionInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCH_RATIO("BM_SqlXQueryTranslatedCondition", "BM_SqlXQueryConditionInMemory");

}  // namespace
