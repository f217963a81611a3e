// The in-process Excel over workbooks that openpyxl and xlwt write at test
// time (and a few hand-made .xlsx parts): what its automation members
// answer, and what it refuses.
#include "host/excel_automation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/ole_value.h"
#include "base/raise_error.h"
#include "host/excel_workbook.h"
#include "host/ole_call.h"
#include "platform/ole_class_registry.h"
#include "support/command_peer.h"

namespace {

// Writes a workbook like the one described by the cases below; argv[1] the
// path, argv[2] "xlsx" or "xls".
constexpr char kWriter[] = R"PY(
import sys, datetime
path, kind = sys.argv[1], sys.argv[2]
when = datetime.datetime(2024, 3, 15, 13, 45, 30)
day = datetime.date(2024, 3, 15)
if kind == 'xlsx':
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = 'Data "q" & a'
    ws.append(['Id', 'Full Name', None, 'Flag'])
    ws.append([1, 'Жёлтый цвет', 2.5, True])
    ws.append([3, ' two  spaces ', -0.125, False])
    ws['A4'] = when
    ws['B4'] = '#N/A'
    ws['C4'] = day
    ws['C4'].number_format = 'dd/mm/yyyy'
    two = wb.create_sheet('Two')
    two['C3'] = 'C3'
    two['E5'] = 5
    wb.save(path)
else:
    import xlwt
    wb = xlwt.Workbook(encoding='utf-8')
    ws = wb.add_sheet('Data "q" & a')
    for c, v in enumerate(['Id', 'Full Name']): ws.write(0, c, v)
    ws.write(0, 3, 'Flag')
    for c, v in enumerate([1, 'Жёлтый цвет', 2.5, True]): ws.write(1, c, v)
    for c, v in enumerate([3, ' two  spaces ', -0.125, False]): ws.write(2, c, v)
    ws.write(3, 0, when, xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss'))
    ws.row(3).set_cell_error(1, 0x2A)
    ws.write(3, 2, day, xlwt.easyxf(num_format_str='dd/mm/yyyy'))
    two = wb.add_sheet('Two')
    two.write(2, 2, 'C3')
    two.write(4, 4, 5)
    wb.save(path)
)PY";

// An .xlsx made part by part: namespace prefixes, rows and cells without
// references, inline and rich text, escapes, the 1904 date system, formula
// text and ISO dates.
constexpr char kHandMade[] = R"PY(
import sys, zipfile
ns = 'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + rel + 'officeDocument" Target="book/main.xml"/></Relationships>')
    z.writestr('book/_rels/main.xml.rels', '<Relationships><Relationship Id="a" Type="' + rel + 'worksheet" Target="/sheets/s.xml"/><Relationship Id="b" Type="' + rel + 'sharedStrings" Target="text.xml"/><Relationship Id="c" Type="' + rel + 'styles" Target="./st.xml"/></Relationships>')
    z.writestr('book/main.xml', '<x:workbook ' + ns + '><x:workbookPr date1904="1"/><x:sheets><x:sheet name="Only" sheetId="7" r:id="a"/></x:sheets></x:workbook>')
    z.writestr('book/text.xml', '<sst><si><t xml:space="preserve"> a_x000D_b </t></si><si><r><t>Rich</t></r><r><rPr><b/></rPr><t xml:space="preserve"> run</t></r><rPh><t>ignored</t></rPh></si><si/></sst>')
    z.writestr('book/st.xml', '<styleSheet><numFmts><numFmt numFmtId="170" formatCode="[Red]&quot;d&quot;0.00"/><numFmt numFmtId="171" formatCode="hh:mm"/></numFmts><cellStyleXfs><xf numFmtId="14"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="171"/><xf numFmtId="14"/></cellXfs></styleSheet>')
    z.writestr('sheets/s.xml', '<x:worksheet ' + ns + '><x:sheetData><x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c t="s"><x:v>2</x:v></x:c></x:row>'
        '<x:row><x:c t="inlineStr"><x:is><x:t>in &amp; line</x:t></x:is></x:c><x:c t="str"><x:f>A1</x:f><x:v>calc</x:v></x:c><x:c t="d"><x:v>2020-02-29T10:20:30</x:v></x:c></x:row>'
        '<x:row r="4"><x:c r="B4" s="1"><x:v>7.5</x:v></x:c><x:c s="2"><x:v>0.5</x:v></x:c><x:c s="3"><x:v>0</x:v></x:c><x:c r="F4" s="1"/></x:row></x:sheetData></x:worksheet>')
)PY";

