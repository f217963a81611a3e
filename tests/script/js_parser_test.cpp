/*
 * Splits script text into tokens and compares them as short texts: a letter for the kind, then a
 * code or value, with E for the end and #13 for a failed scan. Tokenize does this for a whole
 * text, while the position, caller text and hook tests drive a JsParser by hand, with SetText
 * first and then NextToken, reading the parser's fields after each step. The escape test ends by
 * feeding escaped text back through the tokenizer, which ties both halves together.
 */
#include "script/js_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/script_string_escape.h"
#include "script/script_test_util.h"

namespace {

using Tokens = std::vector<std::string>;

// The longest operator wins, so >>>= is one token, but there is no ||=, which splits into O:0 and
// A. Tokens read before a failure stay in the list. An exponent may have a minus but no plus, and
// an integer too large for 64 bits is an error, not a real.
TEST(JsParserTest, TokenTable) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  // A compound assignment carries the code of its operator: + is O:8 and += is C:8. The minus in
  // -5 stays a separate token at this level.
  const Case cases[] = {
      {"", {"E"}},
      {" \t\r\n // only a comment\n /* and a block */ ", {"E"}},
      {"x+=1", {"I:x", "C:8", "L:i:1", "E"}},
      {"x++", {"I:x", "O:13", "E"}},
      {"a||=b", {"I:a", "O:0", "A", "I:b", "E"}},
      {">>>=", {"C:7", "E"}},
      {"a>>=b<<=c", {"I:a", "C:6", "I:b", "C:5", "I:c", "E"}},
      {"!==", {"M:3", "E"}},
      {"== === != < <= > >=", {"M:0", "M:1", "M:2", "M:4", "M:5", "M:6", "M:7", "E"}},
      {"=>", {"A", "M:6", "E"}},
      {"a/b", {"I:a", "O:11", "I:b", "E"}},
      {"a//b", {"I:a", "E"}},
      {"a/*/ still comment */b", {"I:a", "I:b", "E"}},
      {"~x !x", {"O:16", "I:x", "O:16", "I:x", "E"}},
      {"~=", {"O:16", "A", "E"}},
      {"| ^ & << >> >>> + - * / % -- && &= |= ^= %=",
       {"O:2", "O:3", "O:4", "O:5", "O:6", "O:7", "O:8", "O:9", "O:10", "O:11", "O:12", "O:14",
        "O:1", "C:4", "C:2", "C:3", "C:12", "E"}},
      {"12 1.5e-3 2e3 2E-1 7.", {"L:i:12", "L:r:0.001500", "L:r:2000.000000", "L:r:0.200000",
                                  "L:r:7.000000", "E"}},
      {"2e+3", {"#13"}},
      {"2e", {"#13"}},
      {"1.2.3", {"#13"}},
      {"99999999999999999999", {"#13"}},
      {"-5", {"O:9", "L:i:5", "E"}},
      {"true false null undefined", {"L:b:true", "L:b:false", "L:null", "L:undefined", "E"}},
      {"TypeReal Typereal TypeDotNetStr", {"L:i:4", "I:Typereal", "L:i:104", "E"}},
      {"instanceof new delete typeof void",
       {"M:8", "O:19", "O:20", "O:21", "O:22", "E"}},
      {"if else while with class this _a1", {"K:9", "K:11", "K:19", "K:20", "I:class", "I:this",
                                             "I:_a1", "E"}},
      {"( ) , . : ; ? [ ] { }",
       {"P:(", "P:)", "P:,", "P:.", "P::", "P:;", "P:?", "P:[", "P:]", "P:{", "P:}", "E"}},
      {"$", {"#13"}},
      {"#", {"#13"}},
      {"@", {"#13"}},
      {"\\", {"#13"}},
      {"a /* never closed", {"I:a", "#13"}},
      {"'abc", {"#13"}},
      {"`abc${x", {"#13"}},
      {"\xC3\xA4", {"#13"}},  // letters outside ASCII are not letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokenize(c.text), c.tokens);
  }
}

// A template is delivered as additions: `a${x}b` reads as 'a' + (x) + 'b'. The parentheses keep
// the inner expression together, and empty pieces are still delivered, so the sum starts with
// text. A brace inside a nested object or string does not end the ${ part.
TEST(JsParserTest, StringLiterals) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {R"('a\'b\\c\n')", {"L:s:a'b\\c\n", "E"}},
      {R"("a\'b\\c\n")", {"L:s:a'b\\c\n", "E"}},
      {"`plain`", {"L:s:plain", "E"}},
      {"'${x}' \"${x}\"", {"L:s:${x}", "L:s:${x}", "E"}},
      {"`a${x}b`", {"L:s:a", "O:8", "P:(", "I:x", "P:)", "O:8", "L:s:b", "E"}},
      {"`${x}`", {"L:s:", "O:8", "P:(", "I:x", "P:)", "O:8", "L:s:", "E"}},
      {"`${ {a:'}'}.a }`", {"L:s:", "O:8", "P:(", "P:{", "I:a", "P::", "L:s:}", "P:}", "P:.",
                            "I:a", "P:)", "O:8", "L:s:", "E"}},
      {"`a${`b${y}`}c`", {"L:s:a", "O:8", "P:(", "L:s:b", "O:8", "P:(", "I:y", "P:)", "O:8",
                          "L:s:", "P:)", "O:8", "L:s:c", "E"}},
      {R"('\u0041\u00e4\uD83D\uDE00\u12G4\b')", {"L:s:A\xC3\xA4\xF0\x9F\x98\x80u12G4b", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokenize(c.text), c.tokens);
  }
}

