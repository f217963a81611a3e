// The query lexer: token kinds and payloads of query texts, in every mode.
#include "xquery/xq_lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/thread_error.h"

namespace {

// The tokens of text up to the end, one word each ("Name:a", "Sym:{",
// "Lit:1"), or "ERR:<status>" at the first failure.
std::string Tokens(const char* text) {
  XqLexer lexer(text, strlen(text));
  std::string out;
  // The bound of 100 tokens ends the loop even if the lexer stops moving forward; the text then
  // ends in "..." and matches no expected value.
  for (int i = 0; i < 100; ++i) {
    int status = lexer.NextToken();
    if (!out.empty()) out += " ";
    // The separator is already in place, so a failure reads as one more word, and nothing after
    // the first failure is read.
    if (status != 0) return out + "ERR:" + std::to_string(status);
    switch (lexer.kind) {
      case kXqTokName: out += "Name:" + lexer.nameText; break;
      case kXqTokNamePattern: out += "Pattern:" + lexer.nameText; break;
      case kXqTokVariable: out += "Var:" + lexer.nameText; break;
      case kXqTokAxis: out += "Axis:" + lexer.nameText; break;
      case kXqTokCompare: out += "Cmp:" + std::to_string(lexer.compareOp); break;
      case kXqTokAssign: out += "Assign"; break;
      case kXqTokStartTagOpen: out += "Open:" + lexer.nameText; break;
      case kXqTokEmptyTagEnd: out += "EmptyEnd"; break;
      case kXqTokStartTagEnd: out += "StartEnd"; break;
      case kXqTokAttrStart: out += "Attr:" + lexer.nameText; break;
      case kXqTokAttrText: out += "AttrText:" + lexer.xmlText; break;
      case kXqTokAttrEnd: out += "AttrEnd"; break;
      case kXqTokElemText: out += "Text:" + lexer.xmlText; break;
      case kXqTokEndTag: out += "EndTag:" + lexer.nameText; break;
      case kXqTokSlash: out += "Slash"; break;
      case kXqTokLiteral: out += "Lit:" + std::string(lexer.literal.ToStr().Text()); break;
      case kXqTokSymbol:
        // Symbol 0 marks the end of the text and is the normal way out of the loop.
        if (lexer.symbol == 0) return out + "End";
        out += std::string("Sym:") + lexer.symbol;
        break;
      default: out += "?"; break;
    }
  }
  return out + "...";
}

// Many cases turn on what stands before a character. A hyphen directly after a name belongs to it,
// so "$x-1" is one variable while "$x - 1" is a subtraction. A star after an operand multiplies,
// but at the start, after a slash or inside a name it makes a pattern. "0x1F" gives 1 * 16 + 15 =
// 31. In an expression "</" is a comparison followed by a slash, not an end tag.
TEST(XqLexerTest, ExpressionTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"$x-1", "Var:x-1 End"},
      {"$x - 1", "Var:x Sym:- Lit:1 End"},
      {"count*2", "Pattern:count*2 End"},
      {"2*3", "Lit:2 Sym:* Lit:3 End"},
      {"$a * $b", "Var:a Sym:* Var:b End"},
      {"$d/*", "Var:d Slash Pattern:* End"},
      {"*", "Pattern:* End"},
      {"'it''s'", "Lit:it's End"},
      {"\"say \"\"hi\"\"\"", "Lit:say \"hi\" End"},
      {"0x1F", "Lit:31 End"},
      {"0x", "ERR:13"},
      {"1.5 1.2.3 1.", "Lit:1.5 Lit:1.2 Lit:1 End"},
      {"12abc", "Lit:12 Name:abc End"},
      {"a::b", "Axis:a Name:b End"},
      {"a*::b", "ERR:13"},
      {"a-b x.y deep-equal xs:dateTime", "Name:a-b Name:x.y Name:deep-equal Name:xs:dateTime End"},
      {"= != < <= > >= << >>", "Cmp:0 Cmp:1 Cmp:2 Cmp:3 Cmp:4 Cmp:5 Cmp:8 Cmp:9 End"},
      {"$a</b", "Var:a Cmp:2 Slash Name:b End"},
      {"let $a := 1", "Name:let Var:a Assign Lit:1 End"},
      {"( ) + , - @ [ ] |", "Sym:( Sym:) Sym:+ Sym:, Sym:- Sym:@ Sym:[ Sym:] Sym:| End"},
      {"!", "ERR:13"},
      {"$", "ERR:13"},
      {"$1", "ERR:13"},
      {"'open", "ERR:13"},
      {"a;b", "Name:a ERR:13"},
      {"\xC0\xC1 \xA8x", "Name:\xC0\xC1 Name:\xA8x End"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }
}

