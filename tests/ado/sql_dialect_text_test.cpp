/*
 * Compares, as exact strings, the SQL text that XmSqlStorageProvider builds for SQL Server and for
 * Oracle. The fixture keeps one provider per dialect, so the same input can go through both and
 * the differences show side by side. Bare variants are rendered directly, while column lists and
 * element values first need a RecordForm, which supplies the names, flags and records the provider
 * reads. A change in quoting, separators or column order therefore fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "ado/xm_sql_storage_provider.h"
#include "ado_test_support.h"
#include "base/bm_block.h"
#include "base/date_time.h"
#include "sql/sql_elem_support.h"
#include "support/scoped_time_zone.h"

namespace {

class DialectTextTest : public testing::Test {
 protected:
  std::string Literal(const XmSqlStorageProvider& provider, const BmVariant& value) {
    return Std(provider.FormatSqlLiteral(value));
  }
  std::string ElemLiteral(const XmSqlStorageProvider& provider, XmElem* element) {
    BmBlock out;
    // EXPECT rather than ASSERT, because gtest's fatal macros need a function returning void.
    // After a failure the helper still returns whatever was written to the block.
    EXPECT_EQ(provider.ElemToSqlLiteral(element, &out), 0) << GetLastRaisedMessageForTest();
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
  }

  // Both providers get nullptr as first argument; the tests only ask them to build text.
  XmSqlStorageProvider ms_{nullptr, kSqlDialectMsSql};
  XmSqlStorageProvider ora_{nullptr, kSqlDialectOracle};
};

TEST_F(DialectTextTest, IdentifiersTypesAndAliases) {
  EXPECT_EQ(Std(ms_.ShortenIdentifier(Str("x"))), "[x]");
  EXPECT_EQ(Std(ora_.ShortenIdentifier(Str("x"))), "\"x\"");
  EXPECT_EQ(Std(ms_.ShortenIdentifier(Str(""))), "[]");
  // One byte over the Oracle limit of 30, so that dialect drops the last character while SQL
  // Server keeps all 31.
  const std::string long_name(31, 'n');
  EXPECT_EQ(Std(ora_.ShortenIdentifier(Str(long_name))), "\"" + std::string(30, 'n') + "\"");
  EXPECT_EQ(Std(ms_.ShortenIdentifier(Str(long_name))), "[" + long_name + "]");
  // A cut never splits a UTF-8 character: 29 bytes and a 2-byte one.
  EXPECT_EQ(Std(ora_.ShortenIdentifier(Str(std::string(29, 'a') + "\xc3\xa4x"))),
            "\"" + std::string(29, 'a') + "\"");
  EXPECT_EQ(Std(ms_.VarcharType(255)), "varchar(255)");
  EXPECT_EQ(Std(ora_.VarcharType(64)), "varchar2(64)");
  EXPECT_EQ(Std(ms_.FormatColumnAlias(Str("cnt"))), "AS cnt");
  EXPECT_EQ(Std(ora_.FormatColumnAlias(Str("cnt"))), "cnt");
}

// An empty name list selects every column, and a filled one restricts the output to its names.
// Oracle reads the "tags" column through getStringVal() and then repeats the name as an alias, so
// the result column is still called "tags"; a table prefix goes inside the parentheses.
TEST_F(DialectTextTest, FieldListsFollowTheRecordForm) {
  RecordForm form;
  XmFormElem* id = form.Add(1, "id");
  form.Add(0, "name");
  form.Add(0, "tags", nullptr, true);
  form.Add(7, "recalc");                // a method: no column
  form.Add(0, "scratch")->temp = true;  // TEMP: no column
  TArray<uint64_t> all;
  EXPECT_EQ(Std(ms_.BuildFieldExpr(form.top(), all, BmStr())), "[id],[name],[tags]");
  EXPECT_EQ(Std(ora_.BuildFieldExpr(form.top(), all, BmStr())),
            "\"id\",\"name\",(\"tags\").getStringVal() \"tags\"");
  EXPECT_EQ(Std(ora_.BuildFieldExpr(form.top(), all, Str("t"))),
            "t.\"id\",t.\"name\",(t.\"tags\").getStringVal() \"tags\"");
  TArray<uint64_t> only_id;
  ASSERT_OK(only_id.Append(id->name));
  EXPECT_EQ(Std(ms_.BuildFieldExpr(form.top(), only_id, Str("o"))), "o.[id]");
  // The list is not empty but matches no element, so the result must be empty text and not fall
  // back to all columns.
  TArray<uint64_t> none;
  ASSERT_OK(none.Append(MemberNameTable().InternText("missing")));
  EXPECT_EQ(Std(ms_.BuildFieldExpr(form.top(), none, BmStr())), "");
}

// Dates before 1753, where SQL Server's datetime range starts, become NULL in both dialects:
// 1752-12-31 is out, 1753-01-01 is in. A date without a time takes the compact form, one with a
// time the ISO form.
TEST_F(DialectTextTest, LiteralsByKind) {
  BmVariant v;
  const struct {
    // A plain function pointer is enough because the lambdas capture nothing. All cases share one
    // variant, so each setter must fully replace the previous value and kind.
    void (*set)(BmVariant*);
    const char* ms;
    const char* ora;
  } cases[] = {
      {[](BmVariant* x) { x->SetText("O'Brien"); }, "'O''Brien'", "'O''Brien'"},
      {[](BmVariant* x) { x->SetText(""); }, "''", "''"},
      {[](BmVariant* x) { x->SetInteger(-5); }, "-5", "-5"},
      {[](BmVariant* x) { x->SetReal(2.50); }, "2.5", "2.5"},
      {[](BmVariant* x) { x->SetReal(3.0); }, "3", "3"},
      {[](BmVariant* x) { x->SetBool(true); }, "'true'", "1"},
      {[](BmVariant* x) { x->SetBool(false); }, "'false'", "0"},
      {[](BmVariant* x) { x->SetNull(); }, "NULL", "NULL"},
      {[](BmVariant* x) { x->SetUndefined(); }, "NULL", "NULL"},
      {[](BmVariant* x) { x->SetDate(DateTime::Make(1752, 12, 31)); }, "NULL", "NULL"},
      {[](BmVariant* x) { x->SetDate(DateTime::Make(1753, 1, 1)); }, "'17530101'", "'17530101'"},
      {[](BmVariant* x) { x->SetDate(DateTime::Make(2024, 1, 5, 9, 30, 0)); },
       "'2024-01-05T09:30:00'", "'2024-01-05T09:30:00'"},
  };
  for (const auto& c : cases) {
    c.set(&v);
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(Literal(ms_, v), c.ms);
    EXPECT_EQ(Literal(ora_, v), c.ora);
  }
}

TEST_F(DialectTextTest, ElementValuesFollowTheirTimeFlags) {
  // The expected 17:00 below depends on this zone, so it has to stay in force until the literals
  // are built.
  ScopedTimeZone zone("Asia/Tokyo");
  RecordForm form;
  XmFormElem* plain = form.Add(4, "plain");
  XmFormElem* abstract = form.Add(4, "abstract");
  abstract->settings.date.abstractTime = true;
  XmFormElem* local = form.Add(4, "local");
  local->settings.date.localTime = true;
  XmFormElem* day = form.Add(4, "day");
  day->settings.date.localTime = true;
  XmFormElem* address = form.Add(6, "address");
  form.Add(0, "city", address);
  Ref<XmElem> record = form.NewRecord();
  BmVariant date;
  // The last argument acts as the UTC offset in hours: 10:00 at +2 is 08:00 UTC, which is 17:00 in
  // Tokyo. Only the plain element is converted like this; the two flagged ones keep 10:00.
  date.SetDate(DateTime::Make(2024, 3, 1, 10, 0, 0, 2));
  ASSERT_OK(record->FindChildByName(plain->name)->SetValue(date));
  ASSERT_OK(record->FindChildByName(abstract->name)->SetValue(date));
  ASSERT_OK(record->FindChildByName(local->name)->SetValue(date));
  BmVariant only_day;
  only_day.SetDate(DateTime::Make(2024, 3, 1));
  ASSERT_OK(record->FindChildByName(day->name)->SetValue(only_day));
  EXPECT_EQ(ElemLiteral(ms_, record->FindChildByName(plain->name)), "'2024-03-01T17:00:00'");
  EXPECT_EQ(ElemLiteral(ms_, record->FindChildByName(abstract->name)), "'2024-03-01T10:00:00'");
  // LOCAL-TIME: a text, never a shifted date.
  EXPECT_EQ(ElemLiteral(ora_, record->FindChildByName(local->name)), "'2024-03-01T10:00:00'");
  // With the local time flag a date without a time still gets a midnight part, unlike the compact
  // form a bare variant gets.
  EXPECT_EQ(ElemLiteral(ora_, record->FindChildByName(day->name)), "'2024-03-01T00:00:00'");
  XmElem* address_elem = record->FindChildByName(address->name);
  EXPECT_EQ(ElemLiteral(ms_, address_elem), "''");  // empty record: '' rather than NULL
  BmVariant city;
  city.SetText("O'Brien");
  ASSERT_OK(address_elem->Children[0]->SetValue(city));
  // The record is written as XML first and quoted as a whole, so the apostrophe inside the city is
  // doubled just as in a plain text literal.
  EXPECT_EQ(ElemLiteral(ms_, address_elem), "'<address><city>O''Brien</city></address>'");
}

}  // namespace
