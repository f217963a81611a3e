/*
 * Runs Excel code pages against a fake Excel built from FakeDispatch objects and compares the rows
 * that remain. The fixture registers the fake under the Excel.Application class name, so
 * RunExcelCodePage reaches it by the ordinary OLE route: Workbooks, Add, Sheets(1), then
 * UsedRange, Cells and Rows. The objects are made afresh on each call and keep just positions and
 * a pointer to one shared Workbook, which holds the cell texts. A test fills book.rows, calls Run
 * and reads book back, so it must refill the rows before running another template.
 */
#include "script/excel_code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ole_call.h"
#include "platform/ole_class_registry.h"
#include "script_harness.h"
#include "support/fake_dispatch.h"

namespace {

// An in-memory workbook behind the calls a code page makes of Excel: one
// sheet of text cells (an empty text is an empty cell), its used range,
// Cells(r, c).Value, Rows(n or "a:b") with Insert, Delete and Copy.
struct Workbook {
  std::vector<std::vector<std::string>> rows;
  // Serves as the column count, the bound for Cells and the size of inserted rows. Every row in a
  // fixture needs this many cells, because Cells checks the column against width and not against
  // the row itself.
  size_t width = 2;
  bool visible = false;
  std::string template_path;
  // When set, UsedRange.Rows.Count is returned as a VT_R8 value; the column count stays an
  // integer.
  bool rows_count_as_real = false;
};

VARIANT Text(const std::string& s) {
  std::u16string wide(s.begin(), s.end());  // ASCII fixtures
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(wide.c_str());
  return v;
}

// Gives an empty text for anything that is not a string, so a cell written with another type ends
// up empty.
std::string Narrow(const VARIANT& v) {
  std::string s;
  if (v.vt != VT_BSTR || v.bstrVal == nullptr) return s;
  for (const char16_t* p = v.bstrVal; *p != 0; ++p) s.push_back(static_cast<char>(*p));
  return s;
}

// Passes the new object's reference on to the caller without adding one, so the caller's release
// frees it.
HRESULT ReturnObject(FakeDispatch* object, VARIANT* result) {
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

// A type of its own, so that Copy can recover the target position from the plain dispatch pointer
// it is given.
class RowsObject : public FakeDispatch {
 public:
  size_t first = 0;  // 0-based, inclusive
  size_t last = 0;
};

// The positions are fixed when the object is made. After an Insert or Delete the object still
// means the same row numbers, which may by then hold other rows.
FakeDispatch* NewRows(Workbook* book, size_t first, size_t last) {
  auto* rows = new RowsObject();
  rows->first = first;
  rows->last = last;
  // Adds a single blank row above the first one, however many rows the object spans.
  rows->members["Insert"] = [book, first](const std::vector<VARIANT>&, uint16_t, VARIANT*,
                                          EXCEPINFO*) {
    book->rows.insert(book->rows.begin() + static_cast<ptrdiff_t>(first),
                      std::vector<std::string>(book->width));
    return S_OK;
  };
  // The erase end is exclusive, hence last + 1: rows "2:3" become first 1 and last 2, and the
  // elements at 1 and 2 go.
  rows->members["Delete"] = [book, first, last](const std::vector<VARIANT>&, uint16_t, VARIANT*,
                                                EXCEPINFO*) {
    book->rows.erase(book->rows.begin() + static_cast<ptrdiff_t>(first),
                     book->rows.begin() + static_cast<ptrdiff_t>(last + 1));
    return S_OK;
  };
  // Only the target's first row matters. The target rows must already exist, since the copy
  // overwrites and does not insert.
  rows->members["Copy"] = [book, first, last](const std::vector<VARIANT>& args, uint16_t, VARIANT*,
                                              EXCEPINFO*) {
    auto* target = dynamic_cast<RowsObject*>(static_cast<FakeDispatch*>(args.at(0).pdispVal));
    if (target == nullptr) return E_INVALIDARG;
    for (size_t i = 0; i <= last - first; ++i)
      book->rows[target->first + i] = book->rows[first + i];
    return S_OK;
  };
  return rows;
}

FakeDispatch* NewSheet(Workbook* book) {
  auto* sheet = new FakeDispatch();
  // The row count is taken when UsedRange is read, so an object obtained earlier does not see rows
  // inserted or deleted since.
  sheet->members["UsedRange"] = [book](const std::vector<VARIANT>&, uint16_t, VARIANT* result,
                                       EXCEPINFO*) {
    auto* used = new FakeDispatch();
    // Each read of a dimension makes a new object with its Count.
    auto dimension = [](double n, bool real) {
      return [n, real](const std::vector<VARIANT>&, uint16_t, VARIANT* r, EXCEPINFO*) {
        auto* d = new FakeDispatch();
        VARIANT v = OleInt(static_cast<int32_t>(n));
        if (real) {
          v.vt = VT_R8;
          v.dblVal = n;
        }
        d->SetValue("Count", v);
        return ReturnObject(d, r);
      };
    };
    used->members["Rows"] =
        dimension(static_cast<double>(book->rows.size()), book->rows_count_as_real);
    used->members["Columns"] = dimension(static_cast<double>(book->width), false);
    return ReturnObject(used, result);
  };
  sheet->members["Cells"] = [book](const std::vector<VARIANT>& args, uint16_t, VARIANT* result,
                                   EXCEPINFO*) {
    // Excel counts rows and columns from 1, the vectors from 0.
    size_t r = static_cast<size_t>(args.at(0).lVal - 1);
    size_t c = static_cast<size_t>(args.at(1).lVal - 1);
    auto* cell = new FakeDispatch();
    // Outside the data a read succeeds and leaves the result untouched, and a write is dropped, so
    // the page may probe past the end without an error.
    if (r >= book->rows.size() || c >= book->width) {
      cell->SetValue("Value", OleInt(0));  // beyond the data: a blank sheet
      cell->members["Value"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
        return S_OK;
      };
      return ReturnObject(cell, result);
    }
    // One member serves reads and writes, told apart by the property-put flag. The position was
    // checked when the cell was made and is not checked again here.
    cell->members["Value"] = [book, r, c](const std::vector<VARIANT>& a, uint16_t flags,
                                          VARIANT* out, EXCEPINFO*) {
      if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        book->rows[r][c] = Narrow(a.at(0));
        return S_OK;
      }
      // An empty text leaves the result unset, so the page sees a blank cell and not an empty
      // string.
      if (!book->rows[r][c].empty()) *out = Text(book->rows[r][c]);
      return S_OK;
    };
    return ReturnObject(cell, result);
  };
  sheet->members["Rows"] = [book](const std::vector<VARIANT>& args, uint16_t, VARIANT* result,
                                  EXCEPINFO*) {
    size_t first = 0;
    size_t last = 0;
    if (args.at(0).vt == VT_I4) {
      first = last = static_cast<size_t>(args[0].lVal - 1);
    } else {
      std::string text = Narrow(args[0]);
      // The number parser stops at the colon, so "2:4" gives first 1 and last 3. Without a colon,
      // find returns npos, npos + 1 wraps to 0 and the whole text is parsed again, giving a single
      // row.
      first = std::stoul(text) - 1;
      last = std::stoul(text.substr(text.find(':') + 1)) - 1;
    }
    return ReturnObject(NewRows(book, first, last), result);
  };
  return sheet;
}

// Global because the class factory below captures nothing and has no other way to reach the
// current test's object.
FakeDispatch* g_excel = nullptr;

FakeDispatch* NewExcel(Workbook* book) {
  auto* app = new FakeDispatch();
  app->SetValue("Version", Text("16.0"));
  app->members["Visible"] = [book](const std::vector<VARIANT>& a, uint16_t, VARIANT*, EXCEPINFO*) {
    // VARIANT_TRUE is -1, so the flag is set only by a proper VT_BOOL true and not by an integer
    // 1.
    book->visible = a.at(0).vt == VT_BOOL && a[0].boolVal == VARIANT_TRUE;
    return S_OK;
  };
  app->members["Workbooks"] = [book](const std::vector<VARIANT>&, uint16_t, VARIANT* result,
                                     EXCEPINFO*) {
    auto* workbooks = new FakeDispatch();
    workbooks->members["Add"] = [book](const std::vector<VARIANT>& a, uint16_t, VARIANT* r,
                                       EXCEPINFO*) {
      book->template_path = Narrow(a.at(0));
      auto* workbook = new FakeDispatch();
      workbook->members["Sheets"] = [book](const std::vector<VARIANT>& s, uint16_t, VARIANT* out,
                                           EXCEPINFO*) {
        // The workbook has one sheet; any other index fails as an out-of-range index.
        if (s.at(0).lVal != 1) return DISP_E_BADINDEX;
        return ReturnObject(NewSheet(book), out);
      };
      return ReturnObject(workbook, r);
    };
    return ReturnObject(workbooks, result);
  };
  return app;
}

class ExcelCodePageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
  void SetUp() override {
    g_excel = NewExcel(&book);
    CLSID id = {0xE8CE1, 0, 0, {2, 2, 2, 2, 2, 2, 2, 2}};
    RegisterOleClass(
        u"Excel.Application", id,
        [](void*, uint32_t, const IID& iid, void** out) {
          // QueryInterface adds a reference for the caller, so the fixture keeps its own until
          // TearDown.
          return g_excel->QueryInterface(iid, out);
        },
        nullptr);
  }
  // Unregisters first, so that the factory cannot hand out a freed object. A count of 1 then shows
  // that the page gave back every reference it took to the application object.
  void TearDown() override {
    UnregisterOleClass(u"Excel.Application");
    EXPECT_EQ(g_excel->refs, 1);
    g_excel->Release();
  }

