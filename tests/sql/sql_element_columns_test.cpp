// Element columns: names, select lists, and records filled from result
// rows (PostgreSQL rows from the test server; the MS SQL text forms
// directly).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "elements/xm_date.h"
#include "script/js_array.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"
#include "sql_elem_support.h"
#include "sql_test_support.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/variant_values.h"

namespace {

// FNV-1a of the bytes, computed here independently of the storage.
std::string Fnv1aHex(const std::string& text) {
  // The byte is mixed in before the multiplication, the order that sets FNV-1a apart from FNV-1,
  // and the 32-bit product wraps. Reading the text as unsigned char keeps bytes above 0x7F, like
  // those of the two-byte character tested below, from being sign-extended.
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  // Eight digits and the terminator. The zero padding keeps the width fixed, which the length sum
  // of a shortened name relies on: 54 + 1 + 8 = 63.
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

std::string ValueText(XmElem* element) {
  BmStr text;
  element->GetValueText(&text);
  return TextOf(text);
}

// The values of the instances of a MULTIPLE child, joined by "|".
std::string Instances(XmElem* record, XmFormElem* child) {
  // The parts of a record instance are joined with nothing between them, so an item with only a
  // sku reads as that sku. A bar is written once there is text before it: 1 followed by an
  // instance without a value gives "1|", while an empty first instance leaves no trace.
  std::string text;
  for (XmElem* element : record->Children) {
    if (element->FormElem != child) continue;
    if (!text.empty()) text += "|";
    if (child->type == 6) {
      for (XmElem* part : element->Children) text += ValueText(part);
    } else {
      text += ValueText(element);
    }
  }
  return text;
}

class ElementColumnsTest : public testing::Test {
 protected:
  // Neither storage gets a connection; the tests of this fixture work on built text and on values
  // made in code.
  void SetUp() override {
    ASSERT_OK(ms_.InitDialect());
    ASSERT_OK(pg_.InitDialect());
    pg_.dbType = kSqlDbPostgres;
  }
  MsSqlStorage ms_;
  PostgresStorage pg_;
};

TEST_F(ElementColumnsTest, FitIdentifierShortensForPostgresOnly) {
  // 63 bytes is the longest name that passes unchanged; the second name is one byte over.
  std::string exact(63, 'a');
  std::string longer = std::string(54, 'b') + "0123456789";  // 64
  EXPECT_EQ(TextOf(FitIdentifier(pg_, Str(exact))), exact);
  std::string fitted = TextOf(FitIdentifier(pg_, Str(longer)));
  // The hash covers the whole name and not just the 54 bytes kept, so long names that differ only
  // at the end still get different columns.
  EXPECT_EQ(fitted, std::string(54, 'b') + "~" + Fnv1aHex(longer));
  EXPECT_EQ(fitted.size(), 63u);
  EXPECT_EQ(Fnv1aHex("a"), "e40c292c");  // the published test vector
  std::string huge(300, 'c');
  EXPECT_EQ(TextOf(FitIdentifier(ms_, Str(huge))), huge);
  // A two-byte character across the cut is left out whole.
  std::string wide = std::string(53, 'd') + "\xC3\xA9" + std::string(20, 'e');
  // The name has 53 + 2 + 20 = 75 bytes. A cut after 54 would keep half of the two-byte character,
  // so only 53 bytes stay and the result has 62.
  EXPECT_EQ(TextOf(FitIdentifier(pg_, Str(wide))), std::string(53, 'd') + "~" + Fnv1aHex(wide));
}

TEST_F(ElementColumnsTest, SelectListsLeaveVariantsMethodsAndTempOut) {
  RecordForm form;
  form.Add(0, "name");
  form.Add(5, "any");
  form.Add(7, "calc");
  form.Add(0, "scratch")->temp = true;
  form.Add(4, "created");
  form.Add(6, "address");
  // An empty filter means no filter. The alias is put before each column with a dot, and an empty
  // alias leaves the dot out too.
  TArray<uint64_t> all;
  EXPECT_STREQ(ms_.BuildSelectColumns(form.top(), all, Str("t")).Text(),
               "t.[name],t.[created],t.[address]");
  EXPECT_STREQ(pg_.BuildSelectColumns(form.top(), all, BmStr()).Text(),
               "\"name\",\"created\",\"address\"");
  // The filter is given as created, name, but the list comes out in the order of the form's
  // children.
  TArray<uint64_t> filter;
  ASSERT_OK(filter.Append(AtomOf("created")));
  ASSERT_OK(filter.Append(AtomOf("name")));
  EXPECT_STREQ(ms_.BuildSelectColumns(form.top(), filter, Str("t")).Text(), "t.[name],t.[created]");
  // Naming a variant or a temp child in the filter does not bring it back, so the list can be
  // empty.
  TArray<uint64_t> only_hidden;
  ASSERT_OK(only_hidden.Append(AtomOf("any")));
  ASSERT_OK(only_hidden.Append(AtomOf("scratch")));
  EXPECT_STREQ(ms_.BuildSelectColumns(form.top(), only_hidden, BmStr()).Text(), "");
}

TEST_F(ElementColumnsTest, MultipleTextsOfMsSql) {
  RecordForm form;
  XmFormElem* tags = form.Add(0, "tag", nullptr, true);
  XmFormElem* items = form.Add(6, "item", nullptr, true);
  form.Add(0, "sku", items);
  struct Case {
    XmFormElem* child;
    const char* text;
    const char* instances;
  } cases[] = {
      {tags, "plain text", "plain text"},
      {tags, "<root/>", ""},
      {tags, "<root></root>", ""},
      {tags, "<?xml version=\"1.0\"?><root><tag>a</tag><tag>b</tag></root>", "a|b"},
      {tags, "<tag>x</tag><tag>y</tag>", "x|y"},
      // Line breaks between items and after the last one, as indented XML has.
      {tags, "<root>\r\n\t<tag>a</tag>\r\n\t<tag>b</tag>\r\n</root>\r\n", "a|b"},
      {tags, "<tag>x</tag>\n<tag>y</tag>\n", "x|y"},
      {items, "<item><sku>A1</sku></item><item><sku>B2</sku></item>", "A1|B2"},
      {tags, "", ""},
  };
  // Filling adds instances to those already there, so each case starts from a new record;
  // NewRecord creates none for MULTIPLE children.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<XmElem> record = form.NewRecord();
    ASSERT_OK(ms_.FillMultipleFromField(StrValue(c.text), record.get(), c.child));
    EXPECT_EQ(Instances(record.get(), c.child), c.instances);
  }
  // A value that is not text is passed over: the call succeeds and adds nothing.
  Ref<XmElem> record = form.NewRecord();
  ASSERT_OK(ms_.FillMultipleFromField(IntValue(5), record.get(), tags));
  EXPECT_EQ(record->Children.count, 0u);

  XmFormElem* numbers = form.Add(1, "n", nullptr, true);
  Ref<XmElem> numbered = form.NewRecord();
  ScopedLogCapture log;
  // The second item ends with the wrong tag, so the error comes after the first item has been
  // read. The second instance already exists by then but has no value, hence the bar with nothing
  // after it below.
  EXPECT_NE(ms_.FillMultipleFromField(StrValue("<n>1</n><n>2</m>"), numbered.get(), numbers), 0);
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{"Unable to extract xml data from sql field: n"});
  EXPECT_EQ(Instances(numbered.get(), numbers), "1|");  // what was added stays
}

