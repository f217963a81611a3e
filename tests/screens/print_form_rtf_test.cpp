// Print forms as RTF: the document head, text, tables, pictures, fields
// and embedded RTF fragments, checked byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "builtins/print_form_hooks.h"
#include "host/disk_service_hooks.h"
#include "print_form_test_support.h"
#include "screens/print_form.h"
#include "screens/screens_install.h"
#include "util/file_url_scheme.h"

namespace {

// The check does not stop the test: after a failed write the caller still gets the bytes written
// so far, and its own comparison shows them.
std::string Rtf(PrintFormDoc* doc) {
  BmBlock block;
  EXPECT_EQ(0, WritePrintFormRtf(doc, &block));
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

// The document gets no source URL here, so a test with relative picture addresses has to parse the
// form and set the URL itself.
std::string RtfOf(const std::string& form) {
  PrintFormDoc doc;
  EXPECT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
  return Rtf(&doc);
}

// The body: what follows the head, without the document's closing brace.
std::string BodyOf(const std::string& form) {
  // The searched words are the last ones of the head, so the body starts right behind them. If
  // they are missing or the closing brace is, the answer is a text that shows the whole RTF in the
  // failed comparison. The search is tested first, so back() is not reached with an empty string.
  const std::string rtf = RtfOf(form);
  const std::string start = "\\plain\\lang1049 ";
  const size_t at = rtf.find(start);
  if (at == std::string::npos || rtf.back() != '}') return "no body in " + rtf;
  return rtf.substr(at + start.size(), rtf.size() - at - start.size() - 1);
}

// The code page is process-wide and one of the tests switches it to 1251. Setting it on both sides
// of a test keeps the order of the tests from mattering.
class PrintFormRtfTest : public testing::Test {
 protected:
  void SetUp() override { SetProcessCodePage(65001); }
  void TearDown() override { SetProcessCodePage(65001); }
};

TEST_F(PrintFormRtfTest, EmptyFormHead) {
  // Sizes are in twips, 1440 to the inch. The colour table already holds one entry, black,
  // although the form names no colour.
  EXPECT_EQ(
      "{\\rtf1\\ansi\\ansicpg1251 {\\fonttbl }\r\n"
      "{\\colortbl;\\red0\\green0\\blue0;}\r\n"
      "{\\stylesheet }\r\n"
      "\\paperw11907\\paperh16840\\margl1418\\margr1418\r\n"
      "\\plain\\lang1049 }",
      RtfOf(Form("")));
  // Landscape is told twice: in the head, with its own page size and margins, and again after each
  // section break, where \sectd has just reset the section's settings.
  const std::string landscape = RtfOf(Form("<SECTION/>", " LANDSCAPE=\"1\""));
  EXPECT_NE(std::string::npos,
            landscape.find("}\r\n\\paperw16838\\paperh11906\\margl851\\margr851\\margt737"
                           "\\margb737 \\lndscpsxn\r\n\\plain\\lang1049 \\sect\\sectd "
                           "\\lndscpsxn\\pgwsxn16840\\pghsxn11907 }"))
      << landscape;
  EXPECT_EQ("\\sect\\sectd \\page ", BodyOf(Form("<SECTION/><PAGE/>")));
}

TEST_F(PrintFormRtfTest, FontsColoursAndStyles) {
  // Fonts are numbered as they turn up: Arial from the style is 1, the paragraph's font is 2.
  // Colour 1 is black, so red becomes 2 and blue 3. The heading's green is used by no element and
  // gets no entry, which is why its style says \cf1.
  const std::string rtf = RtfOf(
      Form("<STYLE NAME=\"Heading 2\" FONT-NAME=\"Arial\" BOLD=\"1\" TEXT-COLOR=\"#00FF00\"/>"
           "<STYLE NAME=\"Boxed\" BORDER=\"double\" ITALIC=\"0\"/>"
           "<P FONT-NAME=\"A{b}\\c\" TEXT-COLOR=\"#FF0000\" FONT-SIZE=\"10\" SPACE-BEFORE=\"6\""
           " SPACE-AFTER=\"2\" LEFT-INDENT=\"3\" UNDERLINE=\"0\" ALIGN=\"justified\">x</P>"
           "<P CLASS=\"Boxed\" BK-COLOR=\"#0000FF\" BORDER=\"thick\">h</P>"));
  EXPECT_NE(std::string::npos,
            rtf.find("{\\fonttbl {\\f1 \\fcharset204 Arial;}{\\f2 \\fcharset204 A\\{b\\}\\\\c;}}"
                     "\r\n{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;"
                     "\\red0\\green0\\blue255;}\r\n"))
      << rtf;
  // No Word here: the heading keeps its name; a colour no element uses is
  // black.
  EXPECT_NE(std::string::npos,
            rtf.find("{\\stylesheet {\\cs1 \\f1 \\b1 \\cf1 Heading 2;}"
                     "{\\s2 \\i0 \\brdrl\\brdrdb\\brdrw15 \\brdrt\\brdrdb\\brdrw15 "
                     "\\brdrr\\brdrdb\\brdrw15 \\brdrb\\brdrdb\\brdrw15 Boxed;}}\r\n"))
      << rtf;
  // Font sizes are in half-points and distances in twips, 20 to the point: size 10 gives \fs20, 6
  // before gives \sb120, 2 after gives \sa40 and an indent of 3 gives \li60.
  EXPECT_NE(std::string::npos,
            rtf.find("{\\f2 \\fs20 \\ul0 \\cf2 \\qj \\sb120 \\sa40 \\li60 x\r\n\\par }"))
      << rtf;
  // The element's own thick border replaces the double one of its style on all four sides, while
  // the style's \i0 is still repeated beside the style number.
  EXPECT_NE(std::string::npos,
            rtf.find("{\\s2 \\i0 \\brdrl\\brdrs\\brdrw30 \\brdrt\\brdrs\\brdrw30 "
                     "\\brdrr\\brdrs\\brdrw30 \\brdrb\\brdrs\\brdrw30 h\r\n\\par }"))
      << rtf;
}

TEST_F(PrintFormRtfTest, Text) {
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"<P>\xD0\x9F\xEF\xBC\xA1</P>", "\\u1055?\\u65313?\r\n\\par "},
      {"<P><![CDATA[a\\b{c}\r\nd]]></P>", "a\\\\b\\{c\\}\\line d\r\n\\par "},
      {"<P>one \n<FORMAT BOLD=\"1\">two</FORMAT>three</P>", "one{\\b1  two}three\r\n\\par "},
      {"<P>x<BR/>\n y</P>x", "x\\line  y\r\n\\par x"},
      {"<FRAME>f</FRAME><HEADER>h</HEADER><FOOTER>o</FOOTER><A HREF=\"u\">a</A>",
       "{\\pard\\posxr f\\par}{\\header \\pard\\plain\\lang1049 \\li200\\sb30\\nowidctlpar "
       "\\brdrb\\brdrs\\brdrw10\\brsp20 h}{\\footer\\lang1049 o}a"},
      {"<FIELD VALUE=\"PAGE\"/>", "{\\field{\\*\\fldinst PAGE}}"},
      // A field stands in the text: the blank a text before it owes is
      // written, and the text after it takes its own leading blank.
      {"<FOOTER>Page <FIELD VALUE=\"PAGE\"/></FOOTER>",
       "{\\footer\\lang1049 Page {\\field{\\*\\fldinst PAGE}}}"},
      {"<P>Page<FIELD VALUE=\"PAGE\"/> of <FIELD VALUE=\"NUMPAGES\"/>.</P>",
       "Page{\\field{\\*\\fldinst PAGE}} of {\\field{\\*\\fldinst NUMPAGES}}.\r\n\\par "},
      {"<FIELD VALUE=\"TOC\">t</FIELD><FIELD VALUE=\"DATE\">d</FIELD>",
       "{\\field{\\*\\fldinst TOC}{\\fldrslt t}}{\\field{\\*\\fldinst DATE}d}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, BodyOf(Form(c.body))) << c.body;
}

// A named style has one kind, fixed by its own settings: the style sheet
// and every element that names it write that kind, and paragraph settings
// an element adds to a character style follow its number.
TEST_F(PrintFormRtfTest, OneKindPerNamedStyle) {
  // The first style has character settings alone and becomes \cs1; the alignment makes the second
  // a paragraph style, \s2. Both share one numbering.
  const std::string styles =
      "<STYLE NAME=\"Small Note\" FONT-SIZE=\"8\" ITALIC=\"1\"/>"
      "<STYLE NAME=\"Boxed\" ALIGN=\"center\"/>";
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"<P SPACE-BEFORE=\"12\" CLASS=\"Small Note\">Payment due</P>",
       "{\\cs1 \\fs16 \\i1 \\sb240 Payment due\r\n\\par }"},
      {"<P CLASS=\"Small Note\">n</P>", "{\\cs1 \\fs16 \\i1 n\r\n\\par }"},
      {"<FORMAT CLASS=\"Boxed\">b</FORMAT>", "{\\s2 \\qc b}"},
      {"<P CLASS=\"Boxed\" BOLD=\"1\">c</P>", "{\\s2 \\b1 \\qc c\r\n\\par }"},
  };
  for (const auto& c : cases) {
    const std::string rtf = RtfOf(Form(styles + c.body));
    // The style sheet must be the same for each body: settings an element adds must not flow back
    // into the named style. FORMAT, an inline element, still writes \s2 for the paragraph style it
    // names.
    EXPECT_NE(std::string::npos,
              rtf.find("{\\stylesheet {\\cs1 \\fs16 \\i1 Small Note;}{\\s2 \\qc Boxed;}}"))
        << rtf;
    EXPECT_NE(std::string::npos, rtf.find(c.expected)) << c.body << "\n" << rtf;
  }
}