TEST(JsParserTest, PositionsCarrySourceAndCountLines) {
  JsParser parser;
  ASSERT_EQ(parser.SetText(BmStr::FromText("a\n'x\n\ny'\nb /* \n */ c // d\ne")), 0);
  parser.pos.source = 7;
  parser.pos.line = 10;
  std::vector<int64_t> lines;
  for (;;) {
    ASSERT_EQ(parser.NextToken(), 0);
    if (parser.tokenKind == kTokenEnd) break;
    EXPECT_EQ(parser.pos.source, 7u);
    lines.push_back(parser.pos.line);
  }
  // A literal with two line feeds moves the next line of code two on.
  EXPECT_EQ(lines, (std::vector<int64_t>{10, 13, 14, 15, 16}));

  JsParser failing;
  ASSERT_EQ(failing.SetText(BmStr::FromText("a\n\n'open")), 0);
  ASSERT_EQ(failing.NextToken(), 0);
  EXPECT_EQ(failing.NextToken(), 13);
  // Counting starts at 0 here, and the two line feeds before the open quote make it 2, so a failed
  // scan still tells where it stopped.
  EXPECT_EQ(failing.pos.line, 2);
}

TEST(JsParserTest, CallerTextIsNotRewritten) {
  const std::string text = "`a${x}b`";
  JsParser parser;
  // Template expansion produces tokens that are not in the text. This overload gets the caller's
  // own characters, so an expansion done in place would show in the comparison below.
  ASSERT_EQ(parser.SetText(text.data(), text.size()), 0);
  do {
    ASSERT_EQ(parser.NextToken(), 0);
  } while (parser.tokenKind != kTokenEnd);
  EXPECT_EQ(text, "`a${x}b`");
}

TEST(JsParserTest, HookReplacesTheScanner) {
  JsParser parser;
  int calls = 0;
  parser.hookData = &calls;
  // The hook receives its state through hookData, which is why the lambda captures nothing.
  // Without it the text would give an identifier; the count of 1 shows that SetText does not call
  // it and NextToken does so once.
  parser.hook = [](JsParser* p, void* data) {
    ++*static_cast<int*>(data);
    p->tokenKind = kTokenPunctuation;
    p->punct = ';';
    return 0;
  };
  ASSERT_EQ(parser.SetText(BmStr::FromText("ignored")), 0);
  ASSERT_EQ(parser.NextToken(), 0);
  EXPECT_EQ(DescribeToken(parser), "P:;");
  EXPECT_EQ(calls, 1);
}

TEST(ScriptStringEscapeTest, UnescapeAndEscape) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  const Case cases[] = {
      {R"(a\tb\rc\nd)", "a\tb\rc\nd"}, {R"(\\\"\')", "\\\"'"}, {R"(\x\b)", "xb"},
      {R"(\u41)", "u41"},               {"end\\", "end"},       {R"(\u004a)", "J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(Bytes(UnescapeScriptString(BmStr::FromText(c.raw))), c.decoded);
  }
  // Holds both quotes and every control character the escaper is expected to rewrite. Only the
  // quote passed in gets a backslash, so the backtick call leaves both quotes as they are.
  BmStr text = BmStr::FromText("it's \"q\"\t\\\n\r");
  EXPECT_EQ(Bytes(EscapeScriptString(text, '\'')), "it\\'s \"q\"\\t\\\\\\n\\r");
  EXPECT_EQ(Bytes(EscapeScriptString(text, '"')), "it's \\\"q\\\"\\t\\\\\\n\\r");
  EXPECT_EQ(Bytes(EscapeScriptString(text, '`')), "it's \"q\"\\t\\\\\\n\\r");
  // Whatever is escaped for a quote reads back through the tokenizer.
  for (char quote : {'\'', '"'}) {
    std::string literal = std::string(1, quote) + Bytes(EscapeScriptString(text, quote)) + quote;
    EXPECT_EQ(Tokenize(literal), (Tokens{"L:s:" + Bytes(text), "E"}));
  }
}

}  // namespace
