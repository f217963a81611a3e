// Text tests, searches, replacement, case, ranges, scanning, characters and
// lines, through the real engine in a UTF-8 application (the program's
// test runs the windows-1251 cases).
#include "builtins/string_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/scan_functions.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "util/global_settings.h"

namespace {

// Runs short scripts through the engine and compares the text each run prints with a table of
// expectations, so a new behaviour is usually one more table row. The suite starts the program
// once, then ExpectCases builds a new harness per script and mode. A returned value is printed as
// "=> value" and a newline, and a failure as "!! status N" followed by its message. Two tests work
// without that helper: one changes a process-wide setting and must put it back, the other computes
// its expected ratings with a second, simpler implementation.
class StringFunctionsTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the program is started
  // before a harness exists.
  static void SetUpTestSuite() { StartProgramOnce(); }
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      for (bool safe : {false, true}) {  // every one is a Safe name too
        ScriptHarness harness(safe);
        const std::string out = harness.Run(c.script);
        // rfind with position 0 can only match at the start, so this asks whether the expectation
        // begins with "!!". Other expectations, including the empty one, are compared whole: ""
        // demands that the run print nothing.
        if (c.expected.rfind("!!", 0) == 0) {
          // A failure is compared as a prefix, so a row may give only the status or also the start
          // of the message. The newline after the number matters: "!! status 3\n" does not accept
          // a status such as 30.
          EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
        } else {
          EXPECT_EQ(out, c.expected) << (safe ? "Safe" : "Global");
        }
      }
    }
  }
};

// A restricted script's values stop at "SAFE-VALUE-LIMIT" with status 3,
// measured before they are built; an unrestricted script is not bound.
TEST_F(StringFunctionsTest, RestrictedValuesStopAtTheLimit) {
  // This is the process-wide setting itself, changed in place and seen by the harnesses below. The
  // ASSERT leaves the test before anything has been changed.
  NameValuePair* pair = GlobalSettings.Obtain("SAFE-VALUE-LIMIT");
  ASSERT_NE(pair, nullptr);
  pair->value = BmStr::FromText("1000");
  struct Limited {
    std::string script;
    const char* restricted;
  };
  // The limit is inclusive and applies to results: 100 zeros replaced by 10 characters each give
  // exactly 1000 and pass, 11 each give 1100 and stop, and a 2000-character argument is accepted
  // because its result has 1000. An array weighs more than its element count, since Array(1000)
  // stops where a string of 1000 passes. In ArrayMerge the separators count too: two elements give
  // 1 + 100 + 1 = 102, while 20 elements need 19 separators, 1900 characters.
  const Limited cases[] = {
      {"return StrLen(StrReplace('" + std::string(100, '0') + "', '0', '" +
           std::string(10, 'x') + "'))",
       "=> 1000\n"},
      {"return StrLen(StrReplace('" + std::string(100, '0') + "', '0', '" +
           std::string(11, 'x') + "'))",
       "!! status 3\n"},
      {"return StrLen(StrReplace('" + std::string(2000, 'a') + "', 'aa', 'a'))", "=> 1000\n"},
      {"return Array(10).length", "=> 10\n"},
      {"return Array(1000).length", "!! status 3\n"},
      {"return PlainSeq(1000).length", "!! status 3\n"},
      {"return Array('1000').length", "=> 1\n"},  // an element, not a count
      // Builders whose result is a product of their arguments' sizes.
      {"return ArrayUnion(Array(5), Array(5)).length", "=> 10\n"},
      {"var a = Array(20); return ArrayUnion(a, a, a).length", "!! status 3\n"},
      {"var a = Array(20); return ArrayExpand([{a:a}, {a:a}, {a:a}], 'a').length",
       "!! status 3\n"},
      {"return StrLen(ArrayMerge(['a', 'b'], 'This', '" + std::string(100, '-') + "'))",
       "=> 102\n"},
      {"return StrLen(ArrayMerge(PlainSeq(20), 'This', '" + std::string(100, '-') + "'))",
       "!! status 3\n"},
      {"return StrSplitToLines('a\\nb').length", "=> 2\n"},
      {"return StrSplitToLines('" + std::string(100, 'x') + "').length", "=> 1\n"},
      {"return StrSplitToLines(StrReplace('" + std::string(100, '0') +
           "', '0', '\\n')).length",
       "!! status 3\n"},
  };
  for (const Limited& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptHarness harness(true);
    // The Safe harness alone is not what this test means by restricted; the flag has to be set
    // before Run.
    harness.env.restricted = 1;
    const std::string out = harness.Run(c.script);
    EXPECT_EQ(out.rfind(c.restricted, 0), 0u) << out;
    ScriptHarness global(false);
    // Without the restriction only the absence of a failure is checked, not the value.
    EXPECT_EQ(global.Run(c.script).rfind("!!", 0), std::string::npos);
  }
  // Later tests in the same process would otherwise run under the limit of 1000. The loop uses
  // EXPECT rather than ASSERT, so a failed case still reaches this line.
  pair->value = BmStr();
}

