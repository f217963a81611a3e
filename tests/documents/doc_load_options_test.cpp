/*
 * Option strings are parsed into a DocLoadOptions and the resulting fields, statuses and raised
 * messages are compared. Several tests parse repeatedly into the same object on purpose, because
 * what an absent option does to an earlier value differs from field to field. The last test checks
 * that assigning open parameters replaces the target's contents.
 */
#include "documents/doc_load_options.h"

#include <gtest/gtest.h>

#include "base/raise_error.h"

namespace {

std::string Error() { return GetLastRaisedMessageForTest(); }

// The base lies two folders deep, so relative form addresses have something to climb out of.
int Parse(DocLoadOptions* options, const char* text) {
  BmUrl base;
  EXPECT_EQ(base.Parse("file:///docs/a/doc.xml", BmUrl::Empty()), 0);
  return ParseLoadOptions(options, BmStr::FromText(text), base);
}

TEST(ParseLoadOptionsTest, FlagsAreWrittenOnEveryParse) {
  DocLoadOptions options;
  ASSERT_EQ(Parse(&options, "lock;digest=1;header-line=true"), 0);
  EXPECT_EQ(options.Lock, 1);
  EXPECT_EQ(options.Digest, 1);
  EXPECT_EQ(options.HeaderLine, 1);
  EXPECT_EQ(options.LowerCaseNames, 1);  // not named: keeps its default
  // A value such as "yes" does not switch a flag on: Lock goes from 1 back to 0. The bare name,
  // "1" and "true" did so in the parse above.
  ASSERT_EQ(Parse(&options, "lock=yes;lower-case-names=0"), 0);
  EXPECT_EQ(options.Lock, 0);
  EXPECT_EQ(options.Digest, 0);  // absent: cleared
  EXPECT_EQ(options.LowerCaseNames, 0);
  ASSERT_EQ(Parse(&options, "LOCK;lock=0"), 0);  // case-blind, the first counts
  EXPECT_EQ(options.Lock, 1);
  EXPECT_EQ(options.LowerCaseNames, 0);  // kept when absent
}

TEST(ParseLoadOptionsTest, DocsCacheNameCarriesTheCyrillicLetter) {
  DocLoadOptions options;
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the "ace" of "ache" would start with digits a and c and become part of \x81.
  ASSERT_EQ(Parse(&options,
                  "use-docs-\xD1\x81"
                  "ache"),
            0);
  EXPECT_EQ(options.DocsCache, 1);
  ASSERT_EQ(Parse(&options, "use-docs-cache"), 0);  // Latin c: an unknown name
  EXPECT_EQ(options.DocsCache, 0);
}

TEST(ParseLoadOptionsTest, FormatDelimiterAndForm) {
  struct Case {
    const char* text;
    char delimiter;
  };
  for (const Case& c : {Case{"delim=|", '|'}, Case{"delim=ab", ','}, Case{"delim=tab", '\t'},
                        Case{"delim=sem", ';'}, Case{"", ','}}) {
    SCOPED_TRACE(c.text);
    DocLoadOptions options;
    // Starting from 'x' proves that the parser writes the delimiter each time. "delim=ab" and an
    // absent option both give the comma, not the earlier value.
    options.Delimiter = 'x';
    ASSERT_EQ(Parse(&options, c.text), 0);
    EXPECT_EQ(options.Delimiter, c.delimiter);
  }
  DocLoadOptions options;
  ASSERT_EQ(Parse(&options, "format=smml-conv"), 0);
  EXPECT_EQ(options.Format, 6u);
  // An empty format is accepted and leaves the 6 from the parse before, whereas an unknown name
  // fails with 8. The match is against the exact text given, which the message repeats.
  ASSERT_EQ(Parse(&options, "format="), 0);
  EXPECT_EQ(options.Format, 6u);
  EXPECT_EQ(Parse(&options, "format=CSV"), 8);
  EXPECT_EQ(Error(), "Unknown load format: CSV");
  ASSERT_EQ(Parse(&options, "form=../forms/f.xmd"), 0);
  // The "../" is taken from the base's folder /docs/a/, which gives /docs/forms/f.xmd.
  EXPECT_EQ(std::string(options.FormUrl.ToText().Text()), "file:///docs/forms/f.xmd");
  EXPECT_EQ(Parse(&options, "form=:bad"), 8);
  EXPECT_EQ(Error(), "Invalid load form.");
  EXPECT_EQ(Parse(&options, "a b=1"), 8);
  EXPECT_EQ(Error(), "Invalid load options.");
}

TEST(DocOpenParamsTest, AssignCopiesEveryField) {
  DocOpenParams source;
  source.reload = 1;
  source.tryLock = 1;
  source.text = BmStr::FromText("t");
  ASSERT_NE(source.pairs.Obtain("k"), nullptr);
  // Obtain finds the entry made on the line above and does not add a second one, as the count of 1
  // at the end confirms.
  source.pairs.Obtain("k")->value = BmStr::FromText("v");
  DocOpenParams target;
  // The target starts with a pair of its own, so a final count of 1 shows that Assign drops old
  // pairs and does not merge them.
  ASSERT_NE(target.pairs.Obtain("old"), nullptr);
  ASSERT_EQ(target.Assign(source), 0);
  EXPECT_EQ(target.reload, 1);
  EXPECT_EQ(target.tryLock, 1);
  EXPECT_STREQ(target.text.Text(), "t");
  ASSERT_EQ(target.pairs.pairs.count, 1u);
  EXPECT_STREQ(target.pairs.GetValue("k"), "v");
}

}  // namespace
