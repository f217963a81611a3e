/*
 * Answers late-bound automation calls on a workbook that was read into memory. A client turns a
 * name into an id with GetIDsOfNames, and Invoke checks that id against the class's member table,
 * puts the arguments in order and calls the class's Get or Put. Most reads hand out an object one
 * level further down, from Application through Workbooks, Workbook and Worksheet to Range. From
 * Workbook downwards the objects share one constant ExcelWorkbook, which keeps their plain sheet
 * pointers valid.
 */
#include "host/excel_automation.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <utility>

#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/excel_workbook.h"
#include "platform/ole_class_registry.h"

namespace {

// One numbering serves all the classes, so an id means something to an object only if its own
// member table lists it. Counting from 1 leaves 0, the standard id of a default member, unmatched.
enum MemberId : DISPID {
  kWorkbooks = 1,
  kQuit,
  kDisplayAlerts,
  kOpen,
  kSheets,
  kName,
  kUsedRange,
  kCells,
  kRows,
  kColumns,
  kCount,
  kRow,
  kColumn,
  kValue,
};

struct MemberName {
  const char16_t* name;
  MemberId id;
};

constexpr MemberName kApplicationMembers[] = {
    {u"Workbooks", kWorkbooks},
    {u"Quit", kQuit},
    {u"DisplayAlerts", kDisplayAlerts},
};
constexpr MemberName kWorkbooksMembers[] = {
    {u"Open", kOpen},
};
constexpr MemberName kWorkbookMembers[] = {
    {u"Sheets", kSheets},
};
constexpr MemberName kWorksheetMembers[] = {
    {u"Name", kName},
    {u"UsedRange", kUsedRange},
    {u"Cells", kCells},
};
constexpr MemberName kRangeMembers[] = {
    {u"Rows", kRows}, {u"Columns", kColumns}, {u"Count", kCount},
    {u"Row", kRow},   {u"Column", kColumn},   {u"Value", kValue},
};

// Automation names are matched without ASCII case.
bool SameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    // Adding 32 turns 'A' (65) into 'a' (97); letters outside ASCII have to match exactly. The
    // terminator takes part in the comparison, so "Row" does not match "Rows".
    char16_t x = *a >= u'A' && *a <= u'Z' ? static_cast<char16_t>(*a + 32) : *a;
    char16_t y = *b >= u'A' && *b <= u'Z' ? static_cast<char16_t>(*b + 32) : *b;
    if (x != y) return false;
    if (x == 0) return true;
  }
}

HRESULT Raise(EXCEPINFO* exception, const BmStr& description) {
  if (exception != nullptr) {
    exception->scode = DISP_E_EXCEPTION;
    // The caller receives this string with the exception record and frees it.
    exception->bstrDescription = AllocBstrFromStr(description);
  }
  return DISP_E_EXCEPTION;
}

// A whole number argument; false for anything else.
bool ArgInt(const VARIANT& v, int64_t* out) {
  switch (v.vt) {
    case VT_I2:
      *out = v.iVal;
      return true;
    case VT_I4:
    case VT_INT:
      *out = v.lVal;
      return true;
    case VT_UI2:
      *out = v.uiVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      *out = v.ulVal;
      return true;
    case VT_I8:
      *out = v.llVal;
      return true;
    case VT_R4:
    case VT_R8: {
      const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
      // The limit keeps the cast within int64_t and within the range where a double holds whole
      // numbers exactly. So 3.0 gives 3, while 2.5 is refused.
      if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15) return false;
      *out = static_cast<int64_t>(d);
      return true;
    }
    default:
      return false;
  }
}

HRESULT AnswerInt(VARIANT* result, int64_t value) {
  if (result == nullptr) return S_OK;
  result->vt = VT_I4;
  // Counts can exceed 32 bits: 1,000,000 rows by 3,000 columns are 3,000,000,000 cells and answer
  // 2147483647. Callers pass only unsigned values, so there is no lower limit.
  result->lVal = static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
  return S_OK;
}

