// Catalogs over ADO object tables: the type registered through the real
// AddObjectType, its catalog's statements golden through the recording ADO
// model, whose scripted rows play the table. Lookups by id reach a double
// of the XQuery engine; catalog FLWORs are built as the parser binds them.
#include "ado/xm_sql_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/xm_sql_seq.h"
#include "ado_docs_support.h"
#include "ado_test_support.h"
#include "base/name_atom_table.h"
#include "elements/elem_fields.h"
#include "elements/xm_elem.h"
#include "script/js_array.h"
#include "sql/sql_catalog.h"
#include "sql/sql_xq_translation.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_record_cache.h"
#include "support/log_capture.h"

namespace {

// The type name plus "s" gives the table, so this form stands for [persons], and its fields in
// order are the columns that kLoad selects.
constexpr char kPerson[] = R"(<QARSO-FORM><person>
  <id TYPE="integer"/>
  <name TYPE="string"/>
</person></QARSO-FORM>)";
constexpr char kNode[] = R"(<QARSO-FORM HIER="1"><node>
  <id TYPE="integer"/>
  <parent_id TYPE="integer"/>
</node></QARSO-FORM>)";

// The plain fields compare as SQL columns. label, being MULTIPLE, and tags, having a nested tag,
// are tested on MS SQL with exist() probes instead.
constexpr char kItem[] = R"(<QARSO-FORM><item>
  <id TYPE="integer"/>
  <name TYPE="string"/>
  <a TYPE="integer"/>
  <b TYPE="integer"/>
  <c TYPE="integer"/>
  <status TYPE="integer"/>
  <label TYPE="string" MULTIPLE="1"/>
  <tags><tag TYPE="string"/></tags>
</item></QARSO-FORM>)";

constexpr char kOrg[] = R"(<QARSO-FORM><org>
  <id TYPE="integer"/>
  <name TYPE="string"/>
</org></QARSO-FORM>)";
// Two fields point to the same foreign array, so a query ordered by both display names needs orgs
// joined twice, under the aliases r1 and r2.
constexpr char kStaff[] = R"(<QARSO-FORM><staff>
  <id TYPE="integer"/>
  <name TYPE="string"/>
  <org_id TYPE="integer" FOREIGN-ARRAY="orgs"/>
  <boss_org TYPE="integer" FOREIGN-ARRAY="orgs"/>
</staff></QARSO-FORM>)";

constexpr char kEvent[] = R"(<QARSO-FORM><event>
  <id TYPE="integer"/>
  <person_id TYPE="integer"/>
  <type TYPE="integer"/>
</event></QARSO-FORM>)";

constexpr char kCount[] = "SELECT count(*) FROM [persons] WITH (NOLOCK)";
// The full load carries no NOLOCK hint, unlike the count above and the select that query mode
// sends for an enumeration.
constexpr char kLoad[] = "SELECT [id],[name] FROM [persons]";

// The double of the XQuery engine: the texts it was given; its answer is
// one record of the catalog's form with the asked id.
std::vector<std::string> queries;
// Register points this at the newest registered catalog. ExecDouble builds its record from that
// catalog's form, so when a test registers several types the last one decides the form.
XmSqlCatalog* answering = nullptr;

// The query text is recorded, not parsed: the record has id 42 whatever was asked, so a test that
// looks a record up through this double should ask for 42.
int ExecDouble(const BmStr& text, bool, BmVariant* out) {
  queries.push_back(std::string(text.Text(), text.length));
  XmElem* record = nullptr;
  if (int status = CreateFieldsElem(answering->recordElem, TArray<uint64_t>(), &record)) {
    return status;
  }
  BmVariant id;
  id.SetInteger(42);
  (void)record->FindChildByName(MemberNameTable().InternText("id"))->SetValue(id);
  JsArray* array = JsArray::New();
  BmVariant item;
  item.SetObject(record);
  (void)array->AppendCopy(item);
  record->Release();
  out->SetObject(array);
  return 0;
}

// The double of the in-memory FLWOR run: every row passes; what it was
// left to do is noted.
bool rest_where = false;
// The fixture does not reset these two, and a fully translated query returns its XmSqlSeq rather
// than this double's array, so an old value could survive. A test that expects nothing to be left
// should clear them before its query.
size_t rest_order = 0;
int EvalDouble(XqNode* flwor, BmObject* rows, BmVariant* out) {
  rest_where = flwor->where != nullptr;
  rest_order = flwor->orderSpecs.size();
  JsArray* array = JsArray::New();
  int status = array->AppendFromEnumerable(rows);
  out->SetObject(array);
  return status;
}

