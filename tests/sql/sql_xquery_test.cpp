// Catalog XQueries as SQL: MS SQL statements as golden text through the
// ADO stand-in, PostgreSQL queries run on the test server. FLWOR trees come
// from small builders; the XQuery engine's in-memory run and the full-text
// provider are doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents/save_hooks.h"
#include "elements/xm_elem.h"
#include "mssql_fixture.h"
#include "pg_database_fixture.h"
#include "script/js_array.h"
#include "script/js_global_object.h"
#include "sql/sql_catalog.h"
#include "sql/sql_seq.h"
#include "sql/sql_xq_translation.h"
#include "sql_elem_support.h"
#include "sql_object_form.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db.h"
#include "support/log_capture.h"
#include "util/global_settings.h"
#include "xq_builder.h"
#include "xq_catalogs.h"

namespace {

// The provider double: the ids it is told to answer (blue's for the text
// "blue").
struct FtDouble : FulltextSearchProvider {
  std::vector<BmVariant> ids;
  std::vector<BmVariant> blue;
  int status = 0;
  int calls = 0;
  // The second text argument is ignored, so the answer depends on the search text alone. Ids go
  // out as copies and the lists stay filled, so one statement may ask several times; an empty list
  // means no hits, which the tests use on purpose.
  int Query(XmDb*, const BmStr&, const BmStr& text, VariantArray* out) override {
    ++calls;
    const bool is_blue = std::string(text.Text(), text.length) == "blue";
    for (const BmVariant& id : is_blue ? blue : ids) (void)AppendVariantCopy(out, id);
    return status;
  }
};
// Points at the running fixture's ft_, because the provider hook is set to a lambda without
// captures and has to reach the double through a global. SetUp sets it and TearDown clears it, so
// it does not outlive the fixture.
FtDouble* ft_double = nullptr;

// The engine double: keeps the rows whose id is odd when the rest is the
// call Odd($v), sorts by id descending when an order key is left, and
// answers them as an array.
int EvalDouble(XqNode* flwor, BmObject* seq, BmVariant* out) {
  JsArray* result = JsArray::New();
  uint64_t position = 0;
  BmVariant row;
  uint64_t next = 0;
  std::vector<BmObject*> rows;
  // GetNext answers 0 while there is a row and hands over a reference with it. A dropped row is
  // released at once, a kept one after the result array has taken it in.
  while (seq->GetNext(position, &row, &next) == 0) {
    bool keep = flwor->where == nullptr || IdOf(row.object) % 2 == 1;
    if (keep) {
      rows.push_back(row.object);
    } else {
      row.object->Release();
    }
    position = next;
  }
  // Descending whatever the key's own direction says, so a sort done here can be told from the
  // ascending order a server query gives.
  if (!flwor->orderSpecs.empty()) {
    std::sort(rows.begin(), rows.end(), [](BmObject* a, BmObject* b) { return IdOf(a) > IdOf(b); });
  }
  for (BmObject* record : rows) {
    BmVariant item;
    item.SetObject(record);
    (void)result->AppendCopy(item);
    record->Release();
  }
  out->SetObject(result);
  return 0;
}

// Binds the catalog to $v. The name matters: Condition passes the same atom to the translator, and
// the paths in the tests start from it. A null where means no condition.
XqNodePtr Flwor(XmCatalog* catalog, XqNodePtr where) {
  using namespace xq;
  XqNodePtr node = Node(kXqCatalogFlwor);
  node->clauses.push_back({0, A("v"), 0, nullptr});
  node->catalog = catalog;
  node->where = std::move(where);
  return node;
}
void OrderBy(XqNode* flwor, XqNodePtr key, bool ascending = true) {
  flwor->orderSpecs.push_back({std::move(key), ascending});
}

class MsSqlXQueryTest : public MsSqlStartedTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    // The expected paged texts use OFFSET and FETCH, which SQL Server has from major version 11
    // on.
    Start("11.0.3000.0", catalogs_.db.get());
    persons_ = catalogs_.Make(&storage_, &catalogs_.persons);
    catalogs_.Make(&storage_, &catalogs_.companies);
    // Stands in for the XQuery engine (src/xquery), which sets the real hook in the program.
    GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalDouble;
    GetOwnFtSearchHooks().provider = [](XmDb*) -> FulltextSearchProvider* { return ft_double; };
    ft_double = &ft_;
  }
  // The hooks and settings are global to the process, so they are put back here; otherwise the
  // next test would run with this one's doubles, and ft_double would point at a destroyed fixture.
  void TearDown() override {
    GetSqlXqHooks() = SqlXqHooks();
    GetOwnFtSearchHooks().provider = nullptr;
    GetSaveHooks().ft_v2 = nullptr;
    ft_double = nullptr;
    GlobalSettings.Clear();
  }
  // The condition text of where, and whether it was translated whole.
  std::string Condition(const XqNode* where, bool* whole = nullptr, XqNodePtr* rest = nullptr) {
    using namespace xq;
    // A new translation for each call, so the status and prefix of one condition do not leak into
    // the next.
    SqlXqTranslation translation;
    BmStr text;
    bool done =
        TranslateXqCondition(&storage_, where, &translation, persons_, A("v"), "t", &text, rest);
    // The text is returned even when this is false; it then holds just the part that could be
    // translated, as in the mixed "and" below.
    if (whole != nullptr) *whole = done;
    // Kept in the fixture because translation ends with this call, while the full-text tests look
    // at status and prefix afterwards.
    status_ = translation.status;
    prefix_ =
        std::string(reinterpret_cast<char*>(translation.prefix.data), translation.prefix.size);
    return text.Text();
  }
  // Runs the query; the sequence's query texts, or the failure.
  int Run(XqNode* flwor, BmObject** out, const char* text = "q", bool no_paging = false) {
    XQueryRequest request;
    request.text = Str(text);
    request.flwor = flwor;
    request.options.byIdLookup = no_paging ? 1 : 0;
    // The storage works on the caller's tree itself: translated conditions and order keys are
    // removed from it. After a run the tree shows what was left for memory, and a tree that had
    // such parts should not be run again expecting the same query.
    return storage_.XQuery(&request, flwor->catalog, out);
  }

  Catalogs catalogs_;
  XmCatalog* persons_ = nullptr;
  FtDouble ft_;
  int status_ = 0;
  std::string prefix_;
};

