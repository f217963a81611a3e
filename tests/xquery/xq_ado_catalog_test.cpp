// Catalog queries over an ADO database from their texts: the application's
// database keeps an object type in the recording ADO model, so a query
// naming its catalog is parsed, bound, planned, sent as SQL and finished in
// memory, all in process, and a catalog lookup by id takes the same road.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ado/xm_sql_catalog.h"
#include "ado/xm_sql_storage_provider.h"
#include "app/caller_context.h"
#include "app/restricted_zone.h"
#include "forms/form_settings.h"
#include "sql/sql_catalog.h"
#include "sql/sql_xq_translation.h"
#include "support/fake_ado.h"
#include "support/log_capture.h"
#include "xq_planner_fixture.h"
#include "xquery/xq_catalog_planner.h"
#include "xquery/xq_entry.h"

namespace {

// The catalog is named persons and its table [persons], while the form names one person. The two
// fields become the columns t.[id] and t.[name] of the statements below.
constexpr char kPerson[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <name TYPE="string"/>
</person></QARSO-FORM>)";

VARIANT Long(int64_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  v.llVal = n;
  return v;
}

// Serves as the hook through which the SQL catalog runs its own queries. It sends them through
// ExecXQueryLocal, as the tests do with theirs, and passes no_paging on as the byIdLookup option.
int LookUp(const BmStr& text, bool no_paging, BmVariant* out) {
  XqQueryOptions options;
  options.byIdLookup = no_paging ? 1 : 0;
  return ExecXQueryLocal(text, options, out);
}

class XqAdoCatalogTest : public XqCatalogPlannerTest {
 protected:
  // The base SetUp comes first because db_ is used right after it. ObjectModel and the two hook
  // tables are global, so TearDown has to put each of them back.
  void SetUp() override {
    XqCatalogPlannerTest::SetUp();
    ObjectModel = true;
    GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalFlworOverSqlSeq;
    GetSqlXQueryHooks().exec_xquery = &LookUp;
    provider_ = std::make_unique<XmSqlStorageProvider>(db_, kSqlDialectMsSql);
    provider_->connectionString = BmStr::FromText("Provider=x;");
    // The database gets a plain pointer; provider_ remains the owner, and TearDown clears the
    // pointer before the provider goes.
    db_->ownStorage = provider_.get();
    // 501 rows: the catalog asks the server each time.
    Rows("SELECT count(*) FROM [persons] WITH (NOLOCK)", {""}, {{Long(501)}});
    dir_.WriteFile("person.xmd", kPerson);
    BmUrl url;
    ASSERT_OK(
        url.Parse(("file://" + (dir_.path() / "person.xmd").string()).c_str(), BmUrl::Empty()));
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(url, nullptr, &form));
    ASSERT_OK(db_->AddObjectType(form));
    form->Release();
    // Forgets the statements sent while the type was added, so that Sent reports only what a test
    // itself causes.
    ado_.statements.clear();
  }
  void TearDown() override {
    // The order matters: the pointers to the provider are cleared first, then the base tears down
    // the database, then the provider is destroyed. Only after that can the check that all ADO
    // objects were released hold.
    for (ObjectTypeEntry* type : db_->objectTypes) type->provider = nullptr;
    db_->ownStorage = nullptr;
    GetSqlXqHooks() = SqlXqHooks();
    GetSqlXQueryHooks() = SqlXQueryHooks();
    ObjectModel = false;
    XqCatalogPlannerTest::TearDown();
    provider_.reset();
    EXPECT_TRUE(ado_.AllReleased());
  }
  // Prepares the answer for one statement. The answer is filed under the SQL text, so a test has
  // to spell the statement just as the translation writes it.
  void Rows(const std::string& sql, std::vector<std::string> columns,
            std::vector<std::vector<VARIANT>> rows) {
    FakeAdoRows answer;
    answer.columns = std::move(columns);
    answer.rows = std::move(rows);
    ado_.Answer(sql, std::move(answer));
  }
  // Returns the texts sent since the last call and empties the list, so a second call reports only
  // later statements.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (const FakeAdoStatement& statement : ado_.statements) texts.push_back(statement.text);
    ado_.statements.clear();
    return texts;
  }

  // Declared before provider_, so it is destroyed after it.
  FakeAdo ado_;
  std::unique_ptr<XmSqlStorageProvider> provider_;
};

