// Value kinds, number conversion and formatting, and colours, through the
// real engine; python3's "%.*f" is the oracle of fixed-point text.
#include "builtins/number_functions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Feeds one-line scripts to the engine and compares the printed outcome with an expected text. A
// returned value prints as "=> value" and a newline, an undefined result prints nothing, and a
// failure prints "!! status N" with its message. Most tests pass a table to ExpectCases, while the
// conversion and random-number tests build their scripts themselves. The program starts once for
// the suite, but every test gets its own harness. The UI language hook is shared by the whole
// process, so a test that replaces it has to put it back.
class NumberFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // Runs the cases in order in the same harness and keeps going after a mismatch. An expected text
  // that begins with "!!" is compared as a prefix, so a case may give just the status line, or the
  // status and the start of the message. Any other text must match in full, newline included; an
  // empty expected text therefore means the script printed nothing.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      // Searching backwards from position 0 can match at position 0 alone, so this is a
      // starts-with test that doesn't scan the rest of the text.
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

TEST_F(NumberFunctionsTest, IntegerConversionOfTheThreeForms) {
  // Int and IntID agree on every input.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"'0x1f'", "=> 31\n"},
      {"'0xFFFFFFFFFFFFFFFF'", "=> -1\n"},
      {"'007'", "=> 7\n"},
      {"'-12'", "=> -12\n"},
      {"3.9", "=> 3\n"},
      {"-3.9", "=> -3\n"},
      {"'0X1F'", "!! status 13\n"},
      {"'0x'", "!! status 13\n"},
      {"'-'", "!! status 13\n"},
      {"'+5'", "!! status 13\n"},
      {"''", "!! status 13\n"},
      {"' 12'", "!! status 13\n"},
      {"'-0x10'", "!! status 13\n"},
      {"true", "!! status 3\n"},
      {"null", "!! status 3\n"},
      {"Date(2024, 1, 2)", "!! status 3\n"},
  };
  // Both names run the same table. Fractions are cut towards zero (3.9 gives 3, -3.9 gives -3) and
  // sixteen F digits fill all 64 bits, which reads back as -1. Text is strict: the hex prefix must
  // be lower case and unsigned, and blanks or a plus sign give status 13. A boolean, null or date
  // fails earlier by its type with status 3.
  for (const char* name : {"Int", "IntID"}) {
    for (const auto& [value, expected] : table) {
      SCOPED_TRACE(std::string(name) + "(" + value + ")");
      const std::string out = harness_.Run("return " + std::string(name) + "(" + value + ")");
      EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
    }
  }
  // The Opt forms return their second argument, or undefined without one, where the strict forms
  // fail. The fallback comes back untouched: OptReal('abc', 0) is still an integer. OptInt('-5',
  // 0) gives 0 although Int accepts '-12', so the two don't share one rule for signed text. Real
  // reads a leading number and drops the rest, as in ' 12 apples'. A missing argument is status 3
  // for Int and DataType but 16 for Real and ObjectType.
  ExpectCases({
      {"return Int(new String('12')) + ' ' + DataType(new String('12'))", "=> 12 object\n"},
      {"return OptInt('-5', 0)", "=> 0\n"},
      {"return OptInt('abc')", ""},
      {"return OptInt('abc', 'x')", "=> x\n"},
      {"return OptInt(null, 7)", "=> 7\n"},
      {"return OptInt('0x10', 7)", "=> 16\n"},
      {"Int()", "!! status 3\n"},
      {"return Real(' 12 apples') + ' ' + DataType(Real(' 12 apples'))", "=> 12 real\n"},
      {"return Real('1.5e3')", "=> 1500\n"},
      {"Real('abc')", "!! status 3\n"},
      {"Real(true)", "!! status 3\n"},
      {"return DataType(OptReal('abc', 0))", "=> integer\n"},
      {"return OptReal('abc')", ""},
      {"Real()", "!! status 16\n"},
      {"DataType()", "!! status 3\n"},
      {"ObjectType()", "!! status 16\n"},
      {"return DataType(null) + ' ' + DataType('') + ' ' + DataType(Object()) + ' ' + DataType(1.5)",
       "=> null string object real\n"},
      {"return ObjectType([1]) + '|' + ObjectType(Object()) + '|' + ObjectType(5) + '|'",
       "=> JsArray|JsObject||\n"},
  });
}

