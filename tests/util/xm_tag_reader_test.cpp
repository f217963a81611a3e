/*
 * Checks the pull reader XmTagReader and DecodeXmlEntities by their results: tokens, statuses,
 * raised messages, line numbers and converted text. A test loads a text and calls NextToken until
 * the status is not 0; each call replaces the current token, so its fields have to be read before
 * the next one. In these tests 7 is the quiet end of the text, 8 comes with a raised message, and
 * 13 stands for a construct or nesting that does not close properly. Text, comments and
 * instructions are delivered only when ReportText is set. Describe and ReadAll turn a whole run
 * into strings that the tables can compare.
 */
#include "util/xm_tag_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/text_state.h"
#include "support/command_peer.h"
#include "support/test_streams.h"
#include "text_values.h"
#include "util/ui_language_hooks.h"

namespace {

// One token as a short text: tags as written back with their decoded
// values unescaped, other tokens by kind and raw text.
std::string Describe(const XmTagReader& r) {
  if (r.IsTag()) {
    std::string out = std::string("<") + r.TagName;
    for (uint64_t i = 0; i < r.AttrCount; ++i) {
      out += std::string(" ") + r.Attrs[i].name + "=" + StrBytes(r.Attrs[i].value);
    }
    // An end tag has its slash in TagName and counts as having content, so it comes out as "</a>"
    // without a case of its own.
    return out + (r.HasContent ? ">" : "/>");
  }
  // TokenKind is the index, so the order here has to follow the values of the kinds: text,
  // comment, instruction, CDATA.
  static const char* const kKinds[] = {"T:", "C:", "P:", "D:"};
  return kKinds[r.TokenKind] + std::string(r.TokenText(), r.TokenLength());
}

struct ReadResult {
  std::vector<std::string> tokens;
  // The first status other than 0, which is what ended the loop.
  int status;
};

ReadResult ReadAll(XmTagReader* reader, const std::string& xml) {
  ReadResult result;
  // This is an EXPECT because the fatal ASSERT forms of GoogleTest work only in functions that
  // return void.
  EXPECT_EQ(reader->LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  while ((result.status = reader->NextToken()) == 0) result.tokens.push_back(Describe(*reader));
  return result;
}

std::string Attrs(int n) {
  std::string out;
  // Each attribute brings its own leading blank, so the result can follow a tag name directly:
  // Attrs(2) gives " a0='0' a1='1'".
  for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  return out;
}

// The attributes of Attrs(n) as Describe shows them.
std::string Described(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=" + std::to_string(i);
  return out;
}

TEST(XmTagReaderTest, TokensTable) {
  ScopedTextState utf8(65001, false, false);
  struct Case {
    std::string xml;
    bool report_text;
    std::vector<std::string> tokens;
    int status;
  };
  // Text is reported only when a "<" follows it: "tail" and "abc" vanish, while "x<" gives its x.
  // Empty comments, CDATA sections and instructions give no token, and neither does a DOCTYPE.
  // Unknown references stay as written, a zero byte in text becomes a blank, and a UTF-8 byte
  // order mark counts as text. The 64 attributes are the largest number accepted; the errors table
  // has 65. The backslash in the empty instruction keeps the compiler from reading a trigraph.
  const Case cases[] = {
      {"<a b='1' c=\"2\"/>", true, {"<a b=1 c=2/>"}, 7},
      {"<a>x</a>tail", true, {"<a>", "T:x", "</a>"}, 7},
      {"abc", true, {}, 7},
      {"<a b='1'c='x>y'/>", true, {"<a b=1 c=x>y/>"}, 7},
      {"<a\n\tb = '&lt;&#65;&unknown;&'\n/>", true, {"<a b=<A&unknown;&/>"}, 7},
      {"<ns:a-b.c_d/>", true, {"<ns:a-b.c_d/>"}, 7},
      {"<!----><![CDATA[]]><a/>", true, {"<a/>"}, 7},
      {"<!--c--><![CDATA[<x>]]><?pi d?><a/>", true, {"C:c", "D:<x>", "P:pi d", "<a/>"}, 7},
      {"<?xml version='1.0'?><!--c-->t<a/>", false, {"<a/>"}, 7},
      {"<?\?><a/>", true, {"<a/>"}, 7},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true, {"<r/>"}, 7},
      {"<!DOCTYPE d [<!ELEMENT d ANY><!ATTLIST d a CDATA #IMPLIED>]><d/>", true, {"<d/>"}, 7},
      // Quoted text, comments and instructions in the subset may hold "]>".
      {"<!DOCTYPE d SYSTEM 'a>b' [<!ENTITY e \"]>\"><!-- ]> --><?p ]>?>] ><d/>", true, {"<d/>"}, 7},
      {"\xEF\xBB\xBF<a/>", true, {"T:\xEF\xBB\xBF", "<a/>"}, 7},
      {std::string("<a>x\0y</a>", 10), true, {"<a>", "T:x y", "</a>"}, 7},
      {"<t" + Attrs(64) + " />", true, {"<t" + Described(64) + "/>"}, 7},
      // Whatever ends early ends reading quietly.
      {"<a b='1", true, {}, 7},
      {"<a/", true, {}, 7},
      {"<a", true, {}, 7},
      {"x<", true, {"T:x"}, 7},
      {"<!-- x", true, {}, 7},
      {"<![CDATA[x", true, {}, 7},
      {"<?pi", true, {}, 7},
      // A declaration that never ends would hide the document: 13.
      {"<!DOCTYPE r", true, {}, 13},
      {"<!DOCTYPE d [<!ELEMENT d ANY>", true, {}, 13},
      {"<!DOCTYPE d SYSTEM 'x><d>text</d>", true, {}, 13},
      {"<a/><!DOCTYPE d [<!-- ]> <d/>", true, {"<a/>"}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmTagReader reader;
    // Without this flag the loop sees tags only, as in the case with a declaration, a comment and
    // a t before the tag.
    reader.ReportText = c.report_text;
    ReadResult got = ReadAll(&reader, c.xml);
    EXPECT_EQ(got.tokens, c.tokens);
    EXPECT_EQ(got.status, c.status);
  }
}

TEST(XmTagReaderTest, ErrorsTable) {
  struct Case {
    std::string xml;
    const char* message;
  };
  // The number in a message is the code of the first byte that cannot begin a name: 49 is the
  // digit 1, 33 the exclamation mark and 32 the blank. The text with a zero byte is given its
  // length, because a plain literal would end at that byte.
  const Case cases[] = {
      {"<a b>", "Attribute value expected."},
      {"<a b/>", "Attribute value expected."},
      {"<a b=1>", "Attribute \"b\": quoted string expected."},
      {"<a/ >", "\">\" expected after \"/\""},
      {"<1a>", "Invalid tag character: 49"},
      {"<!ELEMENT x>", "Invalid tag character: 33"},
      {"</ a>", "Invalid tag character: 32"},
      {std::string("<\0a>", 4), "Invalid tag character: 0"},
      {"<a \"x\">", "Invalid attribute name character."},
      {"<a b='1' -c='2'>", "Invalid attribute name character."},
      {"<t" + Attrs(65) + ">", "More than 64 attributes in tag <t>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    XmTagReader reader;
    reader.ReportText = true;
    ReadResult got = ReadAll(&reader, c.xml);
    // In each case the fault is in the first tag, so no token may come out before the status 8.
    EXPECT_TRUE(got.tokens.empty());
    EXPECT_EQ(got.status, 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
  }
}

TEST(XmTagReaderTest, InternalSubsetReadsLikeNoDoctype) {
  ScopedTextState utf8(65001, false, false);
  const std::string body = "<?xml version='1.0'?>\n<d a='1'>\n<!--c-->text<e/></d>";
  // The entity value looks like a tag; it must be skipped as quoted text and not be delivered.
  const std::string with_subset =
      "<!DOCTYPE d [\n  <!ELEMENT d ANY>\n  <!ATTLIST d a CDATA #IMPLIED>\n"
      "  <!ENTITY x '<not-a-tag>'>\n]>";
  XmTagReader plain;
  plain.ReportText = true;
  const ReadResult expected = ReadAll(&plain, body);
  XmTagReader declared;
  declared.ReportText = true;
  const ReadResult got = ReadAll(&declared, with_subset + body);
  EXPECT_EQ(got.tokens, expected.tokens);
  EXPECT_EQ(got.status, 7);
  // The subset holds four line feeds and the body follows it directly, so skipping a declaration
  // has to go on counting lines.
  EXPECT_EQ(declared.Line, plain.Line + 4);
}

TEST(XmTagReaderTest, NamesInUtf8AndSingleByteCodePages) {
  struct Case {
    uint64_t process_code_page;
    std::string xml;
    std::vector<std::string> tokens;
  };
  // Bytes are written as escapes, so each case fixes its encoding whatever that of the source file
  // is. In the last case the document is windows-1251 while the process uses UTF-8, and the names
  // keep the bytes of the document.
  const Case cases[] = {
      {65001, "<\xC3\xA9/>", {"<\xC3\xA9/>"}},              // é
      {65001, "<\xD0\x96 a=\"1\"/>", {"<\xD0\x96 a=1/>"}},  // Ж
      {65001,
       "<\xD0\xB8\xD0\xBC\xD1\x8F \xD0\xB8\xD0\xB4='2'/>",
       {"<\xD0\xB8\xD0\xBC\xD1\x8F \xD0\xB8\xD0\xB4=2/>"}},
      {65001,
       "<\xE4\xB8\xAD\xE6\x96\x87 \xE5\xB1\x9E='v'>x</\xE4\xB8\xAD\xE6\x96\x87>",
       {"<\xE4\xB8\xAD\xE6\x96\x87 \xE5\xB1\x9E=v>", "</\xE4\xB8\xAD\xE6\x96\x87>"}},
      // A combining accent and the middle dot may follow the first character.
      {65001, "<e\xCC\x81 a\xC2\xB7z='1'/>", {"<e\xCC\x81 a\xC2\xB7z=1/>"}},
      {65001, "<\xF0\x90\x8C\xB0/>", {"<\xF0\x90\x8C\xB0/>"}},  // U+10330
      {1251, "<\xC6 \xE0='1'/>", {"<\xC6 \xE0=1/>"}},           // Ж, а in windows-1251
      {65001, "<?xml version='1.0' encoding='windows-1251'?><\xC6 \xB8='1'/>", {"<\xC6 \xB8=1/>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ScopedTextState state(c.process_code_page, false, false);
    XmTagReader reader;
    const ReadResult got = ReadAll(&reader, c.xml);
    EXPECT_EQ(got.tokens, c.tokens);
    EXPECT_EQ(got.status, 7);
  }
  // In UTF-8 a character outside the name classes of XML ends the name or
  // cannot begin one: a no-break space, an ideographic space, a lone
  // continuation byte, an overlong 'A', a combining accent first.
  struct Refused {
    const char* xml;
    const char* message;
  };
  // The message gives the first byte of the refused character: C2 is 194 and CC is 204. Which
  // message comes depends on the place. After the tag name a, the no-break space is read as the
  // start of an attribute name; after the attribute name b, the ideographic space stands where the
  // equals sign should be.
  const Refused refused[] = {
      {"<\x80z/>", "Invalid tag character: 128"},
      {"<\xC2\xA0/>", "Invalid tag character: 194"},
      {"<\xC1\x81/>", "Invalid tag character: 193"},
      {"<\xCC\x81/>", "Invalid tag character: 204"},
      {"<a\xC2\xA0z='1'/>", "Invalid attribute name character."},
      {"<a b\xE3\x80\x80z='1'/>", "Attribute value expected."},
      {"<a \xC2\xB7='1'/>", "Invalid attribute name character."},
      {"<a b\xC2='1'/>", "Attribute value expected."},
  };
  ScopedTextState utf8(65001, false, false);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.xml);
    XmTagReader reader;
    const ReadResult got = ReadAll(&reader, c.xml);
    EXPECT_TRUE(got.tokens.empty());
    EXPECT_EQ(got.status, 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
  }
}

TEST(XmTagReaderTest, EncodingDeclarationSetsCodePage) {
  ScopedTextState utf8(65001, false, false);
  struct Case {
    const char* declaration;
    int status;
    uint64_t code_page;
    const char* value;  // of the byte C0 in the declared code page
  };
  // The target is matched without case, and xml-stylesheet counts as well, but another instruction
  // such as pi does not. A declared UTF-16 or an empty name leaves the code page as it was, since
  // the bytes being read are plainly not UTF-16. The byte C0 is U+0410 in windows-1251, which is
  // D0 90 in UTF-8, and U+044E in KOI8-R, which is D1 8E.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0, 1251, "\xD0\x90"},
      {"<?XML encoding='KOI8-R'?>", 0, 20866, "\xD1\x8E"},
      {"<?xml-stylesheet encoding=\"windows-1251\"?>", 0, 1251, "\xD0\x90"},
      {"<?xml encoding=\"UTF-16\"?>", 0, 65001, "\xC0"},
      {"<?xml encoding=\"\"?>", 0, 65001, "\xC0"},
      {"<?xml version=\"1.0\"?>", 0, 65001, "\xC0"},
      {"<?pi encoding=\"windows-1251\"?>", 0, 65001, "\xC0"},
      {"<?xml encoding=\"windows-1251?>", 13, 65001, ""},
      {"<?xml encoding=\"bogus\"?>", 8, 65001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    XmTagReader reader;
    const std::string xml = std::string(c.declaration) + "<a b='\xC0'/>";
    ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
    // ReportText is off, so this one call handles the declaration and goes on to the tag a.
    ASSERT_EQ(reader.NextToken(), c.status);
    // The code page is checked after failures too, where it must still be that of the process.
    EXPECT_EQ(reader.CodePage, c.code_page);
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown charset: bogus");
    }
    // After a failure there is no tag whose value could be compared.
    if (c.status != 0) continue;
    EXPECT_STREQ(reader.TagName, "a");
    // Values arrive in the process code page.
    EXPECT_EQ(StrBytes(reader.Attrs[0].value), c.value);
  }
}

TEST(XmTagReaderTest, Utf16TextWithByteOrderMarkIsConverted) {
  ScopedTextState cyrillic(1251, false, false);
  const std::u16string text = u"\uFEFF<a b='\u0416'>\u0436</a>";
  XmTagReader reader;
  // A code page that is neither the document's nor the process's shows that loading sets a new
  // one.
  reader.CodePage = 866;
  // LoadBytes takes a length in bytes, hence two for each UTF-16 unit. The mark at the start is in
  // the byte order of the machine.
  ASSERT_EQ(reader.LoadBytes(text.data(), text.size() * 2, BmUrl::Empty()), 0);
  EXPECT_EQ(reader.CodePage, 1251u);
  reader.ReportText = true;
  ASSERT_EQ(reader.NextToken(), 0);
  // U+0416 is the byte C6 in windows-1251, and U+0436 in the text below is E6, so values and text
  // are both converted.
  EXPECT_EQ(StrBytes(reader.Attrs[0].value), "\xC6");
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(std::string(reader.TokenText(), reader.TokenLength()), "\xE6");
}

TEST(XmTagReaderTest, LoadsFromStreamsOfUnknownSizeAndPassesReadErrors) {
  // The end tag is split between two pieces, so tokens must not depend on where a read ends.
  PieceSource pieces({"<a>", "x</", "a>"});
  XmTagReader reader;
  reader.ReportText = true;
  ASSERT_EQ(reader.LoadText(&pieces, BmUrl::Empty()), 0);
  std::vector<std::string> tokens;
  while (reader.NextToken() == 0) tokens.push_back(Describe(reader));
  EXPECT_EQ(tokens, (std::vector<std::string>{"<a>", "T:x", "</a>"}));

  PieceSource failing({"<a>"}, 10);
  EXPECT_EQ(reader.LoadText(&failing, BmUrl::Empty()), 10);
  // The failed load leaves nothing to read: neither the piece that did arrive nor the text loaded
  // before it.
  EXPECT_EQ(reader.NextToken(), 7);
}

TEST(XmTagReaderTest, TokenTextTrimsAndDecodes) {
  XmTagReader reader;
  reader.ReportText = true;
  const std::string xml = "<a>\r\n   x &amp; y \t</a><b>\n  </b>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  BmStr text;
  uint64_t leading = 0;
  uint64_t trailing = 0;
  // At the front only the line break is cut and counted, 2 bytes, and the indentation stays. At
  // the end the blank and the tab are cut, again 2.
  reader.GetTokenText(&text, &leading, &trailing);
  EXPECT_EQ(StrBytes(text), "   x & y");
  EXPECT_EQ(leading, 2u);
  EXPECT_EQ(trailing, 2u);
  // The last argument keeps all white space, so nothing is counted as cut, while references are
  // still decoded.
  reader.GetTokenText(&text, &leading, &trailing, true);
  EXPECT_EQ(StrBytes(text), "\r\n   x & y \t");
  EXPECT_EQ(leading, 0u);
  ASSERT_EQ(reader.NextToken(), 0);  // </a>
  // On a tag the call gives an empty text and so replaces what the variable held.
  reader.GetTokenText(&text);
  EXPECT_EQ(StrBytes(text), "");
  ASSERT_EQ(reader.NextToken(), 0);  // <b>
  ASSERT_EQ(reader.NextToken(), 0);
  // Text made of white space alone is trimmed to nothing, indentation included.
  reader.GetTokenText(&text);
  EXPECT_EQ(StrBytes(text), "");
}

TEST(XmTagReaderTest, LinesCountLineFeedsEverywhere) {
  XmTagReader reader;
  reader.ReportText = true;
  const std::string xml = "<a>\n<!--\n-->\n<b\nc='1\n2'/>\r<d/>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  std::vector<std::pair<std::string, uint64_t>> lines;
  uint64_t value_line = 0;
  while (reader.NextToken() == 0) {
    lines.emplace_back(Describe(reader), reader.Line);
    if (reader.AttrCount != 0) value_line = reader.Attrs[0].line;
  }
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, uint64_t>>{{"<a>", 0},
                                                                  {"T:\n", 1},
                                                                  {"C:\n", 2},
                                                                  {"T:\n", 3},
                                                                  {"<b c=1\n2/>", 5},
                                                                  {"T:\r", 5},
                                                                  {"<d/>", 5}}));
  EXPECT_EQ(value_line, 4u);  // at the opening quote
}

TEST(XmTagReaderTest, SkipElementFollowsNestingWithoutRecursion) {
  XmTagReader reader;
  reader.ReportText = true;
  std::string xml = "<r><a><b>x</b><!--c--><c/></a><d/></r>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  ASSERT_STREQ(reader.TagName, "a");
  // The call starts on the start tag and stops on the token after the matching end tag, so d is
  // already current and must not be fetched again.
  ASSERT_EQ(reader.SkipElement(), 0);
  EXPECT_STREQ(reader.TagName, "d");
  ASSERT_EQ(reader.SkipElement(), 0);  // empty element: the next token
  EXPECT_STREQ(reader.TagName, "/r");

  xml = "<a><b></a>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  // The end tag of a meets the open b. Such crossed nesting gives 13, while a text that just stops
  // gives 7, as at the end of this test.
  EXPECT_EQ(reader.SkipElement(), 13);

  // Hostile nesting: deep enough to exhaust a stack walked by recursion.
  constexpr int kDepth = 200000;
  xml.clear();
  for (int i = 0; i < kDepth; ++i) xml += "<e>";
  for (int i = 0; i < kDepth; ++i) xml += "</e>";
  // This tag shows that the skip stopped exactly after the outermost end tag.
  xml += "<end/>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  ASSERT_EQ(reader.SkipElement(), 0);
  EXPECT_STREQ(reader.TagName, "end");
  // Truncated nesting ends quietly.
  xml = "<a><b>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(reader.SkipElement(), 7);
}

TEST(XmTagReaderTest, CollectAndReadTextUntilTag) {
  ScopedTextState utf8(65001, false, true);
  XmTagReader reader;
  reader.ReportText = true;
  const std::string xml = "<a> one <!--c-->two<![CDATA[ <3 ]]><b/>three&amp;</A><a>x<i/></a>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  BmStr text;
  // The comment and the tag b are passed over. Each text token loses its trailing blanks, so " one
  // " and "two" join without a gap, while the CDATA section keeps both of its blanks. The end tag
  // is found although its case differs.
  ASSERT_EQ(reader.CollectTextUntilTag("/a", &text), 0);
  EXPECT_EQ(StrBytes(text), " onetwo <3 three&");
  EXPECT_STREQ(reader.TagName, "/A");
  // An empty name is refused with 3 and the reader does not move, so the next call still gets the
  // second a.
  EXPECT_EQ(reader.CollectTextUntilTag("", &text), 3);

  ASSERT_EQ(reader.NextToken(), 0);  // the second <a>
  ASSERT_EQ(reader.NextToken(), 0);
  // This stricter form fails at the first tag that is not the wanted one, here i. It begins with
  // the current text token, so the x is kept in the result even though the call fails.
  EXPECT_EQ(reader.ReadTextUntilTag("/a", &text), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "</a> tag expected");
  EXPECT_EQ(StrBytes(text), "x");
  // Searching for a tag that never comes uses up the text and ends with 7.
  EXPECT_EQ(reader.CollectTextUntilTag("/missing", &text), 7);
}

TEST(XmTagReaderTest, NamesAttributesAndSourcePosition) {
  XmTagReader reader;
  BmUrl source;
  ASSERT_EQ(source.Parse("x-app://mod/form.xml", BmUrl::Empty()), 0);
  const std::string xml = "\n<p:item Id='1' id='2' p:x=''/><plain/>";
  ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), source), 0);
  ASSERT_EQ(reader.NextTag(), 0);
  BmStr local;
  reader.GetLocalName(&local);
  EXPECT_EQ(StrBytes(local), "item");
  // Attribute names compare with case, so "id" passes over the first attribute, Id, and finds the
  // second.
  ASSERT_NE(reader.FindAttr("id"), nullptr);
  EXPECT_EQ(StrBytes(reader.FindAttr("id")->value), "2");
  EXPECT_EQ(reader.FindAttr("ID"), nullptr);
  // The prefix is part of an attribute's name, and an empty value is still an attribute that is
  // found, not a null.
  EXPECT_EQ(StrBytes(reader.FindAttr("p:x")->value), "");

  const JsSourcePos position = reader.GetSourcePos();
  // The position holds the interned URL as a number, so it is compared with the result of
  // interning the same text.
  EXPECT_EQ(position.source, UrlNameTable().InternText("x-app://mod/form.xml"));
  EXPECT_EQ(position.line, 1);

  // A copy keeps the attributes while the original reads on, and reads on
  // by itself.
  XmTagReader copy;
  // The copy is taken on the first tag. It needs attributes and a read position of its own, since
  // the original moves on before the copy is checked.
  reader.CopyStateTo(&copy);
  ASSERT_EQ(reader.NextToken(), 0);
  reader.GetLocalName(&local);
  EXPECT_EQ(StrBytes(local), "plain");
  EXPECT_STREQ(copy.TagName, "p:item");
  EXPECT_EQ(StrBytes(copy.FindAttr("Id")->value), "1");
  ASSERT_EQ(copy.NextToken(), 0);
  EXPECT_STREQ(copy.TagName, "plain");
}