// What every object of the class shares: reference counting, the member
// table and the unpacking of Invoke's arguments.
class ExcelObject : public IDispatch {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      // The reference is taken for the caller. Both interface ids yield the same pointer, as COM's
      // identity rule asks.
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    // fetch_sub gives the count before the decrement, so exactly one thread sees it reach zero.
    // The local copy is returned because the member is gone after the delete.
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, char16_t** names, uint32_t count, uint32_t,
                        DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const MemberName& member : Members()) {
      if (names[0] != nullptr && SameName(names[0], member.name)) {
        ids[0] = member.id;
        // Names after the first would be argument names. The member's id is filled in even then,
        // and the others stay DISPID_UNKNOWN.
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;  // no named arguments
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID member, const IID&, uint32_t, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, uint32_t*) override {
    bool known = false;
    for (const MemberName& entry : Members()) known = known || entry.id == member;
    if (!known) return DISP_E_MEMBERNOTFOUND;
    const uint32_t count = params == nullptr ? 0 : params->cArgs;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // A property put passes its new value as a named argument, so one is allowed there and none
    // elsewhere.
    if (params != nullptr && params->cNamedArgs > (put ? 1u : 0u)) return DISP_E_BADPARAMCOUNT;
    VARIANT args[8];
    if (count > 8) return DISP_E_BADPARAMCOUNT;
    for (uint32_t i = 0; i < count; ++i) {
      // Automation passes arguments last to first: Cells(2, 5) arrives as {5, 2} and becomes {2,
      // 5} here. The copies borrow the caller's values, so they are not cleared afterwards.
      args[i] = params->rgvarg[count - 1 - i];
      if ((args[i].vt & VT_BYREF) != 0) return DISP_E_TYPEMISMATCH;
    }
    // Set to empty before the dispatch, so a member without a value, or one that fails, leaves a
    // valid result behind.
    if (result != nullptr) VariantInit(result);
    if (put) return Put(static_cast<MemberId>(member), std::span(args, count), exception);
    // Reads and method calls take the same path, since late-bound clients may set either flag or
    // both.
    if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) return DISP_E_MEMBERNOTFOUND;
    return Get(static_cast<MemberId>(member), std::span(args, count), result, exception);
  }

 protected:
  virtual ~ExcelObject() = default;
  virtual std::span<const MemberName> Members() const = 0;
  // A read or a method call; args first to last.
  virtual HRESULT Get(MemberId member, std::span<const VARIANT> args, VARIANT* result,
                      EXCEPINFO* exception) = 0;
  virtual HRESULT Put(MemberId, std::span<const VARIANT>, EXCEPINFO*) {
    return DISP_E_MEMBERNOTFOUND;
  }

  // Hands object to the caller as the result, or drops it when the caller
  // wants none.
  static HRESULT AnswerObject(VARIANT* result, ExcelObject* object) {
    // The object arrives with one reference for the receiver, which either moves into the result
    // or is dropped here. An object that someone else also holds needs an AddRef first.
    if (result == nullptr) {
      object->Release();
      return S_OK;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
  }

 private:
  // Starts at one: the creator owns the first reference, and AnswerObject passes it on.
  std::atomic<uint32_t> refs_{1};
};

// An opened workbook's data, kept alive by every sheet and range made from
// it.
using BookData = std::shared_ptr<const ExcelWorkbook>;

// Changes nothing but Count. For 3 rows by 4 columns, Count is 12, Rows.Count is 3 and
// Columns.Count is 4.
enum class RangeShape { kCells, kRows, kColumns };

// A rectangle on a sheet, given by its top left cell, counted from 1, and its size. It copies no
// cells; they are looked up when Value is read. The sheet pointer leads into the workbook that
// book_ keeps alive.
class Range : public ExcelObject {
 public:
  Range(BookData book, const ExcelSheet* sheet, uint32_t row, uint32_t column, uint32_t rows,
        uint32_t columns, RangeShape shape)
      : book_(std::move(book)),
        sheet_(sheet),
        row_(row),
        column_(column),
        rows_(rows),
        columns_(columns),
        shape_(shape) {}

 protected:
  std::span<const MemberName> Members() const override { return kRangeMembers; }
  HRESULT Get(MemberId member, std::span<const VARIANT> args, VARIANT* result,
              EXCEPINFO*) override {
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    switch (member) {
      case kRows:
      case kColumns:
        return AnswerObject(result,
                            new Range(book_, sheet_, row_, column_, rows_, columns_,
                                      member == kRows ? RangeShape::kRows : RangeShape::kColumns));
      case kCount:
        // One factor is widened before the multiplication, so the product is formed in 64 bits and
        // AnswerInt can limit it.
        return AnswerInt(result, shape_ == RangeShape::kRows      ? rows_
                                 : shape_ == RangeShape::kColumns ? columns_
                                                                  : uint64_t{rows_} * columns_);
      case kRow:
        return AnswerInt(result, row_);
      case kColumn:
        return AnswerInt(result, column_);
      // Only Value is left, because Invoke admits no id outside the member table.
      default:
        return result == nullptr ? S_OK : AnswerValue(result);
    }
  }

