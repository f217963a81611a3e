// The translation of users' full-text queries into the hosted index's
// query text, checked as exact text.
#include <gtest/gtest.h>

#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "fulltext/lucene_query.h"
#include "support/variant_values.h"
#include "util/global_settings.h"

namespace {

class LuceneQueryTest : public testing::Test {
 protected:
  // The settings outlive a test, so a value set in one would otherwise change the translations in
  // the next.
  void TearDown() override { GlobalSettings.Clear(); }
  static void Setting(const char* name, const char* value) {
    (void)GlobalSettings.AppendPair(name, value);
  }
  // The translation, or "!" and the status with the raised message.
  static std::string Translate(const std::string& query) {
    BmStr out;
    BmStr text;
    (void)text.AssignBytes(query.data(), query.size());
    // The status goes ahead of the message, so a failure reads "!8 Invalid query syntax" and
    // compares as one string, like a translation. The error is cleared, or it would still be
    // pending when the next query is translated.
    if (int status = TranslateFtQuery(text, &out)) {
      BmErrorInfo* error = CurrentErrorFor(status);
      const std::string message = error != nullptr ? TextOf(error->message) : "";
      ClearThreadError();
      return "!" + std::to_string(status) + " " + message;
    }
    return TextOf(out);
  }
};

// Bare words of three characters or more get a star, "ab" and "a" do not, and quoted text gets
// none. A '-' negates after a word and a blank, but is escaped as text inside a word or at the
// very start of the query.
TEST_F(LuceneQueryTest, TranslatesTheOwnSyntax) {
  const struct {
    const char* query;
    const char* sent;
  } cases[] = {
      {"big data", "big* AND data*"},
      {"ab", "ab"},
      {"\"big data\"", "\"big data\""},
      {"\"big\"", "big"},
      {"red | green blue", "red* OR green* OR blue*"},
      {"red OR green", "red* OR green*"},
      {"red or green", "red* AND or AND green*"},  // only the upper-case word
      {"title:(big data)", "title:(big* AND data*)"},
      {"title:big", "title:big*"},
      {"price > 100", "price:[100 TO zzz]"},
      {"price >= 100", "price:[100 TO zzz]"},
      {"bread -butter", "bread* AND -butter*"},
      {"-butter", "\\-butter*"},
      {"e-mail", "e\\-mail*"},
      {"c++ \"a\\b\"", "c\\+\\+* AND a\\\\b"},
      {"a (b | c)", "a AND (b OR c)"},
      {"a -(b c)", "a AND (-(b AND c))"},
      {"-a b", "\\-a AND b"},
      {"\"a (b)\"", "\"a b\""},
      {"!cats dog*", "cats* AND dog*"},
      {"  big\t\r\ndata  ", "big* AND data*"},
      // U+0451 is folded to U+0435, as the indexed text is.
      {"\xD1\x91лка", "\xD0\xB5лка*"},
  };
  for (const auto& c : cases) EXPECT_EQ(Translate(c.query), c.sent) << c.query;
}

// Some of these differ little from accepted queries: " -butter" fails only for the blank before
// its '-', and "a (b c)" in quotes fails where "a (b)" in quotes passes.
TEST_F(LuceneQueryTest, SyntaxErrorsRaiseTheUserError) {
  const std::string error = "!8 Invalid query syntax";
  for (const char* query : {" -butter", "*abc", "a & b", "", "(a b", "a)", "\"a (b c)\"",
                            "\"a -b\"", "a | -b", " -a b", "f:(x:a b)", "price > 100 200",
                            "a > b > c", "\"a | b\""}) {
    EXPECT_EQ(Translate(query), error) << "[" << query << "]";
  }
  // Nesting deeper than the bound is a syntax error, not a deep recursion.
  EXPECT_EQ(Translate(std::string(100000, '(') + "a"), error);
  EXPECT_EQ(Translate(std::string(5000, '!') + "a"), error);
}

TEST_F(LuceneQueryTest, EscapeHatchesPassTheTextUnchanged) {
  EXPECT_EQ(Translate("LUCENE:title:big"), "title:big");
  EXPECT_EQ(Translate("Lucene:big"), "Lucene:big*");  // the prefix is case-sensitive
  // With this setting the prefix is no longer taken off, and "*abc", otherwise a syntax error,
  // passes as it stands.
  Setting("FTI-DIRECT-QUERY", "1");
  EXPECT_EQ(Translate("LUCENE:title:big"), "LUCENE:title:big");
  EXPECT_EQ(Translate("*abc"), "*abc");
}

TEST_F(LuceneQueryTest, WholeWordsDropTheStar) {
  Setting("QUERY-WHOLE-WORDS", "true");
  EXPECT_EQ(Translate("big data"), "big AND data");
  // Clearing first leaves "no" as the only value in force, and the stars come back.
  GlobalSettings.Clear();
  Setting("QUERY-WHOLE-WORDS", "no");
  EXPECT_EQ(Translate("big data"), "big* AND data*");
}

}  // namespace
