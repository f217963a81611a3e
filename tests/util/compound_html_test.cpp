/*
 * Covers pages that carry their files with them as compound-attc elements, whose data attribute
 * holds base64 text. The tests pack a page with the files of its folder, add or fetch a single
 * attachment, turn references into data: URLs, and write the content back out to a folder. Element
 * spells out the element a test expects, or feeds one to the reading side, so that texts can be
 * compared byte for byte. The page and its files must be written to the test folder before Pack is
 * called.
 */
#include "util/compound_html.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/base64.h"
#include "base/t_read_buf_file.h"
#include "base/wide_lower_case_map.h"
#include "support/file_test_folder.h"
#include "text_values.h"
#include "util/file_url_scheme.h"
#include "util/html_tag_reader.h"

namespace {

// The std::string copies the text before the temporary encoder result is destroyed.
std::string B64(const std::string& bytes) {
  return EncodeBase64(bytes.data(), bytes.size()).Text();
}

// 45 bytes make exactly 60 base64 characters without padding, so '=' can appear in the last line
// alone and the joined lines are still one base64 text. 46 bytes give a line of 60 characters and
// one of 4; no bytes give no line at all and an empty data attribute.
std::string Element(const std::string& path, const std::string& bytes) {
  std::string lines;
  for (size_t i = 0; i < bytes.size(); i += 45) lines += B64(bytes.substr(i, 45)) + "\r\n";
  return "<compound-attc path=\"" + path + "\" data=\"" + lines + "\"/>\r\n";
}

class CompoundHtmlTest : public FileTestFolder {
 protected:
  // This override has to call the base version itself. The registration outlasts a single test, so
  // a status other than 0 is expected once an earlier test in the process has made it.
  void SetUp() override {
    FileTestFolder::SetUp();
    (void)RegisterFileUrlScheme();  // 3 once it is registered
  }