// The hooks are plain function pointers, so the functions are static, and the flag that a case
// changes has to be static as well.
struct UiFake {
  static inline bool loaded = false;
  static BmStr Language() { return BmStr::FromText("de"); }
  static bool Loaded() { return loaded; }
  static bool Find(const BmStr& base, const BmStr& english, BmStr* out) {
    // A translation is found only when the base text and the English text both match; this is the
    // single pair the fake knows.
    if (std::string(base.Text()) != "Имя" || std::string(english.Text()) != "Name") return false;
    *out = BmStr::FromText("Vorname");
    return true;
  }
};

TEST(XmTagReaderTest, LocalizedAttributes) {
  UiLanguageHooks& hooks = GetUiLanguageHooks();
  // A copy is kept because hooks is a reference, and the assignments below change the table of the
  // whole process.
  const UiLanguageHooks saved = hooks;
  // Stands in for the application (src/app), which sets the real hook in the program.
  hooks.ui_language = &UiFake::Language;
  hooks.ui_texts_loaded = &UiFake::Loaded;
  hooks.find_ui_text_value = &UiFake::Find;
  struct Case {
    const char* attrs;
    bool loaded;
    const char* value;  // null: no attribute
  };
  // An attribute for the current language, de, wins at once. Otherwise the base text is looked up
  // together with its English form, which needs loaded texts and a base text that does not start
  // with "##". When the lookup finds nothing, the English text is used if texts are loaded, else
  // the base text. Without the base attribute the result is null, even if an English one is there.
  const Case cases[] = {
      {"t='Имя' lang-de:t='Titel'", true, "Titel"},
      {"t='Имя' lang-en:t='Name'", true, "Vorname"},
      {"t='Другое' lang-en:t='Other'", true, "Other"},
      {"t='Другое'", true, "Другое"},
      {"t='Имя' lang-en:t='Name'", false, "Имя"},
      {"t='##key' lang-en:t='Name'", true, "##key"},
      {"lang-en:t='Name'", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    UiFake::loaded = c.loaded;
    XmTagReader reader;
    const std::string xml = std::string("<a ") + c.attrs + "/>";
    ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
    ASSERT_EQ(reader.NextToken(), 0);
    XmTagAttr* attr = reader.FindLocalizedAttr("t");
    if (c.value == nullptr) {
      EXPECT_EQ(attr, nullptr);
    } else {
      ASSERT_NE(attr, nullptr);
      EXPECT_EQ(StrBytes(attr->value), c.value);
    }
  }
  hooks = saved;
}

// Written-back tokens must be XML that a conforming parser accepts and that
// reads back to the same values.
TEST(XmTagReaderTest, WrittenTokensAreWellFormedAndReadBack) {
  ScopedTextState utf8(65001, false, false);
  // The values hold what a writer must escape again: both kinds of quotes, line breaks and tabs,
  // which a parser would turn into blanks if they were written as they are, and an escaped
  // ampersand before "lt;" that must not come back as "<".
  const std::string inputs[] = {
      "<a b='x&quot;y' c='&lt;&amp;&gt;'>t &amp; u</a>",
      "<a b=\"it's\" c='say \"hi\"'/>",
      "<a b='line1&#10;line2&#9;tab&#13;' c='&#1;'/>",
      "<?xml version='1.0'?><r><!--note--><![CDATA[<x> & ]]><?pi data?><e/></r>",
      "<r a='&#1046;&amp;lt;'>&#x416;</r>",
  };
  TempDir dir;
  for (const std::string& xml : inputs) {
    SCOPED_TRACE(xml);
    XmTagReader reader;
    reader.ReportText = true;
    ASSERT_EQ(reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
    BmBlock out;
    std::vector<std::string> first;
    int status;
    while ((status = reader.NextToken()) == 0) {
      first.push_back(Describe(reader));
      // Writing goes on at the end of the same block, so the tokens together form one document.
      reader.WriteToken(&out);
    }
    ASSERT_EQ(status, 7);
    ASSERT_EQ(out.status, 0);
    const std::string written = BlockText(out);
    const std::string file = dir.WriteFile("w.xml", written);
    // For a well-formed file xmllint prints nothing, so the exit status is the whole output. Error
    // messages are joined to it, and they make the comparison fail and show the reason.
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1; echo $?"), "0") << written;

    XmTagReader again;
    again.ReportText = true;
    ASSERT_EQ(again.LoadBytes(written.data(), written.size(), BmUrl::Empty()), 0);
    std::vector<std::string> second;
    while (again.NextToken() == 0) {
      // Describe shows text tokens raw, and the same character can be written there in more than
      // one way. Tags hold decoded values, so only these are compared.
      if (again.IsTag()) second.push_back(Describe(again));
    }
    std::vector<std::string> first_tags;
    for (const std::string& t : first) {
      if (t[0] == '<') first_tags.push_back(t);
    }
    // The control byte 0x01 cannot be written in XML and is dropped.
    for (std::string& t : first_tags) t.erase(std::remove(t.begin(), t.end(), '\x01'), t.end());
    EXPECT_EQ(second, first_tags) << written;
  }
}

TEST(XmTagReaderTest, ScriptMembersComeFromTheClassTables) {
  // The object is created with new and given up through Release at the end, not deleted.
  XmTagReader* reader = new XmTagReader();
  EXPECT_EQ(StrBytes(reader->GetClassName()), "BmObject");
  const uint64_t atom = MemberNameTable().InternText("TagName");
  BmVariant value;
  // The table is shared by the process and may already have this member from elsewhere. The test
  // adds its own getter only when there is none, and only then can the missing property be
  // checked.
  const bool had = XmTagReaderGetterTable.Find(atom) != nullptr;
  if (!had) {
    EXPECT_EQ(reader->GetProperty(atom, &value), 15);
    MemberHandlerTable::Insert(&XmTagReaderGetterTable, "TagName",
                               [](BmObject* object, VariantArray*, JsEnvironment*, BmVariant* out) {
                                 out->SetText(static_cast<XmTagReader*>(object)->TagName);
                                 return 0;
                               });
  }
  const std::string xml = "<item/>";
  ASSERT_EQ(reader->LoadBytes(xml.data(), xml.size(), BmUrl::Empty()), 0);
  ASSERT_EQ(reader->NextToken(), 0);
  ASSERT_EQ(reader->GetProperty(atom, &value), 0);
  EXPECT_EQ(value.kind, kKindString);
  // A getter makes the name readable and nothing more: setting it and calling it still give 15,
  // the status of an unknown member.
  EXPECT_EQ(reader->SetProperty(atom, value), 15);
  EXPECT_EQ(reader->CallMethod(atom, nullptr, nullptr, JsSourcePos{}, &value), 15);
  reader->Release();
}

TEST(DecodeXmlEntitiesTest, ReferencesTable) {
  ScopedTextState utf8(65001, false, false);
  // Names of 29 and of 30 letters test a long unknown reference, which is copied unchanged.
  const std::string long_name(30, 'a');
  struct Case {
    std::string input;
    std::string output;
  };
  // A reference runs from its "&" to the next ";". In "AT&T &amp; co" the first one therefore
  // takes in the second, is unknown and is copied whole, so the "&amp;" is not decoded. Code 0 and
  // each half of a surrogate pair become U+FFFD, since neither is a character XML allows, and
  // "&#x;" has no digits and stays.
  const Case cases[] = {
      {"&lt;&#65;&unknown;&", "<A&unknown;&"},
      {"AT&T &amp; co", "AT&T &amp; co"},
      {"&" + long_name.substr(0, 29) + ";", "&" + long_name.substr(0, 29) + ";"},
      {"&" + long_name + ";&lt;", "&" + long_name + ";<"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaa&lt;&gt;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaa&lt;>"},
      {"a&#0;b&#x;c",
       "a\xEF\xBF\xBD"
       "b&#x;c"},
      {"&#xD83D;&#xDE00;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("&l\0t;", 5), std::string("&l\0t;", 5)},
      {"no refs", "no refs"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The old content shows that the result replaces the string instead of being added to it, for
    // empty input too.
    BmStr out = BmStr::FromText("old");
    DecodeXmlEntities(65001, c.input.data(), c.input.size(), &out);
    EXPECT_EQ(StrBytes(out), c.output);
  }
}

}  // namespace
