// Delimited and sectioned text as document XML: the converters' text, its
// well-formedness by xmllint, and the load of a converted document.
#include "documents/foreign_text_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/t_read_buf_file.h"
#include "base/ui_text.h"
#include "base/wide_lower_case_map.h"
#include "documents/doc_load_options.h"
#include "documents_fixture.h"
#include "support/command_peer.h"

namespace {

// Run feeds a string to a converter and checks the result; Csv, Sv and Ini bind it to one
// converter each with fixed element names, so a test states just its input and expected text.
class ForeignTextTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    SetProcessCodePage(65001);             // the UTF-8 mode of a server without CHARSET
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // as the server's start-up does
  }
  void TearDown() override {
    // CsvCodePages sets this global to 1251, which would otherwise carry over into later tests.
    DefaultTextFileCodePage = 0;
    DocumentsTest::TearDown();
  }

  // The converter's status; *xml gets its text, checked by xmllint on 0.
  template <typename Convert>
  int Run(const std::string& input, std::string* xml, Convert convert) {
    // The text is copied out before the status is looked at, so a failed conversion shows whatever
    // it had written. xmllint prints nothing for well-formed input, hence the comparison with an
    // empty string.
    TReadBufFile stream(input.data(), input.size());
    BmBlock block;
    const int status = convert(&stream, &block);
    xml->assign(reinterpret_cast<const char*>(block.data), block.size);
    if (status == 0) {
      const std::string path = dir_.WriteFile("check.xml", *xml);
      EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1"), "") << *xml;
    }
    return status;
  }
  // Options go through the same parser as a fetch's option text, so a test writes them as
  // "header-line=1".
  int Csv(const std::string& input, std::string* xml, const char* options_text = "") {
    DocLoadOptions options;
    EXPECT_EQ(ParseLoadOptions(&options, BmStr::FromText(options_text), BmUrl()), 0);
    return Run(input, xml, [&](TFile* s, BmBlock* b) {
      return ConvertCsvToXml(s, b, options, "lines", "line");
    });
  }
  int Sv(const std::string& input, std::string* xml) {
    return Run(input, xml, [](TFile* s, BmBlock* b) {
      return ConvertSeparatedValuesToXml(s, b, ',', "lines", "line");
    });
  }
  int Ini(const std::string& input, std::string* xml) {
    return Run(input, xml,
               [](TFile* s, BmBlock* b) { return ConvertSectionedTextToXml(s, b, "sections"); });
  }
};

// A name is trimmed, lower-cased on request and kept if it is a valid element name. Otherwise it
// becomes elem and the column index in at least three digits: 'Full Name' in column 1 gives
// elem001, and an empty name in column 1000 gives elem1000.
TEST_F(ForeignTextTest, ColumnNames) {
  struct Case {
    const char* text;
    uint64_t index;
    bool lower;
    const char* name;
  } cases[] = {{" Name ", 0, true, "name"},  {"Full Name", 1, true, "elem001"},
               {"3D", 2, true, "elem002"},   {"Name", 0, false, "Name"},
               {"", 1000, true, "elem1000"}, {"a.b-c", 4, true, "a.b-c"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TextOfStr(MakeColumnName(BmStr::FromText(c.text), c.index, c.lower)), c.name)
        << c.text;
  }
  // A zero byte ends no check early: the whole name must be valid.
  BmStr with_zero;
  // The explicit length of 6 carries the bytes past the zero, where the invalid '<' stands.
  ASSERT_EQ(with_zero.AssignBytes("ab\0<x>", 6), 0);
  EXPECT_EQ(TextOfStr(MakeColumnName(with_zero, 5, true)), "elem005");
}

// The length 17 is needed because a plain literal would end at the first zero byte, after "[ab".
// The bad section name falls back to section000, and the key must not be cut down to a
// valid-looking k.
TEST_F(ForeignTextTest, SectionedTextNamesAreCheckedWhole) {
  std::string xml;
  ASSERT_EQ(Ini(std::string("[ab\0<x>]\nk\0<y>=1\n", 17), &xml), 0);
  EXPECT_EQ(xml.find('\0'), std::string::npos);
  EXPECT_NE(xml.find("<section000>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<k>"), std::string::npos) << xml;
}