// A test registers types with Register, scripts answers by exact SQL text, calls the catalog or
// the provider's XQuery, and compares what Sent() returns. Sent() hands over the statements
// recorded since its last call, so an unwanted batch must be taken out before the call under test.
// The static helpers assemble the expression trees by hand.
class XmSqlCatalogTest : public AdoDocsTest {
 protected:
  void SetUp() override {
    AdoDocsTest::SetUp();
    queries.clear();
    GetSqlXQueryHooks().exec_xquery = &ExecDouble;
    GetSqlXqHooks().eval_flwor_over_sql_seq = &EvalDouble;
  }
  // The hooks are process-wide. They go back to their default state before the base tears down, so
  // no later test reaches these doubles, and answering does not keep pointing at a catalog of this
  // test.
  void TearDown() override {
    GetSqlXQueryHooks() = SqlXQueryHooks();
    GetSqlXqHooks() = SqlXqHooks();
    answering = nullptr;
    AdoDocsTest::TearDown();
  }
  // The person type registered end to end over a table of rows rows; its
  // catalog.
  XmSqlCatalog* Register(int64_t rows, uint32_t dialect = kSqlDialectMsSql,
                         const char* type = "person", const char* form = kPerson) {
    Provider(dialect);
    // The count has to be scripted before AddObjectType, which asks for it and picks the catalog's
    // mode by it: for person, 500 rows give kFullMode and 501 give kQueryMode.
    FakeAdoRows count;
    count.columns = {""};
    count.rows.push_back({FakeAdoInt64(rows)});
    const std::string table = std::string(type) + "s";
    // MS SQL names go in brackets with a NOLOCK hint, Oracle names in double quotes without one.
    // An answer is found by its text, so this must match the catalog's statement.
    ado_.Answer(dialect == kSqlDialectMsSql ? "SELECT count(*) FROM [" + table + "] WITH (NOLOCK)"
                                            : "SELECT count(*) FROM \"" + table + "\"",
                std::move(count));
    const std::string file = std::string(type) + ".xmd";
    WriteForm(file, form);
    int status = db_->AddObjectType(Form(file));
    EXPECT_EQ(status, 0) << GetLastRaisedMessageForTest();
    if (status != 0) return nullptr;
    // The new type is the last entry of objectTypes. types_ gets the same entry, so that
    // Unregister can take it from the end of both lists.
    ObjectTypeEntry* entry = db_->objectTypes[db_->objectTypes.count - 1];
    types_.push_back(entry);
    (void)Sent();
    // The cast gives null when the type got a catalog of another class, which the callers'
    // ASSERT_NE then reports. The statements of the registration have just been discarded, so
    // tests see only their own.
    answering = dynamic_cast<XmSqlCatalog*>(entry->catalog);
    return answering;
  }
  // The last registration undone, so the type can be registered again.
  void Unregister() {
    types_.pop_back();
    db_->objectTypes.RemoveAt(db_->objectTypes.count - 1);
  }
  // The table's rows: person i is named "p<i>".
  void Table(const std::string& sql, int64_t first, int64_t last) {
    // Both bounds are included: 7 and 8 give two rows. One call serves repeated sends of the same
    // statement, which the reload tests rely on. The columns are fixed to id and name, so it suits
    // the person form.
    FakeAdoRows rows;
    rows.columns = {"id", "name"};
    for (int64_t i = first; i <= last; ++i) {
      rows.rows.push_back({FakeAdoInt64(i), FakeAdoBstr("p" + std::to_string(i))});
    }
    ado_.Answer(sql, std::move(rows));
  }
  // A one-step path of the range variable $e.
  static XqNodePtr Path(const char* field, uint64_t var = Atom("e")) {
    auto path = std::make_unique<XqNode>(kXqRecordPath);
    path->left = std::make_unique<XqNode>(kXqVarRef);
    path->left->varName = var;
    path->right = std::make_unique<XqNode>(kXqRecordStep);
    path->right->testKind = kXqTestName;
    path->right->testName = MemberNameTable().InternText(field);
    return path;
  }
  // Paths nest to the left: the outer node's left is the whole path $e/record and its right is the
  // last step, so Path("tags", "tag") stands for $e/tags/tag.
  static XqNodePtr Path(const char* record, const char* field) {
    auto path = std::make_unique<XqNode>(kXqRecordPath);
    path->left = Path(record);
    path->right = std::make_unique<XqNode>(kXqRecordStep);
    path->right->testKind = kXqTestName;
    path->right->testName = MemberNameTable().InternText(field);
    return path;
  }
  static XqNodePtr Literal(const BmVariant& value) {
    auto node = std::make_unique<XqNode>(kXqLiteral);
    node->value = value;
    return node;
  }
  static XqNodePtr Call(const char* name, XqNodePtr first, XqNodePtr second,
                        XqNodePtr third = nullptr) {
    auto node = std::make_unique<XqNode>(kXqCall);
    node->funcName = MemberNameTable().InternText(name);
    node->args.push_back(std::move(first));
    node->args.push_back(std::move(second));
    if (third != nullptr) node->args.push_back(std::move(third));
    return node;
  }
  static XqNodePtr Sequence(std::vector<BmVariant> values) {
    auto node = std::make_unique<XqNode>(kXqSequence);
    for (const BmVariant& value : values) node->items.push_back(Literal(value));
    return node;
  }
  // Both operands are appended to items, so a caller can add more to the same operator, as
  // SomeEventWithOr does with a third.
  static XqNodePtr Operator(uint32_t op, XqNodePtr first, XqNodePtr second) {
    auto node = std::make_unique<XqNode>(kXqOperator);
    node->op = op;
    node->items.push_back(std::move(first));
    node->items.push_back(std::move(second));
    return node;
  }
  // some $y in events satisfies $y/person_id = $e/id and $y/type = 2
  static XqNodePtr SomeEvent() {
    auto node = std::make_unique<XqNode>(kXqSome);
    node->varName = Atom("y");
    node->inExpr = std::make_unique<XqNode>(kXqRecordStep);
    node->inExpr->testKind = kXqTestName;
    node->inExpr->testName = Atom("events");
    // Both sides are paths, so the Compare helpers, which put a literal on the right, do not fit.
    // cmpOp keeps its default, which the translation reads as equality.
    auto link = std::make_unique<XqNode>(kXqCompare);
    link->left = Path("person_id", Atom("y"));
    link->right = Path("id");
    node->where = Operator(kXqAnd, std::move(link), Compare(Path("type", Atom("y")), 0, Int(2)));
    return node;
  }
  // some $y in events satisfies $y/person_id = $e/id and $y/type = 2 and
  // ($y/type = 3 or $y/id = 4)
  static XqNodePtr SomeEventWithOr() {
    XqNodePtr node = SomeEvent();
    node->where->items.push_back(Operator(kXqOr, Compare(Path("type", Atom("y")), 0, Int(3)),
                                          Compare(Path("id", Atom("y")), 0, Int(4))));
    return node;
  }
  // The operator codes follow from the SQL expected below: 0 is =, 1 is <>, 2 is < and 5 is >=.
  static XqNodePtr Compare(XqNodePtr path, uint32_t op, const BmVariant& value) {
    auto node = std::make_unique<XqNode>(kXqCompare);
    node->cmpOp = op;
    node->left = std::move(path);
    node->right = Literal(value);
    return node;
  }
  static XqNodePtr Compare(const char* field, uint32_t op, const BmVariant& value) {
    auto node = std::make_unique<XqNode>(kXqCompare);
    node->cmpOp = op;
    node->left = Path(field);
    node->right = std::make_unique<XqNode>(kXqLiteral);
    node->right->value = value;
    return node;
  }
  // The node's catalog field, not an expression in the clause, says what the range variable runs
  // over. The variable must be named e, the default of Path, or the conditions would refer to a
  // variable that is not bound.
  static XqNodePtr Flwor(XmCatalog* catalog) {
    auto flwor = std::make_unique<XqNode>(kXqCatalogFlwor);
    flwor->catalog = catalog;
    flwor->clauses.emplace_back();
    flwor->clauses[0].var = MemberNameTable().InternText("e");
    return flwor;
  }
  static BmVariant Text(const std::string& text) {
    BmVariant value;
    value.SetText(text.c_str());
    return value;
  }
  static BmVariant Null() {
    BmVariant value;
    value.SetNull();
    return value;
  }
  static BmVariant Int(int64_t n) {
    BmVariant value;
    value.SetInteger(n);
    return value;
  }
  static uint64_t SizeOf(BmObject* object) {
    uint64_t size = 0;
    EXPECT_EQ(object->GetSize(&size), 0);
    return size;
  }
};

