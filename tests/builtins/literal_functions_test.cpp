// Primitive values, literals in script, XQuery, XML and SQL, and JSON in
// and out; python3's json module reads what EncodeJson writes.
#include "builtins/literal_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Runs tables of scripts that turn values into literals or JSON text and back, and compares the
// harness output with the text expected. Most checks go through ExpectCases, which runs a table on
// the fixture's one harness. The last test instead writes JSON to a file and lets Python parse it,
// so the encoder is judged by a reader other than the engine's own.
class LiteralFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // An expected text starting with "!!" is compared as a prefix, so whatever follows the listed
  // part of an error is left open. Any other text must match exactly, final line break included.
  // "!! status 3\n" keeps its line break so that a status of 30 would not pass.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

TEST_F(LiteralFunctionsTest, ValuesAndScriptLiterals) {
  // Empty means '', null or an object without members, while 0 and false count as values. The eval
  // case sends a text with both kinds of quote and a backslash through CodeLiteral and back, so
  // the escapes must be ones the script parser undoes.
  ExpectCases({
      {"return RValue(new String('ab')) + ' ' + DataType(RValue(new String('ab')))", "=> ab string\n"},
      {"return IsEmptyValue(0) + ' ' + IsEmptyValue('') + ' ' + IsEmptyValue(Object()) + ' ' +"
       " IsEmptyValue(null) + ' ' + IsEmptyValue(false)",
       "=> false true true true false\n"},
      {"return CodeLiteral(2.5) + ' ' + CodeLiteral(3.0) + ' ' + CodeLiteral(-2)",
       "=> 2.5 3 18446744073709551614\n"},
      {"return CodeLiteral(\"it's\")", "=> 'it\\'s'\n"},
      {"return CodeLiteral(\"it's\", '\"')", "=> \"it's\"\n"},
      {"return CodeLiteral('a\\tb\\n')", "=> 'a\\tb\\n'\n"},
      {"return CodeLiteral(null) + ' ' + CodeLiteral(undefined) + ' ' + CodeLiteral(true)",
       "=> null undefined true\n"},
      {"CodeLiteral('a', 'ab')", "!! status 8\nInvalid quotation character"},
      {"CodeLiteral(Object())", "!! status 3\n"},
      {"return eval(CodeLiteral(\"q'\\\"\\\\\"))", "=> q'\"\\\n"},
      {"CodeLiteral()", "!! status 16\n"},
  });
  // Kept out of the table because only the start is fixed: the table would demand the exact text,
  // including what follows the seconds.
  const std::string date = harness_.Run("return CodeLiteral(Date(2024, 3, 5, 14, 7, 9))");
  EXPECT_EQ(date.rfind("=> Date( '2024-03-05T14:07:09", 0), 0u) << date;
}

TEST_F(LiteralFunctionsTest, XQueryXmlAndSqlLiterals) {
  // A quote inside a text is doubled, so O'Brien becomes 'O''Brien'. A date without a time of day
  // gives only its date part. For XQueryLiteral the second argument matters: 5 comes out quoted
  // with 2 and bare with 'x'.
  ExpectCases({
      {"return SqlLiteral(null) + ' ' + SqlLiteral(\"O'Brien\") + ' ' + SqlLiteral(42)",
       "=> NULL 'O''Brien' 42\n"},
      {"return SqlLiteral(Date(2024, 3, 5, 14, 7, 9)) + ' ' + SqlLiteral(Date(2024, 3, 5))",
       "=> '2024-03-05 14:07:09' '2024-03-05'\n"},
      {"SqlLiteral(2.5)", "!! status 3\n"},
      {"SqlLiteral(undefined)", "!! status 3\n"},
      {"return XQueryLiteral(\"it's\") + ' ' + XQueryLiteral(true) + ' ' + XQueryLiteral(null)",
       "=> 'it''s' true() null()\n"},
      {"return '[' + XQueryLiteral(undefined) + ']' + XQueryLiteral(5, 'x')", "=> []5\n"},
      {"return XQueryLiteral(5, 2)", "=> '5'\n"},
      {"return XmlStr('a', '<&')", "=> <a>&lt;&amp;</a>\n"},
      {"return XmlStr('', 'x')", "=> <>x</>\n"},
      {"XmlStr('a')", "!! status 16\n"},
      {"return XmlAttrEncode('a\"<')", "=> a&quot;&lt;\n"},
  });
}

