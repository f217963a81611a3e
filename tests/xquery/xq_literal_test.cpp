// The engine's literal reader behind the desktop protocol's key lines and
// the block-file log replay's key values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/thread_error.h"
#include "clientapi/catalog_key_query.h"
#include "xdb/xdb_key_literal.h"
#include "xquery/xquery_install.h"

namespace {

// Checks which texts two readers accept as one literal value. ParseXQueryLiteral, used for log
// values, returns 3 for anything else, be it an expression or a broken text. ReadQueryLiteral,
// used for key lines, succeeds on an expression and clears its flag, and returns 8 for a broken
// text. SetUp calls InstallXQuery before either reader runs.
class XQueryLiteralTest : public testing::Test {
 protected:
  void SetUp() override { InstallXQuery(); }
};

// A doubled quote shrinks to one only inside quotes of the same kind. The smallest 64-bit integer
// is a case of its own, since its digits without the sign exceed the largest positive value.
TEST_F(XQueryLiteralTest, LogKeyValuesReadBack) {
  struct Case {
    const char* text;
    int status;
    int32_t kind;
    const char* value;
  } cases[] = {
      {"'line1\nline2'", 0, kKindString, "line1\nline2"},
      {"\"it''s\"", 0, kKindString, "it''s"},
      {"'it''s'", 0, kKindString, "it's"},
      {"12", 0, kKindInteger, "12"},
      {"-5", 0, kKindInteger, "-5"},
      {"-9223372036854775808", 0, kKindInteger, "-9223372036854775808"},
      {"2.5", 0, kKindReal, "2.5"},
      {"-2.5", 0, kKindReal, "-2.5"},
      {"1e+20", 0, kKindReal, nullptr},  // older logs: read by the single-literal reader
      {"null()", 0, kKindNull, nullptr},
      {"true()", 0, kKindBool, nullptr},
      {"xs:dateTime(\"2024-03-15T10:30:45\")", 0, kKindDate, nullptr},
      {"date('2024-01-05')", 0, kKindDate, nullptr},
      {"$x", 3, 0, nullptr},
      {"1 + 1", 3, 0, nullptr},
      {"'open", 3, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BmVariant value;
    ASSERT_EQ(ParseXQueryLiteral(c.text, &value), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(value.kind, c.kind);
    if (c.value != nullptr) {
      EXPECT_EQ(std::string(value.ToStr().Text()), c.value);
    }
  }
}

TEST_F(XQueryLiteralTest, DesktopKeyLinesUseTheParser) {
  bool literal = false;
  BmVariant value;
  ASSERT_EQ(ReadQueryLiteral(BmStr::FromText(" 'k7' "), &literal, &value), 0);
  EXPECT_TRUE(literal);
  EXPECT_STREQ(value.ToStr().Text(), "k7");
  ASSERT_EQ(ReadQueryLiteral(BmStr::FromText("1 + 1"), &literal, &value), 0);
  EXPECT_FALSE(literal);
  // An unclosed string is an error here, unlike "1 + 1", which is merely not a literal.
  EXPECT_EQ(ReadQueryLiteral(BmStr::FromText("'k7"), &literal, &value), 8);
  ClearThreadError();
}

}  // namespace