  // A failed build is reported but does not end the test, which goes on with whatever out holds.
  std::string Pack(const std::string& page) {
    BmBlock out;
    EXPECT_EQ(BuildCompoundHtmlFromFile(S(Path(page)), &out), 0);
    return BlockText(out);
  }
};

// The page itself does not become an element. The elements go in front of the end tag, which is
// found although it is written in capitals, and the unquoted src value comes back in quotes.
TEST_F(CompoundHtmlTest, PacksThePageAndTheFilesOfItsFolder) {
  // A byte above 127, line ends and a control character check that the file is packed as binary
  // data.
  const std::string png = "\x89PNG\r\n\x1a\n-image-bytes";
  WriteText("1.htm", "<html><body><IMG src=1_files/image001.png></body></HTML>");
  MakeDir("1_files");
  WriteText("1_files/image001.png", png);
  EXPECT_EQ(Pack("1.htm"), "<html><body><IMG src=\"1_files/image001.png\"></body>\r\n" +
                               Element("1_files/image001.png", png) + "</HTML>");

  // Without an end tag the elements follow the last byte; an empty page is
  // the elements alone.
  WriteText("1.htm", "<p>x");
  EXPECT_EQ(Pack("1.htm"), "<p>x\r\n" + Element("1_files/image001.png", png));
  WriteText("1.htm", "");
  EXPECT_EQ(Pack("1.htm"), "\r\n" + Element("1_files/image001.png", png));

  BmBlock out;
  EXPECT_EQ(BuildCompoundHtmlFromFile(S(Path("missing.htm")), &out), 20);
}

// The sizes sit at the edges of a data line: 0 gives no line, 45 fills one exactly, and 46 starts
// a second one. The same f.bin is overwritten each time, so one element is expected per round.
TEST_F(CompoundHtmlTest, DataLinesOfFortyFiveBytes) {
  WriteText("p.htm", "");
  for (size_t size : {0u, 45u, 46u}) {
    SCOPED_TRACE(size);
    WriteText("f.bin", std::string(size, 'z'));
    const std::string packed = Pack("p.htm");
    EXPECT_EQ(packed, "\r\n" + Element("f.bin", std::string(size, 'z')));
  }
}

TEST_F(CompoundHtmlTest, AbsoluteImagesAreCopiedOnlyFromInsideTheFolder) {
  MakeDir("page");
  MakeDir("page/pics");
  WriteText("page/pics/a.png", "A");
  WriteText("secret.png", "S");
  WriteText("page/1.htm", "<html><img src=\"file://" + Path("page/pics/a.png") +
                              "\" v:shapes=\"_x0000_i1025\" alt=x>"
                              "<img src=\"file://" +
                              Path("secret.png") +
                              "\">"
                              "<img src=\"file://" +
                              Path("page/../secret.png") + "\"></html>");
  const std::string packed = Pack("page/1.htm");
  std::smatch m;
  // The digits are not known in advance, so the pattern finds them; the test has to end here on a
  // mismatch, as m[1] would hold no name.
  ASSERT_TRUE(std::regex_search(packed, m, std::regex("<img src=\"(\\d{6}\\.png)\" alt=\"x\">")))
      << packed;
  const std::string name = m[1];
  EXPECT_TRUE(Exists("page/" + name));
  EXPECT_NE(packed.find(Element(name, "A")), std::string::npos);
  EXPECT_NE(packed.find(Element("pics/a.png", "A")), std::string::npos);
  // The pictures outside the folder stay references and are not packed.
  EXPECT_NE(packed.find("<img src=\"file://" + Path("secret.png") + "\">"), std::string::npos);
  EXPECT_NE(packed.find("<img src=\"file://" + Path("page/../secret.png") + "\">"),
            std::string::npos);
  // The base64 form of "S" is "Uw==", which must not appear anywhere in the packed text.
  EXPECT_EQ(packed.find(B64("S")), std::string::npos);
}

// A style property is disabled by replacing its first letter with '_', which keeps the length of
// the text. It happens to the absolute position that comes with a top, but not to the one without,
// and to negative margins in a style or a conditional comment. The plain comment stays as it was.
TEST_F(CompoundHtmlTest, LayoutRepairs) {
  WriteText("p.htm",
            "<span style='POSITION:ABSOLUTE;top:3px'><SPAN style='POSITION:ABSOLUTE'>"
            "<P style='margin-left:-5pt'><p>"
            "<!--[if gte mso 9]>x{MARGIN-TOP:-2}<![endif]--><!-- margin-top:-1 --></html>");
  EXPECT_EQ(Pack("p.htm"),
            "<span style=\"_OSITION:ABSOLUTE;top:3px\"><SPAN style=\"POSITION:ABSOLUTE\">"
            "<P style=\"_argin-left:-5pt\"><p>"
            "<!--[if gte mso 9]>x{_ARGIN-TOP:-2}<![endif]--><!-- margin-top:-1 -->"
            "</html>");
}

// The element goes before the end tag, in either case, or at the very end when there is none.
// Unlike packing a page, this puts no line break in front of it, and an empty block still gives an
// element with empty data.
TEST_F(CompoundHtmlTest, AddingOneAttachment) {
  BmBlock data;
  uint64_t count = 0;
  ASSERT_EQ(data.Write("abc", 3, &count), 0);
  EXPECT_STREQ(AddCompoundHtmlAttachment(S("<p>x</HTML>tail"), S("a.txt"), data).Text(),
               ("<p>x" + Element("a.txt", "abc") + "</HTML>tail").c_str());
  EXPECT_STREQ(AddCompoundHtmlAttachment(S("<p>x"), S("a.txt"), BmBlock()).Text(),
               ("<p>x" + Element("a.txt", "")).c_str());
}

// A stored path matches with its backslashes read as slashes, but the name asked for is not
// converted, so "1_files\image001.png" gives 4 just as a missing name does. An element without
// data gives 3. The data "Q" gives 13, since one base64 character holds 6 bits and cannot make a
// byte.
TEST_F(CompoundHtmlTest, GettingOneAttachment) {
  const std::string text = "<html>" + Element("1_files\\image001.png", "PNG") +
                           "<compound-attc path=\"nodata\"/>" +
                           "<compound-attc path=\"bad\" data=\"Q\"/></html>";
  struct Case {
    const char* name;
    int status;
  };
  const Case cases[] = {
      {"1_files/image001.png", 0},
      {"1_FILES/IMAGE001.PNG", 0},
      {"1_files\\image001.png", 4},
      {"missing", 4},
      {"nodata", 3},
      {"bad", 13},
  };
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // names compare without case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads through the stream, so each case starts with a new one.
    TReadBufFile in(text.data(), text.size());
    BmBlock out;
    EXPECT_EQ(GetCompoundHtmlAttachment(&in, S(c.name), &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(BlockText(out), "PNG");
    }
  }
}

// A leading "./" does not prevent a match, whereas "1_FILES" differs in case here and stays a
// reference. The media type follows the suffix of the file. The two elements are removed, but the
// line break behind each stays, hence the two before the end tag.
TEST_F(CompoundHtmlTest, InliningAttachments) {
  const std::string text =
      "<html><img src=\"1_files/image001.png\"><img src='./1_files/image001.png'>"
      "<img src=1_FILES/image001.png><link href=s.css rel=x>" +
      Element("1_files\\image001.png", "PNG") + Element("s.css", "b{}") + "</html>";
  BmBlock in;
  in.AssignStr(S(text));
  BmBlock out;
  ASSERT_EQ(InlineCompoundHtmlAttachments(in, &out), 0);
  const std::string png = "data:image/png;base64," + B64("PNG");
  EXPECT_EQ(BlockText(out), "<html><img src=\"" + png + "\"><img src=\"" + png +
                                "\"><img src=\"1_FILES/image001.png\">"
                                "<link href=\"data:text/css;base64," +
                                B64("b{}") + "\" rel=\"x\">\r\n\r\n</html>");

  // Without any element the page comes back byte for byte, so even the unquoted a=b is left alone.
  const std::string plain = "<p a=b>no elements<br/>";
  in.AssignStr(S(plain));
  BmBlock same;
  ASSERT_EQ(InlineCompoundHtmlAttachments(in, &same), 0);
  EXPECT_EQ(BlockText(same), plain);
}

// Base64 pictures are written to numbered files and their tags point there; the data: URL without
// base64 stays in the page. Three of the four elements name a place outside the folder: they are
// skipped without failing the extraction. All four leave their line break in the page, and the
// quote inside alt becomes &quot; because values are written in double quotes.
TEST_F(CompoundHtmlTest, Extraction) {
  const std::string text =
      "<!DOCTYPE html><html><body>"
      "<img src=\"data:image/jpeg;base64," +
      B64("JPG") +
      "\" alt='a\"b'>"
      "<img src='data:image/svg+xml;base64," +
      B64("SVG") +
      "'/>"
      "<img src='data:image/png,raw'>" +
      Element("1_files\\image001.png", "PNG") + Element("../escape.txt", "X") +
      Element(Path("abs.txt"), "X") + Element("sub/../../escape2.txt", "X") + "</body></html>";
  MakeDir("out");
  TReadBufFile in(text.data(), text.size());
  ASSERT_EQ(ExtractCompoundHtmlToDir(&in, S(Path("out/page.htm"))), 0);
  EXPECT_EQ(ReadText("out/page.htm"),
            "<html><body><IMG SRC=\"./1.jpg\" alt=\"a&quot;b\">"
            "<IMG SRC=\"./2.png\"/><img src=\"data:image/png,raw\">\r\n\r\n\r\n\r\n</body></html>");
  EXPECT_EQ(ReadText("out/1.jpg"), "JPG");
  EXPECT_EQ(ReadText("out/2.png"), "SVG");
  EXPECT_EQ(ReadText("out/1_files/image001.png"), "PNG");
  EXPECT_FALSE(Exists("escape.txt"));
  EXPECT_FALSE(Exists("abs.txt"));
  EXPECT_FALSE(Exists("escape2.txt"));

  // An existing file is not touched.
  TReadBufFile again(text.data(), text.size());
  EXPECT_EQ(ExtractCompoundHtmlToDir(&again, S(Path("out/page.htm"))), 9);
  EXPECT_EQ(ReadText("out/1.jpg"), "JPG");

  // A text that starts without html gets it, and the end tag.
  const std::string bare = "<p>hello";
  TReadBufFile p(bare.data(), bare.size());
  ASSERT_EQ(ExtractCompoundHtmlToDir(&p, S(Path("out/bare.htm"))), 0);
  EXPECT_EQ(ReadText("out/bare.htm"), "<html><p>hello</html>");
}

// Refusal with 12 covers parent steps that climb out, rooted paths with either slash, a drive
// letter and the empty name. Two dots inside a name, as in "a..b.txt", are no parent step and are
// accepted.
TEST_F(CompoundHtmlTest, AttachmentNamesThatLeaveTheFolderAreRefused) {
  MakeDir("t");
  struct Case {
    const char* name;
    int status;
  };
  const Case cases[] = {
      {"ok/a.txt", 0}, {"../x", 12},      {"..\\x", 12}, {"/etc/x", 12},  {"\\x", 12},
      {"C:\\x", 12},   {"a/../../x", 12}, {"", 12},      {"a..b.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "<compound-attc path=\"" + std::string(c.name) + "\" data=\"QQ==\">";
    HtmlTagReader reader;
    ASSERT_EQ(reader.LoadString(S(tag)), 0);
    // SaveCompoundAttachment works on the tag the reader stands on, so the reader has to be moved
    // to it first.
    ASSERT_EQ(reader.NextToken(), 0);
    EXPECT_EQ(SaveCompoundAttachment(&reader, S(Path("t"))), c.status);
  }
  EXPECT_EQ(ReadText("t/ok/a.txt"), "A");
  // From "t", the name "../x" would have landed here, next to that folder.
  EXPECT_FALSE(Exists("x"));
}

}  // namespace