std::string Table(const std::string& widths, const std::string& rows,
                  const std::string& table_attrs = "", const std::string& root_attrs = "") {
  // The widths are split at blanks, so "50% 25% 25%" gives three columns. The attribute strings
  // need their own leading blank, as they are joined directly to the tag names.
  std::string columns = "<COLUMNS>";
  std::istringstream list(widths);
  for (std::string width; list >> width;) columns += "<COL WIDTH=\"" + width + "\"/>";
  return Form("<TABLE" + table_attrs + ">" + columns + "</COLUMNS>" + rows + "</TABLE>",
              root_attrs);
}

// Collects the numbers after each \cellx, the right edges of the cells in twips. A number runs
// from the six characters of the word to the next carriage return, and each is followed by a
// blank, so expected lists end in one too.
std::string CellEdges(const std::string& form) {
  const std::string body = BodyOf(form);
  std::string edges;
  for (size_t at = body.find("\\cellx"); at != std::string::npos;
       at = body.find("\\cellx", at + 1)) {
    edges += body.substr(at + 6, body.find('\r', at) - at - 6) + " ";
  }
  return edges;
}

TEST_F(PrintFormRtfTest, ColumnLayout) {
  const std::string row = "<TR><TD>a</TD><TD>b</TD><TD>c</TD></TR>";
  // Widths are cut to whole points, 20 twips each. In the first case 10zr takes 1500 of 9180, and
  // half of the remaining 7680 is 3840, so the edges are 1500, 5340 and 9180. With 33% 33% 34%,
  // 3029 is cut to 3020 twice and the last column takes the rest, 3140. At 60% 60% 10% no rest is
  // handed out: 5500, 5500 and 900 run past the page width. In the last case the fixed column
  // leaves nothing, so both percentage columns are empty and the three edges coincide.
  const struct {
    const char* widths;
    const char* table_attrs;
    bool landscape;
    const char* edges;
  } cases[] = {
      {"10zr 50% 50%", "", false, "1500 5340 9180 "},
      {"33% 33% 34%", "", false, "3020 6040 9180 "},
      {"10zr 50% 50%", " FONT-SIZE=\"20\"", false, "2520 5840 9180 "},
      {"5zrc 100% 40px", " FONT-SIZE=\"10\"", true, "700 14640 15240 "},
      {"60% 60% 10%", "", false, "5500 11000 11900 "},  // never exactly 100
      {"1000zr 50% 50%", "", false, "151200 151200 151200 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.edges,
              CellEdges(Table(c.widths, row, c.table_attrs, c.landscape ? " LANDSCAPE=\"1\"" : "")))
        << c.widths;
  }
}

