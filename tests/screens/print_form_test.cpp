// Print forms: the parser, the style attributes and the Office HTML writer.
#include "screens/print_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/char_tables.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "print_form_test_support.h"

namespace {

// Hands back the parser's raw status: 0 for success, 8 with a raised message, and 3 or 7 for the
// endings below that raise none.
int Parse(PrintFormDoc* doc, const std::string& text) {
  return ParsePrintFormBytes(doc, text.data(), text.size());
}

// Looks up the error raised for status 8, the one Parse answers when it leaves a message. Without
// one the result is empty, so a failed comparison shows an empty string instead of crashing.
std::string RaisedText() {
  BmErrorInfo* error = CurrentErrorFor(8);
  if (error == nullptr) return "";
  const BmStr text = error->GetMessageText();
  return std::string(text.Text(), text.length);
}

std::string Html(const PrintFormDoc& doc) {
  BmBlock block;
  EXPECT_EQ(0, WritePrintFormHtml(doc, &block));
  BmStr text;
  block.DetachStr(&text);
  return std::string(text.Text(), text.length);
}

std::string HtmlOf(const std::string& form) {
  PrintFormDoc doc;
  EXPECT_EQ(0, Parse(&doc, form)) << RaisedText();
  return Html(doc);
}

// The first TD-like path: root -> first child -> ... by indexes.
const PrintFormNode& At(const PrintFormDoc& doc, std::initializer_list<size_t> path) {
  const PrintFormNode* node = doc.root.get();
  for (size_t i : path) node = node->children.at(i).get();
  return *node;
}

TEST(PrintFormParseTest, EmptyTextEndsWithoutError) {
  // An error left on this thread by an earlier test would make the nullptr check below fail.
  ClearThreadError();
  PrintFormDoc doc;
  EXPECT_EQ(7, Parse(&doc, ""));
  EXPECT_EQ(nullptr, CurrentErrorFor(8));
}

TEST(PrintFormParseTest, WrongRootFailsWithItsLine) {
  PrintFormDoc doc;
  EXPECT_EQ(8, Parse(&doc, "<FORM/>"));
  const BmStr status = GetStatusText(13);
  // The form's name is blank in the message because Parse passes bytes alone; the second line is
  // the text of status 13.
  EXPECT_EQ("Error in line 1 of form .\n" + std::string(status.Text()), RaisedText());
}

TEST(PrintFormParseTest, RootAttributes) {
  ClearThreadError();
  PrintFormDoc excel_caps;
  // The format name is compared with case: "Excel" ends the parse with 3 and no message, while
  // "excel" below is accepted.
  EXPECT_EQ(3, Parse(&excel_caps, Form("", " TARGET-FORMAT=\"Excel\"")));
  EXPECT_EQ(nullptr, CurrentErrorFor(8));
  PrintFormDoc empty;
  // An empty format counts as not given and leaves target 0. LANDSCAPE takes "1" as yet "true"
  // does not switch it on.
  ASSERT_EQ(0, Parse(&empty, Form("", " TARGET-FORMAT=\"\" LANDSCAPE=\"true\"")));
  EXPECT_EQ(0u, empty.target);
  EXPECT_FALSE(empty.landscape);
  PrintFormDoc excel;
  ASSERT_EQ(0, Parse(&excel, Form("", " TARGET-FORMAT=\"excel\" LANDSCAPE=\"1\"")));
  EXPECT_EQ(1u, excel.target);
  EXPECT_TRUE(excel.landscape);
}

TEST(PrintFormParseTest, ColumnWidths) {
  PrintFormDoc doc;
  // The COL inside the unknown X element is passed over, which is why four widths are expected and
  // the first is 30%, not 1%. "12zrc" beside "7zr" checks that the longer unit is not taken for
  // the shorter one, and a COL with a separate end tag is as good as a self-closed one.
  ASSERT_EQ(0, Parse(&doc, Form("<TABLE><COLUMNS><X><COL WIDTH=\"1%\"/></X>"
                                "<COL WIDTH=\"30%\"/><COL WIDTH=\"12zrc\"></COL>"
                                "<COL WIDTH=\"7zr\"/><COL WIDTH=\"5px\"/></COLUMNS>"
                                "<TR/></TABLE>")));
  const PrintFormNode& columns = At(doc, {0, 0});
  ASSERT_EQ(4u, columns.columns.size());
  EXPECT_EQ(kUnitPercent, columns.columns[0].unit);
  EXPECT_EQ(30u, columns.columns[0].value);
  EXPECT_EQ(kUnitZrc, columns.columns[1].unit);
  EXPECT_EQ(12u, columns.columns[1].value);
  EXPECT_EQ(kUnitZr, columns.columns[2].unit);
  EXPECT_EQ(kUnitPx, columns.columns[3].unit);
  // COLUMNS is a child of the table like the rows, so the first row sits at index 1.
  EXPECT_EQ(kPrintTr, At(doc, {0, 1}).type);
}

TEST(PrintFormParseTest, BadInputsFailWithTheirStatus) {
  // A null message means that the standard text of the given status is expected.
  const struct {
    const char* body;
    const char* message;  // the text after the line prefix, or the status's
    int status;
  } cases[] = {
      {"<TABLE><COLUMNS>\n<COL/></COLUMNS></TABLE>", "'WIDTH' attribute required", 8},
      {"<TABLE><COLUMNS><COL WIDTH=\"px\"/></COLUMNS></TABLE>", nullptr, 13},
      {"<TABLE><COLUMNS><COL WIDTH=\"12em\"/></COLUMNS></TABLE>", nullptr, 13},
      {"<STYLE NAME=\"s\" BOLD=\"1\"></STYLE>", nullptr, 13},
      {"<STYLE BOLD=\"1\"/>", nullptr, 13},
      {"<FORMAT><P>x</FORMAT>", nullptr, 13},
      {"<TABLE><TR><TD HSPAN=\"two\"/></TR></TABLE>", nullptr, 13},
      {"<TABLE><TR MIN-HEIGHT=\"-1\"/></TABLE>", nullptr, 13},
      {"<RTF></RTF>", nullptr, 3},
      {"<A>x</A>", nullptr, 3},
      {"<IMG/>", nullptr, 3},
      {"<P CLASS=\"nothing\"/>", nullptr, 4},
      {"<P ALIGN=\"Center\"/>", "Unknown align type: 'Center'.", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    PrintFormDoc doc;
    // The return value is 8 for every case; the particular status, such as 3 for an IMG without
    // attributes, shows in the message text alone.
    EXPECT_EQ(8, Parse(&doc, Form(c.body)));
    const std::string expected =
        c.message != nullptr ? c.message : std::string(GetStatusText(c.status).Text());
    // Searching with the full stop and line break in front ties the expected text to the start of
    // the message's second line, right after the line prefix.
    EXPECT_NE(std::string::npos, RaisedText().find(".\n" + expected)) << RaisedText();
  }
  PrintFormDoc doc;
  ASSERT_EQ(8, Parse(&doc, Form("<TABLE><COLUMNS>\n<COL/></COLUMNS></TABLE>")));
  EXPECT_EQ(0u, RaisedText().find("Error in line 2 of form .\n"));
}

TEST(PrintFormParseTest, HostileNestingIsBounded) {
  std::string body;
  // The paragraphs are left unclosed, so the depth limit has to stop the parser on the way down,
  // before the missing end tags could be noticed and before recursion could use up the stack.
  for (int i = 0; i < 100000; ++i) body += "<P>";
  PrintFormDoc doc;
  EXPECT_EQ(8, Parse(&doc, Form(body)));
  EXPECT_NE(std::string::npos, RaisedText().find("nest too deeply"));
}

TEST(PrintFormParseTest, TextRunsAndRtf) {
  PrintFormDoc doc;
  // Line breaks at the ends of a run are cut and remembered in the two flags, but spaces stay: "\n
  // Hello\n" becomes "  Hello". Runs of blanks around a BR vanish, CDATA keeps its angle brackets,
  // and a paragraph holding just a comment still gets one empty text node.
  ASSERT_EQ(0, Parse(&doc, Form("<P>\n  Hello\n</P><P>\n <BR/> \n</P>"
                                "<RTF><![CDATA[{\\rtf1 <b>}]]></RTF><P><!-- note --></P>")));
  const PrintFormNode& text = At(doc, {0, 0});
  EXPECT_EQ("  Hello", text.text);
  EXPECT_TRUE(text.trimmedStart);
  EXPECT_TRUE(text.trimmedEnd);
  EXPECT_EQ(1u, At(doc, {1}).children.size());  // only the BR
  EXPECT_EQ("{\\rtf1 <b>}", At(doc, {2}).text);
  EXPECT_EQ(kPrintText, At(doc, {3, 0}).type);
  EXPECT_EQ("", At(doc, {3, 0}).text);
  EXPECT_EQ(1u, At(doc, {3}).children.size());
}

TEST(PrintStyleTest, Attributes) {
  PrintFormDoc doc;
  // Each element tests one rule, read back below by its index: "0" is off and differs from unset,
  // "10pt" is not a size, and border names are compared with case.
  ASSERT_EQ(0, Parse(&doc, Form("<P BOLD=\"0\" FONT-SIZE=\"10pt\"/><P ITALIC=\"1\"/>"
                                "<TABLE BORDER=\"single\" TABLE-BORDER=\"double\"/>"
                                "<TABLE BORDER=\"single\"/><P BORDER=\"Single\" ROTATE=\"90\"/>"
                                "<P ROTATE=\"-90\" SHADING=\"25\" BK-COLOR=\"#102030\"/>")));
  const PrintStyle& off = *At(doc, {0}).style;
  EXPECT_EQ(kSwitchOff, off.bold);
  EXPECT_FALSE(off.sizeGiven);
  EXPECT_EQ(kSwitchUnset, At(doc, {1}).style->bold);
  // On a table, BORDER stands in for TABLE-BORDER, and an explicit TABLE-BORDER wins: single plus
  // double gives double. The plain border field stays unset.
  EXPECT_EQ(kBorderDouble, At(doc, {2}).style->tableBorder);
  EXPECT_EQ(kBorderUnset, At(doc, {2}).style->border);
  EXPECT_EQ(kBorderSingle, At(doc, {3}).style->tableBorder);
  EXPECT_EQ(kBorderUnset, At(doc, {4}).style->border);
  EXPECT_TRUE(At(doc, {4}).style->rotate);
  const PrintStyle& shaded = *At(doc, {5}).style;
  EXPECT_FALSE(shaded.rotate);
  EXPECT_EQ(25u, shaded.shading);
  // Red goes into the lowest byte, so #102030 is held as 0x302010.
  EXPECT_EQ(0x302010u, shaded.backColor);
}

TEST(PrintStyleTest, Classes) {
  // Class names compare without case; a single-byte code page folds ASCII
  // without the wide map the server loads at start-up.
  SetProcessCodePage(1252);
  SelectCharacterTables(true);
  PrintFormDoc doc;
  // With no STYLE in the form, "subst" would have to match the built-in "Subst", and built-in
  // names need their exact case.
  EXPECT_EQ(8, Parse(&doc, Form("<P CLASS=\"subst\"/>")));
  PrintFormDoc defined;
  // Now "subst" finds the form's own "Subst" despite the case. ITALIC="0" on the second paragraph
  // overrides the class. "Thin Delim" is built in and joins namedStyles on first use, at index 1,
  // which makes two entries.
  ASSERT_EQ(0, Parse(&defined, Form("<STYLE NAME=\"Subst\" ITALIC=\"1\"/><P CLASS=\"subst\"/>"
                                    "<P CLASS=\"Subst\" ITALIC=\"0\"/><P CLASS=\"Thin Delim\"/>")))
      << RaisedText();
  ASSERT_EQ(2u, defined.namedStyles.size());
  EXPECT_EQ(0u, defined.namedStyles[0].style.classIndex);
  EXPECT_EQ(kSwitchOn, At(defined, {0}).style->italic);
  EXPECT_EQ(kSwitchOff, At(defined, {1}).style->italic);
  EXPECT_EQ(1u, At(defined, {2}).style->classIndex);
  PrintFormDoc built_in;
  ASSERT_EQ(0, Parse(&built_in, Form("<P CLASS=\"Subst\"/><P CLASS=\"Subst\"/>")));
  // Two uses of one built-in class share a single entry.
  ASSERT_EQ(1u, built_in.namedStyles.size());
  EXPECT_EQ(kSwitchOn, At(built_in, {1}).style->bold);
  EXPECT_TRUE(At(built_in, {1}).style->classGiven);
  // Code page 1252 would otherwise stay in force for the tests that run after this one.
  SetProcessCodePage(65001);
}

TEST(PrintFormHtmlTest, DocumentFrame) {
  const std::string word = HtmlOf(Form("<P>x</P>"));
  // A form without named styles gets no style element at all, so the head closes straight after
  // the meta tag.
  EXPECT_EQ(std::string::npos, word.find("<style"));
  EXPECT_NE(std::string::npos, word.find(" \"></head>\r\n\r\n<body>\r\n"));
  EXPECT_EQ(0u, word.find("<html>\r\n\r\n<head>\r\n<meta http-equiv="));
  const std::string excel = HtmlOf(Form("", " TARGET-FORMAT=\"excel\""));
  EXPECT_NE(std::string::npos,
            excel.find(" \"><!--[if gte mso 9]><xml>\r\n <x:ExcelWorkbook>\r\n"));
  EXPECT_NE(std::string::npos, excel.find("</xml><![endif]-->\r\n</head>"));
  const std::string styled =
      HtmlOf(Form("<STYLE NAME=\"Big Title\" FONT-SIZE=\"14\" BOLD=\"1\" ALIGN=\"center\"/>"
                  "<P CLASS=\"Big Title\">T</P>"));
  EXPECT_NE(std::string::npos,
            styled.find("P {margin-top:0pt;margin-bottom:0pt;}\r\n.Big_20Title {font-size:14pt;"
                        "font-weight:bold;text-align:center;}\r\n</style>"));
  EXPECT_NE(std::string::npos, styled.find("<p class=\"Big_20Title\" style=\""));
}

// Names from the form become one class token, alike in the selector and
// the attribute, and font names quoted CSS strings: none ends an
// attribute, a rule or the style element.
TEST(PrintFormHtmlTest, NamesCannotLeaveTheirPlace) {
  // Bytes that could end a token turn into an underscore and two hex digits: a space gives _20.
  // The underscore itself becomes _5F, so a name cannot imitate another's escape. A leading digit
  // or hyphen gets "_-" in front, as a CSS class may not start with a digit, and bytes from 0x80
  // up pass unchanged.
  const struct {
    const char* name;  // as the form's attribute holds it
    const char* token;
  } classes[] = {
      {"Big Title", "Big_20Title"},
      // Two names, two classes.
      {"a b", "a_20b"},
      {"a_b", "a_5Fb"},
      {"a{}&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "a_7B_7D_3C_2Fstyle_3E_3Cscript_3Ealert_281_29_3C_2Fscript_3E"},
      {"n&quot;onmouseover=&quot;document.title='XSS'&quot;",
       "n_22onmouseover_3D_22document_2Etitle_3D_27XSS_27_22"},
      {"1st", "_-1st"},
      {"-x", "_--x"},
      {"\xD0\x97\xD0\xB0\xD0\xB3", "\xD0\x97\xD0\xB0\xD0\xB3"},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    const std::string html = HtmlOf(Form(std::string("<STYLE NAME=\"") + c.name +
                                         "\" BOLD=\"1\"/><P CLASS=\"" + c.name + "\">t</P>"));
    EXPECT_NE(std::string::npos, html.find("\r\n." + std::string(c.token) + " {font-weight:bold;}"))
        << html;
    EXPECT_NE(std::string::npos, html.find("<p class=\"" + std::string(c.token) + "\" style=\""))
        << html;
    EXPECT_EQ(std::string::npos, html.find("<script")) << html;
    // A brace that slipped through from a name would raise this count.
    EXPECT_EQ(2, std::count(html.begin(), html.end(), '{')) << html;  // P's rule and this one
  }
  // Special characters become a backslash, the hex code and a space. The space ends the escape: in
  // the last case, the brace before "b" gives 7D, and without the space CSS would read 7Db as one
  // code.
  const struct {
    const char* name;
    const char* css;
  } fonts[] = {
      {"Arial", "font-family:'Arial';"},
      {"Times New Roman", "font-family:'Times New Roman';"},
      {"Arial&quot;&gt;&lt;img src=x onerror=alert(1)&gt;",
       "font-family:'Arial\\22 \\3E \\3C img src=x onerror=alert(1)\\3E ';"},
      {"a;}b{\\c'&amp;", "font-family:'a\\3B \\7D b\\7B \\5C c\\27 \\26 ';"},
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.name);
    const std::string html = HtmlOf(Form(std::string("<P FONT-NAME=\"") + f.name + "\">t</P>"));
    EXPECT_NE(std::string::npos, html.find("<p style=\" " + std::string(f.css) + "\">t</p>"))
        << html;
  }
  // A table's own settings join its fixed ones in one attribute.
  const std::string table =
      HtmlOf(Form("<TABLE FONT-SIZE=\"9\"><COLUMNS><COL "
                  "WIDTH=\"100%\"/></COLUMNS><TR><TD>c</TD></TR></TABLE>"));
  EXPECT_NE(std::string::npos,
            table.find("width=\"100%\" style=\"border-collapse:collapse;font-size:9pt;\">"))
      << table;
  const size_t open = table.find("<table");
  // HTML keeps the first of two equal attributes and drops the other, so a second style attribute
  // would lose settings. First and last match being equal means there is just one.
  const std::string tag = table.substr(open, table.find('>', open) - open);
  EXPECT_EQ(tag.find("style="), tag.rfind("style=")) << tag;
}

TEST(PrintFormHtmlTest, TextEscapes) {
  // HTML folds runs of blanks, so the second of two spaces, and a space at the start of a
  // paragraph or after a break, is written as nbsp. In the FORMAT case the space that ends "one"
  // is held back and comes out before "two", inside the div.
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"<P>a  b</P>", "<p>a &nbsp;b</p>"},
      {"<P><![CDATA[ lead]]></P>", "<p>&nbsp;lead</p>"},
      {"<P>x&amp;y&lt;z&gt;</P>", "<p>x&amp;y&lt;z></p>"},
      {"<P><![CDATA[a\n b]]></P>", "<p>a\r\n<br>&nbsp;b</p>"},
      {"<P>one \n<FORMAT>two</FORMAT></P>", "<p>one<div> two</div>"},
      {"<P>x<BR/>\n y</P>", "<p>x\r\n<br>&nbsp;y</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(std::string::npos, HtmlOf(Form(c.body)).find(c.expected)) << c.body;
  }
}

// Wraps rows in a table with a double outer border; empty columns leave the table without a
// COLUMNS element.
std::string DoubleBorderTable(const std::string& columns, const std::string& rows) {
  return Form("<TABLE TABLE-BORDER=\"double\">" + columns + rows + "</TABLE>");
}

TEST(PrintFormHtmlTest, TableCells) {
  const std::string three = "<COLUMNS><COL WIDTH=\"40%\"/><COL WIDTH=\"30%\"/>"
                            "<COL WIDTH=\"30px\"/></COLUMNS>";
  // Cells are placed by the declared columns; with none declared, no cell is written.
  EXPECT_EQ(std::string::npos, HtmlOf(DoubleBorderTable("", "<TR><TD>a</TD></TR>")).find("<td"));
  // With three columns, the fourth cell of the first row is dropped, and so is "w", which spans
  // four. A dropped cell uses up no columns, so "s" over two and "z" after it still fit. HSPAN="0"
  // is written without a colspan.
  const std::string four =
      HtmlOf(DoubleBorderTable(three, "<TR><TD>1</TD><TD>2</TD><TD>3</TD><TD>4</TD></TR>"
                                      "<TR><TD HSPAN=\"4\">w</TD><TD HSPAN=\"2\">s</TD>"
                                      "<TD HSPAN=\"0\">z</TD></TR>"));
  EXPECT_NE(std::string::npos, four.find(">3</td>"));
  EXPECT_EQ(std::string::npos, four.find(">4</td>"));
  EXPECT_EQ(std::string::npos, four.find(">w</td>"));
  EXPECT_NE(std::string::npos, four.find("<td colspan=\"2\" style="));
  EXPECT_EQ(std::string::npos, four.find("rowspan"));
  EXPECT_EQ(std::string::npos, four.find("colspan=\"0\""));
  EXPECT_NE(std::string::npos, four.find(">z</td>"));
  // Without the Excel target the col elements carry no width; the Excel form below writes them,
  // keeping the percent sign but dropping px.
  EXPECT_NE(std::string::npos, four.find("<col/>\r\n<col/>"));
  // The top left cell draws the table border on its two outer sides alone, as more columns and
  // another row follow it.
  EXPECT_NE(std::string::npos,
            four.find("<td style=\"border-left:2.0pt double;border-top:2.0pt double;\">1</td>"));
  const std::string excel = HtmlOf(
      "<QARSO-PRINT TARGET-FORMAT=\"excel\"><TABLE>" + three +
      "<TR><TD SHADING=\"25\">a</TD><TD BK-COLOR=\"#0A0B0C\">b</TD></TR></TABLE></QARSO-PRINT>");
  EXPECT_NE(std::string::npos, excel.find("<col width=\"40%\"\r\n/>"));
  EXPECT_NE(std::string::npos, excel.find("<col width=\"30\"\r\n/>"));
  // Shading is a percentage of black: 25 leaves 75% of 255, about 191, which is BF in each
  // channel.
  EXPECT_NE(std::string::npos, excel.find("style=\"background:#BFBFBF;\">a"));
  EXPECT_NE(std::string::npos, excel.find("style=\"background:#0A0B0C;\">b"));
}

TEST(PrintFormHtmlTest, CurrentStyleFlowsInward) {
  // A table writes the current style: inside the P it has the FORMAT's size
  // and the P's bold, after the P the size alone.
  const std::string html = HtmlOf(
      Form("<FORMAT FONT-SIZE=\"8\"><P BOLD=\"1\">b<TABLE/></P><TABLE/></FORMAT>"));
  const std::string table = "cellspacing=\"0\" width=\"100%\" style=\"border-collapse:collapse;";
  // The paragraph and the div write just their own attributes, while the table repeats everything
  // in force around it. Bold missing from the second table shows that the style was put back when
  // the paragraph ended.
  const size_t inside = html.find(table + "font-size:8pt;font-weight:bold;\">");
  const size_t after = html.find(table + "font-size:8pt;\">");
  EXPECT_NE(std::string::npos,
            html.find("<div style=\"font-size:8pt;\"><p style=\"font-weight:bold;\">b"));
  // Both must be found before they are compared, because npos is the largest size_t and a missing
  // second table would pass the order check.
  ASSERT_NE(std::string::npos, inside);
  ASSERT_NE(std::string::npos, after);
  EXPECT_LT(inside, after);
}

TEST(PrintFormHtmlTest, AFullBlockAnswersFive) {
  PrintFormDoc doc;
  ASSERT_EQ(0, Parse(&doc, Form("<P>some text that does not fit</P>")));
  // The sizes make the block run out at different points of the output, from the very first write
  // on; each must give 5 and not a shortened document reported as success.
  for (uint64_t room : {0u, 10u, 150u}) {
    FullBlock block(room);
    EXPECT_EQ(5, WritePrintFormHtml(doc, &block)) << room;
  }
  // The same document with ample room succeeds, so the 5 above comes from the lack of space and
  // not from the form.
  FullBlock roomy(1 << 20);
  EXPECT_EQ(0, WritePrintFormHtml(doc, &roomy));
}

}  // namespace