// The lexer changes mode as it goes: a start tag leads to attribute tokens, its end to element
// text, and "{" back to expression tokens until the matching "}". Entities are decoded in text and
// attribute values, so "&#65;" becomes "A", while an unknown or unclosed one stays as written. A
// misformed tag gives 8 and an unclosed attribute value 13. An element left open is no error here;
// the parser refuses it.
TEST(XqLexerTest, ConstructorTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"<a>x &amp; y</a>", "Open:a StartEnd Text:x & y EndTag:a End"},
      {"<a b='{1}'/>", "Open:a Attr:b Sym:{ Lit:1 Sym:} AttrEnd EmptyEnd End"},
      {"<a b=\"x&lt;y\" c = 'z'>", "Open:a Attr:b AttrText:x<y AttrEnd Attr:c AttrText:z AttrEnd StartEnd End"},
      {"<a>&nosuch; &#65;&unclosed</a>", "Open:a StartEnd Text:&nosuch; A&unclosed EndTag:a End"},
      {"<a>{$x}</a >", "Open:a StartEnd Sym:{ Var:x Sym:} EndTag:a End"},
      {"<a><b/>t</a>", "Open:a StartEnd Open:b EmptyEnd Text:t EndTag:a End"},
      {"<a>text", "Open:a StartEnd Text:text End"},
      {"<a b='x", "Open:a Attr:b ERR:13"},
      {"<a b>", "Open:a ERR:8"},
      {"<a b=1/>", "Open:a ERR:8"},
      {"<a 1='x'/>", "Open:a ERR:8"},
      {"<a></a x>", "Open:a StartEnd ERR:8"},
      {"<a/x>", "Open:a ERR:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
    // A status 8 failure leaves an error on the thread, which must not reach the next case.
    ClearThreadError();
  }
}

TEST(XqLexerTest, ElementTextKeepsWhiteSpaceCounts) {
  const char text[] = "<a>  x &amp; y \n</a>";
  XqLexer lexer(text, strlen(text));
  ASSERT_EQ(lexer.NextToken(), 0);
  ASSERT_EQ(lexer.NextToken(), 0);
  // The first two tokens are the opening "<a" and its ">", so the third is the text.
  ASSERT_EQ(lexer.NextToken(), 0);
  ASSERT_EQ(lexer.kind, kXqTokElemText);
  EXPECT_EQ(lexer.xmlText, "  x & y \n");
  EXPECT_EQ(lexer.leadingSpace, 2u);
  // The space and the line break after "y" both count. The text itself keeps its white space, so a
  // caller that wants it trimmed uses the two counts.
  EXPECT_EQ(lexer.trailingSpace, 2u);
}

TEST(XqLexerTest, ZeroByteInsideTheTextIsRefused) {
  const char text[] = "1\0 or 2";
  // The length comes from sizeof, less the closing zero, because strlen would stop at the inner
  // zero and pass just "1".
  XqLexer lexer(text, sizeof text - 1);
  // The very first call fails, although the text begins with a valid literal.
  EXPECT_EQ(lexer.NextToken(), 13);
}

}  // namespace