constexpr char kSelect[] =
    "SELECT t.[id],t.[name],t.[state],t.[company_id],t.[company],t.[tags],t.[b] FROM [persons] AS "
    "t WITH (NOLOCK)";

TEST_F(MsSqlXQueryTest, WhereAndOrderBecomeOnePagedStatement) {
  using namespace xq;
  XqNodePtr flwor = Flwor(persons_, Cmp(0, Path("v", {"state"}), Text("open")));
  OrderBy(flwor.get(), Path("v", {"name"}));
  BmObject* out = nullptr;
  ASSERT_OK(Run(flwor.get(), &out));
  // The cast holds because everything was translated, so the answer is the SQL sequence itself.
  // With a part left over, the hook's JsArray would come back instead.
  auto* seq = static_cast<SqlSeq*>(out);
  // The sort key lowers the case and reads a missing name as an empty text. The [id] at the end
  // breaks ties: without it, persons of equal name could change places between two page queries
  // and be returned twice or not at all.
  EXPECT_EQ(std::string(seq->query.Text()),
            std::string(kSelect) +
                " WHERE t.[state] = 'open' ORDER BY LOWER(COALESCE(t.[name], '')) COLLATE "
                "Latin1_General_BIN2 ASC, [id] OFFSET ? ROWS FETCH NEXT ? ROWS ONLY");
  EXPECT_STREQ(seq->countQuery.Text(),
               "SELECT count(*) FROM [persons] AS t WITH (NOLOCK) WHERE t.[state] = 'open'");
  EXPECT_EQ(seq->pageSize, 1000u);
  // No row has been asked for yet, but the first page's statement has already been sent, with the
  // two placeholders filled in: offset 0 and the page size 1000.
  EXPECT_EQ(ado_.statements.back().text,
            std::string(kSelect) +
                " WHERE t.[state] = 'open' ORDER BY LOWER(COALESCE(t.[name], '')) COLLATE "
                "Latin1_General_BIN2 ASC, [id] OFFSET 0 ROWS FETCH NEXT 1000 ROWS ONLY");
  // Both parts are gone from the tree, which is how the storage marks them as done by the server.
  EXPECT_EQ(flwor->where, nullptr);
  EXPECT_TRUE(flwor->orderSpecs.empty());
  out->Release();
}