  // Runs the page in the harness environment after script set-up.
  int Run(const std::string& setup) {
    if (!setup.empty()) { EXPECT_EQ(script.Run(setup), ""); }
    BmUrl url = FilePathToFileUrl("/reports/template.xlsx");
    return RunExcelCodePage(url, &script.env);
  }

  // The fake objects point into this member, so it has to outlive them; TearDown releases the
  // application while it still exists.
  Workbook book;
  ScriptHarness script;
};

TEST_F(ExcelCodePageTest, CellsAreEvaluatedInPlace) {
  // Text around a code block is kept, so the first cell becomes "Total: 42". A failing cell does
  // not stop the page: the run still returns 0 and the error shows up in the cell.
  book.rows = {{"Total: <%= 6 * 7 %>", "plain"},
               {"<% Response.Write('a'); %>b", "<%= 1 +%>"},
               {"<% Response.Write('x'); nothing(); %>", ""}};
  ASSERT_EQ(Run(""), 0);
  EXPECT_EQ(book.template_path, "/reports/template.xlsx");
  EXPECT_TRUE(book.visible);
  EXPECT_EQ(book.rows[0][0], "Total: 42");
  EXPECT_EQ(book.rows[0][1], "plain");
  EXPECT_EQ(book.rows[1][0], "ab");
  EXPECT_EQ(book.rows[1][1], "SYNTAX ERROR");
  // Output written before the run-time error stays: "x", a line break, then a message that names
  // the unknown function.
  EXPECT_EQ(book.rows[2][0].rfind("x\r\n", 0), 0u) << book.rows[2][0];
  EXPECT_NE(book.rows[2][0].find("nothing"), std::string::npos) << book.rows[2][0];
}