// Positions count from the start of the text even when a search starts later: 'c' sought from 3 in
// 'abcabc' is found at 5. For the right-hand search the fourth argument is an exclusive end: with
// 5, the 'bc' at 4 would reach past it, so the one at 1 is found. An empty search text is found at
// 0 from the left, but at the given end, 99, from the right.
TEST_F(StringFunctionsTest, TestsAndSearches) {
  // Counted matches do not overlap, so 'aa' occurs twice in 'aaaa'. StrLen counts bytes and
  // StrCharCount characters, hence 6 and 3 for three Cyrillic letters.
  ExpectCases({
      {"return StrOptSubStrPos('abcabc', 'c', false, 3)", "=> 5\n"},
      {"return StrOptSubStrPos('abcabc', 'c', false, 6)", ""},
      {"return StrOptSubStrPos('abcabc', 'c', false, -1)", ""},
      {"return StrOptSubStrPos('abcabc', '', false, 99)", "=> 0\n"},
      {"return StrOptSubStrPos('abcABC', 'C', true, 3)", "=> 5\n"},
      {"StrOptSubStrPos('abcabc', 'c', false, 'x')", "!! status 8\nInvalid argument #4"},
      {"StrOptSubStrPos('abcabc', 'c', 'x')", "!! status 8\nInvalid argument #3"},
      {"return StrOptSubStrPosB('abcabc', 'c', 'anything', 3)", "=> 2\n"},
      {"return StrOptSubStrPosB('abc', 'abcd')", ""},
      {"return StrOptSubStrRightPos('abcabc', 'bc')", "=> 4\n"},
      {"return StrOptSubStrRightPos('abcabc', 'bc', false, 5)", "=> 1\n"},
      {"return StrOptSubStrRightPos('abcabc', 'bc', false, 4)", "=> 1\n"},
      {"return StrOptSubStrRightPos('abcabc', 'bc', false, 0)", ""},
      {"return StrOptSubStrRightPos('abcabc', 'c', false, 5)", "=> 2\n"},
      {"return StrOptSubStrRightPos('abcabc', '', false, 99)", "=> 99\n"},
      {"return StrOptSubStrRightPos('abcabc', 'bc', false, -1)", "=> 4\n"},
      {"StrOptSubStrRightPos('abc', 'b', 'x')", "!! status 8\nInvalid argument #3"},
      {"return StrSubStrCount('aaaa', 'aa') + ' ' + StrSubStrCount('aaaa', '')", "=> 2 0\n"},
      {"return StrLen('\xD0\x96\xD1\x83\xD0\xBA') + ' ' + StrCharCount('\xD0\x96\xD1\x83\xD0\xBA')",
       "=> 6 3\n"},
      {"return StrCharCount(StrFromCharCode(65) + StrFromCharCodesArray([66, 0, 67]))",
       "=> 2\n"},
      {"StrLen()", "!! status 3\n"},
      {"StrCharCount()", "!! status 16\n"},
      {"return StrContains('', '') + ' ' + StrContains('', 'a') + ' ' + StrContains('aBc', 'b', true)",
       "=> true false true\n"},
      {"return StrEqual('a', 'A') + ' ' + StrEqual('\xD0\x96', '\xD0\xB6', true)", "=> false true\n"},
      {"return StrBegins('abc', '') + ' ' + StrBegins('abc', 'AB', true) + ' ' + StrEnds('abc', 'BC')",
       "=> true true false\n"},
      {"return StrIsAlphaNum('ab12') + ' ' + StrIsAlphaNum('a-b') + ' ' + StrIsAlphaNum('')",
       "=> true false true\n"},
  });
}

