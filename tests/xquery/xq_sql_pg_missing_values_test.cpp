// A PostgreSQL catalog answers a where or an order as the in-memory FLWOR
// answers it over the same rows: a field without a value (NULL) is unequal
// to every value and sorts below them all, and texts sort by their
// lower-case characters (mixed case, empty, accented and Cyrillic texts).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "elements/xm_elem.h"
#include "storage/xm_db.h"
#include "xq_pg_catalog_fixture.h"

namespace {

class XqSqlPgMissingValuesTest : public XqPgCatalogTest {
 protected:
  XqSqlPgMissingValuesTest() : XqPgCatalogTest("events") {}
  // Texts compare as the program compares them: UTF-8 with the wide
  // lower-case map.
  static void SetUpTestSuite() {
    XqPgCatalogTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  void SetUp() override {
    PgDatabaseTest::SetUp();
    if (IsSkipped()) return;
    StartCatalog(
        "event", {{"id", true}, {"type", true}, {"name", false}, {"parent", true}},
        "CREATE TABLE events (id bigint PRIMARY KEY, type bigint, name text, parent bigint); "
        "INSERT INTO events VALUES (1, 1, 'Zed', NULL), (2, 2, 'ann', 1), (3, NULL, 'Ann', 1), "
        "(4, 3, 'O''Brien', 2), (5, 2, '', 3), (6, NULL, 'Привет', 3), (7, 5, 'Ёлка', 4), "
        "(8, 0, 'Ünïcödé', 4), (9, 1, 'P', NULL), (10, NULL, NULL, 6), (11, -1, 'zed', 7)");
  }
  // The ids of a sequence's records, in its order.
  static std::vector<int64_t> Ids(BmObject* sequence) {
    std::vector<int64_t> out;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (sequence->GetNext(position, &value, &next) == 0) {
      position = next;
      BmVariant id;
      XmElem* child =
          static_cast<XmElem*>(value.object)->FindChildByName(MemberNameTable().InternText("id"));
      int64_t number = 0;
      if (child != nullptr && child->GetValue(&id) == 0) (void)id.ToInt64(&number);
      out.push_back(number);
      ReleaseValueObject(id);
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    return out;
  }
  // What the server answers: the query translated into one statement.
  std::vector<int64_t> Translated(const std::string& text, std::string* sql) {
    XqNodePtr query = Bound(text);
    XQueryRequest request;
    request.text = BmStr::FromText(text.c_str());
    request.flwor = query.get();
    ScopedLogCapture log;
    BmObject* rows = nullptr;
    EXPECT_EQ(storage_->XQuery(&request, catalog_.get(), &rows), 0)
        << GetLastRaisedMessageForTest();
    if (rows == nullptr) return {};
    std::vector<int64_t> ids = Ids(rows);
    rows->Release();
    for (const std::string& line : log.TextsOf("sql-query")) *sql += line + "\n";
    return ids;
  }
  // What memory answers over every row of the table.
  std::vector<int64_t> InMemory(const std::string& text) {
    XqNodePtr all = Bound("for $e in events return $e");
    XQueryRequest request;
    request.text = BmStr::FromText("all");
    request.flwor = all.get();
    request.options.byIdLookup = 1;
    BmObject* rows = nullptr;
    EXPECT_EQ(storage_->XQuery(&request, catalog_.get(), &rows), 0);
    if (rows == nullptr) return {};
    XqNodePtr query = Bound(text);
    BmVariant value;
    EXPECT_EQ(GetSqlXqHooks().eval_flwor_over_sql_seq(query.get(), rows, &value), 0);
    rows->Release();
    if (value.kind != kKindObject) return {};
    std::vector<int64_t> ids = Ids(value.object);
    ReleaseValueObject(value);
    return ids;
  }
};

TEST_F(XqSqlPgMissingValuesTest, ComparisonsAndOrdersMeanWhatMemoryMeans) {
  ASSERT_NE(GetSqlXqHooks().eval_flwor_over_sql_seq, nullptr);
  std::vector<std::string> wheres;
  for (const char* op : {"=", "!=", "<", "<=", ">", ">="}) {
    wheres.push_back(std::string("$e/type ") + op + " 2");
    wheres.push_back(std::string("$e/name ") + op + " 'ann'");
    wheres.push_back(std::string("$e/name ") + op + " 'Привет'");
    wheres.push_back(std::string("$e/name ") + op + " ''");
  }
  wheres.push_back("$e/type != 2 and $e/name != 'P'");
  wheres.push_back("$e/type < 1 or $e/name = 'Zed'");
  const char* const orders[] = {
      "",
      "order by $e/type, $e/id",
      "order by $e/type descending, $e/id",
      "order by $e/name, $e/id",
      "order by $e/name descending, $e/id descending",
  };
  for (const std::string& where : wheres) {
    for (const char* order : orders) {
      const std::string text = "for $e in events where " + where + " " + order + " return $e";
      SCOPED_TRACE(text);
      std::string sql;
      std::vector<int64_t> server = Translated(text, &sql);
      std::vector<int64_t> memory = InMemory(text);
      if (*order == '\0') {
        EXPECT_EQ(std::set<int64_t>(server.begin(), server.end()),
                  std::set<int64_t>(memory.begin(), memory.end()))
            << sql;
      } else {
        EXPECT_EQ(server, memory) << sql;
      }
    }
  }
}

// A some over the same catalog: the inner test is the one above, so an
// event whose child has no type counts for != and <.
TEST_F(XqSqlPgMissingValuesTest, TheTestInsideASomeMeansWhatMemoryMeans) {
  Ref<XmDb> db = Ref<XmDb>::Adopt(new XmDb("some_db"));
  db->ownStorage = storage_;
  catalog_->AddRef();  // the list's
  ASSERT_TRUE(db->catalogs.Append(catalog_.get()));
  catalog_->database = db.get();
  for (const char* op : {"=", "!=", "<", "<=", ">", ">="}) {
    SCOPED_TRACE(op);
    const std::string inner = std::string("$c/type ") + op + " 2";
    std::set<int64_t> expected;
    // The parents of the children memory keeps.
    const std::vector<int64_t> children =
        InMemory("for $c in events where " + inner + " return $c");
    for (int64_t child : children) {
      const std::string line = Psql("SELECT parent FROM events WHERE parent IS NOT NULL AND id = " +
                                    std::to_string(child));
      if (!line.empty() && line != "\n") expected.insert(std::stoll(line));
    }
    std::string sql;
    const std::vector<int64_t> server =
        Translated("for $e in events where some $c in events satisfies ($c/parent = $e/id and " +
                       inner + ") order by $e/id return $e",
                   &sql);
    EXPECT_EQ(std::set<int64_t>(server.begin(), server.end()), expected) << sql;
    EXPECT_NE(sql.find(" IN ( SELECT"), std::string::npos) << sql;
  }
  catalog_->database = nullptr;
  catalog_->Release();  // the list's
}

}  // namespace
