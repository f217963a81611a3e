/*
 * Feeds short HTML texts to HtmlTagReader and checks the tokens, attributes and attachments that
 * come out. A test loads a text, steps with NextToken and then looks at the reader's public
 * fields, which describe the current token until the next step; status 7 marks the end of the text
 * and 8 a tag or attribute over the limit. The switches are plain fields that stay set over later
 * loads. Attachments are a separate list in the same reader, written out as tags with base64 data.
 */
#include "util/html_tag_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "text_values.h"

namespace {

// Every token as one line: tags as "<name a=[v]>" ("/>" when self-closed),
// text as T[..], comments as C[..], markup and raw content as M[..].
std::string Tokens(HtmlTagReader* reader, const std::string& html) {
  // Loading starts the reader afresh, which lets a test pass the same reader here several times
  // with other switches.
  EXPECT_EQ(reader->LoadString(Bytes(html)), 0);
  std::string out;
  int status;
  while ((status = reader->NextToken()) == 0) {
    if (reader->IsTag()) {
      out += "<";
      out += reader->TagName;
      for (uint64_t i = 0; i < reader->AttrCount; ++i) {
        out += std::string(" ") + reader->Attrs[i].name + "=[" + reader->Attrs[i].value + "]";
      }
      out += reader->HasContent ? ">" : "/>";
    } else {
      // TokenKind is the index into these letters: 0 for text, 1 for a comment, 2 for markup and
      // raw content.
      static const char kKinds[] = "TCM";
      out += std::string(1, kKinds[reader->TokenKind]) + "[" +
             std::string(reader->TokenText(), reader->TokenLength()) + "]";
    }
  }
  // The loop stops at any nonzero status, so this check tells the end of the text from a refused
  // tag.
  EXPECT_EQ(status, 7);
  return out;
}

TEST(HtmlTagReaderTest, TokenTable) {
  struct Case {
    const char* html;
    bool raw_script;
    const char* tokens;
  };
  // A "<" followed by a space is a text token of its own, and so is the one in "</ p>". A tag name
  // ends at a dot, which makes "b" of "<a.b c>" an attribute. A comment with nothing in it gives
  // no token, and a tag, comment or raw script left open at the end of the text is dropped without
  // an error.
  const Case cases[] = {
      {"x<1>y", false, "T[x]<1>T[y]"},
      {"a < b", false, "T[a ]T[<]T[ b]"},
      {"a <", false, "T[a ]T[<]"},
      {"<a href=x.htm title='t' disabled>", false, "<a href=[x.htm] title=[t] disabled=[]>"},
      {"<a ='x' b=1>", false, "<a x=[] b=[1]>"},
      {"<br/><IMG SRC=\"a.png\" />", false, "<br/><IMG SRC=[a.png]/>"},
      {"<p a=\"\">", false, "<p a=[]>"},
      {"<p\na\n=\n'x\ny'>", false, "<p a=[x\ny]>"},
      {"<img/src=x/onerror=y>", false, "<img src=[x/onerror=y]>"},
      {"<a.b c>", false, "<a b=[] c=[]>"},
      {"<script>if (a<b) x='</p>';</SCRIPT>", true, "<script>M[if (a<b) x='</p>';]</SCRIPT>"},
      {"<script>if (a<b) x='</p>';</SCRIPT>", false, "<script>T[if (a]<b x=[</p>] SCRIPT=[]>"},
      {"<Script/>a</scriptx>b", true, "<Script/>M[a]</scriptx>T[b]"},
      {"<script>never ends", true, "<script>"},
      {"<!DOCTYPE html><?xml version='1.0'?><!-- c -->", false,
       "M[<!DOCTYPE html>]M[<?xml version='1.0'?>]C[ c ]"},
      {"<!---->x", false, "T[x]"},
      {"<!-- open", false, ""},
      {"<a title='x", false, ""},
      {"<meta charset=utf-8>", false, "<meta charset=[utf-8]>"},
      {"</ p>", false, "T[<]T[/ p>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    HtmlTagReader reader;
    // With RawScript the source up to the end tag is one M token, even after a self-closed
    // "<Script/>", and the end is recognised by its beginning, so "</scriptx>" counts. Without it
    // "<b" inside the source opens a tag, which swallows the rest up to the next ">" outside
    // quotes.
    reader.RawScript = c.raw_script;
    EXPECT_EQ(Tokens(&reader, c.html), c.tokens);
  }
}

TEST(HtmlTagReaderTest, SwitchesAndPositions) {
  HtmlTagReader reader;
  reader.BackslashEscapesQuote = true;
  // The backslash stays in the value; it only keeps the quote after it from ending the value.
  EXPECT_EQ(Tokens(&reader, "<a title='a\\'b'>"), "<a title=[a\\'b]>");
  // An escaped backslash before the quote leaves the quote to end the value.
  EXPECT_EQ(Tokens(&reader, "<a t='a\\\\' u='v'>"), "<a t=[a\\\\] u=[v]>");
  reader.BackslashEscapesQuote = false;
  // With the switch off the first quote ends the value, and the b behind it becomes an attribute
  // of its own.
  EXPECT_EQ(Tokens(&reader, "<a title='a\\'b'>"), "<a title=[a\\] b=[]>");
  // An unquoted value normally keeps its slashes, as in "src=x/onerror=y" above; with this switch
  // "x/>" is the value x and a self-closed tag.
  reader.SlashEndsValue = true;
  EXPECT_EQ(Tokens(&reader, "<a href=x/>"), "<a href=[x]/>");

  reader.ReportText = false;
  // Without text reporting the comment and the "<!x>" markup are passed over too, and only tags
  // are left.
  EXPECT_EQ(Tokens(&reader, "a<!--c--><b>t<!x></b>"), "<b></b>");

  reader.ReportText = true;
  ASSERT_EQ(reader.LoadString(Bytes("ab\ncd<x>\n<y>")), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  // The current token is the text "ab", newline, "cd", but TagPos already points at the "<" that
  // ended it, at byte 5.
  EXPECT_EQ(reader.TagPos, 5u);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_STREQ(reader.TagName, "x");
  EXPECT_EQ(reader.Line, 1u);
  ASSERT_EQ(reader.NextToken(), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(reader.TagPos, 9u);
  EXPECT_EQ(reader.Line, 2u);
}

TEST(HtmlTagReaderTest, AttributesOfTheCurrentTag) {
  HtmlTagReader reader;
  ASSERT_EQ(reader.LoadString(Bytes("<td WIDTH=12 height=1x span='' n=007>")), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(reader.GetAttrInt("width"), 12u);
  // A value must be a number as a whole: "1x" gives 0 and not 1, the same answer as for an empty
  // or a missing attribute.
  EXPECT_EQ(reader.GetAttrInt("height"), 0u);
  EXPECT_EQ(reader.GetAttrInt("span"), 0u);
  EXPECT_EQ(reader.GetAttrInt("missing"), 0u);
  EXPECT_EQ(reader.GetAttrInt("n"), 7u);

  // The name is matched without case, so this changes WIDTH in place and keeps its spelling;
  // "title" is not there yet and is added at the end.
  ASSERT_EQ(reader.SetAttr("Width", "a\"<b>&c"), 0);
  ASSERT_EQ(reader.SetAttr("title", "t"), 0);
  BmBlock out;
  reader.WriteToken(&out);
  EXPECT_EQ(BlockText(out),
            "<td WIDTH=\"a&quot;&lt;b&gt;&amp;c\" height=\"1x\" span=\"\" n=\"007\" "
            "title=\"t\">");

  // The tag had four attributes and "title" made five, so 59 more fill the 64 slots exactly.
  for (int i = 0; i < 59; ++i) ASSERT_EQ(reader.SetAttr(("a" + std::to_string(i)).c_str(), ""), 0);
  EXPECT_EQ(reader.AttrCount, 64u);
  EXPECT_EQ(reader.SetAttr("one-more", "x"), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Maximal number of attributes exceeded");
  EXPECT_EQ(reader.SetAttr("a3", "changed"), 0);  // an existing slot still works
}

TEST(HtmlTagReaderTest, MoreThanSixtyFourAttributesRefuseTheWholeTag) {
  struct Case {
    std::string extra;  // after 64 attributes
    int status;
  };
  const Case cases[] = {
      {"", 0},
      {" title=secret", 8},
      {" title='x > y' b=\"q>\" c", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string tag = "<p";
    // The names a0 to a63 use up the limit, and whatever extra adds is one too many.
    for (int i = 0; i < 64; ++i) tag += " a" + std::to_string(i);
    // The third case has ">" inside quoted values. Skipping the refused tag must still obey the
    // quotes, or " y'" and what follows would come back as text before "hello".
    tag += c.extra + ">hello";
    HtmlTagReader reader;
    ASSERT_EQ(reader.LoadString(Bytes(tag)), 0);
    ASSERT_EQ(reader.NextToken(), c.status);
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "More than 64 attributes in tag <p>");
    } else {
      EXPECT_EQ(reader.AttrCount, 64u);
    }
    // Nothing of the tag comes back as text.
    ASSERT_EQ(reader.NextToken(), 0);
    EXPECT_EQ(std::string(reader.TokenText(), reader.TokenLength()), "hello");
  }
}

TEST(HtmlTagReaderTest, WriteTokenKeepsEveryValueInsideItsAttribute) {
  struct Case {
    const char* html;
    const char* written;
  };
  // Quotes and angle brackets inside a value are written as references, so the value cannot end
  // early. A reference that was already there comes out once, as "&amp;" and not as "&amp;amp;".
  const Case cases[] = {
      {"<a href=x.htm title='t' disabled>", "<a href=\"x.htm\" title=\"t\" disabled=\"\">"},
      {"<img title='x\" onerror=\"y'>", "<img title=\"x&quot; onerror=&quot;y\">"},
      {"<p title='</p><script>'/>", "<p title=\"&lt;/p&gt;&lt;script&gt;\"/>"},
      {"<a t=\"&amp;&quot;\">", "<a t=\"&amp;&quot;\">"},
      {"<!--c-->", "<!--c-->"},
      {"<!DOCTYPE html>", "<!DOCTYPE html>"},
      {"a &amp; b", "a &amp; b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    HtmlTagReader reader;
    ASSERT_EQ(reader.LoadString(Bytes(c.html)), 0);
    ASSERT_EQ(reader.NextToken(), 0);
    BmBlock out;
    reader.WriteToken(&out);
    EXPECT_EQ(BlockText(out), c.written);
    // The written tag reads back with the same attributes.
    if (reader.IsTag()) {
      HtmlTagReader again;
      ASSERT_EQ(again.LoadString(Bytes(BlockText(out))), 0);
      ASSERT_EQ(again.NextToken(), 0);
      // If the quote in the title of the img case were written as it is, onerror would read back
      // as a second attribute and the count would differ.
      EXPECT_EQ(again.AttrCount, reader.AttrCount);
    }
  }
}

TEST(HtmlTagReaderTest, TokenTextAndEntities) {
  HtmlTagReader reader;
  ASSERT_EQ(reader.LoadString(Bytes("  a&amp;\r\n  b  <x>   <y>")), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  BmStr text;
  uint64_t leading = 0;
  uint64_t trailing = 0;
  // White space at the ends is left out of the text and reported as two counts; inside, the line
  // break and the spaces after it shrink to one space.
  reader.GetTokenText(&text, &leading, &trailing);
  EXPECT_STREQ(text.Text(), "a& b");
  EXPECT_EQ(leading, 2u);
  EXPECT_EQ(trailing, 2u);
  ASSERT_EQ(reader.NextToken(), 0);
  reader.GetTokenText(&text, &leading, &trailing);
  EXPECT_STREQ(text.Text(), "");  // a tag has no text
  ASSERT_EQ(reader.NextToken(), 0);
  reader.GetTokenText(&text, &leading, &trailing);
  EXPECT_STREQ(text.Text(), "");
  // Text made only of white space counts as leading, so that the same three spaces are not
  // reported twice.
  EXPECT_EQ(leading, 3u);
  EXPECT_EQ(trailing, 0u);

  struct Case {
    const char* in;
    const char* out;
  };
  // A reference at the end of the text is decoded even without its semicolon, and an unknown one
  // is copied as it stands. A space that comes from "&nbsp" is not merged with the one before it,
  // while ordinary runs of white space become a single space, also at the ends.
  const Case cases[] = {
      {"a&lt", "a<"},
      {"x &nbsp", "x  "},
      {"x &zz", "x &zz"},
      {"&zz; &lt;", "&zz; <"},
      {" a \t\n b ", " a b "},
      {"&#65;&#x42;", "AB"},
      {"&a b;", "&a b;"},  // white space inside an open reference stays
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;x", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    BmStr out;
    DecodeHtmlEntities(65001, c.in, strlen(c.in), &out);
    EXPECT_STREQ(out.Text(), c.out);
  }
}

TEST(HtmlTagReaderTest, MetaCharset) {
  struct Case {
    const char* tag;
    bool declares;
    uint64_t code_page;
  };
  // Either a charset attribute or an http-equiv of content-type with a charset in its content
  // declares one; the same content under "refresh" does not. An unknown charset name still counts
  // as declared and gives the code page of the process.
  const Case cases[] = {
      {"<meta charset=windows-1251>", true, 1251},
      {"<META HTTP-EQUIV=content-type CONTENT='text/html; charset=\"koi8-r\"'>", true, 20866},
      {"<meta http-equiv=Content-Type>", false, 0},
      {"<meta http-equiv=refresh content='text/html; charset=koi8-r'>", false, 0},
      {"<meta charset=no-such-charset>", true, ProcessCodePage},
      {"<p charset=utf-8>", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    HtmlTagReader reader;
    ASSERT_EQ(reader.LoadString(Bytes(c.tag)), 0);
    ASSERT_EQ(reader.NextToken(), 0);
    uint64_t code_page = 0;
    EXPECT_EQ(reader.DetectMetaCharset(&code_page), c.declares);
    if (c.declares) {
      EXPECT_EQ(code_page, c.code_page);
    }
  }
}

TEST(HtmlTagReaderTest, Utf16TextBecomesUtf8AndItsMetaAgrees) {
  const std::u16string text =
      u"<meta http-equiv='Content-Type' content='text/html; charset=utf-16'>\u00e9";
  std::string bytes = "\xFF\xFE";
  // The units are appended as they lie in memory, which matches the FF FE mark in front only on a
  // little-endian machine.
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  HtmlTagReader reader;
  ASSERT_EQ(reader.LoadString(Bytes(bytes)), 0);
  EXPECT_EQ(reader.CodePage, 65001u);
  EXPECT_TRUE(reader.ConvertedFromUtf16);
  ASSERT_EQ(reader.NextToken(), 0);
  // The text has been converted, so a meta that still said utf-16 would contradict the bytes now
  // held; the reader gives it out with utf-8 instead.
  EXPECT_STREQ(reader.FindAttr("content")->value, "text/html; charset=utf-8");
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(std::string(reader.TokenText(), reader.TokenLength()), "\xC3\xA9");

  // An 8-bit text keeps its meta as written.
  ASSERT_EQ(reader.LoadString(Bytes("<meta http-equiv='Content-Type' content='x'>")), 0);
  // The flag belongs to the loaded text: this second load must clear what the UTF-16 one set.
  EXPECT_FALSE(reader.ConvertedFromUtf16);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_STREQ(reader.FindAttr("content")->value, "x");
}

TEST(HtmlTagReaderTest, LoadingFromStreams) {
  // A stream that announces more than it gives keeps what arrived; one that
  // gives nothing of its announced size is the end.
  class ShortStream : public TReadBufFile {
   public:
    ShortStream(const char* text, uint64_t announced)
        : TReadBufFile(text, strlen(text)), announced_(announced) {}
    // Only the size is overridden; the bytes still come from the base class, so "<b>x" delivers 4
    // of the 100 announced.
    int GetStreamSize(uint64_t* size) override {
      *size = announced_;
      return 0;
    }

   private:
    uint64_t announced_;
  };
  HtmlTagReader reader;
  ShortStream partial("<b>x", 100);
  ASSERT_EQ(reader.LoadText(&partial), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_STREQ(reader.TagName, "b");
  ShortStream empty("", 10);
  EXPECT_EQ(reader.LoadText(&empty), 7);
  // The "x" of the first stream was never read. It must not turn up after the failed load.
  EXPECT_EQ(reader.NextToken(), 7);
}

TEST(HtmlTagReaderTest, Attachments) {
  HtmlTagReader reader;
  BmBlock data;
  uint64_t count = 0;
  ASSERT_EQ(data.Write("0123456789012345678901234567890123456789012345", 46, &count), 0);
  BmStr path;
  ASSERT_EQ(reader.AddAttachment(data, ".png", &path), 0);
  // Five characters are drawn for the name and ".png" adds four.
  ASSERT_EQ(path.length, 9u);
  EXPECT_TRUE(std::string(path.Text()).ends_with(".png"));
  EXPECT_EQ(reader.FindAttachment(path.Text()), reader.Attachments.data[0]);

  // Many names drawn in a row never repeat one another.
  BmBlock empty;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(reader.AddAttachment(empty, ".gif", &path), 0);
  for (uint64_t i = 0; i < reader.Attachments.count; ++i) {
    // If two records shared a name, the look-up would give the same record for both and fail for
    // one of them.
    EXPECT_EQ(reader.FindAttachment(reader.Attachments.data[i]->path.Text()),
              reader.Attachments.data[i]);
  }
  reader.ClearAttachments();
  EXPECT_EQ(reader.Attachments.count, 0u);

  auto* record = new HtmlAttachment;
  record->path = BmStr::FromText("img/a.png");
  // The record is handed over to the reader: the test keeps the pointer only for comparing and
  // does not delete it.
  ASSERT_EQ(reader.AppendAttachment(record), 0);
  auto* second = new HtmlAttachment;
  second->path = BmStr::FromText("img\\b.png");
  ASSERT_EQ(second->data.Write("A", 1, &count), 0);
  ASSERT_EQ(reader.AppendAttachment(second), 0);
  // Look-ups treat both slashes as equal but compare letters with case. The output below keeps the
  // path as it was recorded, backslash included.
  EXPECT_EQ(reader.FindAttachment("img\\a.png"), record);
  EXPECT_EQ(reader.FindAttachment("img/b.png"), second);
  EXPECT_EQ(reader.FindAttachment("IMG/a.png"), nullptr);

  BmBlock out;
  reader.WriteAttachments(&out);
  EXPECT_EQ(BlockText(out),
            "<compound-attc path=\"img/a.png\" data=\"\"/>\r\n"
            "<compound-attc path=\"img\\b.png\" data=\"QQ==\r\n\"/>\r\n");
}

TEST(HtmlTagReaderTest, AttachmentDataInLinesOfSixty) {
  HtmlTagReader reader;
  // 45 bytes are the most that fit one line, since base64 turns 3 bytes into 4 characters: 45 / 3
  // * 4 = 60. Byte 46 starts a second line.
  for (uint64_t size : {45u, 46u}) {
    SCOPED_TRACE(size);
    reader.ClearAttachments();
    BmBlock data;
    uint64_t count = 0;
    ASSERT_EQ(data.Write(std::string(size, 'x').data(), size, &count), 0);
    BmStr path;
    ASSERT_EQ(reader.AddAttachment(data, "", &path), 0);
    BmBlock out;
    reader.WriteAttachments(&out);
    const std::string text = BlockText(out);
    // The 6 skips data=" itself, so that start is the first base64 character.
    const size_t start = text.find("data=\"") + 6;
    const std::string lines = text.substr(start, text.find('"', start) - start);
    EXPECT_EQ(lines.find("\r\n"), 60u);
    // One full line is 60 characters and a line break, 62. The single byte left over adds 4 padded
    // characters and another break, 68 in all.
    EXPECT_EQ(lines.size(), size == 45 ? 62u : 62u + 4 + 2);
  }
}

}  // namespace
