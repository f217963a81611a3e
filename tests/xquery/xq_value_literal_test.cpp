// Script values written as query literals, by their own kind and by the
// type asked for, and read back by the query parser and the log replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/thread_error.h"
#include "elements/elem_script_hooks.h"
#include "script/js_array.h"
#include "support/variant_values.h"
#include "xdb/xdb_key_literal.h"
#include "xq_eval_support.h"
#include "xquery/xquery_install.h"

namespace {

BmVariant Undefined() { return BmVariant(); }
BmVariant DateValue(const DateTime& date) {
  BmVariant v;
  v.SetDate(date);
  return v;
}

std::string Literal(const BmVariant& value, int32_t type) {
  return ValueToXQueryLiteral(value, type).Text();
}

TEST(ValueToXQueryLiteralTest, ByKindAndByType) {
  const BmVariant day = DateValue(DateTime::Make(2024, 1, 5));
  const BmVariant moment = DateValue(DateTime::Make(2024, 1, 5, 10, 30, 15));
  struct Case {
    BmVariant value;
    int32_t type;
    const char* literal;
  } cases[] = {
      {StrValue("O'Neil"), 1000, "'O''Neil'"},
      {IntValue(-5), 1000, "18446744073709551611"},
      {RealValue(-2.5), 1000, "(0 - 2.5)"},
      {RealValue(1e21), 1000, "1000000000000000000000.0"},
      {RealValue(0.0000001), 1000, "0.0000001"},
      {RealValue(-2.5), 4, "(0 - 2.5)"},
      {RealValue(2.5), 1000, "2.5"},
      {BoolValue(true), 1000, "true()"},
      {BoolValue(false), 1000, "false()"},
      {NullValue(), 1000, "null()"},
      {Undefined(), 1000, ""},
      {day, 1000, "date( '2024-01-05' )"},
      {moment, 1000, "date( '2024-01-05T10:30:15' )"},
      {StrValue("x"), 0, "undefined"},
      {StrValue("x"), 1, "null()"},
      {Undefined(), 2, "''"},
      {StrValue("a'b"), 2, "'a''b'"},
      {IntValue(-1), 2, "'18446744073709551615'"},
      {RealValue(2.5), 2, "'2.5'"},
      {BoolValue(true), 2, "'true'"},
      {day, 2, "'2024-01-05'"},
      {NullValue(), 2, "null()"},
      {StrValue("-5"), 3, "18446744073709551611"},
      {StrValue("0123"), 3, "0"},
      {StrValue("12abc"), 3, "12"},
      {StrValue("abc"), 3, "undefined"},
      {StrValue(""), 3, "undefined"},
      {BoolValue(false), 3, "0"},
      {RealValue(-1.9), 3, "18446744073709551615"},
      {RealValue(1e19), 3, "10000000000000000000"},
      {Undefined(), 3, "undefined"},
      {StrValue("2.5"), 4, "2.5"},
      {StrValue("0"), 4, "0"},
      {StrValue("x"), 4, "undefined"},
      {IntValue(3), 4, "3"},
      {BoolValue(true), 4, "1"},
      {StrValue("TRUE"), 5, "true()"},
      {StrValue("False!"), 5, "false()"},
      {StrValue("yes"), 5, "undefined"},
      {IntValue(0), 5, "false()"},
      {RealValue(0.5), 5, "true()"},
      {day, 5, "undefined"},
      {day, 6, "date( '2024-01-05')"},
      {StrValue("2024-01-05"), 6, "date( '2024-01-05')"},
      {StrValue("x"), 6, "undefined"},
      {IntValue(-1), 6, "undefined"},
      {BoolValue(true), 6, "undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.ToStr().Text()) + " as " + std::to_string(c.type));
    EXPECT_EQ(Literal(c.value, c.type), c.literal);
  }
  // An object stands for its own value; an array has none.
  JsArray* array = JsArray::New();
  EXPECT_EQ(Literal(ObjectValue(array), 1000), "");
  EXPECT_EQ(Literal(ObjectValue(array), 2), "''");
  array->Release();
}

TEST(ValueToXQueryLiteralTest, LiteralsReadBackToTheirValues) {
  InstallXQuery();
  const BmVariant moment = DateValue(DateTime::Make(2024, 1, 5, 10, 30, 15));
  EXPECT_EQ(xqeval::Run(Literal(StrValue("-5"), 3).c_str()), "-5");
  EXPECT_EQ(xqeval::Run(Literal(IntValue(INT64_MIN), 3).c_str()), "-9223372036854775808");
  EXPECT_EQ(xqeval::Run(Literal(StrValue("O'Neil"), 1000).c_str()), "'O'Neil'");
  EXPECT_EQ(xqeval::Run((Literal(moment, 1000) + " = " + Literal(moment, 6)).c_str()), "true");
  // A key logged by the block-file database is written in the new form and
  // read back by the replay.
  for (const BmVariant& key : {moment, StrValue("it's"), IntValue(-7), BoolValue(true)}) {
    SCOPED_TRACE(key.ToStr().Text());
    BmVariant read;
    ASSERT_EQ(ParseXQueryLiteral(Literal(key, 1000).c_str(), &read), 0);
    EXPECT_EQ(read.kind, key.kind);
    EXPECT_TRUE(read.Equals(key));
  }
}

// Every literal, evaluated as a query and read by the key readers (the
// query parser and the single-literal reader of programs without the
// engine), gives back the value it was written from, of the same kind.
TEST(ValueToXQueryLiteralTest, EveryLiteralEvaluatesToItsValue) {
  InstallXQuery();
  const BmVariant values[] = {
      IntValue(-1),
      IntValue(-5),
      IntValue(INT64_MIN),
      IntValue(INT64_MAX),
      IntValue(0),
      RealValue(-2.5),
      RealValue(0.0000001),
      RealValue(1e21),
      RealValue(1e-300),
      RealValue(-1e-300),
      RealValue(123456789.125),
      RealValue(-1.7976931348623157e308),
      RealValue(0.1 + 0.2),
      RealValue(3.0),
      StrValue("it's \"quoted\""),
      BoolValue(true),
      DateValue(DateTime::Make(2024, 1, 5, 10, 30, 15)),
  };
  for (const BmVariant& value : values) {
    const std::string literal = Literal(value, 1000);
    SCOPED_TRACE(literal);
    ClearThreadError();
    BmVariant result;
    ASSERT_EQ(ExecXQueryLocal(BmStr::FromText(literal.c_str()), XqQueryOptions(), &result), 0);
    BmVariant item;
    uint64_t next = 0;
    ASSERT_EQ(result.object->GetNext(0, &item, &next), 0);
    result.object->Release();
    EXPECT_EQ(item.kind, value.kind);
    EXPECT_TRUE(item.Equals(value));
    if (value.kind == kKindReal) {
      EXPECT_EQ(item.real, value.real);  // the same double
    }

    XdbLiteralParseFn engine = XdbLiteralParseHook();
    for (XdbLiteralParseFn reader : {engine, XdbLiteralParseFn{nullptr}}) {
      XdbLiteralParseHook() = reader;
      BmVariant read;
      EXPECT_EQ(ParseXQueryLiteral(literal, &read), 0) << (reader ? "engine" : "single");
      EXPECT_EQ(read.kind, value.kind);
      EXPECT_TRUE(read.Equals(value));
    }
    XdbLiteralParseHook() = engine;
  }
  // Negative numbers in the texts of older writers still read.
  for (const char* older : {"-5", "-2.5", "(0 - 5)", "(0 - 2.5)"}) {
    SCOPED_TRACE(older);
    BmVariant read;
    ASSERT_EQ(ParseXQueryLiteral(older, &read), 0);
    const bool real = std::string(older).find("2.5") != std::string::npos;
    EXPECT_EQ(std::string(read.ToStr().Text()), real ? "-2.5" : "-5");
  }
}

// A key built into a query text finds its record through the engine's
// query, negative keys included.
TEST(ValueToXQueryLiteralTest, NegativeKeysMatchInQueries) {
  InstallXQuery();
  const std::string test =
      "$k = " + Literal(IntValue(-5), 1000) + " or $k = " + Literal(RealValue(-2.5), 1000);
  EXPECT_EQ(xqeval::Run(("for $k in (7, 0 - 5, 0 - 2.5) where " + test + " return $k").c_str()),
            "-5,-2.5r");
}

}  // namespace
