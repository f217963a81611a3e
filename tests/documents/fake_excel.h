// An in-process Excel for tests, registered as "Excel.Application" while it
// lives: a workbook of sheets whose cells are VARIANTs addressed from A1.
// Every call is logged in order: "Name(args)" for methods, "Name=value" for
// puts and "Name" or "Name(args)" for reads with arguments.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole_class_registry.h"
#include "support/fake_dispatch.h"

// Each object is a FakeDispatch whose named members are lambdas installed by On. The application,
// workbook collection and workbook last as long as the fake, while sheets, ranges and cells are
// made per call and belong to the caller. The lambdas hold this and references into sheets, so the
// fake must outlive the objects it hands out, and sheets must not be resized while one is in use.
class FakeExcel {
 public:
  struct Sheet {
    std::string name;
    int32_t first_row = 1;  // the used range's top left cell
    int32_t first_column = 1;
    int32_t rows = 0;  // the used range's size
    int32_t columns = 0;
    // Keys are absolute sheet addresses, not offsets into the used range. The fake owns the values
    // put here and clears them in its destructor; an address without an entry reads as an
    // untouched result with S_OK.
    std::map<std::pair<int32_t, int32_t>, VARIANT> cells;  // (row, column) from 1
  };

  // What the test sets up.
  std::vector<Sheet> sheets;
  std::string open_error;                              // raised by Workbooks.Open when set
  // Only the first '@' is replaced, and open_error must contain one: with none, find gives npos
  // and replace throws out_of_range.
  bool open_error_names_file = false;                  // '@' in open_error becomes the file's path
  // Addresses start at 1, so the default {0, 0} matches no cell.
  std::pair<int32_t, int32_t> failing_cell{0, 0};      // Cells fails there
  std::pair<int32_t, int32_t> unreadable_value{0, 0};  // Value fails there
  // Runs before the failing_cell check, so it is called even for a row whose first cell is then
  // refused.
  std::function<void(int32_t row)> on_row;             // called at each Cells(row, 1)

  // What Excel saw.
  std::vector<std::string> log;
  std::string opened_path;
  // Kept as a copy, so a test can still check it after the file has been deleted.
  std::string opened_bytes;  // the file's content when Open was called

  // Makes the three lasting objects, gives them their members and only then registers the class,
  // so whoever creates the application finds it complete.
  FakeExcel() {
    app_ = new FakeDispatch();
    workbooks_ = new FakeDispatch();
    workbook_ = new FakeDispatch();
    On(app_, "DisplayAlerts", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(app_, "Workbooks", [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, workbooks_); });
    On(app_, "Quit", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    // The path and bytes are recorded before open_error is looked at, so they are there for a
    // failed open too.
    On(workbooks_, "Open", [this](auto& args, VARIANT* r, EXCEPINFO* info) {
      opened_path = Text(args[0]);
      std::ifstream file(opened_path, std::ios::binary);
      std::stringstream bytes;
      bytes << file.rdbuf();
      opened_bytes = bytes.str();
      if (!open_error.empty()) {
        std::string text = open_error;
        if (open_error_names_file) text.replace(text.find('@'), 1, opened_path);
        return Raise(info, text);
      }
      return Answer(r, workbook_);
    });
    On(workbook_, "Sheets", [this](auto& args, VARIANT* r, EXCEPINFO* info) {
      // Sheets are numbered from 1, so Sheets(1) answers sheets[0]; 0 or a number past the last
      // raises an exception.
      const int32_t n = args[0].lVal;
      if (n < 1 || n > static_cast<int32_t>(sheets.size())) return Raise(info, "Subscript");
      // The new sheet already carries one reference, which passes to the caller, hence no AddRef.
      return Answer(r, NewSheet(sheets[n - 1]), false);
    });
    CLSID id = {0x3E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 8}};
    RegisterOleClass(
        u"Excel.Application", id,
        [](void* context, uint32_t, const IID& iid, void** out) {
          // QueryInterface adds the reference the caller will release; the fake's own stays apart
          // from it.
          return static_cast<FakeExcel*>(context)->app_->QueryInterface(iid, out);
        },
        this);
  }
  // The class is unregistered first, so nothing can ask for the application once its reference is
  // given up.
  ~FakeExcel() {
    UnregisterOleClass(u"Excel.Application");
    app_->Release();
    workbooks_->Release();
    workbook_->Release();
    for (Sheet& sheet : sheets) {
      for (auto& cell : sheet.cells) VariantClear(&cell.second);
    }
  }
  // The registration and the installed lambdas keep the address of this object, which a copy would
  // not share.
  FakeExcel(const FakeExcel&) = delete;
  FakeExcel& operator=(const FakeExcel&) = delete;

