// SQL catalogs and their result sequences on the PostgreSQL test server,
// with a recording double of the XQuery engine for lookups by id.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "support/test_basics.h"
#include "pg_database_fixture.h"
#include "script/js_array.h"
#include "script/js_global_object.h"
#include "script/script_harness.h"
#include "sql/sql_catalog.h"
#include "sql/sql_seq.h"
#include "sql_object_form.h"
#include "storage/xm_record_cache.h"

namespace {

// The engine double: records each text and answers a one-record array.
struct XQueryDouble {
  // Static, as the hook is a plain function pointer; SetUp empties the list because it outlives
  // each test.
  static inline std::vector<std::string> texts;
  // Borrowed from the fixture's form, and set again before each test.
  static inline XmFormElem* record_form = nullptr;
  // Answers a record with id 42 whatever the query says, so tests using it look up 42 and check
  // the recorded text.
  static int Run(const BmStr& text, bool no_paging, BmVariant* out) {
    texts.push_back(text.Text());
    EXPECT_TRUE(no_paging);
    XmElem* record = nullptr;
    if (int status = CreateFieldsElem(record_form, TArray<uint64_t>(), &record)) return status;
    BmVariant id;
    id.SetInteger(42);
    (void)record->FindChildByName(Atom("id"))->SetValue(id);
    JsArray* array = JsArray::New();
    BmVariant item;
    item.SetObject(record);
    (void)array->AppendCopy(item);
    record->Release();
    out->SetObject(array);
    return 0;
  }
};

class PgCatalogTest : public PgDatabaseTest {
 protected:
  // The script environments are needed by the script test and are set up once for the suite.
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    PgDatabaseTest::SetUp();
    // A skip in the base SetUp returns only from that function; without this check Start would run
    // with no server to reach.
    if (IsSkipped()) return;
    XmFormElem* record = catalog_form_.Add(kFormElemRecord, "person");
    record->multiplicity = kFormElemMultiple;
    catalog_form_.Add(kFormElemInteger, "id", record);
    catalog_form_.Add(kFormElemString, "name", record);
    XQueryDouble::texts.clear();
    XQueryDouble::record_form = record;
    // Stands in for the XQuery engine (src/xquery), which sets the real hook in the program.
    GetSqlXQueryHooks().exec_xquery = &XQueryDouble::Run;
    storage_ = Start();
  }
  void TearDown() override {
    // The hooks are global, so the double is taken out before the storage goes away.
    GetSqlXQueryHooks() = SqlXQueryHooks();
    PgDatabaseTest::TearDown();
  }
  // Replaces the table with ids 1 to n. The first matching CASE wins: 35 gets NULL, 15 gets
  // 'what?', 3 gets '$1' and 1 gets 'n1'. The last two kinds of text look like paging placeholders
  // on purpose.
  void Rows(int n) {
    PsqlOk(
        "DROP TABLE IF EXISTS persons; CREATE TABLE persons (id bigint PRIMARY KEY, name "
        "text); INSERT INTO persons SELECT g, CASE WHEN g % 7 = 0 THEN NULL WHEN g % 5 = 0 "
        "THEN 'what?' WHEN g % 3 = 0 THEN '$1' ELSE 'n' || g END FROM generate_series(1, " +
        std::to_string(n) + ") g");
  }
  // The mode is chosen from the row count when the catalog is created, so a test that changes the
  // table size needs a new one.
  Ref<SqlCatalog> NewCatalog() {
    XmCatalog* made = nullptr;
    EXPECT_EQ(storage_->CreateCatalog(nullptr, catalog_form_.form(), &made), 0);
    return Ref<SqlCatalog>::Adopt(static_cast<SqlCatalog*>(made));
  }

  ObjectForm catalog_form_{"persons"};
  // Owned by storages_ of the base class and gone after its TearDown.
  PostgresStorage* storage_ = nullptr;
};