 private:
  void CellValue(uint32_t row, uint32_t column, VARIANT* out) const {
    const ExcelCell* cell = sheet_->Find(row, column);
    // A position the sheet holds no cell for reads as empty and is not an error; Cells can name
    // such positions.
    if (cell == nullptr) {
      VariantInit(out);
    } else {
      cell->ToVariant(out);
    }
  }
  HRESULT AnswerValue(VARIANT* result) const {
    if (rows_ == 1 && columns_ == 1) {
      CellValue(row_, column_, result);
      return S_OK;
    }
    // Each pair is an element count and a lower bound, so both indexes start at 1.
    const SAFEARRAYBOUND bounds[2] = {{rows_, 1}, {columns_, 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) return E_OUTOFMEMORY;
    auto* cells = static_cast<VARIANT*>(array->pvData);
    for (uint32_t c = 0; c < columns_; ++c) {
      for (uint32_t r = 0; r < rows_; ++r) {
        // A SAFEARRAY stores its first dimension, the rows, fastest. With 3 rows, the cell at
        // offsets r = 1 and c = 1 goes to element 1 * 3 + 1 = 4. Swapping the roles would
        // transpose the values for the client.
        CellValue(row_ + r, column_ + c, &cells[uint64_t{c} * rows_ + r]);
      }
    }
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
    return S_OK;
  }

  BookData book_;
  const ExcelSheet* sheet_;
  uint32_t row_, column_, rows_, columns_;
  RangeShape shape_;
};

class Worksheet : public ExcelObject {
 public:
  Worksheet(BookData book, const ExcelSheet* sheet) : book_(std::move(book)), sheet_(sheet) {}

 protected:
  std::span<const MemberName> Members() const override { return kWorksheetMembers; }
  HRESULT Get(MemberId member, std::span<const VARIANT> args, VARIANT* result,
              EXCEPINFO* exception) override {
    if (member == kCells) {
      if (args.size() != 2) return DISP_E_BADPARAMCOUNT;
      int64_t row = 0;
      int64_t column = 0;
      if (!ArgInt(args[0], &row) || !ArgInt(args[1], &column)) return DISP_E_TYPEMISMATCH;
      // Tested while still 64 bits wide: narrowed first, row 4294967297 would wrap to 1 and pass.
      if (row < 1 || row > kExcelMaxRows || column < 1 || column > kExcelMaxColumns) {
        return Raise(exception, BmStr::FromText("Application-defined or object-defined error"));
      }
      return AnswerObject(result,
                          new Range(book_, sheet_, static_cast<uint32_t>(row),
                                    static_cast<uint32_t>(column), 1, 1, RangeShape::kCells));
    }
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    if (member == kName) {
      if (result != nullptr) {
        result->vt = VT_BSTR;
        result->bstrVal = AllocBstrFromStr(sheet_->name);
      }
      return S_OK;
    }
    // What remains is UsedRange. Both ends count, so first row 3 and last row 7 give 7 - 3 + 1 = 5
    // rows.
    const uint32_t row = sheet_->FirstRow();
    const uint32_t column = sheet_->FirstColumn();
    return AnswerObject(result, new Range(book_, sheet_, row, column, sheet_->LastRow() - row + 1,
                                          sheet_->LastColumn() - column + 1, RangeShape::kCells));
  }

 private:
  BookData book_;
  const ExcelSheet* sheet_;
};

class Workbook : public ExcelObject {
 public:
  // The data is moved in and constant from then on, so pointers to elements of its sheets stay
  // valid as long as a holder remains.
  explicit Workbook(ExcelWorkbook data)
      : data_(std::make_shared<const ExcelWorkbook>(std::move(data))) {}