TEST_F(PrintFormRtfTest, Rows) {
  // The first row has four cells for three columns and the second a cell across two, so the
  // expected text shows both what is dropped and how a span moves the edge.
  const std::string rtf =
      BodyOf(Table("50% 25% 25%",
                   "<TR MIN-HEIGHT=\"15\" BOLD=\"1\"><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD></TR>"
                   "<TR><TD HSPAN=\"2\" TEXT-DIRECTION=\"bottom_top\"><P ITALIC=\"1\">w</P></TD>"
                   "<TD TEXT-DIRECTION=\"top_bottom\" FONT-SIZE=\"9\"/></TR>"));
  // The fourth cell is gone without a trace. The height of 15 points becomes \trrh300, and the
  // second row, which asks for none, has no \trrh. The spanning cell ends at the second column's
  // edge, 6860, and the empty cell still writes its font size and its \cell, because the count of
  // \cell has to match the count of \cellx. One pair of braces holds both rows.
  EXPECT_EQ(
      "{\\trowd \\trgaph72\\trleft-72\\trrh300\r\n"
      "\r\n\\clvertalt\\cellx4580\r\n"
      "\r\n\\clvertalt\\cellx6860\r\n"
      "\r\n\\clvertalt\\cellx9180\r\n"
      "\\intbl{\\b1 {1\\cell }{2\\cell }{3\\cell }}\\row "
      "\\trowd \\trgaph72\\trleft-72\r\n"
      "\r\n\\clvertalc\\cltxbtlr\\cellx6860\r\n"
      "\r\n\\clvertalc\\cltxtbrl\\cellx9180\r\n"
      "\\intbl{{{\\i1 w\\cell \r\n\\par }}{\\fs18 }\\cell }\\row }",
      rtf);
}