// A pattern must cover the whole text, so 'ab' does not match 'abc'. A multi-pattern is a
// comma-separated list that ignores case without being asked to.
TEST_F(StringFunctionsTest, PatternsAndWordRatings) {
  // When the first text occurs inside the second, the rating is its word count plus one: 'red car'
  // gives 3 and an empty text 1. Otherwise it counts pairs of similar words, so two 'stone'
  // against three similar words give 6.
  ExpectCases({
      {"return StrMatchesPattern('report.txt', '*.TXT')", "=> false\n"},
      {"return StrMatchesPattern('report.txt', '*.TXT', true)", "=> true\n"},
      {"return StrMatchesPattern('axbyc', 'a*b*c')", "=> true\n"},
      {"return StrMatchesPattern('axbyc', 'a*y*b*c')", "=> false\n"},
      {"return StrMatchesPattern('ab', 'ab*b')", "=> true\n"},
      {"return StrMatchesPattern('abc', 'ab')", "=> false\n"},
      {"return StrMatchesMultiPattern('Report.txt', '*.doc,*.TXT')", "=> true\n"},
      {"return StrMatchesMultiPattern('Report.txt', '*.doc,*.pdf')", "=> false\n"},
      {"StrMatchesPattern('a')", "!! status 3\n"},
      {"return StrWordMatchRating('', 'x')", "=> 1\n"},
      {"return StrWordMatchRating('red car', 'a red car here')", "=> 3\n"},
      {"return StrWordMatchRating('cat', 'cats')", "=> 2\n"},
      {"return StrWordMatchRating('walked', 'walks')", "=> 1\n"},
      {"return StrWordMatchRating('walked', 'walking')", "=> 0\n"},
      {"return StrWordMatchRating('cat dog', 'cats dogs')", "=> 0\n"},
      {"return StrWordMatchRating('stone stone', 'stones')", "=> 2\n"},
      // Every length pair that can match, each way round, and duplicates.
      {"return StrWordMatchRating('walks', 'walked')", "=> 1\n"},
      {"return StrWordMatchRating('abcd', 'abxd')", "=> 1\n"},
      {"return StrWordMatchRating('abcdef', 'abcd abcdexg abce')", "=> 2\n"},
      {"return StrWordMatchRating('xx abcd', 'abcdef zz abcdefg')", "=> 1\n"},
      {"return StrWordMatchRating('abcdef', 'abxdef abcxe')", "=> 0\n"},
      {"return StrWordMatchRating('stone stone', 'stones stoned Stone')", "=> 6\n"},
  });
}

// The grouped count agrees with the definition pair by pair on texts of
// close words (two letters, lengths 3 to 7, so most length pairs meet).
TEST_F(StringFunctionsTest, WordRatingsAgreeWithThePairwiseCount) {
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  // Both words need at least four letters, lengths at most two apart, and the same first longer -
  // 2 letters. 'walked' and 'walks' share the needed four; 'walked' and 'walking' need five and
  // differ at the fifth. The length checks come first, so longer - 2 cannot wrap below zero.
  auto alike = [](const std::string& a, const std::string& b) {
    const size_t longer = std::max(a.size(), b.size());
    return a.size() >= 4 && b.size() >= 4 && longer - std::min(a.size(), b.size()) <= 2 &&
           a.compare(0, longer - 2, b, 0, longer - 2) == 0;
  };
  // A fixed seed and plain remainders give the same texts on each run, so a failure can be
  // repeated.
  std::mt19937 random(189);
  auto text = [&random] {
    std::string out;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      const int length = 3 + static_cast<int>(random() % 5);
      for (int j = 0; j < length; ++j) out += random() % 4 == 0 ? 'b' : 'a';
      // The last word gets a space too, and that space takes part in the containment test below.
      out += ' ';
    }
    return out;
  };
  std::string script = "var ratings = [";
  std::vector<int64_t> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string a = text();
    const std::string b = text();
    int64_t pairs = 0;
    for (const std::string& x : words(a)) {
      for (const std::string& y : words(b)) pairs += alike(x, y) ? 1 : 0;
    }
    // Containment takes precedence over the pair count, however many pairs are alike.
    expected.push_back(b.find(a) != std::string::npos ? static_cast<int64_t>(words(a).size()) + 1
                                                      : pairs);
    // All 60 calls go into one script array, so a single run yields the joined list compared at
    // the end.
    script += (i == 0 ? "" : ", ") + std::string("StrWordMatchRating('") + a + "', '" + b + "')";
  }
  std::string want = "=> ";
  for (size_t i = 0; i < expected.size(); ++i) {
    want += (i == 0 ? "" : ",") + std::to_string(expected[i]);
  }
  ScriptHarness harness(true);
  EXPECT_EQ(harness.Run(script + "]; return ratings.join(',')"), want + "\n");
}

