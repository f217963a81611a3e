/*
 * Checks the functions that turn HTML into plain text, find or change its declared charset, and
 * escape plain text as HTML. Most of the tests compare a whole result with a table. The rewriting
 * that puts a charset meta into a page works inside the text's own buffer, so it is also compared
 * with PlainMetaPage, a simple model that builds the page in a separate string, over large and
 * random inputs. Reading a date out of tagged text is checked last.
 */
#include "util/html_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "base/char_tables.h"
#include "base/charset.h"
#include "text_values.h"
#include "util/html_tag_reader.h"

namespace {

TEST(HtmlTextTest, PlainText) {
  const std::string bullet = "\xE2\x80\xA2";
  struct Case {
    const char* html;
    HtmlTextOptions options;
    std::string text;
  };
  // Paragraphs are parted by a line break without one at the end, while h1 and h2 get their breaks
  // and h5 none. The first option turns table cells into tabs, the second marks list items with a
  // bullet. Once there is an html tag only the body counts, so "<html>T</html>" gives nothing. A
  // compound-attc tag ends the text. The literal with \xA0 is split because the "d" after it would
  // be read as a third hex digit.
  const Case cases[] = {
      {"a<br>b", {}, "a\nb"},
      {"a<BR/>b", {}, "a\nb"},
      {"<p>one</p><p>two</p>", {}, "one\ntwo"},
      {"x   <b>y</b>", {}, "x y"},
      {"<div>a</div><div>b</div>", {}, " a\n b\n"},
      {"<h1>t</h1>x<h2>u</h2>", {}, "\nt\nx\nu\n"},
      {"<h5>t</h5>x", {}, "tx"},
      {"<html><head><title>T</title></head><body>B</body></html>", {}, "B"},
      {"<html>T</html>", {}, ""},
      {"<select><option>1</option></select>after", {}, "after"},
      {"<SELECT><option>1</SELECT>after", {}, "after"},
      {"text<compound-attc path=\"a\" data=\"QQ==\"/>more", {}, "text"},
      {"<ul><li>a<li>b</ul>", {0, 1}, "\n" + bullet + " a\n" + bullet + " b"},
      {"<ul><li>a<li>b</ul>", {}, "\n a\n b"},
      {"<table><tr><td>a<td>b</table>", {}, "\n a b"},
      {"<table><tr><td>a<td>b</table>", {1, 0}, "\n\ta\tb"},
      {"a<script>x<y</script>b", {}, "ab"},
      {"a <!-- c --> b", {}, "a b"},
      {"a&amp;b&nbsp;c\xC2\xA0"
       "d",
       {},
       "a&b c d"},
      {"<p>a<o:p></o:p></p><o:p>b</o:p>", {}, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Str(ConvertHtmlToPlainText(Bytes(c.html), c.options)), c.text);
  }
}

TEST(HtmlTextTest, PlainTextNeverShowsAttributesOfAnOverlongTag) {
  std::string html = "<p";
  for (int i = 0; i < 64; ++i) html += " a" + std::to_string(i) + "=1";
  // The title is attribute 65, one over the reader's limit, so the whole tag is refused and its
  // value must not appear in the text.
  html += " title=secret>hello";
  const BmStr text = ConvertHtmlToPlainText(BmStr::FromText(html.c_str()), HtmlTextOptions{});
  EXPECT_EQ(std::string(text.Text(), text.length), "hello");
  // Rewriting drops the refused tag and keeps the rest of the page.
  const BmStr page =
      ChangeHtmlCharset(BmStr::FromText((html + "<b>rest</b>").c_str()), BmStr::FromText("utf-8"));
  // The string is built with the length, so that the search covers the page even past a zero byte.
  const std::string rewritten(page.Text(), page.length);
  EXPECT_EQ(rewritten.find("secret"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("hello<b>rest</b>"), std::string::npos) << rewritten;
}

// A script tag refused for its attributes still hides its source, whatever
// the source holds, and the text after its end tag reads on.
TEST(HtmlTextTest, PlainTextSkipsTheSourceOfARefusedScriptTag) {
  std::string attrs;
  // 65 attributes are one too many, so the reader refuses the start tag that would normally
  // announce the script.
  for (int i = 0; i < 65; ++i) attrs += " a" + std::to_string(i) + "=1";
  // The second and third source hold tags of their own. Read as ordinary HTML, they would add
  // "bold" or "secret" to the text.
  const std::string sources[] = {"var secret = 1;", "if (a<b) x='</p><b>bold</b>';",
                                 "document.write('<p>secret</p>')"};
  for (const std::string& tag : {std::string("script"), std::string("SCRIPT")}) {
    for (const std::string& source : sources) {
      const std::string html = "a<" + tag + attrs + ">" + source + "</" + tag + ">b";
      SCOPED_TRACE(html);
      EXPECT_EQ(Str(ConvertHtmlToPlainText(Bytes(html), {})), "ab");
    }
  }
}

TEST(HtmlTextTest, PlainTextFollowsTheMetaCharset) {
  // "Привет" in windows-1251 after a meta that says so.
  const std::string html =
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
      "\xCF\xF0\xE8\xE2\xE5\xF2";
  // The meta applies to the bytes that follow it: six bytes of windows-1251 become twelve of
  // UTF-8, two for each letter.
  EXPECT_EQ(Str(ConvertHtmlToPlainText(Bytes(html), {})),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

TEST(HtmlTextTest, BaseHrefAndCharsetText) {
  // The first base tag wins. One that comes after the body tag, or has no href, gives an address
  // without a scheme.
  EXPECT_STREQ(FindHtmlBaseHref(Bytes("<head><base href='http://h/d/'><base href='http://x/'>"))
                   .ToText()
                   .Text(),
               "http://h/d/");
  EXPECT_TRUE(FindHtmlBaseHref(Bytes("<body><base href='http://h/'>")).scheme.IsEmpty());
  EXPECT_TRUE(FindHtmlBaseHref(Bytes("<base target=x>")).scheme.IsEmpty());

  struct Case {
    const char* html;
    const char* charset;
  };
  // The name comes back in lower case and without quotes. The search ends at the body tag and at
  // the first content-type meta, even one that names no charset, so the utf-8 after it is not
  // used. The word "metadata" in the text is no tag and does not disturb the search.
  const Case cases[] = {
      {"<meta charset=UTF-8>", "utf-8"},
      {"<meta name=x><META HTTP-EQUIV='content-type' CONTENT='text/html; CHARSET=\"KOI8-R\"'>",
       "koi8-r"},
      {"<meta http-equiv='Content-Type' content='text/html'><meta charset=utf-8>", ""},
      {"<body><meta charset=utf-8>", ""},
      {"", ""},
      {"<p>metadata</p><MeTa Charset=Latin1>", "latin1"},
      {"<p>no such tag</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Str(GetHtmlCharsetText(c.html, strlen(c.html))), c.charset);
  }
  // UTF-16LE is read converted: its meta is found though "meta" is not in
  // its bytes.
  const std::string utf16("\xFF\xFE<\0m\0e\0t\0a\0 \0c\0h\0a\0r\0s\0e\0t\0=\0x\0>\0", 34);
  EXPECT_FALSE(GetHtmlCharsetText(utf16.data(), utf16.size()).IsEmpty());
}

TEST(HtmlTextTest, SetAndChangeCharset) {
  const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  // A text without an html tag is wrapped in a whole page; one that has the tag only gets the meta
  // right after it, with no body or end tags added.
  EXPECT_EQ(Str(SetHtmlCharsetMeta(Bytes("hello"), Bytes("utf-8"))),
            "<html>" + meta + "utf-8\"><body>hello</body></html>");
  EXPECT_EQ(Str(SetHtmlCharsetMeta(Bytes(""), Bytes("utf-8"))),
            "<html>" + meta + "utf-8\"><body></body></html>");
  EXPECT_EQ(Str(SetHtmlCharsetMeta(Bytes("<HTML lang=en><p>x</HTML>"), Bytes("koi8-r"))),
            "<HTML lang=\"en\">" + meta + "koi8-r\"><p>x</HTML>");
  // What comes before the html tag stays before it; a second html tag gets
  // its meta too.
  EXPECT_EQ(Str(SetHtmlCharsetMeta(Bytes("<!-- c --> <html><p>x</html><html>"), Bytes("utf-8"))),
            "<!-- c --> <html>" + meta + "utf-8\"><p>x</html><html>" + meta + "utf-8\">");

  struct Case {
    const char* html;
    std::string changed;
  };
  // Tags are rewritten only as far as the place of the meta. What follows is copied byte for byte,
  // so "<p a=b>" and "<i q=w>" keep their unquoted values, while "<body a=1>" is written with
  // quotes. A page with neither an html tag nor a meta stays as it was.
  const Case cases[] = {
      {"just <b>text</b>", "just <b>text</b>"},
      {"<head><meta charset=utf-8></head><p a=b>", "<head><meta charset=\"koi8-r\"></head><p a=b>"},
      {"<meta http-equiv=content-type content='text/html; charset=utf-8'>rest<x y=z>",
       "<meta http-equiv=\"content-type\" content=\"text/html; charset=koi8-r\">rest<x y=z>"},
      {"<html><body a=1>x<i q=w>", "<html>" + meta + "koi8-r\"><body a=\"1\">x<i q=w>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Str(ChangeHtmlCharset(Bytes(c.html), Bytes("koi8-r"))), c.changed);
  }
}

// The charset page written the plain way, into a string of its own: the
// rewrite in the text's own buffer must give the same bytes.
std::string PlainMetaPage(const std::string& html, const std::string& charset) {
  const std::string meta =
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\">";
  const std::string head = "<html>" + meta + "<body>";
  // The page starts as if there were no html tag. If loading fails, as for an empty text, this
  // head and the closing tags are the whole result.
  std::string page = head;
  bool had_html = false;
  HtmlTagReader reader;
  reader.RawScript = true;
  if (reader.LoadBytes(html.data(), html.size()) == 0) {
    while (reader.NextKeptToken() == 0) {
      BmBlock token;
      reader.WriteToken(&token);
      page.append(reinterpret_cast<const char*>(token.data), token.size);
      // An end tag carries its slash in TagName, so "</html>" does not match and gets no meta.
      if (!reader.IsTag() || StrCompareNoCase(reader.TagName, "html") != 0) continue;
      // The first html tag shows that the wrapper was not needed, so it is cut off again, while
      // tokens copied before the tag stay in front. For "<html>" the page is head plus "<html>",
      // then "<html>" alone, then the meta is added. A second html tag must not cut, because the
      // front is then page text.
      if (!had_html) page.erase(0, head.size());
      page += meta;
      had_html = true;
    }
  }
  if (!had_html) page += "</body></html>";
  return page;
}

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The page is written over the text as it is read: output that runs ahead
// of the reading (the wrapper's head, tags that grow when quoted) waits
// and moves up behind it, through long text runs, comments and scripts.
TEST(HtmlTextTest, CharsetMetaPageOverItsOwnText) {
  const std::string text(200000, 'x');
  // "<a b c d>" has 9 bytes and is written with three empty quoted values as 18, so the output
  // gets 180000 bytes ahead of the reading.
  const std::string growing = Repeat("<a b c d>", 20000);  // each written 9 bytes longer
  std::string too_many = "<p";
  for (int i = 0; i < 65; ++i) too_many += " a" + std::to_string(i);
  too_many += ">";
  // The large runs put the lag before, between and after text, a comment, a script and markup. The
  // zero byte in "a\0b" must be carried through like other text, and the last case is "<html>x" in
  // UTF-16, which is converted before it is rewritten.
  const std::string cases[] = {
      "<html>",
      "<html>" + text,
      "<HTML a=b>" + growing + text + "<html>" + text,
      growing + "<!--" + text + "-->" + text + "<script>" + text + "</script><!x " + text + ">",
      growing + "<html>" + std::string("a\0b", 3) + growing,
      text + "<html><p>" + growing + "<!----><b c='d" + text,  // an unclosed value ends it
      "<!-- c --> <html>" + too_many + text + growing + too_many,
      std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0x\0", 16),
  };
  for (const std::string& html : cases) {
    // Only the first 40 characters are shown, since these pages run to hundreds of thousands.
    SCOPED_TRACE(html.substr(0, 40));
    EXPECT_EQ(Str(SetHtmlCharsetMeta(Bytes(html), Bytes("utf-8"))), PlainMetaPage(html, "utf-8"));
  }
  // Small pages of pieces drawn at random (a fixed seed) find the orders
  // the crafted ones miss; tags written shorter let the page catch up with
  // the reading, so that it is written right behind it.
  const std::string pieces[] = {"<",        ">",      "html",   "<html>", "</html>", "<HTML a=b>",
                                "<a b c>",  "<i x='>'>", "<!--", "-->",    "<!x>",    "<script>",
                                "</script>", "text ", std::string(1, '\0'), "\"", "=", "<p/>",
                                "<!---->", "<a   b='c'  >", "<b c=d e=f>",
                                "<a" + std::string(40, ' ') + "b=c>"};  // 37 bytes shorter
  unsigned seed = 12345;
  for (int round = 0; round < 10000; ++round) {
    std::string html;
    // Unsigned arithmetic wraps around by definition, so the sequence is the same in each run and
    // a failing round can be repeated.
    seed = seed * 1103515245u + 12345u;
    // A page has 0 to 39 pieces, so the empty page is drawn too. The upper bits are used because
    // the low bits of such a generator repeat after a few steps.
    for (unsigned n = (seed >> 16) % 40; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      html += pieces[(seed >> 16) % std::size(pieces)];
    }
    SCOPED_TRACE(html);
    // ASSERT stops at the first page that differs, and the trace above prints it in full.
    ASSERT_EQ(Str(SetHtmlCharsetMeta(Bytes(html), Bytes("koi8-r"))), PlainMetaPage(html, "koi8-r"));
  }
  // The copying form leaves its argument as it was.
  const BmStr kept = Bytes("<a b>");
  // A named constant is passed here, where the calls above hand over a temporary whose buffer may
  // be written over.
  EXPECT_EQ(Str(SetHtmlCharsetMeta(kept, Bytes("utf-8"))), PlainMetaPage("<a b>", "utf-8"));
  EXPECT_EQ(Str(kept), "<a b>");
}

TEST(HtmlTextTest, Escaping) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // A carriage return with a line feed gives one break, and either of them alone gives one too.
  // ">" is left as it is, a tab becomes a numeric reference, and a zero byte ends the text.
  const Case cases[] = {
      {"a\r\nb\rc", "a<br/>b<br/>c"},
      {"x>y", "x>y"},
      {"\t\"&<'\n", "&#09;&quot;&amp;&lt;'<br/>"},
      {"", ""},
      {std::string("a\0b", 3), "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(HtmlEncodeText(Bytes(c.text))), c.escaped);
  }

  // The name is shared by the whole process, so it is put back at the end. EXPECT does not leave
  // the test on a failure, so the restoring line is still reached.
  const BmStr saved = ProcessCharsetName;
  // Without a charset name the page is written with no meta at all.
  ProcessCharsetName = BmStr();
  EXPECT_EQ(Str(HtmlEncodeDocument(Bytes("a<b"))), "<html><body>a&lt;b</body></html>");
  ProcessCharsetName = BmStr::FromText("utf-8");
  EXPECT_EQ(Str(HtmlEncodeDocument(Bytes(""))),
            "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
            "<body></body></html>");
  ProcessCharsetName = saved;
}

TEST(HtmlTextTest, TextAsDate) {
  HtmlTagReader reader;
  ASSERT_EQ(reader.LoadString(Bytes("  12.<b>05</b>.2020<i>x")), 0);
  // The reading starts from the current token, so the reader must already stand on the first text.
  ASSERT_EQ(reader.NextToken(), 0);
  DateTime date;
  // The date is gathered over several text tokens: "12.", "05" and ".2020" are joined across the b
  // tags and read as day, month, year.
  ASSERT_EQ(reader.ReadTextAsDate(&date), 0);
  EXPECT_EQ(date.year, 2020);
  EXPECT_EQ(date.month, 5);
  EXPECT_EQ(date.day, 12);

  ASSERT_EQ(reader.LoadString(Bytes("no date in this text at all, none whatsoever<b>x")), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  // Text that cannot be a date gives 4. Below, "12." could still become one, but the input ends
  // first, which gives the end status 7.
  EXPECT_EQ(reader.ReadTextAsDate(&date), 4);
  ASSERT_EQ(reader.LoadString(Bytes("12.<b>")), 0);
  ASSERT_EQ(reader.NextToken(), 0);
  EXPECT_EQ(reader.ReadTextAsDate(&date), 7);
}

}  // namespace