  // Every reference handed out was given back: the three lasting objects
  // hold only their own and no made object is alive.
  bool AllReleased() const {
    // With no other FakeDispatch alive at construction, live must be back to 3. A leaked cell or
    // range shows up in live, a leaked reference to a lasting object in its refs.
    return app_->refs == 1 && workbooks_->refs == 1 && workbook_->refs == 1 &&
           FakeDispatch::live == 3 + base_live_;
  }
  // Gives the first match or -1, so two results can be compared to check the order of calls.
  int IndexOf(const std::string& line) const {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == line) return static_cast<int>(i);
    }
    return -1;
  }
  size_t CountOf(const std::string& line) const {
    size_t n = 0;
    for (const std::string& entry : log) n += entry == line ? 1 : 0;
    return n;
  }

  // Strings are cut to the low byte of each UTF-16 unit, so only Latin-1 text survives unchanged;
  // types not handled here give "?".
  static std::string Text(const VARIANT& v) {
    switch (v.vt) {
      case VT_I4:
        return std::to_string(v.lVal);
      case VT_BOOL:
        return v.boolVal != 0 ? "true" : "false";
      case VT_BSTR: {
        std::string text;
        for (const char16_t* p = v.bstrVal; p != nullptr && *p != 0; ++p) {
          text.push_back(static_cast<char>(*p));
        }
        return text;
      }
      default:
        return "?";
    }
  }
  // SysAllocString allocates the text, so whoever holds the VARIANT must clear it.
  static VARIANT Str(const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    return v;
  }
  // Fills the value for the four types tested below; another type gets its tag alone. Any non-zero
  // number makes a boolean VARIANT_TRUE.
  static VARIANT Of(uint16_t type, double number) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    if (type == VT_R8 || type == VT_DATE) v.dblVal = number;
    if (type == VT_BOOL) v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    if (type == VT_ERROR) v.scode = static_cast<int32_t>(number);
    return v;
  }

 private:
  using Body = std::function<HRESULT(const std::vector<VARIANT>&, VARIANT*, EXCEPINFO*)>;

  // Wraps the body so that the call is logged before it runs, which means that refused calls
  // appear in the log too.
  void On(FakeDispatch* object, const std::string& name, Body body) {
    object->members[name] = [this, name, body](const std::vector<VARIANT>& args, uint16_t flags,
                                               VARIANT* result, EXCEPINFO* info) {
      std::string line = name;
      if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        // The new value is the last argument of a put, giving a line such as
        // "DisplayAlerts=false".
        line += "=" + Text(args.back());
      } else if (!args.empty() || (flags & DISPATCH_PROPERTYGET) == 0) {
        // Arguments are joined by commas, as in "Cells(2,3)". A pure method call without arguments
        // still gets its brackets, as in "Quit()", while a plain read such as "Workbooks" does
        // not.
        line += "(";
        for (size_t i = 0; i < args.size(); ++i) line += (i > 0 ? "," : "") + Text(args[i]);
        line += ")";
      }
      log.push_back(line);
      return body(args, result, info);
    };
  }
  // Pass add_ref as true for an object the fake keeps, and false for one just made, whose first
  // reference goes to the caller.
  static HRESULT Answer(VARIANT* result, FakeDispatch* object, bool add_ref = true) {
    if (add_ref) object->AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
  }
  static HRESULT AnswerInt(VARIANT* result, int32_t value) {
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
  }
  // The description is a fresh BSTR, which the receiver of the EXCEPINFO has to free.
  static HRESULT Raise(EXCEPINFO* info, const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    info->bstrDescription = SysAllocString(wide.c_str());
    info->scode = DISP_E_EXCEPTION;
    return DISP_E_EXCEPTION;
  }

  // A new object (one reference for the caller) answering Count.
  FakeDispatch* NewCount(int32_t count) {
    auto* range = new FakeDispatch();
    On(range, "Count", [count](auto&, VARIANT* r, EXCEPINFO*) { return AnswerInt(r, count); });
    return range;
  }
  FakeDispatch* NewSheet(Sheet& sheet) {
    auto* object = new FakeDispatch();
    On(object, "Name", [&sheet](auto&, VARIANT* r, EXCEPINFO*) {
      *r = Str(std::u16string(sheet.name.begin(), sheet.name.end()));
      return S_OK;
    });
    // Columns, Rows, Row and Column read the sheet when they are called, so a change to its sizes
    // is seen by a range already handed out.
    On(object, "UsedRange", [this, &sheet](auto&, VARIANT* r, EXCEPINFO*) {
      auto* used = new FakeDispatch();
      On(used, "Columns", [this, &sheet](auto&, VARIANT* r2, EXCEPINFO*) {
        return Answer(r2, NewCount(sheet.columns), false);
      });
      On(used, "Rows", [this, &sheet](auto&, VARIANT* r2, EXCEPINFO*) {
        return Answer(r2, NewCount(sheet.rows), false);
      });
      On(used, "Row",
         [&sheet](auto&, VARIANT* r2, EXCEPINFO*) { return AnswerInt(r2, sheet.first_row); });
      On(used, "Column",
         [&sheet](auto&, VARIANT* r2, EXCEPINFO*) { return AnswerInt(r2, sheet.first_column); });
      return Answer(r, used, false);
    });
    On(object, "Cells", [this, &sheet](auto& args, VARIANT* r, EXCEPINFO* info) {
      // The address is captured by value below, since args is gone by the time Value is read.
      const std::pair<int32_t, int32_t> at{args[0].lVal, args[1].lVal};
      if (at.second == 1 && on_row) on_row(at.first);
      if (at == failing_cell) return Raise(info, "Cell refused");
      auto* cell = new FakeDispatch();
      On(cell, "Value", [this, &sheet, at](auto&, VARIANT* r2, EXCEPINFO* info2) {
        if (at == unreadable_value) return Raise(info2, "Value refused");
        auto it = sheet.cells.find(at);
        // VariantCopy gives the caller a value of its own, so clearing it leaves the sheet's cell
        // intact.
        if (it != sheet.cells.end()) VariantCopy(r2, &it->second);
        return S_OK;
      });
      return Answer(r, cell, false);
    });
    return object;
  }

  FakeDispatch* app_;
  FakeDispatch* workbooks_;
  FakeDispatch* workbook_;
  // Default initialisers run before the constructor body, so this does not count the three objects
  // made there.
  int base_live_ = FakeDispatch::live;  // before the three above are made
};