TEST_F(NumberFunctionsTest, IntegersAsText) {
  // StrInt prints the 64 bits as unsigned, so -1 becomes 18446744073709551615, while StrSignedInt
  // keeps the sign and leaves it out of the width (-7 at width 3 is -007). Zero padding comes
  // before grouping: 1234567 at width 9 is 001234567, then 001 234 567. The widest grouped number
  // has 48 digits, which makes 16 groups and 15 spaces, or 63 characters; 49 is refused. The
  // smallest 64-bit value is included because it has no positive counterpart.
  ExpectCases({
      {"return StrInt(-1)", "=> 18446744073709551615\n"},
      {"return StrInt(1234567, 0, true)", "=> 1 234 567\n"},
      {"return StrInt(1234567, 9, true)", "=> 001 234 567\n"},
      {"return StrInt(7, 3) + ' ' + StrInt(3.99)", "=> 007 3\n"},
      {"return StrInt(null) + StrInt('') + '|'", "=> |\n"},
      {"StrInt('abc')", "!! status 8\nInvalid argument #1"},
      {"StrInt(1, 'x')", "!! status 8\nInvalid argument #2"},
      {"StrInt(1, 49, true)", "!! status 3\n"},
      {"return StrLen(StrInt(1, 48, true))", "=> 63\n"},
      {"StrInt(1, 1000000000)", "!! status 3\n"},
      {"StrIntZero('abc')", "!! status 3\n"},
      {"return StrIntZero(0) + ' ' + StrSignedInt(0) + ' ' + StrSignedInt(0, 2)", "=> - 0 00\n"},
      {"return StrSignedInt(-7, 3) + ' ' + StrSignedInt(-3.99) + ' ' + StrSignedInt(-1234, 0, true)",
       "=> -007 -3 -1 234\n"},
      {"return StrSignedInt(-9223372036854775807 - 1)", "=> -9223372036854775808\n"},
      {"return StrHexInt(10) + ' ' + StrHexInt(-1)", "=> 000000000000000A FFFFFFFFFFFFFFFF\n"},
      {"StrHexInt(1, 'x')", "!! status 8\nValue is not integer"},
      {"StrInt()", "!! status 16\n"},
  });
}

// The group words follow the plural forms of the UI language: Russian here.
TEST_F(NumberFunctionsTest, NumbersInRussianWords) {
  RuntimeHooks& hooks = GetRuntimeHooks();
  // Kept for the last line of the test, because later tests in this process read the same hook.
  const auto saved = hooks.ui_language;
  hooks.ui_language = [] { return BmStr::FromText("ru"); };
  // The second argument picks the gender of the last word: 1 gives the feminine form and 2 the
  // neuter one. Thousands are feminine whatever it says, hence "одна тысяча один" for 1001. The
  // group word follows the number before it: 2 takes "миллиона", while 5 takes "миллионов" and 12
  // takes "тысяч". 999999999 is the largest value put into words here; one more, or a negative
  // number, gives an empty text and no error.
  ExpectCases({
      {"return TextInt(0)", "=> ноль\n"},
      {"return TextInt(21) + '|' + TextInt(21, 1)", "=> двадцать один|двадцать одна\n"},
      {"return TextInt(1001)", "=> одна тысяча один\n"},
      {"return TextInt(12345)", "=> двенадцать тысяч триста сорок пять\n"},
      {"return TextInt(2000000) + '|' + TextInt(5000000) + '|' + TextInt(100)",
       "=> два миллиона|пять миллионов|сто\n"},
      {"return TextInt(999999999)",
       "=> девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч "
       "девятьсот девяносто девять\n"},
      {"return TextInt(1, 2) + '|' + TextInt(2, 1)", "=> одно|две\n"},
      {"return TextInt(1000000000) + TextInt(-1) + '|'", "=> |\n"},
  });
  // The checks above are EXPECT ones, which don't leave the test, so a mismatch still reaches this
  // restore.
  hooks.ui_language = saved;
}