TEST_F(MsSqlXQueryTest, Conditions) {
  using namespace xq;
  // A null literal needs its own form, since "= NULL" is true for no row in SQL. "<" has no such
  // form and stays a comparison that selects nothing.
  EXPECT_EQ(Condition(Cmp(0, Path("v", {"name"}), Null()).get()), "t.[name] IS NULL");
  EXPECT_EQ(Condition(Cmp(1, Path("v", {"name"}), Null()).get()), "t.[name] IS NOT NULL");
  EXPECT_EQ(Condition(Cmp(2, Path("v", {"name"}), Null()).get()), "t.[name] < NULL");
  // A field without a value passes "!=" and "<" as in memory; texts order
  // by their characters' codes.
  EXPECT_EQ(Condition(Cmp(1, Path("v", {"state"}), Text("it's")).get()),
            "( t.[state] <> 'it''s' OR t.[state] IS NULL )");
  EXPECT_EQ(Condition(Cmp(2, Path("v", {"state"}), Text("b")).get()),
            "( t.[state] COLLATE Latin1_General_BIN2 < 'b' OR t.[state] IS NULL )");
  EXPECT_EQ(Condition(Cmp(5, Path("v", {"state"}), Text("")).get()),
            "( t.[state] COLLATE Latin1_General_BIN2 >= '' OR t.[state] IS NULL )");
  // A number is compared without a collation and without the IS NULL branch that the text
  // comparisons above carry.
  EXPECT_EQ(Condition(Cmp(4, Path("v", {"company_id"}), Int(2)).get()), "t.[company_id] > 2");

  bool whole = true;
  XqNodePtr rest;
  // An "and" may be split: a row that fails the translated operands fails the whole condition, so
  // the server can drop it early. Two operands become SQL, and the rest is the bare call f($v),
  // not an "and" of one operand.
  XqNodePtr mixed =
      Join(true, List(Cmp(0, Path("v", {"company_id"}), Int(1)),
                      Cmp(0, Path("v", {"b", "c"}), Int(2)), Call("f", List(Var("v")))));
  std::string text = Condition(mixed.get(), &whole, &rest);
  EXPECT_FALSE(whole);
  EXPECT_EQ(text.rfind("t.[company_id] = 1 AND t.[b].exist(", 0), 0u) << text;
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->kind, kXqCall);

  // An "or" can't be split like that. A row with company_id 5 fails the first operand but may
  // still pass f($v), so filtering on the first alone would lose it.
  XqNodePtr either =
      Join(false, List(Cmp(0, Path("v", {"company_id"}), Int(1)), Call("f", List(Var("v")))));
  Condition(either.get(), &whole, &rest);
  EXPECT_FALSE(whole);

  // A whole record is kept as XML, so it is probed; a TEMP field has no
  // column at all, so it stays for memory.
  EXPECT_EQ(Condition(Cmp(0, Path("v", {"b"}), Text("x")).get()),
            "t.[b].exist( 'b[.=''x'']' ) = 1");
  // The flag is changed on the catalog's shared element and put back straight after the call,
  // because the conditions below need state to be a column again.
  XmFormElem* state = persons_->recordElem->ChildByName("state");
  state->temp = true;
  Condition(Cmp(0, Path("v", {"state"}), Text("open")).get(), &whole);
  state->temp = false;
  EXPECT_FALSE(whole);

  // An empty list matches nothing, but the text depends on the field: the single-valued state
  // gives a test on the id, the multi-valued tags a constant false.
  EXPECT_EQ(Condition(Call("MatchSome", List(Path("v", {"state"}), Seq({}))).get()), "t.[id] = 0");
  EXPECT_EQ(Condition(Call("MatchSome", List(Path("v", {"tags"}), Seq({}))).get()), "1 = 0");
  EXPECT_EQ(
      Condition(
          Call("MatchSome", List(Path("v", {"state"}), Seq(List(Text("a"), Text("b"))))).get()),
      "t.[state] IN ( 'a', 'b' )");
  // The quote is doubled twice, once for the XQuery literal (O''Brien) and again for the SQL
  // string around it (O''''Brien).
  std::string quoted =
      Condition(Call("MatchSome", List(Path("v", {"b", "c"}), Text("O'Brien"))).get());
  EXPECT_NE(quoted.find("O''''Brien"), std::string::npos) << quoted;

  EXPECT_EQ(Condition(Call("PathExists", List(Path("v", {"b"}), Text("c"))).get()),
            "b.exist( 'b/c' ) = 1");
  Condition(Call("PathExists", List(Path("v", {"b", "c"}), Text("d"))).get(), &whole);
  EXPECT_FALSE(whole);

  // The comparison of r.company_id with v.id links the two records, so it turns into the IN and
  // the selected column. The other operand becomes the subquery's WHERE, on the alias ts.
  XqNodePtr some = Some("r", "persons",
                        Join(true, List(Cmp(0, Path("r", {"company_id"}), Path("v", {"id"})),
                                        Cmp(0, Path("r", {"state"}), Text("open")))));
  EXPECT_EQ(Condition(some.get()),
            "t.[id] IN ( SELECT [company_id] FROM [persons] ts WHERE ts.[state] = 'open' )");
}

