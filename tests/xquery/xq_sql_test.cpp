// Catalog queries from their texts: the parser's trees give the SQL that
// the translation gives for the same trees built by hand (MS SQL text
// through the ADO stand-in).
#include <gtest/gtest.h>

#include <string>

#include "sql/mssql_fixture.h"
#include "sql/sql_seq.h"
#include "sql/sql_xq_translation.h"
#include "sql/xq_builder.h"
#include "sql/xq_catalogs.h"
#include "util/global_settings.h"
#include "xquery/xq_parser.h"

namespace {

using xq::A, xq::Call, xq::Cmp, xq::Int, xq::Join, xq::List, xq::Null, xq::Path, xq::Seq,
    xq::Some, xq::Text, xq::Var;

// These catalogs belong to no application, so a FLWOR over one is bound
// here as the parser binds it: kind, catalog and record paths.
XqNodePtr ParseBound(const std::string& text, XmCatalog* catalog) {
  // EXPECT_EQ lets the test go on after a parse error, so the null and kind check below still has
  // to stop a failed or non-FLWOR result. Callers receive nullptr and must assert on it before
  // they use the tree.
  XqNodePtr root;
  EXPECT_EQ(ParseXQuery(BmStr::FromText(text.c_str()), &root), 0) << text;
  if (root == nullptr || root->kind != kXqFlwor) return nullptr;
  root->kind = kXqCatalogFlwor;
  root->catalog = catalog;
  // Marking covers the condition and the key of each order spec, the two places where this helper
  // expects record paths. A query without a where clause has a null where, as in the "order by
  // $v/id descending" case, so it is tested first.
  if (root->where != nullptr) root->where->MarkRecordPaths();
  for (XqOrderSpec& spec : root->orderSpecs) spec.key->MarkRecordPaths();
  return root;
}

// Holds a started MS SQL storage with two catalogs and offers two ways into the translation:
// Condition runs a where tree alone, Query sends a whole FLWOR through the storage. Both take
// trees over persons_, so one text can be checked at either level.
class XQueryTextToSqlTest : public MsSqlStartedTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    Start("11.0.3000.0", catalogs_.db.get());
    persons_ = catalogs_.Make(&storage_, &catalogs_.persons);
    // The companies catalog is made but its pointer is not kept. No query starts from it; it is
    // there for the ordering by $v/company/ForeignDispName, whose statement joins [companies].
    catalogs_.Make(&storage_, &catalogs_.companies);
  }
  // The settings are global to the process, so they are cleared after each test to keep one test's
  // values from reaching the next.
  void TearDown() override { GlobalSettings.Clear(); }

  // Returns the SQL of one condition and stores the translator's own verdict in *whole. The row
  // variable is fixed as "v" and the table alias as "t", so $v/name = null() becomes t.[name] IS
  // NULL; a condition over another variable name would not refer to the row. The remainder handed
  // back in rest is dropped here.
  std::string Condition(const XqNode* where, bool* whole) {
    SqlXqTranslation translation;
    BmStr text;
    XqNodePtr rest;
    *whole = TranslateXqCondition(&storage_, where, &translation, persons_, A("v"), "t", &text,
                                  &rest);
    return text.Text();
  }
  // The request borrows the tree through a raw pointer, so the caller must keep its XqNodePtr
  // alive during the call. A failing query yields the text "failed", which then shows up in the
  // comparison in place of SQL.
  std::string Query(XqNode* flwor) {
    XQueryRequest request;
    request.text = BmStr::FromText("q");
    request.flwor = flwor;
    request.options.byIdLookup = 1;
    BmObject* out = nullptr;
    if (storage_.XQuery(&request, persons_, &out) != 0) return "failed";
    // The statement is copied into a std::string before Release, because the sequence may be
    // destroyed there and take its query text with it. The static_cast relies on this storage
    // answering such a request with a SqlSeq.
    std::string text = static_cast<SqlSeq*>(out)->query.Text();
    out->Release();
    return text;
  }

  Catalogs catalogs_;
  XmCatalog* persons_ = nullptr;
};