TEST_F(NumberFunctionsTest, RealsAsText) {
  // StrReal drops trailing zeros (3.0 prints as 3) and StrRealFixed keeps them (2.5 with 3 digits
  // is 2.500); grouping touches the whole part alone. The "-0" is two results joined: "-" from
  // ReplaceZero, then a plain "0". ReplaceZero must be a real boolean in a plain object, so the
  // text 'true' or an array is rejected as argument 4. 1e300 with 300 decimals would need 301
  // digits before the point and 300 after it, and is refused.
  ExpectCases({
      {"return StrReal(1234567.891, 2, true)", "=> 1 234 567.89\n"},
      {"return StrReal(2.5) + ' ' + StrReal(3.0) + ' ' + StrReal(1.5, undefined)", "=> 2.5 3 1.5\n"},
      {"var o = Object(); o.ReplaceZero = true; return StrReal(0, 6, false, o) + StrReal(0)",
       "=> -0\n"},
      {"var o = Object(); o.ReplaceZero = 'true'; StrReal(0, 6, false, o)",
       "!! status 8\nInvalid argument #4"},
      {"StrReal(0, 6, false, [1])", "!! status 8\nInvalid argument #4"},
      {"StrReal('abc')", "!! status 3\n"},
      {"StrReal(1, 600)", "!! status 3\n"},
      {"return StrRealFixed(2.5, 3) + ' ' + StrRealFixed(1234.5, 1, true)", "=> 2.500 1 234.5\n"},
      {"StrRealFixed(1)", "!! status 16\n"},
      {"StrRealFixed(1e300, 300)", "!! status 3\n"},
  });
}

// Builds a single script and a single input file from the same 1000 pairs, so the engine and
// Python each run once. Both write one number per line in the same order, which lets the whole
// outputs be compared as one text.
TEST_F(NumberFunctionsTest, FixedPointMatchesPython) {
  // The constant seed repeats the same numbers on every run, so a failure can be reproduced.
  std::mt19937_64 random(124);
  std::uniform_real_distribution<double> magnitude(-1e6, 1e6);
  std::string script = "var s = '';\n";
  std::string pairs;
  for (int i = 0; i < 1000; ++i) {
    char value[40];
    // Seventeen significant digits are enough to restore a double exactly, so both sides start
    // from the same binary value and a difference can come only from formatting. Dividing by 1 to
    // 7 varies the fractions.
    snprintf(value, sizeof value, "%.17g", magnitude(random) / (1 + i % 7));
    // Cycles through 0 to 20 decimals, which covers rounding to a whole number as well as more
    // digits than the value was written with.
    const int digits = i % 21;
    script += "s += StrRealFixed(Real('" + std::string(value) + "'), " + std::to_string(digits) +
              ") + '\\n';\n";
    pairs += std::string(value) + " " + std::to_string(digits) + "\n";
  }
  script += "return s";
  TempDir dir;
  const std::string input = dir.WriteFile("pairs.txt", pairs);
  const std::string py = dir.WriteFile(
      "fixed.py",
      "import sys\nfor line in open(sys.argv[1]):\n  v, d = line.split()\n"
      "  print('%.*f' % (int(d), float(v)))\n");
  const std::string expected = RunCommand("python3 " + ShellQuote(py) + " " + ShellQuote(input));
  // Without output from python3 there is nothing to compare with, so the test stops here instead
  // of reporting a long mismatch.
  ASSERT_FALSE(expected.empty());
  // Two newlines are added: the one the script puts after its last number and the one the harness
  // prints after a value. The oracle text is therefore expected without its own final newline.
  EXPECT_EQ(harness_.Run(script), "=> " + expected + "\n\n");
}