// Parentheses follow the tree, never the text: an or under an and or a
// some is wrapped, an and under an or reads right without. Values inside
// exist() probes are XQuery literals, where "&" starts an entity.
TEST_F(MsSqlXQueryTest, ParenthesesFollowTheTreeAndProbeLiteralsStayText) {
  using namespace xq;
  // Lambdas rather than shared nodes, because a tree owns its nodes and each case needs its own
  // copy.
  auto key = [] { return Cmp(0, Path("r", {"company_id"}), Path("v", {"id"})); };
  auto state = [](const char* var, const char* value) {
    return Cmp(0, Path(var, {"state"}), Text(value));
  };
  auto id = [](const char* var, int64_t value) { return Cmp(0, Path(var, {"id"}), Int(value)); };
  auto either = [&](const char* var) { return Join(false, List(id(var, 6), id(var, 7))); };
  const std::string sub = "t.[id] IN ( SELECT [company_id] FROM [persons] ts WHERE ";
  struct Case {
    XqNodePtr where;
    std::string condition;  // empty: left for memory
  };
  // The first and third cases expect the same text: the linking key goes into the IN, and a nested
  // "and" melts into the outer one. In the same way 5 or (6 or 7) loses its inner parentheses.
  // Values are escaped as plain characters, so a text that already reads "&lt;" gets its "&"
  // escaped again and becomes "&amp;lt;". The last four paths are more than names joined by
  // slashes and stay for memory.
  Case cases[] = {
      {Some("r", "persons", Join(true, List(key(), state("r", "open"), either("r")))),
       sub + "ts.[state] = 'open' AND ( ts.[id] = 6 OR ts.[id] = 7 ) )"},
      {Some("r", "persons", Join(true, List(key(), either("r")))),
       sub + "( ts.[id] = 6 OR ts.[id] = 7 ) )"},
      {Some("r", "persons",
            Join(true, List(key(), Join(true, List(state("r", "open"), either("r")))))),
       sub + "ts.[state] = 'open' AND ( ts.[id] = 6 OR ts.[id] = 7 ) )"},
      {Join(true, List(either("v"), state("v", "open"))),
       "( t.[id] = 6 OR t.[id] = 7 ) AND t.[state] = 'open'"},
      {Join(false, List(Join(true, List(state("v", "open"), id("v", 6))), id("v", 7))),
       "( t.[state] = 'open' AND t.[id] = 6 ) OR t.[id] = 7"},
      {Join(false, List(id("v", 5), either("v"))), "t.[id] = 5 OR t.[id] = 6 OR t.[id] = 7"},
      // Words in a value are no operators.
      {Join(true, List(state("v", "a OR b"), id("v", 6))), "t.[state] = 'a OR b' AND t.[id] = 6"},
      {Cmp(0, Path("v", {"b", "c"}), Text("R&D")), "t.[b].exist( 'b/c[.=''R&amp;D'']' ) = 1"},
      {Cmp(0, Path("v", {"b", "c"}), Text("&lt;b&gt;")),
       "t.[b].exist( 'b/c[.=''&amp;lt;b&amp;gt;'']' ) = 1"},
      {Cmp(0, Path("v", {"b", "c"}), Text("O'Neil & \"Co\"")),
       "t.[b].exist( 'b/c[.=''O''''Neil &amp; \"Co\"'']' ) = 1"},
      {Call("MatchSome", List(Path("v", {"b", "c"}), Seq(List(Text("R&D"), Text("a"))))),
       "t.[b].exist( 'b/c[.=(''R&amp;D'', ''a'')]' ) = 1"},
      {Call("PathExists", List(Path("v", {"b"}), Text("c"))), "b.exist( 'b/c' ) = 1"},
      {Call("PathExists", List(Path("v", {"b"}), Text("c or true()"))), ""},
      {Call("PathExists", List(Path("v", {"b"}), Text("c]"))), ""},
      {Call("PathExists", List(Path("v", {"b"}), Text("c[.='x']"))), ""},
      {Call("PathExists", List(Path("v", {"b"}), Text("/c"))), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    bool whole = false;
    const std::string text = Condition(c.where.get(), &whole);
    // For a case left to memory the flag alone is checked, since the text may then be incomplete.
    EXPECT_EQ(whole, !c.condition.empty());
    if (whole) {
      EXPECT_EQ(text, c.condition);
    }
  }
}

TEST_F(MsSqlXQueryTest, OrderKeys) {
  using namespace xq;
  BmObject* out = nullptr;
  XqNodePtr by_id = Flwor(persons_, nullptr);
  // The id is unique, so it needs no second key, and it is sorted as it is, without LOWER or
  // COALESCE.
  OrderBy(by_id.get(), Path("v", {"id"}), false);
  ASSERT_OK(Run(by_id.get(), &out));
  EXPECT_EQ(std::string(static_cast<SqlSeq*>(out)->query.Text()),
            std::string(kSelect) + " ORDER BY [id] DESC OFFSET ? ROWS FETCH NEXT ? ROWS ONLY");
  out->Release();

  XqNodePtr plain = Flwor(persons_, nullptr);
  ASSERT_OK(Run(plain.get(), &out, "q", true));  // a lookup: no paging
  EXPECT_EQ(std::string(static_cast<SqlSeq*>(out)->query.Text()), kSelect);
  out->Release();
  // The same tree can run twice because it has nothing to give away. With paging it gains ORDER BY
  // [id], as T-SQL accepts OFFSET only after an ORDER BY.
  ASSERT_OK(Run(plain.get(), &out));
  EXPECT_EQ(std::string(static_cast<SqlSeq*>(out)->query.Text()),
            std::string(kSelect) + " ORDER BY [id] OFFSET ? ROWS FETCH NEXT ? ROWS ONLY");
  out->Release();

  XqNodePtr fields = Flwor(persons_, nullptr);
  // Named fields replace the whole column list; not even the id is added.
  fields->fieldNames.push_back(A("name"));
  ASSERT_OK(Run(fields.get(), &out, "q", true));
  EXPECT_STREQ(static_cast<SqlSeq*>(out)->query.Text(),
               "SELECT t.[name] FROM [persons] AS t WITH (NOLOCK)");
  out->Release();

  XqNodePtr joined = Flwor(persons_, nullptr);
  // The display name of a reference lives in the other catalog, so the key brings in a join. It is
  // a LEFT JOIN so that persons without a company stay in the result; their missing name sorts as
  // an empty text.
  OrderBy(joined.get(), PathOf(Path("v", {"company"}), Step("ForeignDispName")));
  ASSERT_OK(Run(joined.get(), &out, "q", true));
  EXPECT_STREQ(static_cast<SqlSeq*>(out)->query.Text(),
               "SELECT t.[id],t.[name],t.[state],t.[company_id],t.[company],t.[tags],t.[b], "
               "r1.[name] AS [r1__name] FROM [persons] AS t WITH (NOLOCK)\r\n LEFT JOIN\r\n"
               "[companies] AS r1 WITH (NOLOCK)\r\n ON t.[company] = r1.[id] ORDER BY "
               "LOWER(COALESCE(r1.[name], '')) COLLATE Latin1_General_BIN2 ASC");
  out->Release();

  // The server can sort neither XML nor a MULTIPLE field's values.
  XqNodePtr by_tags = Flwor(persons_, nullptr);
  OrderBy(by_tags.get(), Path("v", {"tags"}));
  ASSERT_OK(Run(by_tags.get(), &out, "q", true));
  // Checked on the statement that was sent rather than through a cast to SqlSeq, because the key
  // that stayed on the tree is work for the hook.
  EXPECT_STREQ(ado_.statements.back().text.c_str(), kSelect);
  EXPECT_EQ(by_tags->orderSpecs.size(), 1u);
  out->Release();

  XqNodePtr scripted = Flwor(persons_, nullptr);
  OrderBy(scripted.get(), Call("f", List(Var("v"))));
  ScopedLogCapture log;
  ASSERT_OK(Run(scripted.get(), &out, "for $v in persons order by f($v) return $v"));
  // Paging was allowed here, yet the statement has neither ORDER BY nor OFFSET: the sort happens
  // in memory and needs the full set of rows first.
  EXPECT_STREQ(ado_.statements.back().text.c_str(), kSelect);
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{
                                 "WARNING: XQuery order cannot be optimized for SQL:  for $v in "
                                 "persons order by f($v) return $v"});
  // The array type shows that the result came from the engine double and not straight from the
  // server.
  EXPECT_STREQ(out->GetClassName().Text(), "JsArray");
  EXPECT_EQ(scripted->orderSpecs.size(), 1u);
  out->Release();
}