// The limits are inclusive: a flat type is held whole up to 500 rows and one with HIER="1" up to
// 4000. One row more switches to query mode.
TEST_F(XmSqlCatalogTest, SmallTablesAreHeldWholeLargerOnesQueried) {
  const struct {
    int64_t rows;
    const char* type;
    const char* form;
    uint32_t mode;
  } cases[] = {{500, "person", kPerson, XmSqlCatalog::kFullMode},
               {501, "person", kPerson, XmSqlCatalog::kQueryMode},
               {4000, "node", kNode, XmSqlCatalog::kFullMode},
               {4001, "node", kNode, XmSqlCatalog::kQueryMode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    XmSqlCatalog* catalog = Register(c.rows, kSqlDialectMsSql, c.type, c.form);
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(Std(catalog->GetClassName()), "XmSqlCatalog");
    EXPECT_EQ(catalog->mode, c.mode);
    EXPECT_EQ(catalog->EndRebuild(), 3);
    // The same type name can come again in the next case with another row count, so this
    // registration has to go first.
    Unregister();
  }
}

TEST_F(XmSqlCatalogTest, AFullTableIsReadOnceAndServedFromMemory) {
  XmSqlCatalog* catalog = Register(3);
  ASSERT_NE(catalog, nullptr);
  Table(kLoad, 1, 3);
  EXPECT_EQ(SizeOf(catalog), 3u);
  EXPECT_EQ(Sent(), std::vector<std::string>{kLoad});

  BmObject* found = nullptr;
  ASSERT_OK(catalog->FindByKey(Int(2), 0, &found));
  BmVariant name;
  ASSERT_OK(static_cast<XmElem*>(found)->FindChildByName(Atom("name"))->GetValue(&name));
  EXPECT_EQ(Std(name.ToStr()), "p2");
  found->Release();
  // Status 4 means not found. The complete cache is enough to know that id 9 is missing, so no
  // statement or engine query follows.
  EXPECT_EQ(catalog->FindByKey(Int(9), 0, &found), 4);
  JsArray* named = JsArray::New();
  ASSERT_OK(catalog->FindRecords(Text("p3"), Atom("name"), named));
  EXPECT_EQ(SizeOf(named), 1u);
  named->Release();
  BmObject* all = nullptr;
  ASSERT_OK(catalog->GetEnumerator(&all));
  EXPECT_EQ(SizeOf(all), 3u);
  all->Release();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(queries.empty());
}

TEST_F(XmSqlCatalogTest, OnlyTheRealEndCompletesAFullLoad) {
  XmSqlCatalog* catalog = Register(3);
  ASSERT_NE(catalog, nullptr);
  Table(kLoad, 1, 3);
  uint64_t size = 0;
  // A row that cannot be read, then an end that cannot be read: each
  // failure is returned and the next need loads again.
  ado_.unreadable = {"name"};
  EXPECT_NE(catalog->GetSize(&size), 0);
  ado_.unreadable.clear();
  ado_.eof_error = "Operation is not allowed when the object is closed";
  // If this failure counted as the end of the rows, the cache would be marked complete for a table
  // not known to be read to its end, and rows not yet read would seem not to exist.
  EXPECT_NE(catalog->GetSize(&size), 0);
  EXPECT_FALSE(catalog->recordCache->complete);
  ado_.eof_error.clear();
  EXPECT_EQ(SizeOf(catalog), 3u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{kLoad, kLoad, kLoad}));
  EXPECT_TRUE(catalog->recordCache->complete);
}