// Mode 2 caches the whole table, mode 1 queries it. The limit is 500 rows for a flat form and 5000
// for a hierarchical one, each tested on both sides.
TEST_F(PgCatalogTest, SmallTablesAreCachedWholeAndLargerOnesQueried) {
  Rows(500);
  EXPECT_EQ(NewCatalog()->mode, 2u);
  Rows(501);
  EXPECT_EQ(NewCatalog()->mode, 1u);
  catalog_form_.form()->hier = true;
  Rows(5000);
  EXPECT_EQ(NewCatalog()->mode, 2u);
  Rows(5001);
  EXPECT_EQ(NewCatalog()->mode, 1u);
}

TEST_F(PgCatalogTest, AFullyCachedCatalogLoadsOnceForAllThreads) {
  Rows(300);
  Ref<SqlCatalog> catalog = NewCatalog();
  ASSERT_EQ(catalog->mode, 2u);
  // Started after the catalog is made, so its row count query does not appear in the log.
  ScopedLogCapture log;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      uint64_t size = 0;
      if (catalog->GetSize(&size) != 0 || size != 300) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Both threads ask for the size of a cache that is still empty, yet one load appears: the second
  // thread waits for it or finds it done.
  EXPECT_EQ(log.TextsOf("sql-query"),
            std::vector<std::string>{"SELECT \"id\",\"name\" FROM \"persons\""});
  BmObject* found = nullptr;
  BmVariant key;
  key.SetInteger(42);
  ASSERT_OK(catalog->FindByKey(key, 0, &found));
  EXPECT_EQ(IdOf(found), 42);
  found->Release();
  key.SetInteger(4242);
  // The cache holds the whole table, so a missing key is known to be missing (4) without asking
  // the server or the XQuery engine.
  EXPECT_EQ(catalog->FindByKey(key, 0, &found), 4);
  EXPECT_TRUE(XQueryDouble::texts.empty());
  EXPECT_EQ(log.TextsOf("sql-query").size(), 1u);
}

// Another request's save empties the shared cache while a walk is under
// way: the walk still meets every record, and the next walk the new row.
TEST_F(PgCatalogTest, AWalkOfACachedCatalogOutlivesAnotherRequestsSave) {
  Rows(30);
  Ref<SqlCatalog> catalog = NewCatalog();
  ASSERT_EQ(catalog->mode, 2u);
  // Counts the records met from position 0 on. With save_meanwhile it empties the cache once,
  // right after the first record is read.
  auto walk = [&catalog](bool save_meanwhile) {
    BmObject* records = nullptr;
    EXPECT_EQ(catalog->GetEnumerator(&records), 0);
    if (records == nullptr) return uint64_t{0};
    uint64_t count = 0;
    uint64_t position = 0;
    uint64_t next = 0;
    BmVariant record;
    while (records->GetNext(position, &record, &next) == 0) {
      if (count++ == 0 && save_meanwhile) catalog->recordCache->NoteChange();
      position = next;
      // Each GetNext hands over a reference; it is released here, and the variant is cleared so
      // that it no longer points at the record.
      ReleaseValueObject(record);
      record.SetUndefined();
    }
    records->Release();
    return count;
  };
  EXPECT_EQ(walk(true), 30u);
  PsqlOk("INSERT INTO persons VALUES (31, 'new')");
  // The row was inserted by psql behind the storage's back, so the cache has to be told before a
  // new walk can see it.
  catalog->recordCache->NoteChange();
  EXPECT_EQ(walk(false), 31u);
}