TEST_F(MsSqlXQueryTest, FullTextConditions) {
  using namespace xq;
  XqNodePtr contains = Call("doc-contains", List(Path("v", {"id"}), Text(""), Text("red")));
  // With the server's own full-text search on, the condition looks in two places: the row's
  // columns, and a side table of large fields that points back by doc_id.
  std::string text = Condition(contains.get());
  EXPECT_EQ(text.rfind("CONTAINS( t.*, '", 0), 0u) << text;
  EXPECT_NE(text.find(" OR t.[id] IN ( SELECT [doc_id] FROM [(qarso_large_fields)] tlf WHERE "
                      "CONTAINS( tlf.*, '"),
            std::string::npos)
      << text;
  EXPECT_EQ(status_, 0);

  // The search has to be on the record's id and to have three arguments. A path to another field
  // gives status 3, a call with two arguments status 16.
  Condition(Call("doc-contains", List(Path("v", {"name"}), Text(""), Text("x"))).get());
  EXPECT_EQ(status_, 3);
  Condition(Call("doc-contains", List(Path("v", {"id"}), Text("x"))).get());
  EXPECT_EQ(status_, 16);

  // From here on the server's full-text search is off, so the ids have to come from the provider.
  // That needs the ft_v2 hook to answer true; with false the translation stops with status 8 and a
  // raised message.
  storage_.sqlFullText = false;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetSaveHooks().ft_v2 = [] { return false; };
  Condition(contains.get());
  EXPECT_EQ(status_, 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "Fulltext search v1 cannot be used with SQL v2 engine");

  // Stands in for the application (src/app), which sets the real hook in the program.
  GetSaveHooks().ft_v2 = [] { return true; };
  auto* type = new ObjectTypeEntry;
  type->name = A("person");
  ASSERT_EQ(catalogs_.db->objectTypes.Append(type), 0);
  // The provider has no ids yet, so the condition is a constant false.
  EXPECT_EQ(Condition(contains.get()), "1 = 0");
  for (int64_t i = 1; i <= 2500; ++i) {
    ft_.ids.emplace_back();
    ft_.ids.back().SetInteger(i);
  }
  // Cloned because a tree can't own the same node twice. Each search gets a table of its own,
  // numbered in order, although both lists are equal.
  XqNodePtr two = Join(true, List(contains->Clone(), contains->Clone()));
  EXPECT_EQ(Condition(two.get()),
            "t.[id] IN (SELECT [key] FROM #temp_table_1) AND t.[id] IN (SELECT [key] FROM "
            "#temp_table_2)");
  // A # table lives as long as its session, so a reused connection may still have it. The batch
  // therefore empties an existing table and creates it only when it is missing.
  EXPECT_EQ(prefix_.rfind("SET NOCOUNT ON;\r\nIF OBJECT_ID('tempdb..#temp_table_1') IS NOT NULL\r\n"
                          "TRUNCATE TABLE #temp_table_1\r\nELSE\r\nCREATE TABLE #temp_table_1 ( "
                          "[key] bigint primary key );\r\nINSERT INTO #temp_table_1 ([key]) VALUES "
                          "(1),(2),",
                          0),
            0u);
  // SQL Server takes at most 1000 rows in one INSERT ... VALUES, so 2500 ids need three inserts of
  // 1000, 1000 and 500. The checks below look at the seam between 1000 and 1001 and at the start
  // of the second table's block after 2500.
  size_t inserts = 0;
  for (size_t at = prefix_.find("INSERT INTO #temp_table_1 "); at != std::string::npos;
       at = prefix_.find("INSERT INTO #temp_table_1 ", at + 1)) {
    ++inserts;
  }
  EXPECT_EQ(inserts, 3u);
  EXPECT_NE(prefix_.find("(1000);\r\nINSERT INTO #temp_table_1 ([key]) VALUES (1001),"),
            std::string::npos);
  EXPECT_NE(prefix_.find("(2500);\r\nSET NOCOUNT ON;"), std::string::npos);

  ft_.ids.resize(1);
  ft_.ids[0].SetText("a'b");
  // With a limit of 0 the single id is written inline and not put into a table; being a text, it
  // is quoted with its quote doubled.
  storage_.inClauseLimit = 0;
  EXPECT_EQ(Condition(contains.get()), "t.[id] IN ('a''b')");
}