TEST_F(ExcelCodePageTest, LoopRepeatsItsBody) {
  book.rows = {{"before", ""},       {"<LOOP EXPR=\"items\" var=\"it\">", ""},
               {"<%= it %>", "one"}, {"<%= it %>!", "two"},
               {"</LOOP>", ""},      {"after", ""}};
  // Global names reach the page through the calling environment.
  EXPECT_EQ(Run(""), 8);  // "items" is not defined

  // Rows are set again because this run needs a template with a literal array. Three items times
  // two body rows give six rows, and the two tag rows disappear.
  book.rows = {{"<LOOP EXPR=\"[1, 2, 3]\" VAR=\"it\">", ""},
               {"<%= it %>", "one"},
               {"<%= it %>!", "two"},
               {"</LOOP>", ""}};
  ASSERT_EQ(Run(""), 0);
  std::vector<std::vector<std::string>> expected = {{"1", "one"},  {"1!", "two"}, {"2", "one"},
                                                    {"2!", "two"}, {"3", "one"},  {"3!", "two"}};
  EXPECT_EQ(book.rows, expected);  // four template rows became six
}

TEST_F(ExcelCodePageTest, EmptyLoopAndFalseIfRemoveTheirRows) {
  // An IF whose expression cannot be evaluated, like missing.name, counts as false and the run
  // succeeds, whereas an undefined name in a LOOP fails the whole run. Of the fourteen rows three
  // remain: the tag rows go even where the condition holds.
  book.rows = {{"top", ""},
               {"<LOOP EXPR=\"[]\" VAR=\"x\">", ""},
               {"<%= x %>", ""},
               {"</LOOP>", ""},
               {"<IF EXPR=\"1 > 2\">", ""},
               {"hidden", ""},
               {"</IF>", ""},
               {"<IF EXPR=\"missing.name\">", ""},
               {"hidden too", ""},
               {"</IF>", ""},
               {"<IF EXPR=\"2 > 1\">", ""},
               {"<%= 'kept' %>", ""},
               {"</IF>", ""},
               {"end", ""}};
  ASSERT_EQ(Run(""), 0);
  std::vector<std::vector<std::string>> expected = {{"top", ""}, {"kept", ""}, {"end", ""}};
  EXPECT_EQ(book.rows, expected);
}