TEST_F(PgCatalogTest, QueryBackedLookupsSearchesAndUnsupportedSteps) {
  Rows(600);
  Ref<SqlCatalog> catalog = NewCatalog();
  ASSERT_EQ(catalog->mode, 1u);
  ScopedLogCapture log;
  BmObject* found = nullptr;
  BmVariant key;
  // An empty or null key cannot match an id, so both answer 4 without sending a query.
  key.SetText("");
  EXPECT_EQ(catalog->FindByKey(key, 0, &found), 4);
  key.SetNull();
  EXPECT_EQ(catalog->FindByKey(key, Atom("id"), &found), 4);
  EXPECT_TRUE(log.TextsOf("sql-query").empty());

  key.SetInteger(42);
  ASSERT_OK(catalog->FindByKey(key, 0, &found));
  EXPECT_EQ(IdOf(found), 42);
  found->Release();
  // The second lookup of 42 is served from memory: the engine double has recorded one text for the
  // two calls.
  ASSERT_OK(catalog->FindByKey(key, 0, &found));
  found->Release();
  EXPECT_EQ(XQueryDouble::texts,
            std::vector<std::string>{"for $elem in persons where $elem/id = 42 return $elem"});

  Ref<JsArray> nulls = Ref<JsArray>::Adopt(JsArray::New());
  BmVariant null_value;
  null_value.SetNull();
  ASSERT_OK(catalog->FindRecords(null_value, Atom("name"), nulls.get()));
  uint64_t count = 0;
  ASSERT_OK(nulls->GetSize(&count));
  // 600 / 7 = 85.7, so 85 rows have a null name. The search must use IS NULL, since "= NULL"
  // matches nothing in SQL.
  EXPECT_EQ(count, 85u);  // multiples of 7 up to 600
  EXPECT_EQ(log.TextsOf("sql-query").back(),
            "SELECT \"id\",\"name\" FROM \"persons\" WHERE \"name\" IS NULL");

  XmElem* record = nullptr;
  // Steps that only make sense with a full cache answer 3 on a query-backed catalog.
  EXPECT_EQ(catalog->ProcessRecord(nullptr, false), 3);
  EXPECT_EQ(catalog->GetRecordById(key, &record), 3);
  EXPECT_EQ(catalog->DeleteRecordsByKey(key, Atom("id")), 3);
  EXPECT_EQ(catalog->EndRebuild(), 3);
  EXPECT_EQ(catalog->Invalidate(true), 3);
}

TEST_F(PgCatalogTest, SequencesReadPageByPage) {
  Rows(1600);
  Ref<SqlCatalog> catalog = NewCatalog();
  const char* paged =
      "SELECT \"id\",\"name\" FROM \"persons\" ORDER BY \"id\" ASC OFFSET $1 LIMIT $2";
  Ref<SqlSeq> seq = Ref<SqlSeq>::Adopt(
      SqlSeq::New(storage_, catalog.get(), Str(paged), BmStr(), TArray<uint64_t>(), 1000));
  ScopedLogCapture log;
  BmVariant value;
  uint64_t next = 0;
  // Position 1500 with 1000 rows a page is row 500 of page 1, so only that page is fetched, at
  // offset 1000. Ids start at 1, which gives 1501, and the cursor then stands on row 501.
  ASSERT_OK(seq->GetNext(1500, &value, &next));
  EXPECT_EQ(IdOf(value.object), 1501);
  value.object->Release();
  EXPECT_EQ(seq->currentPage, 1u);
  EXPECT_EQ(seq->rowInPage, 501u);
  EXPECT_EQ(log.TextsOf("sql-query"),
            std::vector<std::string>{"SELECT \"id\",\"name\" FROM \"persons\" ORDER BY \"id\" ASC "
                                     "OFFSET 1000 LIMIT 1000"});
  uint64_t moved = 0;
  ASSERT_OK(seq->Skip(1500, 1, &moved));  // the current row: no move, no query
  EXPECT_EQ(seq->rowInPage, 501u);
  EXPECT_EQ(log.TextsOf("sql-query").size(), 1u);
  // Page 1 came back with 600 rows instead of 1000, so running past it reveals the end: 1000 + 600
  // = 1600. From then on GetSize and positions beyond the end need no query.
  EXPECT_EQ(seq->GetNext(1600, &value, &next), 4);
  EXPECT_TRUE(seq->sizeKnown);
  EXPECT_EQ(seq->size, 1600u);
  uint64_t size = 0;
  ASSERT_OK(seq->GetSize(&size));
  EXPECT_EQ(size, 1600u);
  EXPECT_EQ(seq->GetNext(1700, &value, &next), 4);
  EXPECT_EQ(log.TextsOf("sql-query").size(), 1u);  // no count, no other page

  // Page size 0 reads the whole result with one statement, so positions can be visited in any
  // order, also backwards.
  Ref<SqlSeq> whole = Ref<SqlSeq>::Adopt(SqlSeq::New(
      storage_, catalog.get(), Str("SELECT \"id\",\"name\" FROM \"persons\" ORDER BY id"), BmStr(),
      TArray<uint64_t>(), 0));
  ScopedLogCapture once;
  for (uint64_t position : {0u, 999u, 1200u, 3u}) {
    ASSERT_OK(whole->GetNext(position, &value, &next));
    EXPECT_EQ(IdOf(value.object), static_cast<int64_t>(position) + 1);
    value.object->Release();
  }
  EXPECT_EQ(once.TextsOf("sql-query").size(), 1u);
  // There is no count query, and no read has run past the end, so the size is not known.
  EXPECT_EQ(whole->GetSize(&size), 3);
}