class PgXQueryTest : public PgDatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    // The base may skip the test, but a skip just leaves the base's own function. Without the
    // check on the next line the rest would run with no database.
    PgDatabaseTest::SetUp();
    if (IsSkipped()) return;
    // Names run against the ids: id 1 is n999 and id 250 is n750, all with three digits, so they
    // also sort as texts. Every third person is open, 83 of the 250.
    PsqlOk(
        "CREATE TABLE persons (id bigint PRIMARY KEY, name text, state text, company_id "
        "bigint, company bigint, tags bigint[], b xml); INSERT INTO persons (id, name, state) "
        "SELECT g, 'n' || (1000 - g), CASE WHEN g % 3 = 0 THEN 'open' ELSE 'closed' END FROM "
        "generate_series(1, 250) g");
    storage_ = Start(catalogs_.db.get());
    // Small enough that the 250 rows take three pages.
    storage_->pageSize = 100;
    persons_ = catalogs_.Make(storage_, &catalogs_.persons);
    // Stands in for the XQuery engine (src/xquery), which sets the real hook in the program.
    GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalDouble;
    GetOwnFtSearchHooks().provider = [](XmDb*) -> FulltextSearchProvider* { return ft_double; };
    ft_double = &ft_;
  }
  void TearDown() override {
    GetSqlXqHooks() = SqlXqHooks();
    GetOwnFtSearchHooks().provider = nullptr;
    GetSaveHooks().ft_v2 = nullptr;
    ft_double = nullptr;
    PgDatabaseTest::TearDown();
  }
  // Works on a SQL sequence and on the double's array alike. It starts from position 0, releases
  // each row it was handed, and leaves out itself to the caller.
  std::vector<int64_t> Ids(BmObject* out) {
    std::vector<int64_t> ids;
    uint64_t position = 0;
    BmVariant row;
    uint64_t next = 0;
    while (out->GetNext(position, &row, &next) == 0) {
      ids.push_back(IdOf(row.object));
      row.object->Release();
      position = next;
    }
    return ids;
  }

  Catalogs catalogs_;
  PostgresStorage* storage_ = nullptr;
  XmCatalog* persons_ = nullptr;
  FtDouble ft_;
};