TEST_F(PrintFormRtfTest, CellBordersAndShading) {
  // The four cells make a 2 by 2 grid, so each has two outer sides, which belong to the table, and
  // two inner ones, which belong to the cells.
  const std::string rtf =
      BodyOf(Table("50% 50%",
                   "<TR><TD BK-COLOR=\"#0000FF\">a</TD><TD SHADING=\"25\">b</TD></TR>"
                   "<TR ROW-BORDER=\"thick\"><TD>c</TD><TD>d</TD></TR>",
                   " TABLE-BORDER=\"double\" CELL-BORDER=\"single\""));
  const std::string dbl = "\\brdrdb\\brdrw15 ";
  const std::string single = "\\brdrs\\brdrw15 ";
  // Top left cell: left and top take the table's double line, right and bottom the single one.
  // Blue is colour 2, after black.
  EXPECT_NE(std::string::npos,
            rtf.find("\\clcbpat2 \\clbrdrl" + dbl + "\\clbrdrt" + dbl + "\\clbrdrr" + single +
                     "\\clbrdrb" + single + "\r\n\\clvertalt\\cellx4580"))
      << rtf;
  // \clshdng counts hundredths of a percent, so a shading of 25 is written as 2500.
  EXPECT_NE(std::string::npos, rtf.find("\\clbrdrr" + dbl + "\\clbrdrb" + single +
                                        "\\clshdng2500 \r\n\\clvertalt\\cellx9180"))
      << rtf;
  // In the second row the row's thick border takes the bottom side from the table's double line;
  // the left side keeps the double one.
  EXPECT_NE(std::string::npos, rtf.find("\\clbrdrl" + dbl + "\\clbrdrt" + single + "\\clbrdrr" +
                                        single + "\\clbrdrb\\brdrs\\brdrw30 \r\n"))
      << rtf;
}