TEST_F(NumberFunctionsTest, Colours) {
  // Components are scaled and cut, not rounded: 255 * 0.5 = 127.5 gives 127, and doubling 128
  // stops at 255. The third argument of MixColors weighs the first colour against 1 for the
  // second, so weight 3 gives 255 * 3 / 4 = 191 red and 255 / 4 = 63 blue, and weight 0 leaves the
  // second colour. A three-digit hex colour and a component of 256 are refused. StrHexColor turns
  // null into an empty text, but ColorNewBrightness rejects an empty colour.
  ExpectCases({
      {"return StrHexColor('#ff8000') + StrHexColor('255, 128, 0') + StrHexColor('255,128,0')",
       "=> FF8000FF8000FF8000\n"},
      {"return StrHexColor('white') + '|' + StrHexColor(null) + '|'", "=> FFFFFF||\n"},
      {"StrHexColor('#FFF')", "!! status 13\n"},
      {"StrHexColor('255,256,0')", "!! status 13\n"},
      {"StrHexColor(0)", "!! status 13\n"},
      {"StrHexColor('sys-bk-menu')", "!! status 8\nInvalid system color"},
      {"return ColorNewBrightness('#FF8040', 0.5)", "=> 127,64,32\n"},
      {"return ColorNewBrightness('#FF8040', 2) + ' ' + ColorNewBrightness('#FF8040', 0)",
       "=> 255,255,128 0,0,0\n"},
      {"ColorNewBrightness('', 1)", "!! status 13\n"},
      {"ColorNewBrightness('#FF8040', 'x')", "!! status 3\n"},
      {"return MixColors('#FF0000', '#0000FF')", "=> 127,0,127\n"},
      {"return MixColors('#FF0000', '#0000FF', 3) + ' ' + MixColors('#FF0000', '#0000FF', 0)",
       "=> 191,0,63 0,0,255\n"},
      {"MixColors('#FF0000', '#0000FF', -1)", "!! status 3\n"},
      {"MixColors('#FF0000')", "!! status 16\n"},
  });
}

// The plural forms under the UI languages the hook names.
TEST_F(NumberFunctionsTest, PluralSelectorsFollowTheUiLanguage) {
  RuntimeHooks& hooks = GetRuntimeHooks();
  const auto saved = hooks.ui_language;
  // Because r starts as a text, the += joins the form numbers as digits, one per input: "1, 21,
  // 101" gives 111.
  const auto types = [this](const char* numbers) {
    return harness_.Run("var r = ''; var n = [" + std::string(numbers) +
                        "]; for (var i = 0; i < n.length; i++) r += IntModType(n[i]); return r");
  };
  hooks.ui_language = [] { return BmStr::FromText("ru"); };
  // Under Russian rules form 1 is for numbers ending in 1 except 11, form 2 for endings 2 to 4
  // except 12 to 14, and form 0 for the rest. 111 ends in 11 and so gets 0, as does -1.
  EXPECT_EQ(types("1, 21, 101"), "=> 111\n");
  EXPECT_EQ(types("2, 3, 4, 22, 104"), "=> 22222\n");
  EXPECT_EQ(types("0, 5, 11, 12, 14, 111, -1"), "=> 0000000\n");
  // With three forms the type is a zero-based index: 5 has type 0 and picks a, 1 picks b, 3 picks
  // c. With two forms they are singular and plural. The selector picks b for -1 although
  // IntModType gives 0 for it, so it can't be replaced by a plain lookup. A text without the
  // separator, or an empty separator, returns the whole text.
  ExpectCases({
      {"return IntModSelector(5, 'a|b|c') + IntModSelector(1, 'a|b|c') + IntModSelector(3, 'a|b|c')",
       "=> abc\n"},
      {"return IntModSelector(null, 'a|b|c') + IntModSelector(-1, 'a|b|c')", "=> ab\n"},
      {"return IntModSelector(2, 'apple|apples') + ' ' + IntModSelector(1, 'apple|apples')",
       "=> apples apple\n"},
      {"return IntModSelector(2, 'a--b--c', '--') + IntModSelector(2, 'abc') + IntModSelector(2, 'a|b', '')",
       "=> cabca|b\n"},
      {"IntModSelector(2)", "!! status 16\n"},
      {"IntModType('x')", "!! status 3\n"},
  });
  hooks.ui_language = [] { return BmStr::FromText("en"); };
  // English takes form 1 for the number 1 alone, so 21 gets form 2, unlike in Russian. Under "et"
  // below, zero shares form 1 with one.
  EXPECT_EQ(types("1, 0, 2, 21"), "=> 1222\n");
  hooks.ui_language = [] { return BmStr::FromText("et"); };
  EXPECT_EQ(types("0, 1, 2"), "=> 112\n");
  hooks.ui_language = saved;
}