// Converts through the program's own string functions, so it depends on the code page that SetUp
// selects. A null BSTR counts as empty text, and the copy is made before the BSTR is freed.
std::u16string Wide(const std::string& utf8) {
  BmStr text = BmStr::FromText(utf8.c_str());
  BSTR wide = AllocBstrFromStr(text);
  std::u16string out = wide == nullptr ? u"" : std::u16string(wide);
  SysFreeString(wide);
  return out;
}

// Gives the number an automation date holds: days since 30 December 1899, with the time as a
// fraction. 15 March 2024, 13:45:30 is 45366 plus 49530/86400, about 45366.5733. The zero after
// the month is the weekday, which the conversion ignores.
double Date(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
            uint16_t second = 0) {
  SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
  double value = 0;
  EXPECT_EQ(SystemTimeToVariantTime(&time, &value), 1);
  return value;
}

// One expected cell: the automation type and the number or text.
struct CellCase {
  // Counted from 1 and from the sheet's corner, as Cells takes them.
  int32_t row, column;
  VARTYPE type;
  // Depends on the type: the value of a number or date, nonzero for true, or the error code read
  // as unsigned. It is not looked at for text and empty cells.
  double number;
  const char* text;
};

// Starts one application per test and collects the objects its members answer in held_, so the
// tests can chain calls without releasing each step. GoogleTest calls TearDown before the
// destructor, so these objects normally outlive app_.
class ExcelAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 65001 is UTF-8. The expected texts in this file, Cyrillic ones included, and the file paths
    // are written in it.
    SetProcessCodePage(65001);
    RegisterExcelAutomation();
    ASSERT_EQ(StartExcelApplication(false, &app_), 0) << GetLastRaisedMessageForTest();
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp failed, and a test may have released the
    // application itself, so null has to be accepted.
    if (app_ != nullptr) app_->Release();
    UnregisterOleClass(u"Excel.Application");
  }

  // The file written by one of the scripts above; empty when Python failed.
  std::string Write(const char* script, const std::string& name, const char* kind = "") {
    const std::string program = dir_.WriteFile("write.py", script);
    const std::string path = (dir_.path() / name).string();
    // A successful script prints nothing. With 2>&1 a Python traceback lands in output too, so the
    // failed comparison shows its text.
    const std::string output = RunCommand("/usr/bin/python3 " + ShellQuote(program) + " " +
                                          ShellQuote(path) + " " + kind + " 2>&1");
    EXPECT_EQ(output, "");
    return path;
  }

  // Member of object; ADD_FAILURE and VT_EMPTY when the call fails.
  static VARIANT Call(IDispatch* object, const char16_t* name,
                      std::initializer_list<VARIANT> args = {},
                      uint16_t flags = DISPATCH_PROPERTYGET) {
    VARIANT result;
    // The result belongs to the caller: texts and arrays need VariantClear, while objects go
    // through Object, which keeps them.
    if (int status = InvokeOleMember(object, name, flags, &result, args)) {
      ADD_FAILURE() << "call failed: " << status << " " << GetLastRaisedMessageForTest();
    }
    return result;
  }
  // The object a member answers, owned by the test until the end.
  IDispatch* Object(IDispatch* object, const char16_t* name,
                    std::initializer_list<VARIANT> args = {},
                    uint16_t flags = DISPATCH_PROPERTYGET) {
    VARIANT result = Call(object, name, args, flags);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    if (result.vt != VT_DISPATCH) return nullptr;
    // The reference moves from the VARIANT into held_. There is no AddRef and no VariantClear, so
    // the single Release in TearDownHeld balances it.
    held_.push_back(result.pdispVal);
    return result.pdispVal;
  }
  static int32_t Int(IDispatch* object, const char16_t* name) {
    VARIANT result = Call(object, name);
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
  }
  IDispatch* Open(const std::string& path) {
    IDispatch* books = Object(app_, u"Workbooks");
    VARIANT file = OleText(path.c_str());
    // The arguments follow Excel's Workbooks.Open: file name, UpdateLinks 0 and ReadOnly true.
    IDispatch* book = Object(books, u"Open", {file, OleInt(0), OleBool(true)}, DISPATCH_METHOD);
    VariantClear(&file);
    return book;
  }
  // The used range's first row, first column, rows and columns.
  std::vector<int32_t> Used(IDispatch* sheet) {
    IDispatch* used = Object(sheet, u"UsedRange");
    // The last two values are counts, not end positions: a range from C3 to E5 gives 3, 3, 3, 3.
    return {Int(used, u"Row"), Int(used, u"Column"), Int(Object(used, u"Rows"), u"Count"),
            Int(Object(used, u"Columns"), u"Count")};
  }
  void ExpectCells(IDispatch* sheet, const std::vector<CellCase>& cases) {
    for (const CellCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "row " << c.row << ", column " << c.column);
      IDispatch* cell = Object(sheet, u"Cells", {OleInt(c.row), OleInt(c.column)});
      VARIANT value = Call(cell, u"Value");
      EXPECT_EQ(value.vt, c.type);
      // The branches follow the type that arrived, not the expected one, so a wrong type is
      // reported without reading a VARIANT member that was never set.
      if (value.vt == VT_BSTR) {
        EXPECT_EQ(value.bstrVal == nullptr ? u"" : std::u16string(value.bstrVal), Wide(c.text));
      }
      if (value.vt == VT_R8 || value.vt == VT_DATE) {
        // Allows for the last few bits, since a date may be computed along another path than the
        // one in Date.
        EXPECT_DOUBLE_EQ(value.dblVal, c.number);
      }
      if (value.vt == VT_BOOL) {
        // VARIANT_TRUE is -1, so the 1 in the tables cannot be compared with boolVal directly.
        EXPECT_EQ(value.boolVal, c.number != 0 ? VARIANT_TRUE : 0);
      }
      if (value.vt == VT_ERROR) {
        // scode is signed and 0x800A07FA would be negative. As unsigned it is 2148141050, which a
        // double holds exactly. The low part, 0x7FA, is 2042, Excel's number for #N/A.
        EXPECT_EQ(static_cast<uint32_t>(value.scode), c.number);
      }
      VariantClear(&value);
    }
  }
  // The workbook written by kWriter, through every member the converter uses.
  void CheckWrittenWorkbook(const std::string& path) {
    // Both writers go through the same expectations, so the .xlsx and .xls readers have to agree
    // on types as well as values.
    IDispatch* book = Open(path);
    ASSERT_NE(book, nullptr);
    IDispatch* data = Object(book, u"Sheets", {OleInt(1)});
    VARIANT name = Call(data, u"Name");
    ASSERT_EQ(name.vt, VT_BSTR);
    // Inside the .xlsx the ampersand is stored as an XML escape, so this also checks that sheet
    // names are decoded.
    EXPECT_EQ(std::u16string(name.bstrVal), u"Data \"q\" & a");
    VariantClear(&name);
    EXPECT_EQ(Used(data), (std::vector<int32_t>{1, 1, 4, 4}));
    // Whole numbers arrive as VT_R8, like all plain numbers here. The unwritten C1 and the far-off
    // I9 are both empty and not an error.
    ExpectCells(data, {
                          {1, 1, VT_BSTR, 0, "Id"},
                          {1, 2, VT_BSTR, 0, "Full Name"},
                          {1, 3, VT_EMPTY, 0, ""},
                          {2, 1, VT_R8, 1, ""},
                          {2, 2, VT_BSTR, 0, "Жёлтый цвет"},
                          {2, 3, VT_R8, 2.5, ""},
                          {2, 4, VT_BOOL, 1, ""},
                          {3, 2, VT_BSTR, 0, " two  spaces "},
                          {3, 3, VT_R8, -0.125, ""},
                          {3, 4, VT_BOOL, 0, ""},
                          {4, 1, VT_DATE, Date(2024, 3, 15, 13, 45, 30), ""},
                          {4, 2, VT_ERROR, 0x800A07FA, ""},
                          {4, 3, VT_DATE, Date(2024, 3, 15), ""},
                          {9, 9, VT_EMPTY, 0, ""},
                      });
    IDispatch* two = Object(book, u"Sheets", {OleInt(2)});
    EXPECT_EQ(Used(two), (std::vector<int32_t>{3, 3, 3, 3}));
    // Cells counts from A1 even though the used range starts at C3: E5 is 5, 5 and A1 is empty.
    ExpectCells(two, {{3, 3, VT_BSTR, 0, "C3"}, {5, 5, VT_R8, 5, ""}, {1, 1, VT_EMPTY, 0, ""}});
    VARIANT past;
    // Called directly and not through Call, which would record the expected failure as a test
    // failure.
    EXPECT_NE(InvokeOleMember(book, u"Sheets", DISPATCH_PROPERTYGET, &past, {OleInt(3)}), 0);
    // The sheet is titled "Two", so this lookup by name must ignore case.
    VARIANT by_name = OleText("two");
    EXPECT_NE(Object(book, u"Sheets", {by_name}), nullptr);
    VariantClear(&by_name);
  }

  void TearDownHeld() {
    for (IDispatch* object : held_) object->Release();
    // Emptying the list keeps the destructor from releasing the objects again when a test has
    // already called this.
    held_.clear();
  }
  // Runs before the members are destroyed, so the workbook objects are released while dir_ and its
  // files still exist.
  ~ExcelAutomationTest() override { TearDownHeld(); }

  TempDir dir_;
  IDispatch* app_ = nullptr;
  std::vector<IDispatch*> held_;
};

