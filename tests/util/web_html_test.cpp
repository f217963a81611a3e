/*
 * Feeds short HTML texts from memory to two rewriters and checks the text they put out.
 * BuildWebHtmlText cuts a page down to its body and sends local references through a prefix;
 * AdjustHtmlText does what its options ask, such as removing scripts or turning external images
 * into attachments. The results of script cleaning are read again with HtmlTagReader and searched
 * for anything that could run. The fetch tests replace the URL scheme table with a fake loader,
 * and the loader and the tests share one table of pages and one log of loads, which SetUp sets
 * anew.
 */
#include "util/web_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/t_read_buf_file.h"
#include "text_values.h"
#include "util/file_url_scheme.h"
#include "util/html_tag_reader.h"
#include "util/url_scheme_table.h"

namespace {

std::string Web(const std::string& html, const char* prefix = "P?") {
  TReadBufFile in(html.data(), html.size());
  BmBlock out;
  // A failure is recorded without leaving the helper, so the caller's comparison still shows the
  // text that was produced.
  EXPECT_EQ(BuildWebHtmlText(&in, &out, Bytes(prefix)), 0);
  return BlockText(out);
}

std::string Adjust(const std::string& html, const AdjustHtmlOptions& options) {
  TReadBufFile in(html.data(), html.size());
  BmBlock out;
  AdjustHtmlText(&in, &out, options);
  // Errors are taken from the status kept in the output block.
  EXPECT_EQ(out.status, 0);
  return BlockText(out);
}

TEST(WebHtmlTest, BodyWithRewrittenLinks) {
  // The head, the doctype and the text after the body are dropped. In the reference the blank
  // becomes %20 and the dot %2E.
  EXPECT_EQ(Web("<!DOCTYPE html><html><head><title>x</title></head><body><p>Hi"
                "<img src=\"a b.png\"></body></html>after"),
            "<p>Hi<img src=\"P?a%20b%2Epng\">");
  struct Case {
    const char* html;
    const char* web;
  };
  // A reference gets the prefix when it is a relative name without a scheme, a leading slash or a
  // query. Names ending in .htm or .html stay, but this is compared with case, so PAGE.HTM is
  // prefixed. A leading "./" is cut before escaping, and an empty src gives the bare prefix. When
  // a tag has both src and background, only src is changed. A hidden conditional comment goes with
  // its content, while the "<![if" form loses only its markers. The first compound-attc tag ends
  // the text, so the y after it is missing.
  const Case cases[] = {
      {"<img src=/img/x.png>", "<img src=\"/img/x.png\">"},
      {"<img src=HTTPS://h/x.png>", "<img src=\"HTTPS://h/x.png\">"},
      {"<a href=mailto:a@b>", "<a href=\"mailto:a@b\">"},
      {"<a href=javascript:x()>", "<a href=\"javascript:x()\">"},
      {"<a href=page.htm><a href=page.html>", "<a href=\"page.htm\"><a href=\"page.html\">"},
      {"<img src=x.png?v=1>", "<img src=\"x.png?v=1\">"},
      {"<img src=./x.png>", "<img src=\"P?x%2Epng\">"},
      {"<a href=PAGE.HTM>", "<a href=\"P?PAGE%2EHTM\">"},
      {"<td background=\"bg.gif\">", "<td background=\"P?bg%2Egif\">"},
      {"<a href=\"doc.pdf\">", "<a href=\"P?doc%2Epdf\">"},
      {"<img src=\"\">", "<img src=\"P?\">"},
      {"<v:imagedata src=\"1_files/image001.png\"/>",
       "<v:imagedata src=\"P?1_files%2Fimage001%2Epng\"/>"},
      {"<img src=a.png background=b.png>", "<img src=\"P?a%2Epng\" background=\"b.png\">"},
      {"<!--[if gte mso 9]>x<![endif]-->a<![if !vml]>b<![endif]>c", "abc"},
      {"<p>x</p><compound-attc path=a data=QQ==/>y", "<p>x</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Web(c.html), c.web);
  }
  // The prefix is a URL with a query; its '&' is written as a reference.
  EXPECT_EQ(Web("<img src=a.gif>", "/tarvo_res?url=u&res_id="),
            "<img src=\"/tarvo_res?url=u&amp;res_id=a%2Egif\">");
}

TEST(WebHtmlTest, AdjustSpecExamples) {
  AdjustHtmlOptions scripts;
  scripts.remove_scripts = 1;
  EXPECT_EQ(Adjust("<p onclick=\"x()\" title=\"t\">a<script>b</script>c</p>", scripts),
            "<p title=\"t\">ac</p>");
  // The second script starts right where the first one ends and must be removed too.
  EXPECT_EQ(Adjust("<script>a</script><script>b</script><p>c", scripts), "<p>c");
  // A script without an end tag takes the rest of the text with it.
  EXPECT_EQ(Adjust("a<object data=x><param name=p></object>b<script>never", scripts), "ab");
  EXPECT_EQ(Adjust("<!--c--><!DOCTYPE html><?pi?>t", scripts), "t");
  // With no option set the content stays, but attributes are still written again in double quotes.
  EXPECT_EQ(Adjust("<!--c--><p onclick=x>", AdjustHtmlOptions{}), "<!--c--><p onclick=\"x\">");

  AdjustHtmlOptions small;
  small.remove_small_images = 1;
  struct Case {
    const char* img;
    bool keeps_src;
  };
  // One small side is enough: 1 by 100 loses its source, as does a height of 5 alone, while 6 by 6
  // keeps it. A size of 0 counts like a missing one. 88 by 31 is matched exactly, so 88 by 30
  // stays.
  const Case cases[] = {
      {"<img src=a width=1 height=100>", false}, {"<img src=a width=6 height=6>", true},
      {"<img src=a width=88 height=31>", false}, {"<img src=a width=88 height=30>", true},
      {"<img src=a width=0 height=0>", true},    {"<img src=a>", true},
      {"<img src=a height=5>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.img);
    EXPECT_EQ(Adjust(c.img, small).find("src=") != std::string::npos, c.keeps_src);
  }

  AdjustHtmlOptions empty;
  empty.remove_empty_images = 1;
  // Only an image without any src is removed; an empty src counts as present.
  EXPECT_EQ(Adjust("<img alt=\"x\"><img src=\"\">", empty), "<img src=\"\">");

  AdjustHtmlOptions margins;
  margins.adjust_margins = 1;
  // Replacing the first letter leaves a property name that browsers do not know and so ignore,
  // with the length of the style unchanged.
  EXPECT_EQ(Adjust("<span style='position:absolute'>", margins),
            "<span style=\"_osition:absolute\">");
}

// A text must leave no way for a browser to run script: each vector is
// checked by what the result holds, not by how the cleaner decided.
TEST(WebHtmlTest, CleaningLeavesNoScript) {
  // The vectors vary the case of names, the quoting, the characters around a handler's equals
  // sign, and the way a scheme is spelled: &#106; and &#x6A; both decode to j. Others put the
  // script into a different element or attribute, or use comments and quotes that a browser ends
  // earlier than a simple search would.
  const char* vectors[] = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//x.example/x.js></SCRIPT>",
      "<ScRiPt>alert(1)</sCrIpT>",
      "<script/src=data:,alert(1)>",
      "<img src=x onerror=alert(1)>",
      "<IMG SRC=x ONERROR=alert(1)>",
      "<img src=x OnErRoR=alert(1)>",
      "<body onload=alert(1)>",
      "<svg onload=alert(1)>",
      "<svg/onload=alert(1)>",
      "<img src=x onerror\n=\nalert(1)>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\" \tjavascript:alert(1)\">x</a>",
      "<a href=\"java\tscript:alert(1)\">x</a>",
      "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;:alert(1)\">x</a>",
      "<a href=\"&#x6A;avascript:alert(1)\">x</a>",
      "<a href=\"&#X6a&#x61vascript:alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"jav&Tab;ascript:alert(1)\">x</a>",
      "<a href=\"&#0000106avascript:alert(1)\">x</a>",
      "<a href=vbscript:msgbox(1)>x</a>",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\">",
      "<object data=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\"></object>",
      "<embed src=\"data:text/html,<script>alert(1)</script>\">",
      "<applet code=x>y</applet>",
      "<frameset><frame src=\"javascript:alert(1)\"></frameset>",
      "<base href=\"javascript:alert(1)//\"><a href=x>x</a>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<META HTTP-EQUIV=Refresh CONTENT=\"0; URL=http://x.example/\">",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate attributeName=href values=\"x;javascript:alert(1)\"/></svg>",
      "<form><button formaction=javascript:alert(1)>x</button></form>",
      "<div style=\"background:url(javascript:alert(1))\">",
      "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
      "<img src=\"x\" title='\" onerror=\"alert(1)'>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<!--><img src=x onerror=alert(1)>-->",
      "<!-- x --!><img src=x onerror=alert(1)> -->",
      "<<script>alert(1)//<</script>",
      "<scr<script>ipt>alert(1)</script>",
      "<details open ontoggle=alert(1)>",
  };
  AdjustHtmlOptions options;
  options.remove_scripts = 1;
  for (const char* vector : vectors) {
    SCOPED_TRACE(vector);
    const std::string cleaned = Adjust(vector, options);
    std::string lower = cleaned;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The blank in "<frame " lets a frameset tag pass, and "data:text" leaves room for the
    // data:image reference that has to survive below.
    for (const char* banned : {"<script", "<iframe", "<object", "<embed", "<applet", "<frame ",
                               "<base", "<meta", "javascript", "vbscript", "data:text", "<!--"}) {
      EXPECT_EQ(lower.find(banned), std::string::npos) << banned << " in " << cleaned;
    }
    // Every tag of the result, read back, has no handler and no reference
    // that decodes to a script scheme.
    HtmlTagReader reader;
    ASSERT_EQ(reader.LoadString(Bytes(cleaned)), 0);
    while (reader.NextToken() == 0) {
      for (uint64_t i = 0; i < reader.AttrCount; ++i) {
        const std::string name = reader.Attrs[i].name;
        // The condition covers the four ways to write "on" and must not be true. It looks only at
        // the first two letters, so it holds for handlers that are not in the vectors as well.
        EXPECT_NE(name.substr(0, 2) == "on" || name.substr(0, 2) == "ON" ||
                      name.substr(0, 2) == "On" || name.substr(0, 2) == "oN",
                  true)
            << name << " in " << cleaned;
        BmStr decoded;
        DecodeHtmlEntities(65001, reader.Attrs[i].value, strlen(reader.Attrs[i].value), &decoded);
        std::string value = decoded.Text();
        // Browsers ignore tabs and line breaks inside a URL and blanks before it. With these bytes
        // removed, "java\tscript:" is compared as "javascript:".
        value.erase(std::remove_if(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20; }),
                    value.end());
        std::transform(value.begin(), value.end(), value.begin(), ::tolower);
        // This ending is common to javascript: and vbscript:.
        EXPECT_EQ(value.find("script:"), std::string::npos) << value;
      }
    }
  }
  // What is harmless stays.
  EXPECT_EQ(Adjust("<a href=\"http://x.example/a?b=1&amp;c=2\" title=t>x</a>"
                   "<img src=\"data:image/png;base64,QQ==\">",
                   options),
            "<a href=\"http://x.example/a?b=1&amp;c=2\" title=\"t\">x</a>"
            "<img src=\"data:image/png;base64,QQ==\">");
}

// A fake of the web: "http" and a local "x-app" scheme over a table of
// URLs, recording every load.
std::map<std::string, std::string>& Site() {
  // The loader is registered as a plain function and has no object to keep its data in, so the
  // table and the log are shared through function statics.
  static std::map<std::string, std::string> site;
  return site;
}
std::vector<std::string>& Loads() {
  static std::vector<std::string> loads;
  return loads;
}

class StringStream : public TReadBufFile {
 public:
  // The base is built before bytes_ exists, so it starts empty and gets the buffer in the body.
  // The stream owns the bytes it reads, so it does not depend on the site table afterwards.
  explicit StringStream(std::string bytes) : TReadBufFile(nullptr, 0), bytes_(std::move(bytes)) {
    Attach(bytes_.data(), bytes_.size());
  }