 protected:
  std::span<const MemberName> Members() const override { return kWorkbookMembers; }
  HRESULT Get(MemberId, std::span<const VARIANT> args, VARIANT* result, EXCEPINFO*) override {
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    const ExcelSheet* sheet = nullptr;
    int64_t number = 0;
    // The argument's type decides: the string "2" looks for a sheet of that name, while the number
    // 2 takes the second sheet. A null string counts as empty.
    if (args[0].vt == VT_BSTR) {
      const char16_t* wanted = args[0].bstrVal == nullptr ? u"" : args[0].bstrVal;
      for (const ExcelSheet& candidate : data_->sheets) {
        BSTR name = AllocBstrFromStr(candidate.name);
        // The first match wins. The loop runs on without a break, so each converted name reaches
        // its SysFreeString.
        if (sheet == nullptr && SameName(name == nullptr ? u"" : name, wanted)) sheet = &candidate;
        SysFreeString(name);
      }
    } else if (!ArgInt(args[0], &number)) {
      return DISP_E_TYPEMISMATCH;
    } else if (number >= 1 && static_cast<uint64_t>(number) <= data_->sheets.size()) {
      // Sheets(1) is element 0. Zero, negative numbers and numbers past the end leave sheet null
      // and end in DISP_E_BADINDEX.
      sheet = &data_->sheets[static_cast<size_t>(number - 1)];
    }
    if (sheet == nullptr) return DISP_E_BADINDEX;
    return AnswerObject(result, new Worksheet(data_, sheet));
  }

 private:
  BookData data_;
};

// Keeps no list of what it opened: each Open reads the file again, and a workbook lives as long as
// the references to it and its parts.
class Workbooks : public ExcelObject {
 protected:
  std::span<const MemberName> Members() const override { return kWorkbooksMembers; }
  HRESULT Get(MemberId, std::span<const VARIANT> args, VARIANT* result,
              EXCEPINFO* exception) override {
    if (args.empty()) return DISP_E_BADPARAMCOUNT;
    if (args[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    ExcelWorkbook data;
    if (int status = ReadExcelWorkbook(BstrToStr(args[0].bstrVal), &data)) {
      // Fetched before the next line clears the thread's error.
      const BmStr text = GetFailureText(status);
      ClearThreadError();  // the caller hears of it through the exception
      return Raise(exception, text);
    }
    return AnswerObject(result, new Workbook(std::move(data)));
  }
};

class Application : public ExcelObject {
 protected:
  std::span<const MemberName> Members() const override { return kApplicationMembers; }
  HRESULT Get(MemberId member, std::span<const VARIANT> args, VARIANT* result,
              EXCEPINFO*) override {
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    if (member == kWorkbooks) {
      // AnswerObject gives one reference away, and workbooks_ has to keep its own. Without this,
      // the client's Release would destroy an object the application still points to.
      workbooks_->AddRef();
      return AnswerObject(result, workbooks_.get());
    }
    if (member == kDisplayAlerts && result != nullptr) {
      result->vt = VT_BOOL;
      result->boolVal = display_alerts_ ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;  // Quit: nothing runs outside this object
  }
  HRESULT Put(MemberId member, std::span<const VARIANT> args, EXCEPINFO*) override {
    if (member != kDisplayAlerts) return DISP_E_MEMBERNOTFOUND;
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    int64_t number = 0;
    // Handled apart because ArgInt refuses VT_BOOL. Whole numbers work too, with zero as false.
    // The setting is only stored and read back.
    if (args[0].vt == VT_BOOL) {
      display_alerts_ = args[0].boolVal != 0;
    } else if (ArgInt(args[0], &number)) {
      display_alerts_ = number != 0;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }

 private:
  // Dropping a reference instead of deleting lets a client's Workbooks outlive the application.
  struct Releaser {
    void operator()(Workbooks* object) const { object->Release(); }
  };
  std::unique_ptr<Workbooks, Releaser> workbooks_{new Workbooks()};
  bool display_alerts_ = true;
};

// {00024500-0000-0000-C000-000000000046}, the class id Excel's automation
// clients know.
constexpr CLSID kExcelClassId = {0x00024500, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT CreateApplication(void*, uint32_t, const IID& iid, void** out) {
  auto* application = new Application();
  const HRESULT hr = application->QueryInterface(iid, out);
  // Drops the creator's reference. After a successful query the caller's reference remains; after
  // a refused interface id the count reaches zero and the object is destroyed.
  application->Release();
  return hr;
}

}  // namespace

void RegisterExcelAutomation() {
  RegisterOleClass(u"Excel.Application", kExcelClassId, CreateApplication, nullptr);
}