TEST_F(PrintFormRtfTest, CellsThatDoNotFit) {
  // Rows before the columns, and a table inside a cell, which leaves its
  // own single column to the rest of the outer table.
  const std::string rtf = BodyOf(Form(
      "<TABLE><TR><TD>early</TD></TR><COLUMNS><COL WIDTH=\"50%\"/><COL WIDTH=\"50%\"/></COLUMNS>"
      "<TR><TD HSPAN=\"3\">wide</TD><TD HSPAN=\"0\">z</TD><TD>"
      "<TABLE><COLUMNS><COL WIDTH=\"100%\"/></COLUMNS><TR><TD>in</TD></TR></TABLE></TD></TR>"
      "<TR><TD>x</TD><TD>y</TD></TR></TABLE>"));
  EXPECT_EQ(std::string::npos, rtf.find("early"));
  // A span of 3 does not fit two columns, and the cell is dropped whole instead of being cut to
  // the width that is there. A span of 0 keeps its cell.
  EXPECT_EQ(std::string::npos, rtf.find("wide"));
  EXPECT_NE(std::string::npos, rtf.find("{z\\cell }"));
  EXPECT_NE(std::string::npos, rtf.find("{{\\trowd \\trgaph72\\trleft-72\r\n\r\n"
                                        "\\clvertalt\\cellx9180\r\n\\intbl{{in\\cell }}\\row }"
                                        "}}\\row "))
      << rtf;
  // The inner table has replaced the column list with its single column, so the next outer row has
  // room for x alone.
  EXPECT_NE(std::string::npos, rtf.find("\\intbl{{x\\cell }}\\row }")) << rtf;
  // A search for the bare letter works because BodyOf has cut off the head, where \stylesheet
  // holds a y.
  EXPECT_EQ(std::string::npos, rtf.find("y"));
}

// Gives an empty string outside ctest, which callers take as the sign to skip. weakly_canonical is
// needed because some of the names passed in, such as missing.jpg, stand for files that need not
// exist.
std::string FixturePath(const char* name) {
  const char* fixtures = std::getenv("TARVO_FIXTURES");
  if (fixtures == nullptr) return "";
  return std::filesystem::weakly_canonical(std::filesystem::path(fixtures) / "../screens/fixtures" /
                                           name)
      .string();
}

// A caller's check that refuses every picture and keeps its URL.
std::string refused_url;
// The status 21 is expected unchanged from the writer, so it has to differ from the codes the
// writer gives for its own failures, such as 5 for a full block.
int RefusePicture(const JsEnvironment*, const BmUrl& url) {
  refused_url = url.ToText().Text();
  return 21;
}

