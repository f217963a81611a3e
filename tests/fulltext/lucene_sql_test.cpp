// Full-text conditions of catalog queries answered by the hosted index: on
// PostgreSQL storage through the SQL translation's IN list, over a
// block-file catalog through the query engine's doc-contains.
#include <algorithm>
#include <memory>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "fulltext/lucene_fixture.h"
#include "sql/postgres_storage.h"
#include "support/pg_test_server.h"
#include "xquery/xq_entry.h"

namespace {

class LuceneSqlTest : public LuceneTest {
 protected:
  // The query's values joined by ',', or "!" and the failure.
  static std::string Query(const std::string& query) {
    BmVariant out;
    if (int status = ExecXQueryLocal(Str(query), XqQueryOptions(), &out)) {
      BmErrorInfo* error = CurrentErrorFor(status);
      const std::string text = error != nullptr ? Text(error->GetFullDesc()) : "";
      ClearThreadError();
      return "!" + std::to_string(status) + " " + text;
    }
    std::string text;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    // GetNext hands back the position to use for the following call. The loop ends on its first
    // non-zero status, which is also what the end of the sequence gives, so the thread's error is
    // cleared afterwards.
    while (out.object->GetNext(position, &value, &next) == 0) {
      position = next;
      BmVariant id;
      // A returned record is an element whose id child is read; a plain value, as from
      // Fields('id'), is taken as the id itself.
      if (value.IsObject()) {
        XmElem* child = static_cast<XmElem*>(value.object)->FindChildByName(
            MemberNameTable().InternText("id"));
        if (child != nullptr && child->GetValue(&id) != 0) ClearThreadError();
      } else {
        id = value;
      }
      text += (text.empty() ? "" : ",") + Text(id.ToStr());
      // Each item is released by hand, and the variant is reset so that the next round does not
      // start with the released object.
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    ClearThreadError();
    ReleaseValueObject(out);
    return text;
  }
};

TEST_F(LuceneSqlTest, DocContainsOverABlockFileCatalogAsksTheIndex) {
  XmDb* db = OpenDb("ftdb");
  ASSERT_NE(Provider(db), nullptr) << Logged();
  for (int id = 1; id <= 5; ++id) ASSERT_OK(Save("ftdb", "person", IntId(id), "P"));
  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  // The index answers out of order on purpose: the expected "2,4" shows that the rows come in the
  // catalog's order, not in the order of the hits.
  record.queryAnswer = {"4", "2"};
  EXPECT_EQ(Query("for $p in persons where doc-contains($p/id, 'ftdb', 'big data') "
                  "return $p"),
            "2,4") << Logged();
  EXPECT_EQ(record.CallsOf("FTIndexQuery("),
            std::vector<std::string>{"FTIndexQuery(\"" + Path("ftdb") +
                                     "/ft2/person\", \"big* AND data*\", 100000, \"\", false)"});
  // Selected fields keep the query on the catalog's road, so the index is
  // asked once, not record by record.
  record.Reset();
  record.queryAnswer = {"4", "2"};
  EXPECT_EQ(Query("for $p in persons where doc-contains($p/id, 'ftdb', 'big data') "
                  "return $p/Fields('id')"),
            "2,4") << Logged();
  EXPECT_EQ(record.CallsOf("FTIndexQuery(").size(), 1u);
}

TEST_F(LuceneSqlTest, FullTextConditionsOnPostgresBecomeIdLists) {
  PgTestServer server;
  // Without a configured PostgreSQL server the test is skipped, not failed.
  if (!PgTestServer::Find(&server)) GTEST_SKIP() << "TARVO_PG_* not set (scripts/test.sh sets them)";
  const std::string database = "t_lucene_full_text";
  (void)server.Psql("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  // Psql returns what the server prints, here the command's own tag, so comparing it shows that
  // the database was created.
  ASSERT_EQ(server.Psql("postgres", "CREATE DATABASE " + database), "CREATE DATABASE");
  dir_.WriteFile("member.xmd", R"(<QARSO-FORM><member><id TYPE="integer"/>)"
                               R"(<name TYPE="string" MAX-LEN="40"/></member></QARSO-FORM>)");
  SetSettings("FTI: pgdb\r\n");
  ASSERT_OK(app_->ReadDbSettings());
  app_->ObtainDbSpec(Str("pgdb"))->data = true;
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("pgdb"), &db));
  dbs_.push_back(db);
  auto storage = std::make_unique<PostgresStorage>();
  ASSERT_OK(storage->Init(db, kSqlDbPostgres, Str(server.Address()), Str(database),
                          Str(server.user), Str(server.password), BmStr()));
  // The database only borrows this pointer from the test's unique_ptr, so the storage has to stay
  // alive until the pointer is taken back at the end.
  db->ownStorage = storage.get();
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("member.xmd"), nullptr, &form));
  ASSERT_OK(db->AddObjectType(form));
  // This database is assembled by hand instead of through OpenDb, so its provider is created here,
  // once the storage and the member type are in place.
  ASSERT_OK(CreateLuceneProvider(db));
  ASSERT_NE(Provider(db), nullptr) << Logged();
  for (int id = 1; id <= 5; ++id) ASSERT_OK(Save("pgdb", "member", IntId(id), "M"));

  FtIndexRecord& record = FtIndexRecord::Get();
  record.Reset();
  record.queryAnswer = {"4", "2", "5"};
  const std::string query =
      "for $m in members where doc-contains($m/id, 'pgdb', 'big') return $m";
  EXPECT_EQ(Query(query), "2,4,5");
  // Asks the server itself, past the query engine, to show that the saved members really are rows
  // of its table.
  EXPECT_EQ(server.Psql(database, "SELECT id FROM members WHERE id IN (4, 2, 5) ORDER BY id"),
            "2\n4\n5");
  EXPECT_EQ(record.CallsOf("FTIndexQuery(\"" + Path("data") + "/pgdb.ft2/member\"").size(), 1u)
      << ::testing::PrintToString(record.Calls());
  // Past the limit the ids go through a temporary table of the session.
  storage->inClauseLimit = 2;
  EXPECT_EQ(Query(query), "2,4,5");
  storage->inClauseLimit = 0;
  const std::vector<std::string> statements = log_.TextsOf("sql-query");
  EXPECT_NE(std::find(statements.begin(), statements.end(),
                      "INSERT INTO pg_temp.temp_table_1 (\"key\") VALUES (4),(2),(5)"),
            statements.end())
      << ::testing::PrintToString(statements);
  record.queryKind = 1;  // no match: no rows
  EXPECT_EQ(Query(query), "");

  // The order matters: the full-text state goes first, then the database lets go of the storage,
  // and only then is the storage destroyed, so nothing is left pointing at it.
  ResetLuceneStateForTest();
  db->ownStorage = nullptr;
  storage.reset();
  (void)server.Psql("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

}  // namespace