// Replacement goes left to right and does not search inserted text again: 'aaa' becomes 'ba', and
// 'abab' with 'ab' doubled ends at eight characters. Character code 351 is reduced to a byte, 351
// - 256 = 95, the underscore.
TEST_F(StringFunctionsTest, ReplacementCaseAndRanges) {
  // Range ends are exclusive, and an end of -1 or past the text means its end, while a negative
  // start gives an empty result. StrTitleCase also lowers the remaining letters; StrNonTitleCase
  // changes only the first.
  ExpectCases({
      {"return StrReplace('aaa', 'aa', 'b')", "=> ba\n"},
      {"return StrReplace('abab', 'ab', 'abab')", "=> abababab\n"},
      {"return StrReplace('abc', '', 'x')", "=> abc\n"},
      {"return StrReplace('', 'a', 'x')", "=> \n"},
      {"return StrReplaceOne('abab', 'ab', 'x')", "=> xab\n"},
      {"return StrReplaceCharCode('a-b-c', 45, 351)", "=> a_b_c\n"},
      {"StrReplaceCharCode('a', 'x', 1)", "!! status 8\nValue is not integer"},
      {"return StrRangePos('abcdef', 2, 4)", "=> cd\n"},
      {"return StrRangePos('abcdef', 2, 99) + StrRangePos('abcdef', 2, -1)", "=> cdefcdef\n"},
      {"return StrRangePos('abcdef', 4, 2) + StrRangePos('abcdef', 6, 8) + StrRangePos('abcdef', -1, 3)",
       "=> \n"},
      {"StrRangePos('abcdef', 1, 'x')", "!! status 8\nInvalid argument #3"},
      {"return StrLeftRange('abc', 0) + '|' + StrLeftRange('abc', 5) + '|' + StrLeftRange('abc', -1)",
       "=> |abc|abc\n"},
      {"return StrRightRangePos('abc', 1) + '|' + StrRightRangePos('abc', 3) + '|' +"
       " StrRightRangePos('abc', -2)",
       "=> bc||\n"},
      // Characters are never cut where bytes are.
      {"return StrCharRangePos('\xD0\x96\xD1\x83\xD0\xBA', 1, 2) + '|' +"
       " StrLeftCharRange('\xD0\x96\xD1\x83\xD0\xBA', 1) + '|' +"
       " StrLen(StrRangePos('\xD0\x96\xD1\x83\xD0\xBA', 1, 2))",
       "=> \xD1\x83|\xD0\x96|1\n"},
      {"return StrUpperCase('\xD0\xB6\xD1\x83\xD0\xBA')", "=> \xD0\x96\xD0\xA3\xD0\x9A\n"},
      {"return StrLowerCase('\xCE\xA9\xCE\x9C\xCE\x88\xCE\x93\xCE\x91')",
       "=> \xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1\n"},
      {"return StrTitleCase('\xD0\xB8\xD0\x92\xD0\x90\xD0\x9D')",
       "=> \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"},
      {"return StrNonTitleCase('\xD0\x98\xD0\x92\xD0\x90\xD0\x9D')",
       "=> \xD0\xB8\xD0\x92\xD0\x90\xD0\x9D\n"},
      // A character above U+FFFF is kept as it is.
      {"return StrLowerCase('A\xF0\x9F\x98\x80')", "=> a\xF0\x9F\x98\x80\n"},
  });
}