TEST_F(ExcelAutomationTest, ReadsAnOpenpyxlWorkbook) {
  CheckWrittenWorkbook(Write(kWriter, "book.xlsx", "xlsx"));
}

TEST_F(ExcelAutomationTest, ReadsAnXlwtWorkbook) {
  // Told apart by content: the name's ending does not matter.
  CheckWrittenWorkbook(Write(kWriter, "book.xlsx.bak", "xls"));
}

TEST_F(ExcelAutomationTest, ReadsHandMadeXlsxParts) {
  IDispatch* book = Open(Write(kHandMade, "parts.xlsx"));
  ASSERT_NE(book, nullptr);
  IDispatch* sheet = Object(book, u"Sheets", {OleInt(1)});
  // F4 is only formatted: the used range ends at the last value, D4.
  EXPECT_EQ(Used(sheet), (std::vector<int32_t>{1, 1, 4, 4}));
  // Rows and cells without a reference follow the one before: the second row is 2, and the cells
  // after B4 are C4 and D4. An empty shared string is still text, not an empty cell, and the
  // phonetic "ignored" is left out. Style numbers index cellXfs, so 1 means format 170. The
  // workbook counts days from 1904, 1462 days later than the usual start: 0.5 becomes 1462.5, and
  // 0 becomes 1 January 1904.
  ExpectCells(sheet, {
                         {1, 1, VT_BSTR, 0, " a\rb "},
                         {1, 2, VT_BSTR, 0, "Rich run"},
                         {1, 3, VT_BSTR, 0, ""},
                         {2, 1, VT_BSTR, 0, "in & line"},
                         {2, 2, VT_BSTR, 0, "calc"},
                         {2, 3, VT_DATE, Date(2020, 2, 29, 10, 20, 30), ""},
                         {4, 2, VT_R8, 7.5, ""},  // quoted and bracketed letters are no date
                         {4, 3, VT_DATE, 1462.5, ""},
                         {4, 4, VT_DATE, Date(1904, 1, 1), ""},
                         {4, 6, VT_EMPTY, 0, ""},
                     });
}

