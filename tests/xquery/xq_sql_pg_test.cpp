// What a PostgreSQL catalog's storage hands back of a catalog query runs
// here over its rows: the installed hook filters and orders the rows of a
// SELECT in memory, and gives what psql gives for the same condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/caller_context.h"
#include "app/restricted_zone.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "script/script_harness.h"
#include "sql/pg_database_fixture.h"
#include "sql/sql_catalog.h"
#include "sql/sql_object_form.h"
#include "sql/sql_seq.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_db.h"
#include "xq_pg_catalog_fixture.h"
#include "xq_same_answer_cases.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_parser.h"
#include "xquery/xquery_install.h"

namespace {

class XqSqlPgTest : public XqPgCatalogTest {
 protected:
  XqSqlPgTest() : XqPgCatalogTest("items") {}
  void SetUp() override {
    PgDatabaseTest::SetUp();
    if (IsSkipped()) return;
    StartCatalog(
        "item", {{"id", true}, {"f", true}, {"g", true}, {"h", false}},
        "CREATE TABLE items (id bigint PRIMARY KEY, f bigint, g bigint, h text); INSERT INTO items "
        "SELECT i, i % 97, (i * 7) % 53, 'h' || (i % 5) FROM generate_series(1, 2000) i");
  }
  static std::string Ids(BmObject* sequence) {
    std::string out;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (sequence->GetNext(position, &value, &next) == 0) {
      position = next;
      BmVariant id;
      XmElem* child = static_cast<XmElem*>(value.object)->FindChildByName(
          MemberNameTable().InternText("id"));
      if (child != nullptr && child->GetValue(&id) == 0) out += id.ToStr().Text();
      out += '\n';
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    return out;
  }
};

TEST_F(XqSqlPgTest, TheRestOfAQueryRunsOverTheRowsAsPsqlAnswers) {
  ASSERT_NE(GetSqlXqHooks().eval_flwor_over_sql_seq, nullptr);
  XqNodePtr query = Bound("for $e in items where $e/f > 10 and $e/g < 50 return $e");
  XQueryRequest request;
  request.text = BmStr::FromText("q");
  request.flwor = query.get();
  request.options.byIdLookup = 1;
  BmObject* rows = nullptr;
  ASSERT_EQ(storage_->XQuery(&request, catalog_.get(), &rows), 0);
  ASSERT_STREQ(rows->GetClassName().Text(), "SqlSeq");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"where $e/g > 20 order by $e/f descending, $e/id", "g > 20 ORDER BY f DESC, id"},
      {"where $e/f = 12 or $e/g = 3 order by $e/g, $e/id", "(f = 12 OR g = 3) ORDER BY g, id"},
      {"order by $e/id descending", "true ORDER BY id DESC"},
      {"where $e/f > 1000 order by $e/id", "false ORDER BY id"},
  };
  for (const auto& [clauses, sql] : cases) {
    SCOPED_TRACE(clauses);
    XqNodePtr rest = Bound("for $e in items " + clauses + " return $e");
    BmVariant value;
    ASSERT_EQ(GetSqlXqHooks().eval_flwor_over_sql_seq(rest.get(), rows, &value),
              0);
    ASSERT_EQ(value.kind, kKindObject);
    std::string expected = Psql("SELECT id FROM items WHERE f > 10 AND g < 50 AND " + sql);
    if (!expected.empty() && expected.back() != '\n') expected += '\n';
    EXPECT_TRUE(Ids(value.object) == expected) << expected.substr(0, 200);
    ReleaseValueObject(value);
  }
  rows->Release();
}

// A caller's text over a PostgreSQL catalog in a restricted zone meets
// the query rows of its zone: the translation would write doc-contains and
// ForeignDispName into the statement without calling them, so they are
// refused before any statement is sent; a computed catalog name stays for
// memory, where the rest of the query runs as the caller's text.
TEST_F(XqSqlPgTest, ACallersQueryInAZoneMeetsItsRowsBeforeTheTranslation) {
  Ref<XmDb> db = Ref<XmDb>::Adopt(new XmDb("zone_db"));
  db->ownStorage = storage_;
  catalog_->database = db.get();
  RestrictedZone zone;
  zone.name = BmStr::FromText("kiosk");
  ASSERT_EQ(zone.catalogs.Append(MemberNameTable().InternText("items")), 0);
  CallerContext caller;
  caller.zone = &zone;
  ScopedCaller scoped(caller);
  struct Case {
    const char* clauses;
    bool sent;  // a statement went to the server before the refusal
  };
  const Case cases[] = {
      {"where doc-contains($e/id, '', 'x')", false},
      {"where $e/f = 1 order by $e/h/ForeignDispName", false},
      {"where $e/f = 1 and count(for $k in ('secrets') return CatalogHierSubset($k, 1)) = 0", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("for $e in items ") + c.clauses + " return $e";
    SCOPED_TRACE(text);
    XqNodePtr query = Bound(text);
    ScopedLogCapture log;
    XqEvalContext context;
    context.callerQuery = true;
    BmObject* result = nullptr;
    int status = context.Evaluate(BmStr::FromText(text.c_str()), query.get(), &result);
    if (status == 0) {  // a sequence read as a client reads it
      BmVariant value;
      uint64_t position = 0;
      while ((status = NextXqValue(result, &position, &value)) == 0) ReleaseValueObject(value);
      if (status == 4) status = 0;
      result->Release();
    }
    EXPECT_EQ(status, 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Not allowed in restricted zone");
    ClearThreadError();
    EXPECT_EQ(!log.TextsOf("sql-query").empty(), c.sent);
  }
  catalog_->database = nullptr;
}

// Sorted lines, for answers whose order is open.
std::string SortedLines(const std::string& text) {
  std::vector<long long> ids;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(std::stoll(line));
  }
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (long long id : ids) out += std::to_string(id) + "\n";
  return out;
}

// The clause table the block-file catalogs answer, over the PostgreSQL
// catalog, against psql's rows for each SQL twin.
TEST_F(XqSqlPgTest, TheSameClausesAnswerAsPsqlDoes) {
  for (const XqSameAnswerCase& c : SameAnswerCases()) {
    for (const auto& [order, sql_order] : SameAnswerOrders()) {
      const std::string clauses = std::string("where ") + c.where + " " + order;
      SCOPED_TRACE(clauses);
      XqNodePtr query = Bound("for $e in items " + clauses + " return $e");
      XQueryRequest request;
      request.text = BmStr::FromText(clauses.c_str());
      request.flwor = query.get();
      BmObject* rows = nullptr;
      ASSERT_EQ(storage_->XQuery(&request, catalog_.get(), &rows), 0) << GetLastRaisedMessageForTest();
      std::string got = Ids(rows);
      rows->Release();
      std::string expected =
          Psql(std::string("SELECT id FROM items WHERE ") + c.sql + " " + sql_order);
      if (!expected.empty() && expected.back() != '\n') expected += '\n';
      if (*order == '\0') {
        got = SortedLines(got);
        expected = SortedLines(expected);
      }
      EXPECT_TRUE(got == expected) << got.size() << " " << expected.size();
    }
  }
}

}  // namespace