TEST_F(ElementColumnsTest, PostgresArraysAndWrappedXml) {
  RecordForm form;
  XmFormElem* numbers = form.Add(1, "n", nullptr, true);
  XmFormElem* items = form.Add(6, "item", nullptr, true);
  form.Add(0, "sku", items);
  Ref<XmElem> record = form.NewRecord();

  JsArray* array = JsArray::New();
  // The numbers are unsorted so that a change of order would show.
  for (int64_t n : {3, 1, 2}) ASSERT_OK(array->AppendCopy(IntValue(n)));
  ASSERT_OK(pg_.FillMultipleFromField(ObjectValue(array), record.get(), numbers));
  // The array is released before the record is looked at: the instances have to hold their own
  // values.
  array->Release();
  EXPECT_EQ(Instances(record.get(), numbers), "3|1|2");
  // NULL counts as no items and is no error. The last check of this test shows that neither this
  // call nor the two failing ones changed the instances of n.
  ASSERT_OK(pg_.FillMultipleFromField(NullValue(), record.get(), numbers));

  // Array text in braces is not parsed here; the value has to be an array object.
  EXPECT_EQ(pg_.FillMultipleFromField(StrValue("{1,2}"), record.get(), numbers), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SQL field value is not an array object: n");
  // An object of another kind fails with the same code but its own message. The record itself
  // serves as such an object.
  EXPECT_EQ(pg_.FillMultipleFromField(ObjectValue(record.get()), record.get(), numbers), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "SQL field value is not an array: n");

  // Records stay XML, always inside one wrapper, whatever its name.
  ASSERT_OK(pg_.FillMultipleFromField(
      StrValue("<root><item><sku>A</sku></item><item><sku>B</sku></item></root>"), record.get(),
      items));
  EXPECT_EQ(Instances(record.get(), items), "A|B");
  EXPECT_EQ(Instances(record.get(), numbers), "3|1|2");
}

TEST_F(ElementColumnsTest, CompoundFields) {
  RecordForm form;
  XmFormElem* address = form.Add(6, "address");
  form.Add(0, "city", address);
  Ref<XmElem> record = form.NewRecord();
  // The address is a single child, so NewRecord has already created it together with its city.
  XmElem* child = record->Children[0];
  ASSERT_OK(ms_.FillCompoundFromField(StrValue("<address><city>Oslo</city></address>"), child));
  EXPECT_EQ(ValueText(child->Children[0]), "Oslo");
  // The three forms of "no data" succeed and leave the element alone. They run after Oslo was set,
  // so clearing the element would be noticed.
  for (const BmVariant& unchanged : {StrValue("NULL"), StrValue(""), NullValue()}) {
    ASSERT_OK(ms_.FillCompoundFromField(unchanged, child));
    EXPECT_EQ(ValueText(child->Children[0]), "Oslo");
  }
  ScopedLogCapture log;
  // The raised message names only the field, while the log line adds a tab and the text that could
  // not be read.
  EXPECT_EQ(ms_.FillCompoundFromField(StrValue("<address><city>x</address>"), child), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               "Unable to extract compound element data from sql field: address");
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{"Unable to extract compound element data from sql field: "
                                     "address\t<address><city>x</address>"});
}