TEST_F(LiteralFunctionsTest, JsonInAndOut) {
  // Reading an unknown property of a parsed object raises an error unless StrictMode is false; the
  // '' + in that case turns undefined into text that can be compared. In the DecodeJson case the 5
  // is the length 2 plus the element 3.
  ExpectCases({
      {"var o = ParseJson('{\"a\": [1, 2.5, \"x\"], \"b\": {\"c\": null}}');"
       " return o.a[1] + ' ' + o.a.length + ' ' + DataType(o.b.c)",
       "=> 2.5 3 null\n"},
      {"ParseJson('{}', 5)", "!! status 8\nInvalid argument #2"},
      {"ParseJson('{}', {StrictMode: 'no'})", "!! status 8\nInvalid argument #2"},
      {"ParseJson('{\"a\": 1}').b", "!! status 8\nUnknown object property: b"},
      {"return '' + ParseJson('{\"a\": 1}', {StrictMode: false}).b", "=> undefined\n"},
      {"ParseJson('{\"a\": }')", "!! status 8\nInvalid JSON."},
      {"return DecodeJson('[1, 2]').length + EvalExtCodeLiteral('[3]')[0]", "=> 5\n"},
      {"EncodeJson(1, [1])", "!! status 8\nInvalid argument #2"},
      {"EncodeJson(1, {MaxDepth: 'x'})", "!! status 8\nInvalid argument #2"},
      {"return EncodeJson({a: 1, b: 'x'})", "=> {\"a\":1,\"b\":\"x\"}\n"},
      {"ParseJson()", "!! status 16\n"},
      // A cyclic value stops at the depth limit, however deep the option asks.
      {"var a = Object(); a.self = a; return StrLen(EncodeJson(a, {MaxDepth: 100000})) > 0",
       "=> true\n"},
  });
}

// python3 reads the written text back to the same value.
TEST_F(LiteralFunctionsTest, EncodedJsonReadsBackInPython) {
  TempDir dir;
  const std::string out = (dir.path() / "out.json").string();
  // The text passes through two layers of escapes, C++ and then script, and arrives as q, a quote,
  // a backslash, a tab and é. The number 5000000000 is above the 32-bit limit of 4294967295, so it
  // should be written as a string. The empty member e should be dropped, while the null inside the
  // list stays.
  const std::string script =
      "var v = {n: 5000000000, s: 'q\"\\\\\\t\xC3\xA9', list: [1, 2.5, true, null, 'x'],"
      " inner: {e: '', keep: 'k'}};\n"
      "PutUrlData('file://" + out + "', EncodeJson(v, {ExportLargeIntegersAsStrings: true,"
      " SkipEmptyValues: true, PrettyFormat: true}))";
  // The script must have written the file before Python opens it, so a failure here ends the test.
  ASSERT_EQ(harness_.Run(script), "");
  const std::string py = dir.WriteFile(
      "check.py",
      "import json,sys\n"
      "v = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(v == {'n': '5000000000', 's': 'q\"\\\\\\t\\u00e9', 'list': [1, 2.5, True, None, 'x'],"
      " 'inner': {'keep': 'k'}})\n");
  // Python compares parsed values, so the spacing and line breaks that PrettyFormat adds make no
  // difference.
  EXPECT_EQ(RunCommand("python3 " + ShellQuote(py) + " " + ShellQuote(out)), "True");
}

}  // namespace