TEST_F(PgXQueryTest, PagedRowsInOrderAndTheRestInMemory) {
  using namespace xq;
  XqNodePtr flwor = Flwor(persons_, Cmp(0, Path("v", {"state"}), Text("open")));
  OrderBy(flwor.get(), Path("v", {"name"}));
  XQueryRequest request;
  request.flwor = flwor.get();
  BmObject* out = nullptr;
  ScopedLogCapture log;
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  auto* seq = static_cast<SqlSeq*>(out);
  // The "C" collation compares by byte value, the counterpart of the binary collation in the SQL
  // Server texts. $1 and $2 are filled in for each page.
  EXPECT_EQ(
      std::string(seq->query.Text()),
      "SELECT t.\"id\",t.\"name\",t.\"state\",t.\"company_id\",t.\"company\",t.\"tags\","
      "t.\"b\" FROM \"persons\" t WHERE t.\"state\" = 'open' ORDER BY "
      "lower(COALESCE(t.\"name\", '')) COLLATE \"C\" ASC NULLS FIRST, \"id\" OFFSET $1 LIMIT $2");
  std::vector<int64_t> ids = Ids(out);
  out->Release();
  ASSERT_EQ(ids.size(), 83u);
  // Of the open persons, 249 has the lowest name (n751) and 3 the highest (n997).
  EXPECT_EQ(ids.front(), 249);  // names descend as ids grow
  EXPECT_EQ(ids.back(), 3);

  // One translated part and one for memory, over three pages of 100.
  XqNodePtr mixed = Flwor(
      persons_, Join(true, List(Cmp(3, Path("v", {"id"}), Int(240)), Call("Odd", List(Var("v"))))));
  // This key has to be sorted by the server. Had it stayed on the tree, the double would have
  // sorted descending and the ascending list expected below would not match.
  OrderBy(mixed.get(), Path("v", {"id"}));
  request.flwor = mixed.get();
  request.text = Str("odd");
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  ids = Ids(out);
  out->Release();
  std::vector<int64_t> expected;
  for (int64_t i = 1; i <= 240; i += 2) expected.push_back(i);
  EXPECT_EQ(ids, expected);
  EXPECT_NE(std::find(log.TextsOf("").begin(), log.TextsOf("").end(),
                      "WARNING: XQuery cannot be fully optimized for SQL:  odd"),
            log.TextsOf("").end());
}

// Each person r points at the person (r.id % 20) + 1: the people whose
// open pointers are 6 or 7 are person 7 alone. Read without the some's
// parentheses, person 8 (pointed at by the closed 7) would come too.
TEST_F(PgXQueryTest, ASomeWithAnOrReturnsTheRowsMemoryWould) {
  using namespace xq;
  // Even ids get the XML, odd ids keep a null b; the path test at the end counts on this split of
  // 125 and 125.
  PsqlOk("UPDATE persons SET company_id = id % 20 + 1, b = '<b><c>1</c></b>' WHERE id % 2 = 0");
  PsqlOk("UPDATE persons SET company_id = id % 20 + 1 WHERE id % 2 = 1");
  auto id = [](int64_t value) { return Cmp(0, Path("r", {"id"}), Int(value)); };
  XqNodePtr some = Some("r", "persons",
                        Join(true, List(Cmp(0, Path("r", {"company_id"}), Path("v", {"id"})),
                                        Cmp(0, Path("r", {"state"}), Text("open")),
                                        Join(false, List(id(6), id(7))))));
  // The expected answer is worked out by applying the condition to each pair of persons in plain
  // C++, apart from the SQL. Person 6 is open and points at 7; person 7 points at 8 but is closed,
  // so 7 alone remains.
  std::vector<int64_t> expected;
  for (int64_t person = 1; person <= 250; ++person) {
    bool any = false;
    for (int64_t r = 1; r <= 250; ++r) {
      any = any || (r % 20 + 1 == person && r % 3 == 0 && (r == 6 || r == 7));
    }
    if (any) expected.push_back(person);
  }
  ASSERT_EQ(expected, std::vector<int64_t>{7});
  XqNodePtr flwor = Flwor(persons_, std::move(some));
  XQueryRequest request;
  request.flwor = flwor.get();
  BmObject* out = nullptr;
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  EXPECT_EQ(Ids(out), expected);
  out->Release();
  EXPECT_EQ(flwor->where, nullptr);  // all of it ran on the server

  // An xpath that is more than name steps is never sent: inside the
  // server's test it would hold for every row.
  XqNodePtr any_path =
      Flwor(persons_, Call("PathExists", List(Path("v", {"b"}), Text("c or true()"))));
  request.flwor = any_path.get();
  request.text = Str("paths");
  ScopedLogCapture log;
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  out->Release();
  ASSERT_FALSE(log.TextsOf("sql-query").empty());
  // A statement without WHERE means the path was left for memory. The rows are not compared,
  // because the double would keep odd ids whatever the path says.
  EXPECT_EQ(log.TextsOf("sql-query").back().find("WHERE"), std::string::npos)
      << log.TextsOf("sql-query").back();
  XqNodePtr name_path = Flwor(persons_, Call("PathExists", List(Path("v", {"b"}), Text("c"))));
  request.flwor = name_path.get();
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  EXPECT_EQ(Ids(out).size(), 125u);  // the even ids hold <c>
  out->Release();
  EXPECT_EQ(name_path->where, nullptr);
}