// Formula cells another writer left without a result, a zero character
// escaped in text, and a value in the sheet's far corner.
constexpr char kEdgeCells[] = R"PY(
import sys, zipfile
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('_rels/.rels', '<Relationships><Relationship Id="r" Type="' + rel + 'officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="s" Type="' + rel + 'worksheet" Target="sheet.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name="S" r:id="s" xmlns:r="x"/></sheets></workbook>')
    z.writestr('xl/sheet.xml', '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>a_x0000_b</t></is></c></row>'
        '<row r="3"><c r="B3"><f>1/0</f><v></v></c><c r="C3" t="str"><f>A1</f><v/></c></row>'
        '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>')
)PY";

TEST_F(ExcelAutomationTest, EmptyResultsZeroCharactersAndTheFarCorner) {
  IDispatch* book = Open(Write(kEdgeCells, "edge.xlsx"));
  ASSERT_NE(book, nullptr);
  IDispatch* sheet = Object(book, u"Sheets", {OleInt(1)});
  // XFD is column 24*676 + 6*26 + 4 = 16384. The range spans 1048576 * 16384 cells, over 17
  // billion, so neither opening the file nor asking for the used range may allocate a slot per
  // cell.
  EXPECT_EQ(Used(sheet), (std::vector<int32_t>{1, 1, 1048576, 16384}));
  // The escaped zero character is dropped. Had it been kept, the text would end after "a" for a
  // reader that stops at zero. A formula with an empty result is an empty cell, even when its type
  // says text as in C3.
  ExpectCells(sheet, {
                         {1, 1, VT_BSTR, 0, "ab"},
                         {3, 2, VT_EMPTY, 0, ""},
                         {3, 3, VT_EMPTY, 0, ""},
                         {1048576, 16384, VT_R8, 2, ""},
                     });
}

