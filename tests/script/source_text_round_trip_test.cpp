// Parsing, printing and parsing again gives an equal tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/js_parse_script.h"
#include "script/parse_test_util.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode hands the parser the file's bytes as they are, with no line end translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tree of text printed back as source text; "" when text does not parse.
std::string Printed(const std::string& text) {
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) return "";
  JsSyntaxNode* tree = nullptr;
  if (ParseScript(source, JsSourcePos(), &tree) != 0) return "";
  // The text is copied into a string of its own before the tree is deleted.
  std::string printed = Bytes(tree->ToSourceText());
  JsSyntaxNode::Delete(tree);
  return printed;
}

// The two trees are compared as text without types. A failed ASSERT leaves only this function, so
// a caller's loop goes on to its next case.
void ExpectRoundTrip(const std::string& text) {
  ParseOutcome first = ParseText(text, {}, false);
  ASSERT_EQ(first.status, 0) << first.message << "\n" << first.inner;
  const std::string printed = Printed(text);
  ParseOutcome second = ParseText(printed, {}, false);
  ASSERT_EQ(second.status, 0) << printed << "\n" << second.message;
  EXPECT_EQ(second.tree, first.tree) << printed;
  // Printing must settle after one pass: the printed form, parsed and printed again, gives itself.
  EXPECT_EQ(Printed(printed), printed);
}

TEST(SourceTextRoundTripTest, ScriptCorpus) {
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "scripts";
  // An empty folder would otherwise pass without checking anything.
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    // No extension is filtered out, so whatever stands in the folder must parse as a script.
    ExpectRoundTrip(ReadFile(entry.path()));
    any = true;
  }
  EXPECT_TRUE(any) << "no scripts in " << folder;
}

// Pins the exact spelling, parentheses included: "a - -1" needs them because "a--1" would read as
// a decrement, while "a+-1" does not.
TEST(SourceTextRoundTripTest, PrintedFormOfParsedExpressions) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"a - (b - c)", "a-( b-c )"},
      {"!(a < b)", "!( a < b )"},
      {"(a < b) + 1", "( a < b )+1"},
      {"a && b < c", "a&&b < c"},
      {"a - -1", "a-( -1 )"},
      {"a + -1", "a+-1"},
      {"(a ? b : c) ? d : e", "( a ? b : c ) ? d : e"},
      {"f((a, b), c)", "f(( a, b ), c)"},
      {"(a + b)++", "( a+b )++"},
      {"x = {k: c ? 1 : 2}", "x = ( ({ k : (c ? 1 : 2) }) )"},
      {"return 1e-7 > 0", "return 1e-07 > 0;"},
      {"x = 1e19", "x = ( 1e19 )"},
      {"x = 100.0", "x = ( 100.0 )"},
      {"x = 0.1 + 1.7976931348623157e308", "x = ( 0.1+1.7976931348623157e308 )"},
      {"x = 123456789.12345679 * 5e-324", "x = ( 123456789.12345679*5e-324 )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Printed(c.text), c.printed);
    ExpectRoundTrip(c.text);
  }
}

TEST(SourceTextRoundTripTest, TextWithAZeroByteIsRefused) {
  // The explicit length carries the text past the zero at index 6, where construction from the
  // pointer alone would stop.
  const std::string text("x = 1;\0 y = 2;", 15);
  BmStr source;
  ASSERT_EQ(source.AssignBytes(text.data(), text.size()), 0);
  JsSyntaxNode* tree = nullptr;
  EXPECT_NE(ParseScript(source, JsSourcePos(), &tree), 0);
  // No tree is handed out on failure, so there is nothing to delete.
  EXPECT_EQ(tree, nullptr);
  JsParser parser;
  // SetText itself refuses with status 13, before a token is read.
  EXPECT_EQ(parser.SetText(text.data(), text.size()), 13);
}

}  // namespace