TEST_F(NumberFunctionsTest, IdentifiersEmailsDatesAndPatterns) {
  // The address check wants text before a single @ and a dot after it, but accepts 'ab@cd.' with
  // nothing behind the dot. Random includes both bounds, so Random(5, 5) can give just 5.
  // StorageDateStr leaves out the time when the date has none. The pattern ignores case and
  // returns what the star covers; literal parts that would have to overlap, as in 'ab' against
  // 'ab*b', give an empty text, while a missing literal is status 3.
  ExpectCases({
      {"return IsValidEmail('ab@cd.ef') + ' ' + IsValidEmail('ab@cd.') + ' ' + IsValidEmail('@cd.ef')",
       "=> true true false\n"},
      {"return IsValidEmail('ab@cd') + ' ' + IsValidEmail('a@b@c.d') + ' ' + IsValidEmail('a b@c.d') +"
       " ' ' + IsValidEmail('')",
       "=> false false false false\n"},
      {"var ok = true; var r = 0; for (var i = 0; i < 50; i++) { r = Random(1, 6); ok = ok && r >= 1 && r <= 6; }"
       " return ok + ' ' + Random(5, 5)",
       "=> true 5\n"},
      {"Randomize(7); var a = Random(0, 1000000); Randomize(7); return a == Random(0, 1000000)",
       "=> true\n"},
      {"return UniqueID() != UniqueID() && UniqueID(true) != UniqueID(true)", "=> true\n"},
      {"return StrLen(UniqueStrID()) + ' ' + StrLen(UniqueStrID(40)) + ' ' + StrLen(UniqueStrID(0))",
       "=> 36 40 0\n"},
      {"UniqueStrID(2000000)", "!! status 3\n"},
      {"SetUniqueIDSlot(256)", "!! status 8\nInvalid slot value"},
      {"SetUniqueIDSlot(-1)", "!! status 8\nInvalid slot value"},
      {"return StorageDateStr(Date(2024, 3, 5)) + '|' + StorageDateStr(Date(2024, 3, 5, 14, 7, 9))",
       "=> 2024-03-05|2024-03-05 14:07:09\n"},
      {"return ExtractBySimplePattern('ID=42;', 'id=*;')", "=> 42\n"},
      {"ExtractBySimplePattern('ID=42;', 'x*')", "!! status 3\n"},
      {"return '[' + ExtractBySimplePattern('ab', 'ab*b') + ']'", "=> []\n"},
  });
  // A version-4 UUID, then the start of the next one.
  const std::string out = harness_.Run("return UniqueStrID(40)");
  // 44 is the three characters of "=> ", the 40 of the identifier and the newline. A shorter text
  // must stop the test here, because the next lines index into it.
  ASSERT_EQ(out.size(), 44u) << out;
  // The prefix shifts every index by 3: this is character 13 of the UUID, its second hyphen. Index
  // 17 is then the version digit at 14, and index 22 the variant digit at 19, which may be 8, 9, a
  // or b.
  EXPECT_EQ(out[16], '-');
  EXPECT_EQ(out[17], '4');
  EXPECT_NE(std::string("89ab").find(out[22]), std::string::npos) << out;
}

}  // namespace