TEST_F(PrintFormRtfTest, Pictures) {
  if (FixturePath("tiny.jpg").empty()) GTEST_SKIP() << "run through ctest";
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();  // 3 once it is registered
  std::ifstream file(FixturePath("tiny.jpg"), std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Guards the searches below: with an unread file the hex text would be empty, and find() reports
  // an empty text as found anywhere.
  ASSERT_GT(jpeg.size(), 100u);
  std::string hex;
  // The bytes are taken as unsigned, since a negative char would give a negative index after the
  // shift. The high half comes first: 0xD8 gives "D8".
  for (const unsigned char byte : jpeg) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  PrintFormDoc doc;
  const std::string form = Form("<IMG SRC=\"missing.jpg\"/>a<IMG SRC=\"tiny.jpg\"/>b");
  ASSERT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
  // Relative picture addresses are resolved against this URL, so form.xml only has to name the
  // right folder. The missing picture stands first to show that it leaves nothing behind and the
  // writing goes on.
  ASSERT_EQ(0, doc.sourceUrl.Parse(("file://" + FixturePath("form.xml")).c_str(), BmUrl::Empty()));
  EXPECT_EQ(
      "{\\rtf1\\ansi\\ansicpg1251 {\\fonttbl }\r\n{\\colortbl;\\red0\\green0\\blue0;}\r\n"
      "{\\stylesheet }\r\n\\paperw11907\\paperh16840\\margl1418\\margr1418\r\n"
      "\\plain\\lang1049 a{\\*\\shppict{\\pict\\picw912\\pich684\\jpegblip\r\n" +
          hex + "}}\r\nb}",
      Rtf(&doc));

  // A caller's check decides before anything is read: a refused picture
  // ends the writing with its status, an allowed one is read as before.
  doc.caller.check_url = &RefusePicture;
  BmBlock refused;
  EXPECT_EQ(21, WritePrintFormRtf(&doc, &refused));
  // The check sees the full address, not the SRC text. The first picture was refused, so the
  // stored URL also shows that the second one was not asked about.
  EXPECT_EQ(refused_url, "file://" + FixturePath("missing.jpg"));
  EXPECT_EQ(std::string::npos,
            std::string(reinterpret_cast<const char*>(refused.data), refused.size).find(hex));
  // The same document is written a third time, so a refusal must leave nothing behind in it.
  doc.caller.check_url = [](const JsEnvironment*, const BmUrl&) { return 0; };
  EXPECT_NE(std::string::npos, Rtf(&doc).find(hex));
}

// Numbers up to the bound are written inside RTF's signed 32-bit range,
// and unrtf reads every such document; a number above the bound reads as
// a bad one: 13 for widths, heights and spans, "not given" for styles.
TEST_F(PrintFormRtfTest, NumbersStayInsideTheRtfRange) {
  const std::string max = std::to_string(kMaxPrintNumber);
  const std::string over = std::to_string(kMaxPrintNumber + 1);
  auto table = [](const std::string& columns, const std::string& row_attrs,
                  const std::string& cell_attrs) {
    return "<TABLE><COLUMNS>" + columns + "</COLUMNS><TR" + row_attrs + "><TD" + cell_attrs +
           ">a</TD><TD>b</TD></TR></TABLE>";
  };
  const std::string two_cols = "<COL WIDTH=\"50%\"/><COL WIDTH=\"50%\"/>";
  // Each body drives another calculation to its largest result: widths by unit, a width multiplied
  // by the font size, distances turned into twips, and the row height, span and shading.
  const std::vector<std::string> at_bound = {
      table("<COL WIDTH=\"" + max + "zr\"/><COL WIDTH=\"100%\"/>", "", ""),
      table("<COL WIDTH=\"" + max + "zrc\"/><COL WIDTH=\"" + max + "zrc\"/>", "", ""),
      table("<COL WIDTH=\"" + max + "px\"/><COL WIDTH=\"" + max + "%\"/>", "", ""),
      "<FORMAT FONT-SIZE=\"" + max + "\">" +
          table("<COL WIDTH=\"" + max + "zr\"/><COL WIDTH=\"1zr\"/>", "", "") + "</FORMAT>",
      "<P FONT-SIZE=\"" + max + "\" SPACE-BEFORE=\"" + max + "\" SPACE-AFTER=\"" + max +
          "\" LEFT-INDENT=\"" + max + "\">t</P>",
      table(two_cols, " MIN-HEIGHT=\"" + max + "\"",
            " HSPAN=\"" + max + "\" SHADING=\"" + max + "\""),
  };
  // The process number keeps test processes that run side by side out of each other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("print_numbers_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  int index = 0;
  for (const std::string& body : at_bound) {
    SCOPED_TRACE(body);
    const std::string rtf = RtfOf(Form(body));
    // Every control word's parameter.
    for (size_t at = rtf.find('\\'); at != std::string::npos; at = rtf.find('\\', at + 1)) {
      // Takes the word's letters, then an optional minus and digits: in \sb240 the parameter is
      // 240. Escapes such as \{ have no letters or digits, so they end up with an empty number and
      // are passed over.
      size_t end = at + 1;
      while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
      size_t digits = end;
      if (digits < rtf.size() && rtf[digits] == '-') ++digits;
      while (digits < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[digits]))) {
        ++digits;
      }
      if (digits == end) continue;
      const std::string number = rtf.substr(end, digits - end);
      // The longest number in range, -2147483648, has 11 characters. Stopping at longer ones also
      // keeps stoll from throwing on a value it cannot hold.
      ASSERT_LE(number.size(), 11u) << rtf.substr(at, digits - at);
      EXPECT_LE(std::stoll(number), 2147483647LL) << rtf.substr(at, digits - at);
      EXPECT_GE(std::stoll(number), -2147483648LL) << rtf.substr(at, digits - at);
    }
    const std::string path = (folder / (std::to_string(index++) + ".rtf")).string();
    std::ofstream(path, std::ios::binary) << rtf;
    // The result is 0 only if the shell ran and unrtf itself exited with 0, so unrtf has to be
    // installed.
    EXPECT_EQ(0, std::system(("unrtf --text " + path + " >/dev/null 2>&1").c_str())) << rtf;
  }
  std::filesystem::remove_all(folder);

  // The form's error (8, with its line) tells the bad number's status 13.
  const std::string bad_number = GetStatusText(13).Text();
  // Most values are one above the bound, to pin down where it lies; the one with eighteen digits
  // is also far beyond 32 bits.
  for (const std::string& body : {
           table("<COL WIDTH=\"" + over + "zr\"/><COL WIDTH=\"100%\"/>", "", ""),
           table("<COL WIDTH=\"" + over + "zrc\"/>", "", ""),
           table("<COL WIDTH=\"" + over + "%\"/>", "", ""),
           table("<COL WIDTH=\"999999999999999999zr\"/><COL WIDTH=\"100%\"/>", "", ""),
           table(two_cols, " MIN-HEIGHT=\"" + over + "\"", ""),
           table(two_cols, "", " HSPAN=\"" + over + "\""),
           table(two_cols, "", " VSPAN=\"" + over + "\""),
       }) {
    const std::string form = Form(body);
    PrintFormDoc doc;
    EXPECT_EQ(8, ParsePrintFormBytes(&doc, form.data(), form.size())) << body;
    // The parse answers 8 for the form as a whole; the reason is in the failure text, which is
    // read right after the parse, before another failure can replace it.
    const BmStr text = GetFailureText(8);
    EXPECT_NE(std::string::npos, std::string(text.Text(), text.length).find(".\n" + bad_number))
        << body;
  }
  // Style numbers above the bound are not given.
  PrintFormDoc styled;
  const std::string form =
      Form("<P FONT-SIZE=\"" + over + "\" SPACE-BEFORE=\"" + over + "\" SPACE-AFTER=\"" + over +
           "\" LEFT-INDENT=\"" + over + "\" SHADING=\"" + over + "\">t</P>");
  ASSERT_EQ(0, ParsePrintFormBytes(&styled, form.data(), form.size()));
  // Has to hold before front() is called, which is undefined on an empty list.
  ASSERT_FALSE(styled.root->children.empty());
  const PrintFormNode& paragraph = *styled.root->children.front();
  // Either form of "nothing given" is accepted: no style at all, or one with nothing set in it.
  EXPECT_TRUE(paragraph.style == nullptr || !paragraph.style->IsSet());
}