// A %s takes text up to the literal that follows it in the pattern, and a final one takes the
// rest: 'a,b,c' with '%s,%s' gives 'a' and 'b,c'. With '%s%s' the first takes everything and the
// second is empty. %*s matches without storing, and text left after the pattern is ignored.
TEST_F(StringFunctionsTest, Scanning) {
  ExpectCases({
      {"return StrScan('a,b,c', '%s,%s').join('|')", "=> a|b,c\n"},
      {"var r = StrScan('x=5;rest', 'x=%s;'); return r.length + ' ' + r[0]", "=> 1 5\n"},
      {"return StrScan('key: 10 ms', '%*s: %s ms').join('|')", "=> 10\n"},
      {"var r = StrScan('abc', '%s%s'); return r.length + ' ' + r[0] + '|' + r[1]", "=> 2 abc|\n"},
      {"return StrScan('100% of all', '100%% of %s').join('|')", "=> all\n"},
      {"StrScan('x=5', 'x=%d')", "!! status 3\n"},
      {"return StrOptScan('x=5', 'x=%d')", ""},
      {"StrScan('y=5', 'x=%s')", "!! status 3\n"},
      {"StrScan('x=5', 'x=%s;')", "!! status 13\n"},
      {"StrScan('x', '%')", "!! status 3\n"},
      {"StrScan('x', '%*')", "!! status 3\n"},
      {"return StrScan('anything', '').length", "=> 0\n"},
      {"StrScan('a')", "!! status 16\n"},
  });
}

// Character arrays hold UTF-16 units, so a character above U+FFFF makes two entries, and joining
// its two codes restores it. A final line break adds no empty line, but an empty line in the
// middle is kept.
TEST_F(StringFunctionsTest, CharactersAndLines) {
  // Trim's second argument is a set of characters, not a sequence: '-x' strips the dashes from
  // '--ab--'. UnifySpaces shrinks each run of blanks to one space and keeps those at the ends.
  ExpectCases({
      {"var a = StrToCharCodesArray('\xD0\x96'); return a.length + ' ' + a[0]", "=> 1 1046\n"},
      {"var a = StrToCharArray('\xD0\x96'); return a.length + ' ' + StrLen(a[0])", "=> 1 2\n"},
      {"return StrToCharArray('\xF0\x9F\x98\x80').length + ' ' + StrToCharArray('').length",
       "=> 2 0\n"},
      {"return StrFromCharCodesArray([72, 105])", "=> Hi\n"},
      {"return StrFromCharCodesArray(StrToCharCodesArray('\xD0\x96\xF0\x9F\x98\x80'))",
       "=> \xD0\x96\xF0\x9F\x98\x80\n"},
      {"StrFromCharCodesArray(['x'])", "!! status 8\nValue is not integer"},
      {"StrFromCharCodesArray(5)", "!! status 8\nInvalid argument #1"},
      {"return StrFromCharCode(1046) + StrFromCharCode(0) + '|'", "=> \xD0\x96|\n"},
      {"StrFromCharCode('x')", "!! status 8\nInvalid argument #1"},
      {"var l = StrSplitToLines('a\\r\\n\\nb'); return l.length + ' ' + l[0] + '|' + l[1] + '|' + l[2]",
       "=> 3 a||b\n"},
      {"return StrSplitToLines('a\\n').length + ' ' + StrSplitToLines('').length", "=> 1 0\n"},
      {"return '[' + Trim('  ab\\t') + '][' + Trim('--ab--', '-') + '][' + Trim('--ab--', '-x') + ']'",
       "=> [ab][ab][ab]\n"},
      {"return '[' + Trim('---', '-') + ']'", "=> []\n"},
      {"return '[' + UnifySpaces(' a\\t\\tb ') + ']'", "=> [ a b ]\n"},
      {"Trim()", "!! status 16\n"},
  });
}

}  // namespace