TEST_F(PgXQueryTest, FullTextIdsAreInlineAndNoneRunsNothing) {
  using namespace xq;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetSaveHooks().ft_v2 = [] { return true; };
  auto* type = new ObjectTypeEntry;
  type->name = A("person");
  ASSERT_EQ(catalogs_.db->objectTypes.Append(type), 0);
  XqNodePtr flwor =
      Flwor(persons_, Call("doc-contains", List(Path("v", {"id"}), Text(""), Text("red"))));
  XQueryRequest request;
  request.flwor = flwor.get();
  request.text = Str("for $v in persons/Hier(x)");
  BmObject* out = nullptr;
  ScopedLogCapture log;
  // The provider has no ids, so the condition can't hold. The storage answers an empty array
  // without sending a statement, and that array still carries the hierarchical mark that belongs
  // to the Hier(x) query.
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  EXPECT_STREQ(out->GetClassName().Text(), "JsArray");
  EXPECT_TRUE(out->IsHierarchical());
  out->Release();
  EXPECT_TRUE(log.TextsOf("sql-query").empty());

  for (int64_t i = 1; i <= 2500; ++i) {
    ft_.ids.emplace_back();
    ft_.ids.back().SetInteger(i);
  }
  // A new tree, because the first run may have taken the condition out of the old one.
  flwor = Flwor(persons_, Call("doc-contains", List(Path("v", {"id"}), Text(""), Text("red"))));
  request.flwor = flwor.get();
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  // The list has 2500 ids but the table ends at 250, so the surplus ids simply find no row.
  EXPECT_EQ(Ids(out).size(), 250u);
  out->Release();
  EXPECT_EQ(log.TextsOf("sql-query").back().find("#temp_table"), std::string::npos);
}

TEST_F(PgXQueryTest, LongIdListsGoThroughTemporaryTablesOnEveryPage) {
  using namespace xq;
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetSaveHooks().ft_v2 = [] { return true; };
  auto* type = new ObjectTypeEntry;
  type->name = A("person");
  ASSERT_EQ(catalogs_.db->objectTypes.Append(type), 0);
  // A table of the user's with the temporary table's name is never read.
  PsqlOk("CREATE TABLE temp_table_1 (key bigint); INSERT INTO temp_table_1 VALUES (2)");
  // 250 odd ids for "red" and 150 ids for "blue", both above the limit of 100 set below, so each
  // list goes to its own table. They share the odd ids up to 149, 75 rows, which makes pages of
  // 30, 30 and 15.
  for (int64_t i = 1; i <= 499; i += 2) ft_.ids.emplace_back().SetInteger(i);
  for (int64_t i = 1; i <= 150; ++i) ft_.blue.emplace_back().SetInteger(i);
  storage_->inClauseLimit = 100;
  storage_->pageSize = 30;
  XqNodePtr flwor = Flwor(
      persons_,
      Join(true, List(Call("doc-contains", List(Path("v", {"id"}), Text(""), Text("red"))),
                      Call("doc-contains", List(Path("v", {"id"}), Text(""), Text("blue"))))));
  XQueryRequest request;
  request.flwor = flwor.get();
  BmObject* out = nullptr;
  ScopedLogCapture log;
  ASSERT_OK(storage_->XQuery(&request, persons_, &out));
  auto* seq = static_cast<SqlSeq*>(out);
  // The pg_temp prefix matters: were the user's table read in place of the first list, its single
  // 2 is also in the blue list, and person 2 would come back.
  EXPECT_NE(std::string(seq->query.Text())
                .find("t.\"id\" IN (SELECT \"key\" FROM pg_temp.temp_table_1) AND t.\"id\" IN "
                      "(SELECT \"key\" FROM pg_temp.temp_table_2)"),
            std::string::npos)
      << seq->query.Text();
  ASSERT_FALSE(seq->setup.empty());
  // IF NOT EXISTS, because a temporary table lasts as long as its session and a pooled connection
  // may have it from an earlier page.
  EXPECT_STREQ(seq->setup[0].Text(),
               "CREATE TEMP TABLE IF NOT EXISTS temp_table_1 ( \"key\" bigint primary key )");
  uint64_t size = 0;
  // The count depends on the temporary tables too, so it is asked for here and later compared with
  // the rows really read.
  ASSERT_OK(seq->GetSize(&size));
  std::vector<int64_t> ids = Ids(out);  // three pages, each on a connection of the pool
  out->Release();
  // Joined with line breaks to match the psql output, so that order and content are compared in
  // one step.
  std::string listed;
  for (int64_t id : ids) listed += (listed.empty() ? "" : "\n") + std::to_string(id);
  EXPECT_EQ(listed, Psql("SELECT id FROM persons WHERE id % 2 = 1 AND id <= 150 ORDER BY id"));
  EXPECT_EQ(size, ids.size());
  EXPECT_EQ(ids.size(), 75u);
  for (const std::string& text : log.TextsOf("sql-query")) {
    EXPECT_EQ(text.find("#temp_table"), std::string::npos) << text;
  }
}

}  // namespace
