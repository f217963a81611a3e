/*
 * Runs the editing, splitting and pattern methods of BmStr, and the array that receives split
 * pieces, on short literal texts and compares the resulting bytes. Most tests loop over a table of
 * cases and name the current text with SCOPED_TRACE, so a failure shows which row broke. Split
 * results land in an OwnedStrArray and go through Pieces before comparison. Tests whose result
 * depends on the code page set it with ScopedTextState for their own scope. ScopedAllocFault makes
 * allocations fail inside a block, to show what is left after an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "support/alloc_fault.h"
#include "text_bytes.h"
#include "text_state.h"

namespace {

// Copies the records into plain strings so that a whole split result can be compared with one
// vector, both in count and in order. The array keeps its records; the copies stay valid after it
// is refilled.
std::vector<std::string> Pieces(const OwnedStrArray& array) {
  std::vector<std::string> out;
  for (const BmStr* s : array) out.push_back(StrBytes(*s));
  return out;
}

using V = std::vector<std::string>;

// Growing makes empty records and shrinking drops them from the end, so the record at index 1
// keeps its text when the count goes from 3 to 2.
TEST(OwnedStrArrayTest, SetCountCreatesAndDeletesRecords) {
  OwnedStrArray a;
  ASSERT_EQ(a.SetCount(3), 0);
  EXPECT_EQ(a.count, 3u);
  EXPECT_TRUE(a.At(2).IsEmpty());
  a[1]->AssignText("kept");
  ASSERT_EQ(a.SetCount(2), 0);
  EXPECT_EQ(StrBytes(a.At(1)), "kept");
  {
    // Growth that runs out of memory returns 5 and must leave both the count and the existing
    // records as they were. A caller can go on using the two records it had.
    ScopedAllocFault fail;
    EXPECT_EQ(a.SetCount(40), 5);
  }
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(StrBytes(a.At(1)), "kept");
}

TEST(BmStrEditTest, Truncate) {
  // Code page 65001 is UTF-8, so Truncate counts characters here, while length counts bytes.
  ScopedTextState utf8(65001, false, false);
  BmStr s = S("\xD0\x96\xD0\x96\xD0\x96");  // three two-byte characters
  // Two characters of two bytes each leave 4 bytes. The later limit of 5 is above the two
  // characters that remain, so it changes nothing.
  s.Truncate(2);
  EXPECT_EQ(s.length, 4u);
  s.Truncate(5);
  EXPECT_EQ(s.length, 4u);
  BmStr mixed =
      S("a\xE2\x82\xAC"
        "b");
  // The limit covers "a" (1 byte) and the euro sign (3 bytes), so 4 bytes stay and "b" goes.
  mixed.Truncate(2);
  EXPECT_EQ(StrBytes(mixed), "a\xE2\x82\xAC");  // never half a character
  {
    // In a single-byte code page a character is one byte, so the same byte values are cut after
    // the third one, in the middle of what UTF-8 would read as a character.
    ScopedTextState single(1251, false, false);
    BmStr bytes = S("\xD0\x96\xD0\x96");
    bytes.Truncate(3);
    EXPECT_EQ(bytes.length, 3u);
  }
}

// The arguments are a start and an exclusive end, counted in UTF-16 units although the text is
// stored as UTF-8. Here "a" is unit 0, the Cyrillic letter unit 1, the four-byte character units 2
// and 3, and "b" unit 4.
TEST(BmStrEditTest, CharRangeCountsUtf16Units) {
  ScopedTextState utf8(65001, false, false);
  BmStr s =
      S("a\xD0\x96\xF0\x9F\x98\x80"
        "b");  // a, Ж, a surrogate pair, b
  EXPECT_EQ(StrBytes(s.CharRange(1, 2)), "\xD0\x96");
  EXPECT_EQ(StrBytes(s.CharRange(2, 4)), "\xF0\x9F\x98\x80");
  // An end past the text is cut to the text's end, while a start past it, as with 9 below, gives
  // an empty string.
  EXPECT_EQ(StrBytes(s.CharRange(4, 100)), "b");
  EXPECT_TRUE(s.CharRange(3, 3).IsEmpty());
  EXPECT_TRUE(s.CharRange(9, 12).IsEmpty());
  EXPECT_EQ(StrBytes(s.LeftChars(2)), "a\xD0\x96");
  EXPECT_TRUE(s.LeftChars(0).IsEmpty());
  // From here to the end of the test one byte is one unit, so the range 1 to 3 is simply bytes 1
  // and 2.
  ScopedTextState single(1251, false, false);
  EXPECT_EQ(StrBytes(S("abcdef").CharRange(1, 3)), "bc");
}

TEST(BmStrEditTest, RemoveAndReplace) {
  EXPECT_EQ(StrBytes(S("abc").RemoveAt(1)), "ac");
  // Index 3 is the position of the terminator, not of a byte of the text, so nothing is removed.
  EXPECT_EQ(StrBytes(S("abc").RemoveAt(3)), "abc");
  // Each row holds the result of replacing all matches and of replacing the first one only.
  // Matches are taken from the left and do not overlap: "aaaa" with "aa" to "b" gives "bb", or
  // "baa" for one. An empty search text matches nothing, and an empty replacement deletes the
  // match.
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* all;
    const char* one;
  } cases[] = {
      {"a.b.c", ".", "::", "a::b::c", "a::b.c"},
      {"aaaa", "aa", "b", "bb", "baa"},
      {"abc", "x", "y", "abc", "abc"},
      {"abc", "", "y", "abc", "abc"},
      {"", "a", "y", "", ""},
      {"xabcx", "x", "", "abc", "abcx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(S(c.text).Replace(c.search, c.replacement)), c.all);
    EXPECT_EQ(StrBytes(S(c.text).ReplaceOne(c.search, c.replacement)), c.one);
  }
  // The suffix is swapped only when the text ends with it; otherwise the text comes back as it
  // was.
  EXPECT_EQ(StrBytes(S("page.htm").ReplaceSuffix(".htm", ".html")), "page.html");
  EXPECT_EQ(StrBytes(S("page.txt").ReplaceSuffix(".htm", ".html")), "page.txt");
}

TEST(BmStrEditTest, TrimAndQuotes) {
  // The explicit size of 5 is needed because the text starts with a zero byte, where a C string
  // would already end.
  std::string zeros("\0 x \0", 5);
  BmStr z;
  ASSERT_EQ(z.AssignBytes(zeros.data(), zeros.size()), 0);
  // Zero bytes are trimmed like blanks. TrimLeft leaves z itself alone: the next line still finds
  // the leading zero and blank in it.
  EXPECT_EQ(StrBytes(z.TrimLeft()), std::string("x \0", 3));
  EXPECT_EQ(StrBytes(z.TrimRight()), std::string("\0 x", 3));
  EXPECT_TRUE(S("   ").TrimLeft().IsEmpty());
  // With a character given, the whole run of it is removed, but only on the side named by the
  // method.
  EXPECT_EQ(StrBytes(S("--a--").TrimLeft('-')), "a--");
  EXPECT_EQ(StrBytes(S("--a--").TrimRight('-')), "--a");

  EXPECT_EQ(StrBytes(S("\"abc\"").Unquote()), "abc");
  // A single quote mark counts as an empty quoted text. With more text behind it, as in the last
  // of these lines, an opening quote without a closing one is kept.
  EXPECT_TRUE(S("\"").Unquote().IsEmpty());
  EXPECT_TRUE(S("\"\"").Unquote().IsEmpty());
  EXPECT_EQ(StrBytes(S("\"abc").Unquote()), "\"abc");

  // Blanks next to the removed quotes go too, inside and after them: "' word ' rest" loses both
  // quotes, the blanks around "word" and the blank before "rest", so the two words join as
  // "wordrest".
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"\"Acme Ltd\" London", "Acme LtdLondon"},
      {"' word ' rest", "wordrest"},
      {"\"  only", "only"},      // one quote
      {"\"a\" \"b", "a\" \"b"},  // three quotes: only the first goes
      {"\" inner \"", "inner"},  // nothing after the closing quote
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(S(c.text).UnquoteLeading()), c.result);
  }
}

TEST(BmStrEditTest, BlanksAndLineBreaks) {
  // A run of tabs, blanks and line breaks becomes one blank. Runs at the ends shrink as well but
  // do not vanish.
  EXPECT_EQ(StrBytes(S("\t a \r\n b  ").UnifySpaces()), " a b ");
  EXPECT_EQ(StrBytes(S(";;").RemoveSemicolons()), ";");
  // A lone semicolon disappears, while the run of three leaves one, so a doubled semicolon is how
  // a text keeps one.
  EXPECT_EQ(StrBytes(S("a;b;;;c").RemoveSemicolons()), "ab;c");
  // A CR LF pair counts as one break, so it is neither doubled nor split when lone CR and lone LF
  // are converted around it.
  EXPECT_EQ(StrBytes(S("a\nb\r\nc\rd").ToCrLf()), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(StrBytes(S("a\nb\r\nc\rd").ToLf()), "a\nb\nc\nd");
  EXPECT_EQ(StrBytes(S("\r").ToCrLf()), "\r\n");

  // The rows cover blanks dropped around a hyphen and just inside parentheses or quotes, and
  // blanks added outside parentheses and after a comma. In "a,b, c" only the first comma gains a
  // blank, since the second already has one.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"Smith - Jones", "Smith-Jones"},  {"Acme( Ltd )", "Acme (Ltd)"},
      {"(Ltd)Acme", "(Ltd) Acme"},       {"a,b, c", "a, b, c"},
      {"Acme \" Ltd\"", "Acme \"Ltd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrBytes(NormalizeNameSpacing(S(c.text))), c.result);
  }
}

TEST(SplitTest, SplitStr) {
  // A text with n separators gives n + 1 pieces, so "a,b," ends with an empty piece and an empty
  // text gives one empty piece. With quotes on, a separator inside quotes does not split and the
  // quotes are stripped; with quotes off they are ordinary bytes.
  struct Case {
    const char* text;
    bool quotes;
    V pieces;
  } cases[] = {
      {"", false, {""}},
      {"a,b,", false, {"a", "b", ""}},
      {"a,,b", false, {"a", "", "b"}},
      {"\"x,y\",z", true, {"x,y", "z"}},
      {"'x',z,\"w\"", true, {"x", "z", "w"}},
      {"\"x,y\",z", false, {"\"x", "y\"", "z"}},
      {"\"open,z", true, {"\"open", "z"}},  // unclosed: an ordinary byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OwnedStrArray target;
    ASSERT_EQ(AppendStringCopy(&target, S("stale")), 0);  // emptied first
    SplitStr(S(c.text), ',', &target, c.quotes);
    EXPECT_EQ(Pieces(target), c.pieces);
  }
}

TEST(SplitTest, SplitBySeparatorAndQuotedList) {
  // The same array serves all the calls below, and each call replaces the pieces of the one
  // before.
  OwnedStrArray t;
  S("a::b::").SplitBySeparator("::", &t);
  EXPECT_EQ(Pieces(t), (V{"a", "b", ""}));
  S("a;b").SplitBySeparator(";", &t);
  EXPECT_EQ(Pieces(t), (V{"a", "b"}));
  S("").SplitBySeparator("::", &t);
  EXPECT_EQ(Pieces(t), (V{""}));
  // An empty separator never matches, so the whole text is the only piece.
  S("abc").SplitBySeparator("", &t);
  EXPECT_EQ(Pieces(t), (V{"abc"}));

  // Blanks separate here, and two in a row enclose an empty piece. Quotes keep "two three"
  // together and are removed.
  S("one \"two three\"  four").SplitQuotedList(&t);
  EXPECT_EQ(Pieces(t), (V{"one", "two three", "", "four"}));
  // Unlike the other splits, an empty text gives no pieces at all.
  S("").SplitQuotedList(&t);
  EXPECT_EQ(t.count, 0u);
}

// A piece that cannot be made stops the split with 5 and keeps the pieces
// made before it; a caller never takes fewer pieces for the whole list.
TEST(SplitTest, OutOfMemoryIsReported) {
  // The long texts are built before the fault starts, since they need large buffers themselves.
  // Afterwards the short pieces can still be allocated, but the 1000-byte one in second place
  // cannot.
  const std::string big(1000, 'b');
  const BmStr comma = S(("a," + big + ",c").c_str());
  const BmStr spaced = S(("a " + big + " c").c_str());
  const BmStr doubled = S(("a::" + big).c_str());
  OwnedStrArray t;
  ScopedAllocFault fail_large(500);
  EXPECT_EQ(SplitStr(comma, ',', &t), 5);
  EXPECT_EQ(Pieces(t), (V{"a"}));
  EXPECT_EQ(comma.SplitBySeparator(",", &t), 5);
  EXPECT_EQ(Pieces(t), (V{"a"}));
  EXPECT_EQ(doubled.SplitBySeparator("::", &t), 5);
  EXPECT_EQ(Pieces(t), (V{"a"}));
  EXPECT_EQ(comma.SplitEx(',', 0, &t), 5);
  EXPECT_EQ(Pieces(t), (V{"a"}));
  EXPECT_EQ(spaced.SplitQuotedList(&t), 5);
  EXPECT_EQ(Pieces(t), (V{"a"}));
  // The array that held a partial result takes a full split again, even with the fault still
  // active, because both pieces are small.
  EXPECT_EQ(S("a,b").SplitEx(',', 0, &t), 0);
  EXPECT_EQ(Pieces(t), (V{"a", "b"}));
}

TEST(SplitTest, SplitAtChar) {
  // The old text in "after" shows that a missing separator clears it instead of leaving it
  // untouched.
  BmStr before, after = S("stale");
  S("key").SplitAtChar('=', &before, &after);
  EXPECT_EQ(StrBytes(before), "key");
  EXPECT_TRUE(after.IsEmpty());
  // The split is at the first separator; later ones stay in the second part.
  S("k=v=w").SplitAtChar('=', &before, &after);
  EXPECT_EQ(StrBytes(before), "k");
  EXPECT_EQ(StrBytes(after), "v=w");
  // With the last argument true, the separator inside the quotes is passed over and both parts
  // lose their quotes.
  S("\"a=b\"=\"c\"").SplitAtChar('=', &before, &after, true);
  EXPECT_EQ(StrBytes(before), "a=b");
  EXPECT_EQ(StrBytes(after), "c");
}

TEST(SplitTest, SplitEx) {
  using O = BmStr::SplitOptions;
  // Skipped parentheses nest, and a closing one inside quotes does not count, so in f(")",x),y the
  // split comes after the second one. Skipped quotes stay in the piece, unlike in SplitStr, and an
  // unclosed one swallows the rest.
  struct Case {
    const char* text;
    uint32_t options;
    V pieces;
  } cases[] = {
      {"a,b,", 0, {"a", "b", ""}},
      {"f(a,b),c", O::kSplitSkipParentheses, {"f(a,b)", "c"}},
      {"f(a,(b,c)),d", O::kSplitSkipParentheses, {"f(a,(b,c))", "d"}},
      {"f(\")\",x),y", O::kSplitSkipParentheses, {"f(\")\",x)", "y"}},
      {"f(a,b", O::kSplitSkipParentheses, {"f(a,b"}},  // no match: the rest is one piece
      {"\"a,b\",c", O::kSplitSkipQuotes, {"\"a,b\"", "c"}},
      {"\"a,b", O::kSplitSkipQuotes, {"\"a,b"}},
      {" a , b ", O::kSplitTrim, {"a", "b"}},
      {" a , b ", 0, {" a ", " b "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OwnedStrArray target;
    S(c.text).SplitEx(',', c.options, &target);
    EXPECT_EQ(Pieces(target), c.pieces);
  }
}

TEST(PatternTest, Matches) {
  // The pattern must cover the whole text, and a star stands for zero or more bytes. "*a*a*" needs
  // two separate a's, which "banana" has and "cat" has not.
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"", "*", true},
      {"anything", "*", true},
      {"file.txt", "*.txt", true},
      {"file.txt.bak", "*.txt", false},
      {"banana", "*a*a*", true},
      {"cat", "*a*a*", false},
      {"abc", "a*c", true},
      {"ac", "a*c", true},
      {"ab", "a*c", false},
      {"a", "a*a", false},  // the first and last piece may not overlap
      {"aa", "a*a", true},
      {"xAy", "x*y", true},
      {"abc", "abc", true},
      {"abc", "ABC", false},
      {"a1b2c", "a**c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(S(c.text).MatchesPattern(c.pattern), c.match);
  }
}

TEST(PatternTest, MatchesWithoutCase) {
  ScopedTextState utf8(65001, false, true);
  EXPECT_TRUE(S("FILE.TXT").MatchesPatternNoCase("*.txt"));
  EXPECT_TRUE(S("ABC").MatchesPatternNoCase("abc"));
  // Case is ignored beyond ASCII too: D0 96 and D0 B6 are the capital and small form of one
  // Cyrillic letter.
  EXPECT_TRUE(S("\xD0\x96UK").MatchesPatternNoCase("\xD0\xB6*k"));
  EXPECT_TRUE(S("xBANANAy").MatchesPatternNoCase("x*an*an*y"));
  // The plain method stays case-sensitive in the same text state.
  EXPECT_FALSE(S("FILE.TXT").MatchesPattern("*.txt"));
}

// The part of the text covered by the star goes to "out", and case is ignored in the fixed parts.
// A star that covers nothing still succeeds and clears "out". Without a star the pattern is a
// prefix and the remainder is returned.
TEST(PatternTest, ExtractBySimplePattern) {
  ScopedTextState utf8(65001, false, true);
  BmStr out = S("stale");
  EXPECT_TRUE(S("abc").ExtractBySimplePattern("a*c", &out));
  EXPECT_EQ(StrBytes(out), "b");
  EXPECT_TRUE(S("ac").ExtractBySimplePattern("a*c", &out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_TRUE(S("ID-42.xml").ExtractBySimplePattern("id-*.XML", &out));
  EXPECT_EQ(StrBytes(out), "42");
  EXPECT_FALSE(S("ab").ExtractBySimplePattern("a*c", &out));
  EXPECT_FALSE(S("a").ExtractBySimplePattern("abc*", &out));
  EXPECT_TRUE(S("abcdef").ExtractBySimplePattern("abc", &out));  // all prefix
  EXPECT_EQ(StrBytes(out), "def");
}

}  // namespace