TEST_F(PrintFormRtfTest, Fragments) {
  // Font names compare without case; a single-byte code page folds ASCII
  // without the wide map the server loads at start-up.
  SetProcessCodePage(1251);
  SelectCharacterTables(true);
  // The fragment brings its own tables and uses each kind of font reference: known fonts, a symbol
  // font, a number missing from its table, a negative number and a bare \f.
  const std::string fragment =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}"
      "{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\fcharset204{\\*\\panose 02}TIMES;}"
      "{\\f3\\fcharset204 Wide ;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\s1\\fs20 Normal;}}\\pard\\s1\\f0\\cf1 Hi \\f1 x\\f2 y\\f7 z\\cs3 w"
      "\\f3 2\\f-1\\f\\par}";
  PrintFormDoc doc;
  const std::string form = Form("<P FONT-NAME=\"Times\">t</P><RTF><![CDATA[" + fragment +
                                "]]></RTF><TABLE><COLUMNS><COL WIDTH=\"100%\"/></COLUMNS>"
                                "<TR><TD><RTF><![CDATA[{\\b cell}]]></RTF></TD></TR></TABLE>");
  ASSERT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
  const std::string rtf = Rtf(&doc);
  // The form's Times comes first and also serves the fragment's TIMES, so that font is not entered
  // twice. Symbol, with charset 2, gets no entry.
  EXPECT_NE(std::string::npos,
            rtf.find("{\\fonttbl {\\f1 \\fcharset204 Times;}{\\f2 \\fcharset204 Arial;}"
                     "{\\f3 \\fcharset204 Wide ;}}\r\n"))
      << rtf;
  // Fonts are renumbered to the document's table: \f0 becomes \f2 for Arial, and \f2 becomes \f1
  // for Times. \f7, \f-1 and the bare \f match no font and stay. The fragment's tables are
  // emptied, so \s1, \cs3 and \cf1, which would now point into the document's own tables, are left
  // out.
  EXPECT_NE(std::string::npos,
            rtf.find("\\par }{\\rtf1\\ansi\\deff0{\\fonttbl{}{}{}{}}{}{}\\pard\\f2 Hi \\f1 x"
                     "\\f1 y\\f7 zw\\f3 2\\f-1\\f\\par}{"))
      << rtf;
  EXPECT_NE(std::string::npos, rtf.find("\\intbl{{{\\b cell}}\\cell }\\row ")) << rtf;
}