TEST_F(PgCatalogTest, SearchTextsThatLookLikePlaceholdersStayData) {
  // Of 700 rows, 120 have 'what?' (140 multiples of 5 less 20 that are also multiples of 7) and
  // 160 have '$1'. Both exceed the page size of 100, so the placeholders are filled for a second
  // page too.
  Rows(700);
  Ref<SqlCatalog> catalog = NewCatalog();
  for (const char* text : {"what?", "$1"}) {
    SCOPED_TRACE(text);
    std::string condition = std::string(" WHERE \"name\" = '") + text + "'";
    Ref<SqlSeq> seq = Ref<SqlSeq>::Adopt(
        SqlSeq::New(storage_, catalog.get(),
                    Str("SELECT \"id\",\"name\" FROM \"persons\"" + condition +
                        " ORDER BY \"id\" ASC OFFSET $1 LIMIT $2"),
                    Str("SELECT count(*) FROM \"persons\"" + condition), TArray<uint64_t>(), 100));
    // psql counts independently of the code under test; its answer is text, so n is compared as a
    // string.
    std::string expected = Psql("SELECT count(*) FROM persons" + condition);
    uint64_t n = 0;
    uint64_t position = 0;
    BmVariant value;
    uint64_t next = 0;
    while (seq->GetNext(position, &value, &next) == 0) {
      BmVariant name;
      ASSERT_OK(static_cast<XmElem*>(value.object)->FindChildByName(Atom("name"))->GetValue(&name));
      EXPECT_STREQ(name.text.Text(), text);
      value.object->Release();
      ++n;
      position = next;
    }
    EXPECT_EQ(std::to_string(n), expected);
    uint64_t size = 0;
    ASSERT_OK(seq->GetSize(&size));
    EXPECT_EQ(size, n);
  }
}

TEST_F(PgCatalogTest, AScriptEnumeratesAQueryBackedCatalogInIdOrder) {
  Rows(250);
  storage_->pageSize = 100;
  Ref<SqlCatalog> catalog = NewCatalog();
  // 250 rows would otherwise give mode 2 and no paging at all.
  catalog->mode = 1;  // as if it had grown past the small-table size
  ScriptHarness script;
  BmVariant value;
  value.SetObject(catalog.get());
  ASSERT_EQ(script.env.AddVariable(Atom("cat"), value, 0), 0);
  ScopedLogCapture log;
  EXPECT_EQ(script.Run(
                "var n = 0; var ordered = true; var last = 0;"
                "var r; for (r in cat) { n++; if (r.id != last + 1) ordered = false; last = r.id; }"
                "return n + ' ' + ordered;"),
            "=> 250 true\n");
  std::vector<std::string> queries = log.TextsOf("sql-query");
  // Offsets 0, 100 and 200. The third page holds only 50 rows, which ends the loop without a
  // fourth query.
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[2],
            "SELECT \"id\",\"name\" FROM \"persons\" ORDER BY \"id\" ASC OFFSET 200 LIMIT 100");
  uint64_t size = 0;
  ASSERT_OK(catalog->GetSize(&size));
  EXPECT_EQ(size, 250u);
}

}  // namespace