TEST_F(XqAdoCatalogTest, AQueryIsSentAsSqlAndFinishedInMemory) {
  // The id condition and the order go to the server; contains has no part in the statement and is
  // left for memory.
  const std::string sql =
      "SELECT t.[id],t.[name] FROM [persons] t WITH (NOLOCK) WHERE t.[id] > 1 "
      "ORDER BY t.[name] DESC";
  Rows(sql, {"id", "name"},
       {{Long(4), FakeAdoBstr("Dan")},
        {Long(3), FakeAdoBstr("Cid")},
        {Long(2), FakeAdoBstr("Ann")}});
  const char* text =
      "for $e in persons where $e/id > 1 and contains($e/name, 'n') "
      "order by $e/name descending return $e";
  ScopedLogCapture log;
  BmVariant result;
  ASSERT_OK(ExecXQueryLocal(BmStr::FromText(text), XqQueryOptions(), &result));
  ASSERT_EQ(result.kind, kKindObject);
  // The server's rows are Dan, Cid and Ann. The condition on 'n' drops Cid, and the other two keep
  // the descending order the server gave them.
  EXPECT_EQ(Records(result.object), "id=4 name=Dan|id=2 name=Ann");
  result.object->Release();
  EXPECT_EQ(Sent(), std::vector<std::string>{sql});
  // The part that could not become SQL is reported in the log, with the whole query text, though
  // the query succeeds.
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{
                std::string("WARNING: XQuery cannot be fully optimized for SQL:  ") + text});
}

// The translation writes doc-contains as a full-text condition of the
// statement, without calling the built-in: a caller's text in a
// restricted zone is refused before any statement is sent.
TEST_F(XqAdoCatalogTest, DocContainsOfACallersQueryInAZoneSendsNoStatement) {
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  // The zone lists persons, the catalog that the query reads; the refusal expected below is the
  // one for doc-contains.
  ASSERT_OK(zone.catalogs.Append(AtomOf("persons")));
  CallerContext caller;
  caller.zone = &zone;
  ScopedCaller scoped(caller);
  // Marks the query text as the caller's own for as long as the scope lives, so it has to be in
  // place before the query runs.
  XqCallerQueryScope callers_text;
  BmVariant result;
  const int status = ExecXQueryLocal(
      BmStr::FromText("for $e in persons where doc-contains($e/id, '', 'secret') return $e"),
      XqQueryOptions(), &result);
  EXPECT_EQ(xqeval::Failure(status), "!8 Not allowed in restricted zone");
  // The status alone would not show when the query was refused; the empty list shows that it
  // happened before anything was sent.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(XqAdoCatalogTest, ALookupByIdIsOneQueryThenTheCache) {
  // The type added by SetUp is the last in the list.
  XmCatalog* catalog = db_->objectTypes[db_->objectTypes.count - 1]->catalog;
  ASSERT_EQ(std::string(catalog->GetClassName().Text()), "XmSqlCatalog");
  const std::string sql = "SELECT t.[id],t.[name] FROM [persons] t WITH (NOLOCK) WHERE t.[id] = 42";
  Rows(sql, {"id", "name"}, {{Long(42), FakeAdoBstr("O'Neil")}});
  // Both rounds must find the record, but one statement is expected in the end: the second round
  // is answered from memory. It also shows that releasing the found record in round one does not
  // take it out of the cache.
  for (int round = 0; round < 2; ++round) {
    BmVariant key;
    key.SetInteger(42);
    BmObject* found = nullptr;
    ASSERT_OK(catalog->FindByKey(key, 0, &found));
    BmVariant name;
    ASSERT_OK(static_cast<XmElem*>(found)->FindChildByName(AtomOf("name"))->GetValue(&name));
    EXPECT_EQ(std::string(name.ToStr().Text()), "O'Neil");
    found->Release();
  }
  EXPECT_EQ(Sent(), std::vector<std::string>{sql});
}

}  // namespace