TEST_F(ExcelAutomationTest, RangeValueOfSeveralCellsIsAnArray) {
  IDispatch* book = Open(Write(kWriter, "book.xlsx", "xlsx"));
  ASSERT_NE(book, nullptr);
  IDispatch* two = Object(book, u"Sheets", {OleInt(2)});
  VARIANT values = Call(Object(two, u"UsedRange"), u"Value");
  ASSERT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(values.parray->cDims, 2);
  // The range C3 to E5 gives nine VARIANTs in a row. First corner, centre and last corner sit at
  // 0, 4 and 8 whether rows or columns come first, so these checks do not depend on the order.
  const auto* cells = static_cast<const VARIANT*>(values.parray->pvData);
  EXPECT_EQ(cells[0].vt, VT_BSTR);  // C3
  EXPECT_EQ(cells[8].vt, VT_R8);    // E5
  EXPECT_EQ(cells[4].vt, VT_EMPTY);
  // Frees the array together with the text inside it, so cells must not be used after this.
  VariantClear(&values);
}

TEST_F(ExcelAutomationTest, RefusesWhatItDoesNotOffer) {
  // DisplayAlerts is kept; any write Excel code pages make is unknown.
  VARIANT alerts = Call(app_, u"DisplayAlerts");
  EXPECT_EQ(alerts.vt, VT_BOOL);
  // False is the answer right after the start, before anything has set the property.
  EXPECT_EQ(alerts.boolVal, VARIANT_FALSE);
  VARIANT ignored;
  // A property write has no answer, hence the null result.
  EXPECT_NE(InvokeOleMember(app_, u"Visible", DISPATCH_PROPERTYPUT, nullptr, {OleBool(true)}), 0);
  IDispatch* books = Object(app_, u"Workbooks");
  EXPECT_NE(InvokeOleMember(books, u"Add", DISPATCH_METHOD, &ignored), 0);

  // A file that is no workbook: the reader's message arrives as Excel's.
  const std::string junk = dir_.WriteFile("junk.xls", "not a workbook at all");
  VARIANT file = OleText(junk.c_str());
  EXPECT_EQ(InvokeOleMember(books, u"Open", DISPATCH_METHOD, &ignored, {file}), 8);
  // Compared straight after the failing call, before another failure can replace the message.
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            "Unable to read the workbook " + junk + ": the file is not an Excel workbook");
  VariantClear(&file);
  // These four bytes begin a zip entry, so the file looks like an .xlsx by its content and has to
  // fail while the package is read.
  const std::string zip = dir_.WriteFile("empty.xlsx", std::string("PK\3\4", 4) + "broken");
  file = OleText(zip.c_str());
  EXPECT_EQ(InvokeOleMember(books, u"Open", DISPATCH_METHOD, &ignored, {file}), 8);
  VariantClear(&file);
  file = OleText((dir_.path() / "missing.xlsx").string().c_str());
  // Only a failure is required for a missing file, with no fixed status or message.
  EXPECT_NE(InvokeOleMember(books, u"Open", DISPATCH_METHOD, &ignored, {file}), 0);
  VariantClear(&file);

  IDispatch* book = Open(Write(kWriter, "book.xlsx", "xlsx"));
  ASSERT_NE(book, nullptr);
  IDispatch* sheet = Object(book, u"Sheets", {OleInt(1)});
  EXPECT_NE(InvokeOleMember(sheet, u"Range", DISPATCH_PROPERTYGET, &ignored, {OleInt(1)}), 0);
  EXPECT_NE(
      InvokeOleMember(sheet, u"Cells", DISPATCH_PROPERTYGET, &ignored, {OleInt(0), OleInt(1)}), 0);
  IDispatch* cell = Object(sheet, u"Cells", {OleInt(1), OleInt(1)});
  // Cell values can be read but not written.
  EXPECT_NE(InvokeOleMember(cell, u"Value", DISPATCH_PROPERTYPUT, nullptr, {OleInt(1)}), 0);
  // Quit succeeds but does not use up the test's reference: TearDown still releases app_
  // afterwards.
  EXPECT_EQ(InvokeOleMember(app_, u"Quit", DISPATCH_METHOD, &ignored), 0);
}

// A cell must keep alive whatever it reads from, because a caller may release the objects in any
// order.
TEST_F(ExcelAutomationTest, CellsOutliveTheirWorkbookAndApplication) {
  IDispatch* book = Open(Write(kWriter, "book.xlsx", "xlsx"));
  ASSERT_NE(book, nullptr);
  IDispatch* cell = Object(Object(book, u"Sheets", {OleInt(1)}), u"Cells", {OleInt(2), OleInt(2)});
  // TearDownHeld gives up the reference in held_, so the test needs one of its own to go on using
  // the cell.
  cell->AddRef();
  TearDownHeld();
  app_->Release();
  // Null tells TearDown that the application has already been released.
  app_ = nullptr;
  // By now the test has let go of the workbook, the sheet and the application. B2 holds text, so
  // the answer needs the workbook's stored data and not just a number.
  VARIANT value = Call(cell, u"Value");
  EXPECT_EQ(value.vt, VT_BSTR);
  VariantClear(&value);
  // Pairs with the AddRef above and drops the test's last reference to the cell.
  cell->Release();
}

}  // namespace