TEST_F(XmSqlCatalogTest, QueryModeLooksIdsUpThroughTheQueryEngineOnce) {
  XmSqlCatalog* catalog = Register(501);
  ASSERT_NE(catalog, nullptr);
  BmObject* found = nullptr;
  // An empty key cannot name a record, so it is answered with status 4 before the engine is asked.
  for (const BmVariant& empty : {Text(""), BmVariant()}) {
    EXPECT_EQ(catalog->FindByKey(empty, 0, &found), 4);
  }
  EXPECT_TRUE(queries.empty());
  // Field 0 stands for the key field, so both rounds look up the same id. The second is served
  // from memory, which leaves one query text for two lookups.
  for (uint64_t field : {uint64_t{0}, Atom("id")}) {
    ASSERT_OK(catalog->FindByKey(Int(42), field, &found));
    found->Release();
  }
  EXPECT_EQ(queries,
            std::vector<std::string>{"for $elem in persons where $elem/id = 42 return $elem"});
  EXPECT_TRUE(Sent().empty());

  // Counting and enumerating ask the server each time, without locks.
  Table("SELECT [id],[name] FROM [persons] WITH (NOLOCK)", 1, 2);
  // The 501 comes from the count scripted in Register; the two rows scripted just above belong to
  // the enumeration's select.
  EXPECT_EQ(SizeOf(catalog), 501u);
  BmObject* all = nullptr;
  ASSERT_OK(catalog->GetEnumerator(&all));
  EXPECT_EQ(Std(all->GetClassName()), "XmSqlSeq");
  // An end that cannot be read fails the walk; it is no end of rows.
  ado_.eof_error = "connection reset";
  BmVariant row;
  uint64_t next = 0;
  // Status 4 would tell the caller that the rows ended normally, and a lost connection would pass
  // for a short table.
  EXPECT_NE(all->GetNext(0, &row, &next), 4);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "connection reset");
  ado_.eof_error.clear();
  all->Release();
  EXPECT_EQ(Sent(), (std::vector<std::string>{kCount,
                                              "SELECT [id],[name] FROM [persons] WITH "
                                              "(NOLOCK)"}));
  // The setting takes effect on a catalog that is already registered. This count text has no
  // scripted answer, so the returned status is ignored and just the statement is checked.
  ScopedSettings settings({std::make_pair("SQL-NOLOCK", "0")});
  uint64_t size = 0;
  (void)catalog->GetSize(&size);
  EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT count(*) FROM [persons]"});
}