 private:
  std::string bytes_;
};

int FakeLoad(const BmUrl& url, const UrlLoadOptions&, TFile** out, UrlResourceInfo*) {
  const std::string text = url.ToText().Text();
  // The load is logged before the lookup, so requests for missing pages count too.
  Loads().push_back(text);
  auto found = Site().find(text);
  if (found == Site().end()) return 20;
  *out = new StringStream(found->second);
  return 0;
}

class WebHtmlFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that these registrations replace whatever the process had for the
    // same schemes.
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    ASSERT_EQ(RegisterUrlScheme("http", FakeLoad, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(RegisterUrlScheme("x-app", FakeLoad, nullptr, nullptr, nullptr, nullptr), 0);
    // The assignment replaces the whole table, which also drops pages that another test added.
    Site() = {{"http://site.example/img/image.gif", "GIF89a"},
              {"http://site.example/img/ab.gif", "AB"},
              {"http://other.example/pic.png", "PNG"},
              {"x-app://local/secret.png", "SECRET"}};
    Loads().clear();
  }
  void TearDown() override { ResetUrlSchemesForTest(); }
};

TEST_F(WebHtmlFetchTest, ExternalImagesBecomeAttachments) {
  AdjustHtmlOptions bind;
  bind.bind_ext_data = 1;
  const std::string page =
      "<html x-source-url=\"http://site.example/img/page.htm\">"
      "<link rel=\"stylesheet\" href=\"s.css\">"
      "<img src=\"image.gif\"><img src=\"ab.gif\"><img src=\"missing.gif\">"
      "<img src=\"//cdn.example/x.png\"><img src=\"x-app://local/secret.png\">"
      "<img src=\"http://other.example/pic.png\"></html>";
  const std::string cleaned = Adjust(page, bind);
  std::smatch m;
  // The attachment names have five digits that are not known beforehand, hence the pattern. The
  // data is Base64 with a line break at its end: the three bytes PNG give UE5H. The stylesheet
  // link is gone, and the image that is missing from the site has lost its src.
  ASSERT_TRUE(std::regex_search(
      cleaned, m,
      std::regex("^<html x-source-url=\"http://site.example/img/page.htm\">"
                 "<img src=\"(\\d{5}\\.gif)\"><img><img><img><img>"
                 "<img src=\"(\\d{5}\\.png)\">"
                 "<compound-attc path=\"(\\d{5}\\.gif)\" data=\"R0lGODlh\r\n\"/>\r\n"
                 "<compound-attc path=\"(\\d{5}\\.gif)\" data=\"QUI=\r\n\"/>\r\n"
                 "<compound-attc path=\"(\\d{5}\\.png)\" data=\"UE5H\r\n\"/>\r\n</html>$")))
      << cleaned;
  // The name in the image tag must be that of the attachment: the first and the last loaded image
  // are compared.
  EXPECT_EQ(m[1], m[3]);
  EXPECT_EQ(m[2], m[5]);
  // The local scheme was never asked.
  EXPECT_EQ(std::count(Loads().begin(), Loads().end(), "x-app://local/secret.png"), 0);

  // Without a source URL relative images stay; an https base does not count.
  EXPECT_EQ(Adjust("<img src=\"image.gif\">", bind), "<img src=\"image.gif\">");
  EXPECT_EQ(
      Adjust("<html x-source-url=\"https://site.example/img/\"><img src=\"image.gif\">", bind),
      "<html x-source-url=\"https://site.example/img/\"><img src=\"image.gif\">");
  // Four loads in all: image.gif, ab.gif, missing.gif and pic.png. The stylesheet, the
  // "//cdn.example" image and the two texts just above asked for nothing.
  EXPECT_TRUE(Loads().size() == 4);
}

TEST_F(WebHtmlFetchTest, ExtensionOfTheFetchedPath) {
  Site()["http://site.example/img.old/picture"] = "X";
  AdjustHtmlOptions bind;
  bind.bind_ext_data = 1;
  const std::string cleaned = Adjust("<img src=\"http://site.example/img.old/picture\">", bind);
  // What follows the last dot of the whole path is used, here a dot in the folder name, so the
  // attachment name ends in ".old/picture".
  EXPECT_TRUE(std::regex_search(cleaned, std::regex("compound-attc path=\"\\d{5}\\.old/picture\"")))
      << cleaned;
}

}  // namespace