TEST_F(PrintFormRtfTest, BrokenFragmentsKeepTheDocumentWhole) {
  const std::string long_word(2000, 'a');
  // The overlong control word ends the copying, and the group still open gets its brace. Surplus
  // closing braces are dropped, as they would end the document early; groups left open are closed.
  const struct {
    std::string fragment;
    const char* expected;
  } cases[] = {
      {"{\\rtf1 {\\b before}\\" + long_word + " after}", "{\\rtf1 {\\b before}}"},
      {"x}}}{y", "x{}"},
      {"{\\fonttbl{\\f0 Open", "{\\fonttbl{}}"},
  };
  for (const auto& c : cases) {
    // The bold paragraph behind the fragment is the proof: it comes out whole only if the
    // fragment's braces balance.
    EXPECT_EQ(std::string(c.expected) + "{\\b1 n\r\n\\par }",
              BodyOf(Form("<RTF><![CDATA[" + c.fragment + "]]></RTF><P BOLD=\"1\">n</P>")))
        << c.fragment;
  }
}

TEST_F(PrintFormRtfTest, TheTableEntryWritesRtf) {
  InstallScreens();
  const std::string form = Form("<P>x</P>");
  BmBlock block;
  // InstallScreens has to run first, since the entry is called through the table; a null entry
  // would crash the next line.
  ASSERT_NE(nullptr, GetPrintFormHooks().write_print_form_rtf);
  ASSERT_EQ(0, GetPrintFormHooks().write_print_form_rtf(form.data(), form.size(), {}, &block));
  const std::string rtf(reinterpret_cast<const char*>(block.data), block.size);
  EXPECT_EQ(0u, rtf.find("{\\rtf1\\ansi\\ansicpg1251 "));
  EXPECT_NE(std::string::npos, rtf.find("\\plain\\lang1049 x\r\n\\par }"));
  BmBlock bad;
  // The length 7 is that of the text without its terminator. The input is proper XML but no print
  // form, and the entry passes on the parser's 8.
  EXPECT_EQ(8, GetPrintFormHooks().write_print_form_rtf("<FORM/>", 7, {}, &bad));
}

TEST_F(PrintFormRtfTest, AFullBlockAnswersFiveAndStaysCut) {
  PrintFormDoc doc;
  const std::string form = Form("<P>text</P><RTF><![CDATA[{\\b fragment}]]></RTF><P>end</P>");
  ASSERT_EQ(0, ParsePrintFormBytes(&doc, form.data(), form.size()));
  const std::string whole = Rtf(&doc);
  const uint64_t in_fragment = whole.find("fragment");
  // The block fills up at once, within the head, inside the copied fragment, and one byte before
  // the end, so each stage of the writing has to pass the failure on.
  for (uint64_t room : {uint64_t{0}, uint64_t{30}, in_fragment, whole.size() - 1}) {
    FullBlock block(room);
    EXPECT_EQ(5, WritePrintFormRtf(&doc, &block)) << room;
    // What did fit must be an exact beginning of the whole text: nothing may be written after the
    // first piece that found no room.
    EXPECT_EQ(whole.substr(0, block.size),
              std::string(reinterpret_cast<const char*>(block.data), block.size));
  }
  // Room for exactly the whole text is enough; with the case one byte short above, this fixes the
  // limit from both sides.
  FullBlock roomy(whole.size());
  EXPECT_EQ(0, WritePrintFormRtf(&doc, &roomy));
}

}  // namespace