// On Oracle an empty string is null, so a comparison with '' would find nothing and the condition
// has to be IS NULL; MS SQL tells the two apart. A quote in the value is doubled within the SQL
// string.
TEST_F(XmSqlCatalogTest, FindRecordsComparesOrTestsForNull) {
  const struct {
    uint32_t dialect;
    BmVariant value;
    const char* sql;
  } cases[] = {
      {kSqlDialectMsSql, Null(), "SELECT [id],[name] FROM [persons] WHERE [name] IS NULL"},
      {kSqlDialectMsSql, Text(""), "SELECT [id],[name] FROM [persons] WHERE [name] = ''"},
      {kSqlDialectMsSql, Text("O'Neil"),
       "SELECT [id],[name] FROM [persons] WHERE [name] = 'O''Neil'"},
      {kSqlDialectOracle, Text(""),
       "SELECT \"id\",\"name\" FROM \"persons\" WHERE \"name\" IS NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // 501 rows force query mode; with a table held whole the search would be answered from memory
    // and send no select with a condition.
    XmSqlCatalog* catalog = Register(501, c.dialect);
    ASSERT_NE(catalog, nullptr);
    Table(c.sql, 7, 8);
    JsArray* out = JsArray::New();
    ASSERT_OK(catalog->FindRecords(c.value, Atom("name"), out));
    EXPECT_EQ(SizeOf(out), 2u);
    out->Release();
    EXPECT_EQ(Sent(), std::vector<std::string>{c.sql});
    Unregister();
  }
}

TEST_F(XmSqlCatalogTest, ASavedOrDeletedDocumentEmptiesTheCacheOfItsType) {
  XmSqlCatalog* catalog = Register(3);
  ASSERT_NE(catalog, nullptr);
  Table(kLoad, 1, 3);
  EXPECT_EQ(SizeOf(catalog), 3u);
  // Documents of another database or outside the object scheme leave it;
  // its own type's document and a deletion (no document) empty it.
  for (const char* url : {"x-db-obj://other/person/0x1.xml", "x-local://db/person.xml"}) {
    DocRef other = NewDoc("person.xmd", url);
    InvalidateDocCatalogCaches(other.get());
    EXPECT_TRUE(catalog->recordCache->complete) << url;
  }
  DocRef own = NewDoc("person.xmd", "x-db-obj://db/person/0x1.xml");
  InvalidateDocCatalogCaches(own.get());
  EXPECT_FALSE(catalog->recordCache->complete);
  EXPECT_EQ(SizeOf(catalog), 3u);
  // A deletion passes no document whose URL could give the database name, so the name comes from
  // this hook. It has to be db, as in the URL of the type's own document above.
  GetStorageAppHooks().default_db_name = [] { return BmStr::FromText("db"); };
  InvalidateDocCatalogCaches(nullptr);
  EXPECT_FALSE(catalog->recordCache->complete);
  EXPECT_EQ(Sent(), (std::vector<std::string>{kLoad, kLoad}));
  // A change while a load runs makes that load end incomplete.
  catalog->recordCache->loading = true;
  InvalidateDocCatalogCaches(own.get());
  // The argument says that the load reached its end, yet the change made while loading was set has
  // to win; otherwise rows read before the change would be served as current.
  catalog->recordCache->EndFullLoad(true);
  EXPECT_FALSE(catalog->recordCache->complete);
  (void)Sent();
  EXPECT_EQ(SizeOf(catalog), 3u);
  EXPECT_EQ(Sent(), std::vector<std::string>{kLoad});
}

TEST_F(XmSqlCatalogTest, ConditionsBecomeTheWhereTheirDialectReads) {
  ASSERT_NE(Register(3, kSqlDialectMsSql, "event", kEvent), nullptr);
  XmSqlCatalog* catalog = Register(501, kSqlDialectMsSql, "item", kItem);
  ASSERT_NE(catalog, nullptr);
  const std::string ft = "(FORMSOF(INFLECTIONAL,\"word\")|\"word*\")";
  struct Case {
    XqNodePtr where;
    std::string condition;  // empty: nothing translated
  };
  // A <> test also takes null columns, which SQL's <> alone would skip. An "or" with a branch that
  // cannot be translated is left whole to memory, because dropping the branch would lose rows. An
  // "or" below an "and" is bracketed, since AND binds tighter in SQL, and the text 'x OR y' must
  // not be taken for an operator. A quote inside a probe doubles twice: one becomes two for
  // XQuery, then four for the SQL string.
  Case cases[] = {
      {Compare("name", 0, Text("O'Neil")), "t.[name] = 'O''Neil'"},
      {Compare("a", 2, Null()), "t.[a] < NULL"},
      {Compare("a", 1, Int(3)), "( t.[a] <> 3 OR t.[a] IS NULL )"},
      {Operator(kXqOr, Compare("a", 0, Int(1)),
                Operator(kXqAnd, Compare("b", 0, Int(2)), Compare("c", 0, Int(3)))),
       "t.[a] = 1 OR ( t.[b] = 2 AND t.[c] = 3 )"},
      {Operator(kXqOr, Compare("a", 0, Int(1)), Call("contains", Path("name"), Literal(Text("x")))),
       ""},
      {Call("MatchSome", Path("status"), Sequence({Int(1), Int(2), Int(3)})),
       "t.[status] IN ( 1, 2, 3 )"},
      {Call("MatchSome", Path("status"), Sequence({})), "t.[id] = 0"},
      {Compare(Path("tags", "tag"), 0, Text("a")), "tags.exist( 'tags/tag[.=''a'']' ) = 1"},
      {Compare(Path("tags", "tag"), 2, Text("a")), ""},
      // Quoted for XQuery inside the probe, then for the SQL string.
      {Call("MatchSome", Path("label"), Literal(Text("O'Neil"))),
       "t.label.exist( 'label[.=''O''''Neil'']' ) = 1"},
      {Call("MatchSome", Path("label"), Sequence({Text("a"), Text("b")})),
       "label.exist( 'label[.=(''a'', ''b'')]' ) = 1"},
      // A probe's literal is XQuery text: "&" opens an entity there.
      {Compare(Path("tags", "tag"), 0, Text("R&D")), "tags.exist( 'tags/tag[.=''R&amp;D'']' ) = 1"},
      {Compare(Path("tags", "tag"), 0, Text("&lt;b&gt;")),
       "tags.exist( 'tags/tag[.=''&amp;lt;b&amp;gt;'']' ) = 1"},
      {Call("MatchSome", Path("label"), Literal(Text("O'Neil & Co"))),
       "t.label.exist( 'label[.=''O''''Neil &amp; Co'']' ) = 1"},
      {Call("MatchSome", Path("label"), Sequence({Text("R&D"), Text("b")})),
       "label.exist( 'label[.=(''R&amp;D'', ''b'')]' ) = 1"},
      // Only a path of name steps is probed; anything else could test
      // every row.
      {Call("PathExists", Path("tags"), Literal(Text("tag"))), "tags.exist( 'tags/tag' ) = 1"},
      {Call("PathExists", Path("tags"), Literal(Text("tag or true()"))), ""},
      {Call("PathExists", Path("tags"), Literal(Text("tag]"))), ""},
      {Call("PathExists", Path("tags"), Literal(Text("tag[.='x']"))), ""},
      {SomeEvent(), "t.[id] IN ( SELECT [person_id] FROM [events] ts WHERE ts.[type] = 2 )"},
      {SomeEventWithOr(),
       "t.[id] IN ( SELECT [person_id] FROM [events] ts WHERE ts.[type] = 2 AND "
       "( ts.[type] = 3 OR ts.[id] = 4 ) )"},
      {Operator(kXqAnd, Operator(kXqOr, Compare("a", 0, Int(1)), Compare("b", 0, Int(2))),
                Compare("c", 0, Int(3))),
       "( t.[a] = 1 OR t.[b] = 2 ) AND t.[c] = 3"},
      {Operator(kXqAnd, Compare("name", 0, Text("x OR y")), Compare("c", 0, Int(3))),
       "t.[name] = 'x OR y' AND t.[c] = 3"},
      {Operator(kXqAnd, Compare("c", 0, Int(3)),
                Call("doc-contains", Path("id"), Literal(Text("")), Literal(Text("word")))),
       "t.[c] = 3 AND ( CONTAINS( t.*, '" + ft +
           "') OR t.[id] IN ( SELECT [doc_id] FROM "
           "[(qarso_large_fields)] tlf WHERE CONTAINS( tlf.*, '" +
           ft + "') ) )"},
      {Call("doc-contains", Path("id"), Literal(Text("")), Literal(Text("word"))),
       "CONTAINS( t.*, '" + ft +
           "') OR t.[id] IN ( SELECT [doc_id] FROM "
           "[(qarso_large_fields)] tlf WHERE CONTAINS( tlf.*, '" +
           ft + "') )"},
  };
  const std::string select =
      "SELECT t.[id],t.[name],t.[a],t.[b],t.[c],t.[status],t.[label],t.[tags] FROM [items] t "
      "WITH (NOLOCK)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    XqNodePtr flwor = Flwor(catalog);
    flwor->where = c.where->Clone();
    XQueryRequest request;
    request.flwor = flwor.get();
    BmObject* out = nullptr;
    rest_where = false;
    ASSERT_OK(provider_->XQuery(&request, catalog, &out));
    out->Release();
    // An empty condition means that the select goes out without a WHERE and the test stays with
    // the in-memory run, which rest_where confirms.
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          c.condition.empty() ? select : select + " WHERE " + c.condition});
    EXPECT_EQ(rest_where, c.condition.empty());
  }
  // Nothing can match: no statement at all, and the empty answer of a
  // hierarchy query says it is one.
  XqNodePtr flwor = Flwor(catalog);
  // Unlike the empty sequence on status, which still sends t.[id] = 0, one on the MULTIPLE field
  // label sends nothing. The form has no HIER, so the hierarchical mark of the answer comes from
  // the Hier step in the request's text.
  flwor->where = Call("MatchSome", Path("label"), Sequence({}));
  XQueryRequest request;
  request.flwor = flwor.get();
  request.text = Str("for $e in items/Hier(x) return $e");
  BmObject* out = nullptr;
  ASSERT_OK(provider_->XQuery(&request, catalog, &out));
  EXPECT_EQ(SizeOf(out), 0u);
  EXPECT_TRUE(out->IsHierarchical());
  out->Release();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(XmSqlCatalogTest, OracleKeepsXmlFieldTestsForMemory) {
  XmSqlCatalog* catalog = Register(501, kSqlDialectOracle, "item", kItem);
  ASSERT_NE(catalog, nullptr);
  struct Case {
    XqNodePtr where;
    std::string condition;  // empty: nothing translated
  };
  // The exist() probes and the CONTAINS form belong to MS SQL, so conditions that translate there
  // are left to the in-memory run here. The plain column comparison still goes to the server, with
  // Oracle's quoting.
  Case cases[] = {
      {Compare("name", 0, Text("O'Neil")), "t.\"name\" = 'O''Neil'"},
      {Compare(Path("tags", "tag"), 0, Text("a")), ""},
      {Call("MatchSome", Path("label"), Literal(Text("a"))), ""},
      {Call("PathExists", Path("tags"), Literal(Text("tag"))), ""},
      {Call("doc-contains", Path("id"), Literal(Text("")), Literal(Text("word"))), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    XqNodePtr flwor = Flwor(catalog);
    flwor->where = c.where->Clone();
    XQueryRequest request;
    request.flwor = flwor.get();
    BmObject* out = nullptr;
    rest_where = false;
    ASSERT_OK(provider_->XQuery(&request, catalog, &out));
    out->Release();
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const size_t where = sent[0].find(" WHERE ");
    // " WHERE " is seven characters long, so the text after it is the bare condition; a statement
    // without it counts as an empty condition.
    EXPECT_EQ(where == std::string::npos ? "" : sent[0].substr(where + 7), c.condition);
    EXPECT_EQ(rest_where, c.condition.empty());
  }
}

TEST_F(XmSqlCatalogTest, ForeignDisplayNamesJoinTheirTablesInOrder) {
  // org is registered before staff so that orgs, the array named by the foreign fields, can be
  // resolved to its table and its name column.
  ASSERT_NE(Register(3, kSqlDialectMsSql, "org", kOrg), nullptr);
  XmSqlCatalog* staff = Register(501, kSqlDialectMsSql, "staff", kStaff);
  ASSERT_NE(staff, nullptr);
  // Builds one order key per pair, runs the query and returns the first statement, or an empty
  // string when none was sent. A function that returns a value cannot use gtest's fatal
  // assertions, hence EXPECT_EQ and the null check.
  auto query = [&](std::vector<std::pair<const char*, uint8_t>> keys) {
    XqNodePtr flwor = Flwor(staff);
    for (const auto& [field, ascending] : keys) {
      flwor->orderSpecs.emplace_back();
      flwor->orderSpecs.back().key = Path(field, "ForeignDispName");
      flwor->orderSpecs.back().ascending = ascending;
    }
    XQueryRequest request;
    request.flwor = flwor.get();
    request.text = Str("q");
    BmObject* out = nullptr;
    rest_order = 0;
    EXPECT_EQ(provider_->XQuery(&request, staff, &out), 0);
    if (out != nullptr) out->Release();
    std::vector<std::string> sent = Sent();
    return sent.empty() ? std::string() : sent[0];
  };
  const std::string columns = "SELECT t.[id],t.[name],t.[org_id],t.[boss_org]";
  // The left join keeps staff rows whose org_id matches no org; an inner join would drop them just
  // because of the sort.
  const std::string r1 = "\r\n LEFT JOIN\r\n[orgs] AS r1 WITH (NOLOCK)\r\n ON t.[org_id] = r1.[id]";
  EXPECT_EQ(query({{"org_id", 0}}), columns +
                                        ", r1.[name] AS [r1__name] FROM [staffs] AS t WITH "
                                        "(NOLOCK)" +
                                        r1 + " ORDER BY r1.[name] DESC");
  EXPECT_EQ(rest_order, 0u);
  // Each key joins its own entry, and the order names it.
  EXPECT_EQ(query({{"org_id", 1}, {"boss_org", 0}}),
            columns +
                ", r1.[name] AS [r1__name], r2.[name] AS [r2__name] FROM [staffs] AS t WITH "
                "(NOLOCK)" +
                r1 +
                "\r\n LEFT JOIN\r\n[orgs] AS r2 WITH (NOLOCK)\r\n ON t.[boss_org] = r2.[id]"
                " ORDER BY r1.[name] ASC, r2.[name] DESC");
}

TEST_F(XmSqlCatalogTest, OracleSortsForeignDisplayNamesInMemory) {
  ASSERT_NE(Register(3, kSqlDialectOracle, "org", kOrg), nullptr);
  XmSqlCatalog* staff = Register(501, kSqlDialectOracle, "staff", kStaff);
  ASSERT_NE(staff, nullptr);
  XqNodePtr flwor = Flwor(staff);
  flwor->orderSpecs.emplace_back();
  flwor->orderSpecs.back().key = Path("org_id", "ForeignDispName");
  XQueryRequest request;
  request.flwor = flwor.get();
  request.text = Str("q");
  BmObject* out = nullptr;
  ScopedLogCapture log;
  ASSERT_OK(provider_->XQuery(&request, staff, &out));
  out->Release();
  // The key stays with the in-memory run, so the statement below has neither a join nor an ORDER
  // BY.
  EXPECT_EQ(rest_order, 1u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"SELECT t.\"id\",t.\"name\",t.\"org_id\","
                                             "t.\"boss_org\" FROM \"staffs\" t"});
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{"WARNING: XQuery order cannot be optimized for SQL:  q"});
}

