// Saving and loading 10,000 small object documents through SqlStorage
// (PutDoc, LoadDoc) against the same rows inserted and selected with plain
// libpq statements, on the PostgreSQL server named by TARVO_PG_* (source
// scripts/pg_cluster.sh and run pg_cluster_start first). Prints the time
// ratio (storage / libpq).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <string>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "ratio_reporter.h"
#include "sql/postgres_storage.h"
#include "sql/sql_object_form.h"
#include "sql_bench_storage.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "support/pg_test_server.h"

namespace {

// Saves and loads 10,000 two-field documents one after another, first through PostgresStorage and
// then with hand-written libpq statements on a table of the same shape. The storage side registers
// an object type with its form in an XmDb, lets the storage prepare the table, and then makes,
// fills, puts and reloads a document for each id. The libpq side sends three statements per id: a
// lookup, an insert and a select. Both clear their table with the timer paused, and both count one
// item per id, so the figures compare directly.
constexpr int kDocs = 10000;

void BM_SqlStorageSaveLoadDocs(benchmark::State& state) {
  ObjectForm form("bitem");
  form.Add(kFormElemInteger, "id");
  form.AddString("name", 40);
  Ref<XmDb> db = Ref<XmDb>::Adopt(new XmDb("bench"));
  auto* type = new ObjectTypeEntry;
  // The same text, "bitem", names the form, this type entry and the type in each document URL
  // below; they have to change together.
  type->name = MemberNameTable().InternText("bitem");
  type->form = form.form();
  (void)db->objectTypes.Append(type);
  PostgresStorage storage;
  if (!StartBenchStorage(state, &storage, db.get())) return;
  if (storage.PrepareCatalogStorage(form.form()) != 0) {
    state.SkipWithError("no table");
    return;
  }
  // Interned once ahead of the loop, so the timed part looks children up by atom without interning
  // their names again.
  uint64_t id_atom = MemberNameTable().InternText("id");
  uint64_t name_atom = MemberNameTable().InternText("name");
  for (auto _ : state) {
    // The removal of rows left by an earlier run stays out of the measured time.
    state.PauseTiming();
    SqlConnObject* connection = nullptr;
    if (storage.AcquireConnection(&connection) == 0) {
      (void)storage.ExecSql(connection, BmStr::FromText("DELETE FROM bitems"));
      storage.ReleaseConnection(connection);
    }
    state.ResumeTiming();
    for (int i = 1; i <= kDocs; ++i) {
      BmUrl url;
      BmVariant id;
      id.SetInteger(i);
      MakeObjectDocUrl(&url, BmStr::FromText("bench"), BmStr::FromText("bitem"), id);
      Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
      doc->Url = url;
      BmVariant name;
      name.SetText("item name");
      // The order of the chain matters: BindForm comes first because the child lookups need the
      // top element of the bound form, and || stops at the first failure, so a document that was
      // not filled is never stored.
      if (doc->BindForm(form.form(), 0) != 0 ||
          doc->TopElem()->FindChildByName(id_atom)->SetValue(id) != 0 ||
          doc->TopElem()->FindChildByName(name_atom)->SetValue(name) != 0 ||
          storage.PutDoc(doc.get()) != 0) {
        state.SkipWithError("save failed");
        return;
      }
      // A second, empty document that shares only the URL with the saved one, so its content has
      // to come from LoadDoc.
      Ref<XmDoc> loaded = Ref<XmDoc>::Adopt(XmDoc::New());
      loaded->Url = url;
      if (storage.LoadDoc(loaded.get(), DocLoadOptions()) != 0) {
        state.SkipWithError("load failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_SqlStorageSaveLoadDocs)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LibpqSaveLoadRows(benchmark::State& state) {
  PgTestServer server;
  if (!PgTestServer::Find(&server)) {
    state.SkipWithError("TARVO_PG_* not set: no PostgreSQL server");
    return;
  }
  const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {server.host.c_str(), server.port.c_str(),     "postgres",
                          server.user.c_str(), server.password.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 0);
  // The table outlives the run and is reused by the next one, which is why the loop starts with a
  // DELETE. The result is not examined here; without the table the first insert fails and the
  // benchmark is skipped.
  PQclear(PQexec(conn,
                 "CREATE TABLE IF NOT EXISTS bitems_plain (id bigint PRIMARY KEY, name "
                 "varchar(40))"));
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(conn, "DELETE FROM bitems_plain"));
    state.ResumeTiming();
    for (int i = 1; i <= kDocs; ++i) {
      std::string id = std::to_string(i);
      // The two selects pass a parameter count of 1 and so send the id alone; the insert sends
      // both entries.
      const char* params[] = {id.c_str(), "item name"};
      PGresult* check = PQexecParams(conn, "SELECT id FROM bitems_plain WHERE id = $1", 1, nullptr,
                                     params, nullptr, nullptr, 0);
      PQclear(check);
      PGresult* insert = PQexecParams(conn, "INSERT INTO bitems_plain VALUES ($1, $2)", 2, nullptr,
                                      params, nullptr, nullptr, 0);
      bool ok = PQresultStatus(insert) == PGRES_COMMAND_OK;
      PQclear(insert);
      // The final argument 1 asks for the row in binary format, where the two statements before it
      // ask for text.
      PGresult* select = PQexecParams(conn, "SELECT id, name FROM bitems_plain WHERE id = $1", 1,
                                      nullptr, params, nullptr, nullptr, 1);
      // Starts from the insert's outcome, so one test below covers both statements; the id is the
      // primary key, so a successful read gives exactly one row.
      ok = ok && PQntuples(select) == 1;
      PQclear(select);
      if (!ok) {
        state.SkipWithError("statement failed");
        PQfinish(conn);
        return;
      }
    }
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_LibpqSaveLoadRows)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCH_RATIO("BM_SqlStorageSaveLoadDocs", "BM_LibpqSaveLoadRows");

}  // namespace