// A doubled quote inside quotes gives one quote, and a quoted comma does not split the field. In
// the second line the blanks before "q" are dropped but its quotes stay as text, since the field
// did not begin with one; "a"x joins into ax.
TEST_F(ForeignTextTest, CsvFieldsAndQuotes) {
  std::string xml;
  ASSERT_EQ(Csv("a,\"b\"\"c\",d\r\n  \"q\",\"a\"x,\"x,y\"\n", &xml), 0);
  EXPECT_EQ(xml,
            "<lines>\r\n<line>\r\n<elem000>a</elem000>\r\n<elem001>b\"c</elem001>\r\n"
            "<elem002>d</elem002>\r\n</line>\r\n<line>\r\n<elem000>\"q\"</elem000>\r\n"
            "<elem001>ax</elem001>\r\n<elem002>x,y</elem002>\r\n</line>\r\n</lines>\r\n");
}

TEST_F(ForeignTextTest, CsvHeaderAndColumnCount) {
  std::string xml;
  ASSERT_EQ(Csv("Name,Full Name,3D\n1,<&>,3\n", &xml, "header-line=1;lower-case-names=1"), 0);
  EXPECT_NE(xml.find("<name>1</name>\r\n<elem001>&lt;&amp;&gt;</elem001>\r\n<elem002>3</elem002>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(Csv("a,b\n1,2\n\n3,4\n5,6,7\n", &xml, "header-line=1"), 8);
  EXPECT_EQ(LastError(), "Invalid number of columns, line 5");
  EXPECT_EQ(Csv("a,b\n1,2\n3,4\n5,6,7\n", &xml, "header-line=1"), 8);
  EXPECT_EQ(LastError(), "Invalid number of columns, line 4");
  // Without a header the first non-empty line fixes the count.
  EXPECT_EQ(Csv("\n1,2\n1\n", &xml), 8);
  EXPECT_EQ(LastError(), "Invalid number of columns, line 3");
}

// No input is a valid empty table, but with header-line=1 the missing heading line gives status 7.
TEST_F(ForeignTextTest, CsvEmptyStream) {
  std::string xml;
  ASSERT_EQ(Csv("", &xml), 0);
  EXPECT_EQ(xml, "<lines>\r\n</lines>\r\n");
  EXPECT_EQ(Csv("", &xml, "header-line=1"), 7);
}

// The same Cyrillic word arrives first as CP1251 and then as UTF-8 behind a byte-order mark, and
// must leave as UTF-8 both times. The default code page stays 1251 for the second run, so the word
// survives there only if the mark decides.
TEST_F(ForeignTextTest, CsvCodePages) {
  const std::string word = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const std::string cp1251 =
      RunCommand("printf '%s' " + ShellQuote(word) + " | iconv -f UTF-8 -t CP1251");
  // Six letters at one byte each confirm that iconv did its work; in UTF-8 the word takes twelve.
  ASSERT_EQ(cp1251.size(), 6u);
  DefaultTextFileCodePage = 1251;
  std::string xml;
  ASSERT_EQ(Csv("Col\n" + cp1251 + "\n", &xml, "header-line=1;bom-charset=1"), 0);
  EXPECT_NE(xml.find("<col>" + word + "</col>"), std::string::npos) << xml;
  // The byte-order mark wins over bom-charset and never reaches the name.
  ASSERT_EQ(Csv("\xEF\xBB\xBF"
                "Col\n" +
                    word + "\n",
                &xml, "header-line=1;bom-charset=1"),
            0);
  EXPECT_NE(xml.find("<col>" + word + "</col>"), std::string::npos) << xml;
}

// Here the first line names the columns without any option, and single quotes protect a comma.
// Unlike the CSV converter, this one accepts uneven lines: the surplus 3 is dropped and a short
// line gives fewer elements.
TEST_F(ForeignTextTest, SeparatedValues) {
  std::string xml;
  ASSERT_EQ(Sv("First,Second\n'a,b',c\n1,2,3\n\nonly\n", &xml), 0);
  EXPECT_EQ(xml,
            "<lines>\r\n<line>\r\n<first>a,b</first>\r\n<second>c</second>\r\n</line>\r\n"
            "<line>\r\n<first>1</first>\r\n<second>2</second>\r\n</line>\r\n"
            "<line>\r\n<first>only</first>\r\n</line>\r\n</lines>\r\n");
  EXPECT_EQ(Sv("", &xml), 7);
}

// Keys before the first heading go straight under the root. A ';' or '#' in the first column
// starts a comment, but the indented ";x" is kept as text, as are "a=b=c" with its two signs and
// "=x" without a key. 'Main Window' has a space and becomes section000, "K = V " is trimmed to a k
// element holding V, and "k=" gives an empty element.
TEST_F(ForeignTextTest, SectionedText) {
  std::string xml;
  ASSERT_EQ(Ini("top=1\n  ;x\n;comment\n#c\n[Main Window]\nK = V \na=b=c\n=x\nk=\n\n[Fonts]\n"
                "size=<9>\n",
                &xml),
            0);
  EXPECT_EQ(xml,
            "<sections>\r\n<top>1</top>\r\n;x&#10;<section000>\r\n<k>V</k>\r\na=b=c&#10;=x&#10;"
            "<k></k>\r\n</section000>\r\n<fonts>\r\n<size>&lt;9&gt;</size>\r\n</fonts>\r\n"
            "</sections>\r\n");
  ASSERT_EQ(Ini("", &xml), 0);
  EXPECT_EQ(xml, "<sections>\r\n</sections>\r\n");
}

// Goes through a whole fetch rather than a direct converter call: delim=sem splits on semicolons,
// two data lines give two children, and a converter error comes back as the fetch's own status and
// message.
TEST_F(ForeignTextTest, LoadsConvertedDocuments) {
  dir_.WriteFile("data.csv", "Name;Age\nAnn;30\nBob;41\n");
  XmDoc* doc = nullptr;
  ASSERT_EQ(Fetch(FileUrl("data.csv"), &doc, false, "format=csv;header-line=1;delim=sem"), 0)
      << LastError();
  DocRef ref = DocRef::Adopt(doc);
  XmElem* top = doc->TopElem();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(TextOfStr(top->FormElem->GetName()), "lines");
  ASSERT_EQ(top->Children.count, 2u);
  EXPECT_EQ(doc->LoadFormat, 1u);

  dir_.WriteFile("bad.csv", "a\n1,2\n");
  doc = nullptr;
  EXPECT_EQ(Fetch(FileUrl("bad.csv"), &doc, false, "format=csv;header-line=1"), 8);
  EXPECT_EQ(LastError(), "Invalid number of columns, line 2");
}

// Covers two causes behind one message prefix: the converter is present but Excel cannot be
// started, then there is no converter at all. Only the first must also carry the text about
// starting Excel.
TEST_F(ForeignTextTest, ExcelWithoutExcelOrConverter) {
  dir_.WriteFile("book.xls", "PK");
  XmDoc* doc = nullptr;
  // No Excel is registered here, so it cannot be started.
  EXPECT_EQ(Fetch(FileUrl("book.xls"), &doc, false, "format=excel"), 8);
  EXPECT_EQ(LastError().rfind("Unable to convert Excel to XML: ", 0), 0u) << LastError();
  EXPECT_NE(LastError().find(TextOfStr(GetUiText("errors.unable_to_start_excel", ""))),
            std::string::npos)
      << LastError();
  const ExcelToXmlConverter saved = GetExcelToXmlConverter();
  SetExcelToXmlConverter(nullptr);
  EXPECT_EQ(Fetch(FileUrl("book.xls"), &doc, false, "format=excel"), 8);
  // Put back before the last expectation, so later tests find the converter in place whatever that
  // check gives.
  SetExcelToXmlConverter(saved);
  EXPECT_EQ(LastError().rfind("Unable to convert Excel to XML: ", 0), 0u) << LastError();
}

}  // namespace