TEST_F(XmSqlCatalogTest, FlworTestsTheServerCanAnswerBecomeTheWhere) {
  XmSqlCatalog* catalog = Register(501);
  ASSERT_NE(catalog, nullptr);
  const std::string select = "SELECT t.[id],t.[name] FROM [persons] t WITH (NOLOCK)";
  // With null, <> becomes IS NOT NULL, while < keeps the literal NULL and so matches no row in
  // SQL.
  const struct {
    XqNodePtr where;
    const char* condition;
  } cases[] = {
      {Compare("name", 0, Text("O'Neil")), " WHERE t.[name] = 'O''Neil'"},
      {Compare("name", 1, Null()), " WHERE t.[name] IS NOT NULL"},
      {Compare("id", 2, Null()), " WHERE t.[id] < NULL"},
      {Compare("id", 5, Int(3)), " WHERE t.[id] >= 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    XqNodePtr flwor = Flwor(catalog);
    flwor->where = c.where->Clone();
    XQueryRequest request;
    request.flwor = flwor.get();
    BmObject* out = nullptr;
    ScopedLogCapture log;
    ASSERT_OK(provider_->XQuery(&request, catalog, &out));
    EXPECT_EQ(Std(out->GetClassName()), "XmSqlSeq");
    // The result is the server sequence itself, not the array of EvalDouble: with nothing left to
    // test, no in-memory run is needed.
    EXPECT_EQ(Std(static_cast<XmSqlSeq*>(out)->Sql()), select + c.condition);
    // The count carries the same condition.
    const std::string count =
        "SELECT count(*) FROM [persons] t WITH (NOLOCK)" + std::string(c.condition);
    FakeAdoRows rows;
    rows.columns = {""};
    rows.rows.push_back({FakeAdoInt64(7)});
    // The select already sent by XQuery is taken out of the record after this, so the next Sent()
    // shows the count alone. A size of 7 instead of 501 proves that it comes from this count and
    // not from the registration's.
    ado_.Answer(count, std::move(rows));
    (void)Sent();
    EXPECT_EQ(SizeOf(out), 7u);
    EXPECT_EQ(Sent(), std::vector<std::string>{count});
    out->Release();
    EXPECT_TRUE(log.TextsOf("").empty());
  }

  // An "and" keeps what the server cannot answer for memory, with one
  // warning; an order by plain columns is the server's.
  XqNodePtr flwor = Flwor(catalog);
  flwor->where = std::make_unique<XqNode>(kXqOperator);
  flwor->where->op = kXqAnd;
  flwor->where->items.push_back(Compare("id", 0, Int(1)));
  // A call node without a name cannot be translated. Leaving it out of an "and" only widens the
  // server's answer, here to the rows with id 1, and the in-memory run can narrow it again; under
  // an "or" the same step would lose rows.
  flwor->where->items.push_back(std::make_unique<XqNode>(kXqCall));
  flwor->orderSpecs.emplace_back();
  flwor->orderSpecs[0].key = Path("name");
  flwor->orderSpecs[0].ascending = 0;
  XQueryRequest request;
  request.flwor = flwor.get();
  request.text = Str("q");
  const std::string sql = select + " WHERE t.[id] = 1 ORDER BY t.[name] DESC";
  Table(sql, 1, 2);
  ScopedLogCapture log;
  BmObject* out = nullptr;
  ASSERT_OK(provider_->XQuery(&request, catalog, &out));
  EXPECT_EQ(SizeOf(out), 2u);
  out->Release();
  EXPECT_TRUE(rest_where);
  EXPECT_EQ(rest_order, 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{sql});
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{"WARNING: XQuery cannot be fully optimized for SQL:  q"});

  // An order by a record field stays in memory, announced.
  flwor = Flwor(catalog);
  flwor->orderSpecs.emplace_back();
  // The key is a bare call and no path to a column, so the server gets the select without an ORDER
  // BY.
  flwor->orderSpecs[0].key = std::make_unique<XqNode>(kXqCall);
  request.flwor = flwor.get();
  ScopedLogCapture order_log;
  ASSERT_OK(provider_->XQuery(&request, catalog, &out));
  out->Release();
  EXPECT_EQ(rest_order, 1u);
  EXPECT_EQ(Sent(), std::vector<std::string>{select});
  EXPECT_EQ(order_log.TextsOf(""),
            std::vector<std::string>{"WARNING: XQuery order cannot be optimized for SQL:  q"});
}

}  // namespace