TEST_F(ExcelCodePageTest, NestedBlocksAndUnclosedTags) {
  // The inner IF is evaluated for each pass with that pass's n: for 1 its body is removed, for 2
  // it leaves "two". The unclosed <B> is ordinary text, and the cell beside it is still evaluated.
  book.rows = {{"<LOOP EXPR=\"[1, 2]\" VAR=\"n\">", ""},
               {"<IF EXPR=\"n == 2\">", ""},
               {"<%= 'two' %>", ""},
               {"</IF>", ""},
               {"</LOOP>", ""},
               {"<B>unclosed", "<%= 5 %>"}};
  book.rows_count_as_real = true;  // counted as 100 rows: cells past the end are skipped
  ASSERT_EQ(Run(""), 0);
  std::vector<std::vector<std::string>> expected = {{"two", ""}, {"<B>unclosed", "5"}};
  EXPECT_EQ(book.rows, expected);
}

TEST_F(ExcelCodePageTest, MissingAttributesAndMissingExcel) {
  // IF needs EXPR, and LOOP needs VAR as well as EXPR; without them the run stops with 3.
  book.rows = {{"<IF>", ""}, {"x", ""}, {"</IF>", ""}};
  EXPECT_EQ(Run(""), 3);
  book.rows = {{"<LOOP EXPR=\"[1]\">", ""}, {"x", ""}, {"</LOOP>", ""}};
  EXPECT_EQ(Run(""), 3);
  // Excel is made visible on a successful run, as the first test checks, but neither of these
  // failed runs showed it.
  EXPECT_FALSE(book.visible);

  // The faulty LOOP is still in book, yet the status is 8 and not 3, so failing to create Excel is
  // reported before the template is looked at. TearDown unregisters the class a second time after
  // this.
  UnregisterOleClass(u"Excel.Application");
  EXPECT_EQ(Run(""), 8);
}

}  // namespace