// Rows of a table on the test server, read into records.
class PgRowsTest : public PgConnectedTest {
 protected:
  void SetUp() override {
    PgConnectedTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // checked before the server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The 64-letter column is created under its shortened name, 54 letters, "~" and the hash. Row
    // 1 has a usable value in each column; row 2 has a count that is no number, the text NULL as
    // its address, and NULLs.
    std::string made = RunPsql(
        server_, "postgres",
        "DROP TABLE IF EXISTS rows_test; CREATE TABLE rows_test (id int8, name text, count "
        "text, created timestamp, stamp timestamp, local timestamp, n int8[], address xml, "
        "item xml, \"" +
            std::string(54, 'z') + "~" + Fnv1aHex(std::string(64, 'z')) +
            "\" text); INSERT INTO rows_test VALUES (1, 'first', '7', '2024-03-01 10:00:00', "
            "'2024-03-01 10:00:00', '2024-03-01 10:00:00', '{5,6,7}', "
            "'<address><city>Oslo</city></address>', "
            "'<root><item><sku>A</sku></item></root>', 'long'), (2, 'second', 'abc', NULL, "
            "NULL, NULL, NULL, 'NULL', NULL, NULL);");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
  }
};

TEST_F(PgRowsTest, RowsFillRecords) {
  ScopedTimeZone zone("Asia/Tokyo");
  RecordForm form;
  form.Add(1, "id");
  form.Add(0, "name");
  // The column is text but the child is an integer, so '7' converts and 'abc' does not.
  form.Add(1, "count");
  form.Add(4, "created");
  form.Add(4, "stamp")->settings.date.abstractTime = true;
  form.Add(4, "local")->settings.date.localTime = true;
  XmFormElem* numbers = form.Add(1, "n", nullptr, true);
  XmFormElem* address = form.Add(6, "address");
  form.Add(0, "city", address);
  XmFormElem* items = form.Add(6, "item", nullptr, true);
  form.Add(0, "sku", items);
  form.Add(0, std::string(64, 'z').c_str());
  // The table has no column for this child or the next; the query works only because the select
  // list leaves both out.
  form.Add(5, "nocolumn");
  form.Add(0, "scratch")->temp = true;

  BmStr columns = storage_.BuildSelectColumns(form.top(), TArray<uint64_t>(), BmStr());
  BmObject* rows = nullptr;
  ASSERT_OK(storage_.QueryRows(
      connection_, StrConcat(StrConcatText("SELECT ", columns), Str(" FROM rows_test ORDER BY id")),
      &rows));
  Ref<XmElem> first = form.NewRecord();
  ScopedLogCapture log;
  ASSERT_OK(storage_.RsExtractRecordData(rows, TArray<uint64_t>(), first.get()));
  EXPECT_EQ(ValueText(first->FindChildByName(AtomOf("name"))), "first");
  EXPECT_EQ(ValueText(first->FindChildByName(AtomOf("count"))), "7");
  EXPECT_EQ(Instances(first.get(), numbers), "5|6|7");
  EXPECT_EQ(Instances(first.get(), items), "A");
  EXPECT_EQ(ValueText(first->FindChildByName(address->name)->Children[0]), "Oslo");
  // The element is found by its full name, although its column has the shortened one.
  EXPECT_EQ(ValueText(first->FindChildByName(AtomOf(std::string(64, 'z').c_str()))), "long");
  // The cast holds only for children of type 4, the date children of this form.
  auto zone_of = [&](const char* name) {
    return static_cast<XmDate*>(first->FindChildByName(AtomOf(name)))->Value.Zone();
  };
  // A plain timestamp takes the offset of the zone set above, 9 hours for Tokyo; the abstract and
  // local ones are marked with kLocalZone instead.
  EXPECT_EQ(zone_of("created"), 9);
  EXPECT_EQ(zone_of("stamp"), DateTime::kLocalZone);
  EXPECT_EQ(zone_of("local"), DateTime::kLocalZone);
  EXPECT_TRUE(log.TextsOf("").empty());

  ASSERT_OK(storage_.connector->MoveNext(rows));
  Ref<XmElem> second = form.NewRecord();
  // Set beforehand to show that the stored text NULL does not clear a compound child.
  ASSERT_OK(second->FindChildByName(address->name)->Children[0]->SetValue(StrValue("kept")));
  ASSERT_OK(storage_.RsExtractRecordData(rows, TArray<uint64_t>(), second.get()));
  EXPECT_EQ(ValueText(second->FindChildByName(AtomOf("name"))), "second");
  EXPECT_EQ(ValueText(second->FindChildByName(address->name)->Children[0]), "kept");
  // A value that does not convert is logged and the fill still returns success.
  EXPECT_EQ(log.TextsOf(""),
            std::vector<std::string>{"Unable to set elem value from SQL field:count"});
  storage_.connector->CloseRecordset(rows);

  // A column the result lacks ends the fill with the connector's error.
  ASSERT_OK(storage_.QueryRows(connection_, Str("SELECT name FROM rows_test"), &rows));
  Ref<XmElem> partial = form.NewRecord();
  // The result has only name, while an empty filter asks for id and the others as well.
  EXPECT_EQ(storage_.RsExtractRecordData(rows, TArray<uint64_t>(), partial.get()), 8);
  TArray<uint64_t> only_name;
  ASSERT_OK(only_name.Append(AtomOf("name")));
  // With the filter limited to the column that is there, the same row and the same record can be
  // used after the failure.
  ASSERT_OK(storage_.RsExtractRecordData(rows, only_name, partial.get()));
  EXPECT_EQ(ValueText(partial->FindChildByName(AtomOf("name"))), "first");
  storage_.connector->CloseRecordset(rows);
}

}  // namespace
