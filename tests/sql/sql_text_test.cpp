// The SQL text builders of both dialects: golden text, and for PostgreSQL
// the literals run through the test server and read back.
#include <gtest/gtest.h>

#include <string>

#include "base/local_time.h"
#include "sql/ms_sql_storage.h"
#include "sql/postgres_storage.h"
#include "sql_test_support.h"
#include "support/scoped_time_zone.h"
#include "support/variant_values.h"

namespace {

// Both dialects set up without a server.
class SqlTextTest : public testing::Test {
 protected:
  // InitDialect sets up the text building without a login. The full Init is not run here, so the
  // PostgreSQL type is assigned by hand.
  void SetUp() override {
    ASSERT_OK(ms_.InitDialect());
    ASSERT_OK(pg_.InitDialect());
    pg_.dbType = kSqlDbPostgres;
  }
  static BmVariant DateValue(DateTime date) {
    BmVariant value;
    value.SetDate(date);
    return value;
  }
  MsSqlStorage ms_;
  PostgresStorage pg_;
};

// Builds a column description; the defaults fit the types that need neither a length nor a schema
// collection.
ColumnSpec Column(uint32_t code, uint32_t length = 0, bool is_array = false,
                  const char* collection = "") {
  ColumnSpec column;
  column.typeCode = code;
  column.length = length;
  column.isArray = is_array;
  column.xmlSchemaCollection = BmStr::FromText(collection);
  return column;
}

// The length shows up only for bounded strings. PostgreSQL has no one-byte integer, so tinyint
// widens to smallint there. A unique id yields empty text in both dialects, though its name can be
// parsed.
TEST_F(SqlTextTest, TypeTextsOfBothDialects) {
  struct Case {
    ColumnSpec column;
    const char* ms;
    const char* pg;
  } cases[] = {
      {Column(kSqlColBoundedString, 50), "varchar(50)", "varchar(50)"},
      {Column(kSqlColLongText), "varchar(MAX)", "text"},
      {Column(kSqlColBinary), "varbinary(MAX)", "bytea"},
      {Column(kSqlColTinyInt), "tinyint", "smallint"},
      {Column(kSqlColInt, 0, true), "int[]", "int[]"},
      {Column(kSqlColBoolean), "bit", "boolean"},
      {Column(kSqlColDateTime), "datetime", "timestamptz"},
      {Column(kSqlColXml, 0, false, "XmlSchema_orders"), "xml(XmlSchema_orders)",
       "xml(XmlSchema_orders)"},
      {Column(kSqlColUniqueId), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_STREQ(ms_.SqlTypeText(c.column).Text(), c.ms);
    EXPECT_STREQ(pg_.SqlTypeText(c.column).Text(), c.pg);
  }
}

// Names are matched case by case, so "VARCHAR" is unknown to both. PostgreSQL accepts the shared
// names and adds its own: "character varying" gives the same code 0 as "nvarchar", and both
// timestamp forms give 11.
TEST_F(SqlTextTest, ParseColumnTypeIsExactAndPostgresFallsBack) {
  struct Case {
    const char* name;
    int ms;  // -1: unknown
    int pg;
  } cases[] = {
      {"nvarchar", 0, 0},
      {"numeric", 8, 8},
      {"smallint", 4, 4},
      {"uniqueidentifier", 15, 15},
      {"timestamp with time zone", -1, 11},
      {"timestamp without time zone", -1, 11},
      {"character varying", -1, 0},
      {"text", -1, 1},
      {"oid", -1, 14},
      {"VARCHAR", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Going through the base pointer runs the same calls on both dialects.
    for (SqlStorage* storage : {static_cast<SqlStorage*>(&ms_), static_cast<SqlStorage*>(&pg_)}) {
      int wanted = storage == &ms_ ? c.ms : c.pg;
      // 99 is a marker no case expects; a failed parse must leave it in place.
      uint32_t code = 99;
      int status = storage->ParseColumnType(Str(c.name), &code);
      if (wanted < 0) {
        EXPECT_EQ(status, 8);
        EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
                  std::string("Unknown SQL data type: ") + c.name);
        EXPECT_EQ(code, 99u);
      } else {
        ASSERT_OK(status);
        EXPECT_EQ(code, static_cast<uint32_t>(wanted));
      }
    }
  }
}

TEST_F(SqlTextTest, NamesAndPlaceholders) {
  EXPECT_STREQ(ms_.QuoteIdentifier(Str("id")).Text(), "[id]");
  EXPECT_STREQ(pg_.QuoteIdentifier(Str("id")).Text(), "\"id\"");
  // The surrounding parentheses are dropped; a name without them passes unchanged.
  EXPECT_STREQ(SqlStorage::BareTableName(Str("(qarso_large_fields)")).Text(), "qarso_large_fields");
  EXPECT_STREQ(SqlStorage::BareTableName(Str("orders")).Text(), "orders");
  EXPECT_STREQ(ms_.ColumnAlias(Str("n")).Text(), "AS n");
  EXPECT_STREQ(pg_.ColumnAlias(Str("n")).Text(), "n");
  EXPECT_STREQ(ms_.ParamPlaceholder(1).Text(), "?");
  // The index counts from 0 while PostgreSQL's parameters count from 1, so 0 gives $1. The other
  // dialect writes a plain "?", where only the order of the values ties them to their places.
  EXPECT_STREQ(pg_.ParamPlaceholder(0).Text(), "$1");
  EXPECT_STREQ(pg_.ParamPlaceholder(1).Text(), "$2");
}

// Quotes inside text are doubled. Infinity, impossible dates such as 30 February, and dates before
// 1753-01-01, the first day of SQL Server's datetime, become NULL in both dialects. A date without
// a time takes the short form '20240229'.
TEST_F(SqlTextTest, LiteralsOfBothDialects) {
  // Fixes the local zone, as the SQL Server text holds local time without an offset: 10:20:30 at
  // +2 is 08:20:30 UTC and so 17:20:30 in Tokyo. PostgreSQL's text keeps the value's own offset
  // and does not depend on the zone. The -5 case also moves to the next day: 23:00 is 04:00 UTC,
  // 13:00 in Tokyo.
  ScopedTimeZone zone("Asia/Tokyo");  // +9, no daylight saving
  BmVariant undefined;
  struct Case {
    BmVariant value;
    const char* ms;
    const char* pg;
  } cases[] = {
      {IntValue(-42), "-42", "-42"},
      {StrValue("O'Brien"), "'O''Brien'", "'O''Brien'"},
      {StrValue("'; DROP TABLE t; --"), "'''; DROP TABLE t; --'", "'''; DROP TABLE t; --'"},
      {RealValue(2.5), "2.5", "2.5"},
      {RealValue(1.0 / 0.0), "NULL", "NULL"},
      {BoolValue(true), "'true'", "true"},
      {BoolValue(false), "'false'", "false"},
      {NullValue(), "NULL", "NULL"},
      {undefined, "NULL", "NULL"},
      {DateValue(DateTime::Make(1700, 5, 1)), "NULL", "NULL"},
      {DateValue(DateTime::Make(1752, 12, 31)), "NULL", "NULL"},
      {DateValue(DateTime::Make(2024, 2, 30)), "NULL", "NULL"},
      {DateValue(DateTime::Make(2024, 0, 0)), "NULL", "NULL"},
      {DateValue(DateTime::Make(2024, 2, 29)), "'20240229'", "'20240229'"},
      {DateValue(DateTime::Make(1753, 1, 1)), "'17530101'", "'17530101'"},
      {DateValue(DateTime::Make(2024, 2, 29, 10, 20, 30, 2)), "'2024-02-29T17:20:30'",
       "'2024-02-29T10:20:30+02:00'"},
      {DateValue(DateTime::Make(2024, 7, 1, 23, 0, 0, -5)), "'2024-07-02T13:00:00'",
       "'2024-07-01T23:00:00-05:00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pg);
    EXPECT_STREQ(ms_.FormatSqlLiteral(c.value).Text(), c.ms);
    EXPECT_STREQ(pg_.FormatSqlLiteral(c.value).Text(), c.pg);
  }
}

// Text comes in as bytes of the process code page. The SQL Server builder passes them through,
// while the PostgreSQL one turns them into UTF-8, so the byte CF becomes D0 9F. Both still double
// the quote.
TEST_F(SqlTextTest, TextIsConvertedToUtf8ForPostgresOnly) {
  SetProcessCodePage(1251);
  BmStr cyrillic = Str("\xCF\xF0\xE8'\xE2\xE5\xF2");  // "При'вет" in 1251
  std::string ms = ms_.FormatSqlString(cyrillic).Text();
  std::string pg = pg_.FormatSqlString(cyrillic).Text();
  std::string terms = pg_.FullTextCondition(Str("\xEC\xE8\xF0")).Text();  // "мир"
  // The code page holds for the whole process, so it goes back to UTF-8 before the checks; the
  // results are already copied into std::string.
  SetProcessCodePage(65001);
  EXPECT_EQ(ms, "'\xCF\xF0\xE8''\xE2\xE5\xF2'");
  EXPECT_EQ(pg, "'\xD0\x9F\xD1\x80\xD0\xB8''\xD0\xB2\xD0\xB5\xD1\x82'");
  EXPECT_EQ(terms,
            "(FORMSOF(INFLECTIONAL,\"\xD0\xBC\xD0\xB8\xD1\x80\")|\"\xD0\xBC\xD0\xB8\xD1\x80*\")");
}

// A bare word matches its inflected forms or any word it begins. "or" and "|" join with |, while
// "and", "&" and a plain space join with &; no grouping is added between them. A trailing star
// leaves only the prefix form, and a quoted phrase stands alone. A quote inside a word is dropped
// but shields the space after it, so a"b c"d* becomes the single prefix "ab cd*".
TEST_F(SqlTextTest, FullTextConditions) {
  struct Case {
    const char* text;
    const char* condition;
  } cases[] = {
      {"cat or dog",
       "(FORMSOF(INFLECTIONAL,\"cat\")|\"cat*\") | (FORMSOF(INFLECTIONAL,\"dog\")|\"dog*\")"},
      {"cat dog",
       "(FORMSOF(INFLECTIONAL,\"cat\")|\"cat*\") & (FORMSOF(INFLECTIONAL,\"dog\")|\"dog*\")"},
      {"a OR b  AND \"c d\"",
       "(FORMSOF(INFLECTIONAL,\"a\")|\"a*\") | "
       "(FORMSOF(INFLECTIONAL,\"b\")|\"b*\") & \"c d\""},
      {"run*", "\"run*\""},
      {"ab\"c", "(FORMSOF(INFLECTIONAL,\"abc\")|\"abc*\")"},
      {"a\"b c\"d*", "\"ab cd*\""},
      {"\"exact phrase\"", "\"exact phrase\""},
      {"'single", "'single"},
      {"x | y & z",
       "(FORMSOF(INFLECTIONAL,\"x\")|\"x*\") | (FORMSOF(INFLECTIONAL,\"y\")|\"y*\") & "
       "(FORMSOF(INFLECTIONAL,\"z\")|\"z*\")"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(ms_.FullTextCondition(Str(c.text)).Text(), c.condition);
  }
}

// SQL Server calls the column's exist method with the path as given and compares with 1.
// PostgreSQL uses the xmlexists function and puts // before the path, so the tag is found at any
// depth.
TEST_F(SqlTextTest, XmlExistsOfBothDialects) {
  EXPECT_STREQ(ms_.XmlExistsCondition(Str("t.[tags]"), Str("tag[.='a']")).Text(),
               "t.[tags].exist( 'tag[.='a']' ) = 1");
  EXPECT_STREQ(pg_.XmlExistsCondition(Str("t.\"tags\""), Str("tag")).Text(),
               "xmlexists('//tag' PASSING BY REF t.\"tags\" )");
}

// The PostgreSQL literals are what the server reads back.
class PgLiteralTest : public PgConnectedTest {
 protected:
  // SELECT of one expression; the value of its column.
  void SelectOne(const BmStr& expression, BmVariant* out) {
    // The expression becomes part of the statement text instead of a parameter, because the
    // literal's own quoting is what is being tested.
    BmObject* rows = nullptr;
    ASSERT_OK(storage_.QueryRows(connection_, StrConcatText("SELECT ", expression), &rows));
    EXPECT_FALSE(storage_.connector->IsEOF(rows));
    // An empty name reads the only column, which has no alias to ask for.
    ASSERT_OK(storage_.connector->GetField(rows, BmStr(), out));
    storage_.connector->CloseRecordset(rows);
  }
};

// Each value is formatted, parsed by the server and read back, which proves the quoting against
// the real parser. The text "''" needs six quotes as a literal: two doubled ones inside the outer
// pair.
TEST_F(PgLiteralTest, LiteralsRoundTripThroughTheServer) {
  const char* texts[] = {"O'Brien", "''", "back\\slash", "'); DROP TABLE x; --", "h\xC3\xA9"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    BmVariant value;
    SelectOne(StrConcat(storage_.FormatSqlLiteral(StrValue(text)), Str("::text")), &value);
    EXPECT_EQ(TextOf(value.text), text);
  }
  BmVariant value;
  SelectOne(storage_.FormatSqlLiteral(IntValue(-42)), &value);
  EXPECT_EQ(value.integer, -42);
  // A bare decimal is numeric in PostgreSQL, so the cast makes it a float. -0.125 is exact in
  // binary and can be compared with ==.
  SelectOne(StrConcat(storage_.FormatSqlLiteral(RealValue(-0.125)), Str("::float8")), &value);
  EXPECT_EQ(value.real, -0.125);
  SelectOne(storage_.FormatSqlLiteral(BoolValue(true)), &value);
  EXPECT_EQ(value.kind, kKindBool);
  EXPECT_TRUE(value.boolean);

  BmVariant date;
  date.SetDate(DateTime::Make(2024, 2, 29));
  // The server does the comparing and sends back a boolean, so the check does not rest on how
  // dates are read by the client.
  SelectOne(StrConcat(storage_.FormatSqlLiteral(date), Str("::date = '2024-02-29'::date")), &value);
  EXPECT_TRUE(value.boolean);
  date.SetDate(DateTime::Make(2024, 2, 29, 10, 20, 30, 2));
  // 10:20:30 at +2 is the same instant as 08:20:30 UTC, and timestamptz compares instants,
  // whatever the session's zone.
  SelectOne(StrConcat(storage_.FormatSqlLiteral(date),
                      Str("::timestamptz = '2024-02-29 08:20:30+00'::timestamptz")),
            &value);
  EXPECT_TRUE(value.boolean);
}

TEST_F(PgLiteralTest, CyrillicOfA1251ProcessArrivesAsItsCharacters) {
  SetProcessCodePage(1251);
  BmStr literal = storage_.FormatSqlLiteral(StrValue("\xCF\xF0\xE8'\xE2\xE5\xF2"));
  BmVariant value;
  SelectOne(StrConcat(StrConcatText("length(", literal), Str(")")), &value);
  BmVariant back;
  SelectOne(literal, &back);
  // Put back only after both queries, since the text read from the server is converted to the
  // process code page as well.
  SetProcessCodePage(65001);
  // Six letters and one quote. The same text takes 13 bytes in UTF-8, so 7 shows that the server
  // received real characters.
  EXPECT_EQ(value.integer, 7);  // characters, not bytes
  EXPECT_EQ(TextOf(back.text), "\xCF\xF0\xE8'\xE2\xE5\xF2");
}

}  // namespace

namespace {

// Every PostgreSQL type text makes a column whose catalog name reads back
// to the same code (tinyint has no own type there and reads as smallint).
TEST_F(PgLiteralTest, TypeTextsMakeColumnsThatReadBack) {
  struct Case {
    uint32_t code;
    uint32_t length;
    bool is_array;
    // Differs from code only for tinyint, whose column is a smallint.
    uint32_t read_back;
  } cases[] = {
      {kSqlColBoundedString, 50, false, kSqlColBoundedString},
      {kSqlColLongText, 0, false, kSqlColLongText},
      {kSqlColBinary, 0, false, kSqlColBinary},
      {kSqlColTinyInt, 0, false, kSqlColSmallInt},
      {kSqlColSmallInt, 0, false, kSqlColSmallInt},
      {kSqlColInt, 0, false, kSqlColInt},
      {kSqlColBigInt, 0, false, kSqlColBigInt},
      {kSqlColFloat, 0, false, kSqlColFloat},
      {kSqlColDecimal, 0, false, kSqlColDecimal},
      {kSqlColBoolean, 0, false, kSqlColBoolean},
      {kSqlColDate, 0, false, kSqlColDate},
      {kSqlColDateTime, 0, false, kSqlColDateTime},
      {kSqlColXml, 0, false, kSqlColXml},
      {kSqlColJson, 0, false, kSqlColJson},
      {kSqlColOid, 0, false, kSqlColOid},
      {kSqlColInt, 0, true, kSqlColInt},
  };
  // One statement per call: the connector refuses stacked ones.
  ASSERT_OK(storage_.ExecSql(connection_, Str("DROP TABLE IF EXISTS types_test")));
  BmStr sql = Str("CREATE TABLE types_test (");
  int i = 0;
  for (const Case& c : cases) {
    ColumnSpec column;
    column.typeCode = c.code;
    column.length = c.length;
    column.isArray = c.is_array;
    // Columns are named c0, c1 and so on, giving "c0 varchar(50), c1 text". The counter moves on
    // while the name is built, so the comma test has to come first.
    if (i != 0) sql = StrConcat(sql, Str(", "));
    sql = StrConcat(sql,
                    StrConcat(Str("c" + std::to_string(i++) + " "), storage_.SqlTypeText(column)));
  }
  ASSERT_OK(storage_.ExecSql(connection_, StrConcat(sql, Str(")"))));
  BmObject* rows = nullptr;
  // The regtype cast turns a catalog name such as _int4 into the readable integer[]. Ordering by
  // position lines the rows up with the cases, which the loop below relies on.
  ASSERT_OK(storage_.QueryRows(connection_,
                               Str("SELECT udt_name::regtype::varchar AS t, "
                                   "character_maximum_length AS n FROM "
                                   "INFORMATION_SCHEMA.COLUMNS WHERE table_name = 'types_test' "
                                   "ORDER BY ordinal_position"),
                               &rows));
  for (const Case& c : cases) {
    ASSERT_FALSE(storage_.connector->IsEOF(rows));
    BmStr type;
    ASSERT_OK(storage_.GetFieldText(rows, Str("t"), &type));
    SCOPED_TRACE(type.Text());
    // ParseColumnType gets the element type alone: the two characters "[]" are cut off and only
    // remembered as a flag, so integer[] is parsed as integer.
    bool is_array = type.EndsWith("[]");
    if (is_array) {
      ASSERT_OK(type.SetLength(type.length - 2));
    }
    uint32_t code = 99;
    ASSERT_OK(storage_.ParseColumnType(type, &code));
    EXPECT_EQ(code, c.read_back);
    EXPECT_EQ(is_array, c.is_array);
    // Only the bounded string has a length here, and the expected "50" is the one in its case;
    // change both together.
    if (c.length != 0) {
      BmStr length;
      ASSERT_OK(storage_.GetFieldText(rows, Str("n"), &length));
      EXPECT_STREQ(length.Text(), "50");
    }
    // One row per case: without this step the next case would be checked against the same column.
    ASSERT_OK(storage_.connector->MoveNext(rows));
  }
  storage_.connector->CloseRecordset(rows);
}

}  // namespace