TEST_F(XQueryTextToSqlTest, WhereConditionsTranslateAsTheirBuiltTrees) {
  struct Case {
    const char* where;
    XqNodePtr built;
    const char* sql;  // empty: only compared with the built tree's
  };
  // Each row pairs a query text with its tree. In the state != case the doubled quote is read as
  // it's and doubled again for SQL; IS NULL is added because <> against NULL is not true in SQL,
  // so rows without a state would otherwise be lost.
  Case cases[] = {
      {"$v/name = null()", Cmp(0, Path("v", {"name"}), Null()), "t.[name] IS NULL"},
      {"$v/name != null()", Cmp(1, Path("v", {"name"}), Null()), "t.[name] IS NOT NULL"},
      {"$v/state != 'it''s'", Cmp(1, Path("v", {"state"}), Text("it's")),
       "( t.[state] <> 'it''s' OR t.[state] IS NULL )"},
      {"$v/company_id = 1 and $v/b/c = 2 and f($v)",
       Join(true, List(Cmp(0, Path("v", {"company_id"}), Int(1)),
                       Cmp(0, Path("v", {"b", "c"}), Int(2)), Call("f", List(Var("v"))))),
       ""},
      {"$v/company_id = 1 or $v/state = 'x'",
       Join(false, List(Cmp(0, Path("v", {"company_id"}), Int(1)),
                        Cmp(0, Path("v", {"state"}), Text("x")))),
       "t.[company_id] = 1 OR t.[state] = 'x'"},
      {"MatchSome($v/state, ())", Call("MatchSome", List(Path("v", {"state"}), Seq({}))),
       "t.[id] = 0"},
      {"MatchSome($v/state, ('a', 'b'))",
       Call("MatchSome", List(Path("v", {"state"}), Seq(List(Text("a"), Text("b"))))),
       "t.[state] IN ( 'a', 'b' )"},
      {"MatchSome($v/b/c, \"O'Brien\")",
       Call("MatchSome", List(Path("v", {"b", "c"}), Text("O'Brien"))), ""},
      {"PathExists($v/b, 'c[@x=''1'']')",
       Call("PathExists", List(Path("v", {"b"}), Text("c[@x='1']"))),
       ""},  // a predicate is left for memory
      {"some $r in persons satisfies ($r/company_id = $v/id and $r/state = 'open')",
       Some("r", "persons",
            Join(true, List(Cmp(0, Path("r", {"company_id"}), Path("v", {"id"})),
                            Cmp(0, Path("r", {"state"}), Text("open"))))),
       "t.[id] IN ( SELECT [company_id] FROM [persons] ts WHERE ts.[state] = 'open' )"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.where);
    // The condition is wrapped in a full query because the parser reads whole texts. The variable
    // must stay $v to match the name Condition passes on.
    XqNodePtr flwor = ParseBound(std::string("for $v in persons where ") + c.where + " return $v",
                                 persons_);
    ASSERT_NE(flwor, nullptr);
    bool parsed_whole = false;
    bool built_whole = false;
    // The parsed and the built tree go through the same Condition call, and the whole flags are
    // compared as well as the texts: equal SQL with different flags would mean that the two trees
    // disagree on whether the SQL covers the condition.
    const std::string parsed = Condition(flwor->where.get(), &parsed_whole);
    EXPECT_EQ(parsed, Condition(c.built.get(), &built_whole));
    EXPECT_EQ(parsed_whole, built_whole);
    if (c.sql[0] != '\0') {
      EXPECT_EQ(parsed, c.sql);
    }
  }
}

TEST_F(XQueryTextToSqlTest, WholeQueriesGiveTheSameStatements) {
  struct Case {
    const char* text;
    const char* sql;
  } cases[] = {
      {"for $v in persons where $v/state = 'open' order by $v/name return $v",
       "SELECT t.[id],t.[name],t.[state],t.[company_id],t.[company],t.[tags],t.[b] FROM [persons] "
       "AS t WITH (NOLOCK) WHERE t.[state] = 'open' ORDER BY LOWER(COALESCE(t.[name], '')) "
       "COLLATE Latin1_General_BIN2 ASC"},
      {"for $v in persons order by $v/id descending return $v",
       "SELECT t.[id],t.[name],t.[state],t.[company_id],t.[company],t.[tags],t.[b] FROM [persons] "
       "AS t WITH (NOLOCK) ORDER BY [id] DESC"},
      {"for $v in persons order by $v/company/ForeignDispName return $v",
       "SELECT t.[id],t.[name],t.[state],t.[company_id],t.[company],t.[tags],t.[b], "
       "r1.[name] AS [r1__name] FROM [persons] AS t WITH (NOLOCK)\r\n LEFT JOIN\r\n"
       "[companies] AS r1 WITH (NOLOCK)\r\n ON t.[company] = r1.[id] ORDER BY "
       "LOWER(COALESCE(r1.[name], '')) COLLATE Latin1_General_BIN2 ASC"},
  };
  // The statements are compared character for character, including the \r\n around the LEFT JOIN.
  // The name orderings lower the text and turn NULL into '', while the id ordering uses the bare
  // column.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XqNodePtr flwor = ParseBound(c.text, persons_);
    ASSERT_NE(flwor, nullptr);
    EXPECT_EQ(Query(flwor.get()), c.sql);
  }
}

}  // namespace
