// Conditions on elements in XML and array columns, and the stored text of
// element values: MS SQL as golden text, PostgreSQL run against a table of
// the test server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"
#include "sql_elem_support.h"
#include "sql_test_support.h"
#include "support/scoped_time_zone.h"
#include "support/variant_values.h"

namespace {

// The steps run from the child that has the column down to the element compared, as in address,
// city. The array holds plain pointers to form elements, which the form owns.
TArray<XmFormElem*> ElemPath(std::initializer_list<XmFormElem*> steps) {
  TArray<XmFormElem*> path;
  for (XmFormElem* step : steps) EXPECT_EQ(path.Append(step), 0);
  return path;
}

// Keeps copies of the values for the list conditions and frees them at the end of the test, so it
// has to outlive the calls that are given its array.
struct Values {
  explicit Values(std::initializer_list<BmVariant> values) {
    for (const BmVariant& value : values) EXPECT_EQ(AppendVariantCopy(&array, value), 0);
  }
  ~Values() { FreeVariantArray(&array); }
  VariantArray array;
};

// Forms of a record "rec": n (MULTIPLE integer), tag (MULTIPLE string,
// INDEXED), address (record: city, zip), item (MULTIPLE record: sku).
class ElementTextTest : public testing::Test {
 protected:
  // The forms are built in the constructor, so derived fixtures can add children of their own in
  // SetUp. INDEXED on tag matters only while useSelectiveXmlIndexes is set.
  ElementTextTest() {
    n = form.Add(1, "n", nullptr, true);
    tag = form.Add(0, "tag", nullptr, true);
    tag->indexed = true;
    address = form.Add(6, "address");
    city = form.Add(0, "city", address);
    zip = form.Add(1, "zip", address);
    item = form.Add(6, "item", nullptr, true);
    sku = form.Add(0, "sku", item);
  }
  void SetUp() override {
    ASSERT_OK(ms_.InitDialect());
    ASSERT_OK(pg_.InitDialect());
    pg_.dbType = kSqlDbPostgres;
  }
  std::string Written(SqlStorage& storage, XmElem* record, XmFormElem* child) {
    BmBlock out;
    EXPECT_EQ(storage.WriteMultipleValues(record, child, &out), 0);
    // The text is taken by its size, so it does not depend on a terminator in the block.
    return std::string(reinterpret_cast<char*>(out.data), out.size);
  }
  std::string Literal(SqlStorage& storage, XmElem* element) {
    BmBlock out;
    EXPECT_EQ(storage.WriteElementLiteral(element, &out), 0) << GetLastRaisedMessageForTest();
    return std::string(reinterpret_cast<char*>(out.data), out.size);
  }
  XmElem* AddInstance(XmElem* record, XmFormElem* child, const BmVariant& value) {
    XmElem* instance = Instantiate(child, record, 0);
    EXPECT_EQ(record->AppendChild(instance), 0);
    // A record instance ignores the value, and its parts are set by the caller. An undefined value
    // leaves the instance as created, which is how the tests make an instance without a value.
    if (child->type != 6 && value.kind != kKindUndefined) {
      EXPECT_EQ(instance->SetValue(value), 0);
    }
    return instance;
  }

  RecordForm form;
  XmFormElem *n, *tag, *address, *city, *zip, *item, *sku;
  MsSqlStorage ms_;
  PostgresStorage pg_;
};

TEST_F(ElementTextTest, MsSqlConditions) {
  // The quote is doubled twice: once for the XQuery string, a'b to a''b, and once more because the
  // whole query stands in an SQL string, which gives a''''b. The quotes around the value are
  // doubled once.
  EXPECT_STREQ(
      ms_.ElementEqualsCondition(Str("t.[tag]"), ElemPath({tag}), StrValue("a'b"), false).Text(),
      "t.[tag].exist( 'tag[.=''a''''b'']' ) = 1");
  // From here on, paths of INDEXED children start at root in the equality and list conditions.
  ms_.useSelectiveXmlIndexes = true;
  // The quotes inside the value are doubled as well, so the words between them stay part of one
  // string.
  EXPECT_STREQ(
      ms_.ElementEqualsCondition(Str("t.[tag]"), ElemPath({tag}), StrValue("x' or '1'='1"), false)
          .Text(),
      "t.[tag].exist( 'root/tag[.=''x'''' or ''''1''''=''''1'']' ) = 1");
  // The number is written bare although city is a string child: the form of the literal follows
  // the value. The address is not INDEXED, so its path has no root.
  EXPECT_STREQ(
      ms_.ElementEqualsCondition(Str("t.[address]"), ElemPath({address, city}), IntValue(7), true)
          .Text(),
      "t.[address].exist( 'address/city[.=7]' ) = 1");
  // A list becomes one sequence in brackets, compared with a single "=", and n gets no root
  // because it is not INDEXED.
  Values numbers{IntValue(1), IntValue(2)};
  EXPECT_STREQ(ms_.ElementInListCondition(Str("t.[n]"), ElemPath({n}), numbers.array, true).Text(),
               "t.[n].exist( 'n[.=(1, 2)]' ) = 1");
  Values texts{StrValue("O'Brien"), StrValue("b")};
  EXPECT_STREQ(
      ms_.ElementInListCondition(Str("t.[tag]"), ElemPath({tag}), texts.array, true).Text(),
      "t.[tag].exist( 'root/tag[.=(''O''''Brien'', ''b'')]' ) = 1");
  EXPECT_STREQ(
      ms_.XmlCompareCondition(Str("t.[address]"), ElemPath({address, city}), 0, StrValue("O'Brien"))
          .Text(),
      "t.[address].exist( 'address/city[.=''O''''Brien'']' ) = 1");
  // The third argument selects the operator: 0 is "=", 1 is "!=" and 5 is ">=" in these cases.
  EXPECT_STREQ(
      ms_.XmlCompareCondition(Str("t.[address]"), ElemPath({address, zip}), 5, RealValue(2.5))
          .Text(),
      "t.[address].exist( 'address/zip[.>=2.5]' ) = 1");
  // A boolean is written as 1. This condition puts no root before tag, although the flag is still
  // set.
  EXPECT_STREQ(ms_.XmlCompareCondition(Str("t.[f]"), ElemPath({tag}), 1, BoolValue(true)).Text(),
               "t.[f].exist( 'tag[.!=1]' ) = 1");
  // An operator code without a comparison gives an empty text instead of a condition.
  EXPECT_STREQ(ms_.XmlCompareCondition(Str("t.[f]"), ElemPath({tag}), 6, IntValue(1)).Text(), "");
}

TEST_F(ElementTextTest, StoredValuesOfBothDialects) {
  Ref<XmElem> record = form.NewRecord();
  // No instances give no text at all, neither an empty array nor an empty wrapper.
  EXPECT_EQ(Written(pg_, record.get(), n), "");
  EXPECT_EQ(Written(ms_, record.get(), tag), "");
  EXPECT_EQ(Written(pg_, record.get(), item), "");
  AddInstance(record.get(), n, IntValue(1));
  AddInstance(record.get(), n, IntValue(2));
  AddInstance(record.get(), tag, StrValue("a\"b"));
  AddInstance(record.get(), tag, StrValue("c"));
  AddInstance(record.get(), tag, BmVariant());  // an empty string
  // The new item already has its single child sku, so the value can be set through Children[0].
  XmElem* first = AddInstance(record.get(), item, BmVariant());
  ASSERT_OK(first->Children[0]->SetValue(StrValue("A1")));
  EXPECT_EQ(Written(pg_, record.get(), n), "{1,2}");
  // Strings are put in double quotes inside the array, with a backslash before a quote of their
  // own. An empty string becomes "" and so stays apart from a null item.
  EXPECT_EQ(Written(pg_, record.get(), tag), "{\"a\\\"b\",\"c\",\"\"}");
  // PostgreSQL gets records as XML inside one root, which is also where its xpath conditions look
  // for them.
  EXPECT_EQ(Written(pg_, record.get(), item), "<root><item><sku>A1</sku></item></root>");
  // MS SQL gets the instances side by side without a wrapper; root is added only when the flag is
  // set and the child is INDEXED, as the checks below show.
  EXPECT_EQ(Written(ms_, record.get(), n), "<n>1</n><n>2</n>");
  AddInstance(record.get(), n, BmVariant());  // no value: a NULL item, never "{}"
  EXPECT_EQ(Written(pg_, record.get(), n), "{1,2,null}");
  EXPECT_EQ(Written(ms_, record.get(), item), "<item><sku>A1</sku></item>");
  ms_.useSelectiveXmlIndexes = true;  // tag is INDEXED, item is not
  EXPECT_EQ(Written(ms_, record.get(), tag), "<root><tag>a\"b</tag><tag>c</tag><tag/></root>");
  EXPECT_EQ(Written(ms_, record.get(), item), "<item><sku>A1</sku></item>");

  XmElem* address_elem = record->FindChildByName(address->name);
  // The address element exists from the start, but neither city nor zip has a value. NULL is
  // written without quotes.
  EXPECT_EQ(Literal(ms_, address_elem), "NULL");  // no data
  ASSERT_OK(address_elem->Children[0]->SetValue(StrValue("O'Brien")));
  // The zip without a value is left out of the XML, and the quote in the name is doubled for the
  // SQL string.
  EXPECT_EQ(Literal(ms_, address_elem), "'<address><city>O''Brien</city></address>'");
  EXPECT_EQ(Literal(pg_, address_elem->Children[0]), "'O''Brien'");
  EXPECT_EQ(Literal(pg_, address_elem->Children[1]), "NULL");
}

TEST_F(ElementTextTest, DatesAreStoredByTheirTimeRules) {
  // A fixed zone, 9 hours ahead of UTC, makes the expected texts the same on any machine.
  ScopedTimeZone zone("Asia/Tokyo");
  XmFormElem* plain = form.Add(4, "plain");
  XmFormElem* abstract = form.Add(4, "abstract");
  abstract->settings.date.abstractTime = true;
  XmFormElem* local = form.Add(4, "local");
  local->settings.date.localTime = true;
  Ref<XmElem> record = form.NewRecord();
  BmVariant date;
  // 10:00 at offset +2 is 08:00 UTC and so 17:00 in Tokyo. The second date below is made without
  // an offset.
  date.SetDate(DateTime::Make(2024, 3, 1, 10, 0, 0, 2));
  BmVariant marked;
  marked.SetDate(DateTime::Make(2024, 3, 1, 10, 0, 0));
  XmElem* plain_elem = record->FindChildByName(plain->name);
  XmElem* abstract_elem = record->FindChildByName(abstract->name);
  XmElem* local_elem = record->FindChildByName(local->name);
  ASSERT_OK(plain_elem->SetValue(date));
  ASSERT_OK(abstract_elem->SetValue(date));
  ASSERT_OK(local_elem->SetValue(date));
  EXPECT_EQ(Literal(pg_, plain_elem), "'2024-03-01T17:00:00+09:00'");
  // An abstract time keeps its own clock time and offset, where the plain child is converted to
  // the local zone.
  EXPECT_EQ(Literal(pg_, abstract_elem), "'2024-03-01T10:00:00+02:00'");
  EXPECT_EQ(Literal(pg_, local_elem), "'2024-03-01T10:00:00'");  // kept in local time
  // MS SQL gets the same local time as PostgreSQL, but without the offset.
  EXPECT_EQ(Literal(ms_, plain_elem), "'2024-03-01T17:00:00'");
  ASSERT_OK(plain_elem->SetValue(marked));
  // Without an offset of its own the date is taken as local time, so the clock time stays 10:00
  // and +09:00 is added.
  EXPECT_EQ(Literal(pg_, plain_elem), "'2024-03-01T10:00:00+09:00'");
}

// The PostgreSQL forms select exactly the matching rows of a table.
class PgConditionTest : public ElementTextTest {
 protected:
  void SetUp() override {
    ElementTextTest::SetUp();
    // Has to stand in this SetUp itself, so that the rest of it is not run without a server.
    SKIP_WITHOUT_PG(server_);
    // Row 1 has two items and row 2 one, so a match on the second item can be told from a match on
    // the first. Row 3 has empty arrays or NULL except for its tag, and must not match the XML
    // conditions.
    std::string made = RunPsql(
        server_, "postgres",
        "DROP TABLE IF EXISTS cond_test; CREATE TABLE cond_test (id int8, n int8[], tag "
        "text[], code varchar(8)[], address xml, item xml); INSERT INTO cond_test VALUES "
        "(1, '{1,2}', '{red,blue}', '{blue}', "
        "'<address><city>Oslo</city><zip>5</zip></address>', "
        "'<root><item><sku>A</sku></item><item><sku>B</sku></item></root>'), "
        "(2, '{3}', '{green}', '{}', "
        "'<address><city>O''Brien</city><zip>7</zip></address>', "
        "'<root><item><sku>C</sku></item></root>'), (3, '{}', '{x''y}', '{}', NULL, NULL);");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
    ASSERT_OK(InitPgStorage(&storage_, server_, "postgres"));
    ASSERT_OK(storage_.AcquireConnection(&connection_));
    // A MULTIPLE string with a length: a varchar(8)[] column (tag, without
    // one, is text[]).
    code = form.Add(0, "code", nullptr, true);
    // The length decides the cast of a list condition: varchar[] here, text[] for tag. PostgreSQL
    // has no && between arrays of different element types, so a wrong cast would be an error and
    // not just an empty result.
    code->settings.str.maxLen = 8;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when no connection was acquired.
    if (connection_ != nullptr) storage_.ReleaseConnection(connection_);
  }
  // The ids of the rows where condition holds.
  std::string Ids(const BmStr& condition) {
    BmObject* rows = nullptr;
    BmStr sql =
        StrConcat(StrConcatText("SELECT id FROM cond_test WHERE ", condition), Str(" ORDER BY id"));
    // The error is returned as text, so the comparison with the expected ids fails and shows the
    // server's message.
    if (storage_.QueryRows(connection_, sql, &rows) != 0) {
      return std::string("error: ") + GetLastRaisedMessageForTest();
    }
    std::string ids;
    while (!storage_.connector->IsEOF(rows)) {
      BmStr id;
      EXPECT_EQ(storage_.GetFieldText(rows, Str("id"), &id), 0);
      ids += ids.empty() ? id.Text() : std::string(",") + id.Text();
      // Stops on an error, since the end of the rows might then not be reached.
      if (storage_.connector->MoveNext(rows) != 0) break;
    }
    storage_.connector->CloseRecordset(rows);
    return ids;
  }
  PgServer server_;
  PostgresStorage storage_;
  SqlConnObject* connection_ = nullptr;
  XmFormElem* code = nullptr;
};

TEST_F(PgConditionTest, ConditionsSelectTheMatchingRows) {
  // Each list mixes values with different matches: 3 is in row 2 and 9 in no row, while blue is in
  // row 1 and green in row 2.
  Values two_or_nine{IntValue(3), IntValue(9)};
  Values colours{StrValue("blue"), StrValue("green")};
  Values quoted{StrValue("x'y"), StrValue("?")};
  Values cities{StrValue("Oslo"), StrValue("x")};
  Values skus{StrValue("B"), StrValue("C")};
  // The text pins down the exact SQL and the ids show that the server reads it as meant. A NULL
  // address makes a condition NULL and not true, which is why "not Oslo" gives row 2 without row
  // 3.
  struct Case {
    BmStr condition;
    const char* text;  // null: not checked
    const char* ids;
  } cases[] = {
      {storage_.ElementEqualsCondition(Str("n"), ElemPath({n}), IntValue(2), true), "2 = ANY(n)",
       "1"},
      {storage_.ElementInListCondition(Str("n"), ElemPath({n}), two_or_nine.array, true),
       "n && ARRAY[3,9]::bigint[]", "2"},
      {storage_.ElementInListCondition(Str("tag"), ElemPath({tag}), colours.array, true),
       "tag && ARRAY['blue','green']::text[]", "1,2"},
      {storage_.ElementInListCondition(Str("tag"), ElemPath({tag}), quoted.array, true),
       "tag && ARRAY['x''y','?']::text[]", "3"},
      {storage_.ElementInListCondition(Str("code"), ElemPath({code}), colours.array, true),
       "code && ARRAY['blue','green']::varchar[]", "1"},
      {storage_.ElementEqualsCondition(Str("address"), ElemPath({address, city}),
                                       StrValue("O'Brien"), false),
       "xpath('/address/city/text()', address)::text[] @> array['O''Brien']", "2"},
      {storage_.ElementInListCondition(Str("address"), ElemPath({address, city}), cities.array,
                                       false),
       "xpath('/address/city/text()', address)::text[] && array['Oslo', 'x']", "1"},
      {storage_.ElementEqualsCondition(Str("item"), ElemPath({item, sku}), StrValue("C"), false),
       "xpath('/root/item/sku/text()', item)::text[] @> array['C']", "2"},
      {storage_.ElementInListCondition(Str("item"), ElemPath({item, sku}), skus.array, false),
       nullptr, "1,2"},
      {storage_.XmlCompareCondition(Str("address"), ElemPath({address, zip}), 4, IntValue(6)),
       "xmlexists('//address/zip[.>6]' PASSING BY REF address )", "2"},
      {storage_.XmlCompareCondition(Str("address"), ElemPath({address, city}), 1, StrValue("Oslo")),
       nullptr, "2"},
      {storage_.XmlCompareCondition(Str("address"), ElemPath({address, city}), 0,
                                    StrValue("O'Brien")),
       nullptr, "2"},
      {storage_.XmlCompareCondition(Str("address"), ElemPath({address, city}), 0,
                                    StrValue("x' or '1'='1")),
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition.Text());
    if (c.text != nullptr) {
      EXPECT_STREQ(c.condition.Text(), c.text);
    }
    EXPECT_EQ(Ids(c.condition), c.ids);
  }
}

TEST_F(PgConditionTest, ArrayLiteralsAreReadByTheServer) {
  Ref<XmElem> record = form.NewRecord();
  // The values hold what the array text and the SQL string treat specially: a double quote, a
  // comma and a single quote. The last instance is an empty string.
  AddInstance(record.get(), tag, StrValue("a\"b,c"));
  AddInstance(record.get(), tag, StrValue("it's"));
  AddInstance(record.get(), tag, BmVariant());
  std::string literal = Written(pg_, record.get(), tag);
  // Two layers of quoting apply: the array text escapes its items, then FormatSqlString quotes
  // that text as a whole. The cast makes the server parse it into an array.
  BmStr sql = StrConcat(StrConcatText("SELECT ", storage_.FormatSqlString(Str(literal))),
                        Str("::varchar[] AS a"));
  BmObject* rows = nullptr;
  ASSERT_OK(storage_.QueryRows(connection_, sql, &rows));
  BmVariant value;
  ASSERT_OK(storage_.connector->GetField(rows, Str("a"), &value));
  // The array is used after its recordset is closed; it is kept by the reference in value, which
  // is released once the record is filled.
  storage_.connector->CloseRecordset(rows);
  Ref<XmElem> back = form.NewRecord();
  ASSERT_OK(storage_.FillMultipleFromArray(value, back.get(), tag));
  value.object->Release();
  // Writing the values read back must give the same text, which covers their number, their order
  // and the empty string at once.
  EXPECT_EQ(Written(pg_, back.get(), tag), literal);
}

}  // namespace
