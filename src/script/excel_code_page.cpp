/*
 * Fills a workbook made from an Excel template by running the scripts in its cells.
 * RunExcelCodePage starts Excel, binds a Response object that writes to one output block, and has
 * each sheet walked row by row. ProcessExcelRows asks FindExcelBlock whether column A opens an IF
 * or LOOP block, and otherwise evaluates the row's cells; blocks call ProcessExcelRows for their
 * bodies, so they nest. Rows count from 0 here and from 1 in Excel. Since blocks insert and delete
 * rows, they report how far to advance and how the row count changed.
 */
#include "script/excel_code_page.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/ole_value.h"
#include "base/thread_error.h"
#include "host/ole_call.h"
#include "markup_chars.h"
#include "script/js_code_page.h"
#include "script/js_environment.h"
#include "script/js_page_response.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

namespace {

constexpr uint16_t kGet = DISPATCH_PROPERTYGET;
constexpr uint16_t kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The first tag of a cell text: its name and attributes.
struct CellTag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  // The value of an attribute named without regard to case.
  const std::string* Find(const char* attribute) const {
    for (const auto& [n, v] : attributes) {
      if (strcasecmp(n.c_str(), attribute) == 0) return &v;
    }
    return nullptr;
  }
};

bool IsExcelNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '.';
}

// Reads "<NAME a=v b='v' c=\"v\">"; false when no tag name follows '<'.
bool ReadCellTag(std::string_view text, CellTag* tag) {
  // Skips the '<' that the caller has checked. In a closing tag or a script mark no name character
  // follows it, so both are refused below.
  size_t i = 1;
  while (i < text.size() && IsExcelNameChar(text[i])) tag->name.push_back(text[i++]);
  if (tag->name.empty()) return false;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] == '>' || text[i] == '/') return true;
    std::string name;
    while (i < text.size() && IsExcelNameChar(text[i])) name.push_back(text[i++]);
    if (name.empty()) return true;
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        // A quoted value runs to the next quote of the same kind, with no escapes, so it may hold
        // blanks, '>' and the other quote. Without a closing quote it takes the rest of the text.
        char quote = text[i++];
        while (i < text.size() && text[i] != quote) value.push_back(text[i++]);
        if (i < text.size()) ++i;
      } else {
        while (i < text.size() && !IsBlank(text[i]) && text[i] != '>') value.push_back(text[i++]);
      }
    }
    tag->attributes.emplace_back(std::move(name), std::move(value));
  }
}

// A call whose result must be an object; 3 when it is not.
int GetObject(IDispatch* object, const char16_t* name, uint16_t flags,
              std::initializer_list<VARIANT> args, IDispatch** out) {
  VARIANT result;
  if (int status = InvokeOleMember(object, name, flags, &result, args)) {
    VariantClear(&result);
    return status;
  }
  if (result.vt != VT_DISPATCH || result.pdispVal == nullptr) {
    VariantClear(&result);
    return 3;
  }
  *out = result.pdispVal;  // the result's reference goes to the caller
  return 0;
}

int GetValue(IDispatch* object, const char16_t* name, uint16_t flags,
             std::initializer_list<VARIANT> args, BmVariant* out) {
  VARIANT result;
  int status = InvokeOleMember(object, name, flags, &result, args);
  if (status == 0) VariantToValue(result, out);
  VariantClear(&result);
  return status;
}

// "first:last" in Excel row numbers.
VARIANT RowRange(int64_t first, int64_t last) {
  // Room for two 64-bit numbers of up to 20 characters, the colon and the end mark, 42 in all.
  // RowRange(0, 2) gives 1:3, both ends included.
  char text[48];
  snprintf(text, sizeof text, "%lld:%lld", static_cast<long long>(first + 1),
           static_cast<long long>(last + 1));
  return OleText(text);
}

struct SheetContext {
  IDispatch* sheet;
  int64_t columns;
  BmBlock* output;
};

int CellText(const SheetContext& ctx, int64_t row, BmVariant* value) {
  IDispatch* cell = nullptr;
  if (int status = GetObject(ctx.sheet, u"Cells", kCall,
                             {OleInt(static_cast<int32_t>(row + 1)), OleInt(1)}, &cell)) {
    return status;
  }
  int status = GetValue(cell, u"Value", kGet, {}, value);
  cell->Release();
  return status;
}

int DeleteExcelRows(IDispatch* sheet, int64_t first, int64_t last) {
  VARIANT range_text = RowRange(first, last);
  IDispatch* rows = nullptr;
  int status = GetObject(sheet, u"Rows", kCall, {range_text}, &rows);
  VariantClear(&range_text);
  if (status != 0) return status;
  status = InvokeOleMember(rows, u"Delete", DISPATCH_METHOD, nullptr);
  rows->Release();
  return status;
}

// Copies rows s1 to s2 onto t1 to t2, ends included. Giving Copy a target bypasses the clipboard.
int CopyExcelRows(IDispatch* sheet, int64_t t1, int64_t t2, int64_t s1, int64_t s2) {
  VARIANT target_text = RowRange(t1, t2);
  VARIANT source_text = RowRange(s1, s2);
  IDispatch* target = nullptr;
  IDispatch* source = nullptr;
  int status = GetObject(sheet, u"Rows", kCall, {target_text}, &target);
  if (status == 0) status = GetObject(sheet, u"Rows", kCall, {source_text}, &source);
  if (status == 0)
    status = InvokeOleMember(source, u"Copy", DISPATCH_METHOD, nullptr, {OleObject(target)});
  if (source != nullptr) source->Release();
  if (target != nullptr) target->Release();
  VariantClear(&target_text);
  VariantClear(&source_text);
  return status;
}

// Replaces a cell text that holds a script mark by the script's output; other cells, numbers among
// them, stay untouched. A parse error or a script failure becomes text in the cell. Only a failed
// Excel call returns a nonzero status, so one broken script does not stop the run.
int EvalExcelCell(IDispatch* cell, JsEnvironment* env, BmBlock* output) {
  BmVariant value;
  if (int status = GetValue(cell, u"Value", kGet, {}, &value)) return status;
  if (value.kind != kKindString || strstr(value.text.Text(), "<%") == nullptr) return 0;

  JsSyntaxNode* tree = nullptr;
  BmStr text;
  if (ParseCodePageText(value.text.Text(), value.text.length, JsSourcePos{},
                        DefaultCodePageOptions(), &tree) != 0) {
    text = BmStr::FromText("SYNTAX ERROR");
  } else {
    // The block serves all cells in turn, so it is emptied before the script runs, and again once
    // the text is taken.
    output->size = 0;
    int status = tree->ExecStatement(env);
    JsSyntaxNode::Delete(tree);
    if (status != 0) {
      output->WriteCStr("\r\n");
      BmStr error = GetFailureText(status);
      uint64_t n = 0;
      output->status = output->Write(error.Text(), error.length, &n);
    }
    if (output->size > 0) (void)text.AssignBytes(output->data, output->size);
    output->size = 0;
  }
  VARIANT new_text;
  VariantInit(&new_text);
  new_text.vt = VT_BSTR;
  new_text.bstrVal = AllocBstrFromStr(text);
  int status = InvokeOleMember(cell, u"Value", DISPATCH_PROPERTYPUT, nullptr, {new_text});
  VariantClear(&new_text);
  return status;
}

int ProcessExcelRows(const SheetContext& ctx, int64_t row, int64_t end, JsEnvironment* env,
                     int64_t* change);

// Parses the tag's EXPR attribute as a script; 3 when the tag has none.
int ParseTagExpr(const CellTag& tag, JsSyntaxNode** tree) {
  const std::string* expr = tag.Find("EXPR");
  if (expr == nullptr) return 3;
  BmStr source;
  (void)source.AssignBytes(expr->data(), expr->size());  // out of memory parses as empty
  return ParseScript(source, JsSourcePos{}, tree);
}

// Row r holds the opening tag, r + 1 to r + n the body and r + n + 1 the closing tag. A false
// condition deletes all n + 2 rows; a true one runs the body and removes the two tag rows. With r
// = 4, n = 3 and a nested change d = -1, the body ends up in rows 4 and 5, consumed is 2 and
// change is -3.
int RunExcelIfBlock(const SheetContext& ctx, int64_t r, int64_t n, JsEnvironment* env,
                    const CellTag& tag, int64_t* consumed, int64_t* change) {
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseTagExpr(tag, &tree)) return status;
  bool condition = false;
  if (tree->RunToBool(env, &condition) != 0) condition = false;  // a failure counts as false
  JsSyntaxNode::Delete(tree);
  // Nothing is consumed here, because the row after the block moves up to r and must be examined
  // next.
  if (!condition) {
    *consumed = 0;
    *change = -(n + 2);
    return DeleteExcelRows(ctx.sheet, r, r + n + 1);
  }
  int64_t d = 0;
  if (int status = ProcessExcelRows(ctx, r + 1, r + 1 + n, env, &d)) return status;
  // Deleting the opening row first moves the closing row up from r + n + d + 1 to r + n + d, row 6
  // in the example.
  if (int status = DeleteExcelRows(ctx.sheet, r, r)) return status;
  if (int status = DeleteExcelRows(ctx.sheet, r + n + d, r + n + d)) return status;
  *consumed = n + d;
  *change = d - 2;
  return 0;
}

// Builds a processed copy of the body for each element below the block, while the body itself
// stays unevaluated as the pattern. Copies start at row r + n + 2, the first after the closing
// tag. Rows are inserted only below the pattern, so r + 1 to r + n stay valid as the source. With
// an empty body the elements are still enumerated.
int RunLoopElements(const SheetContext& ctx, int64_t r, int64_t n, JsEnvironment* loop_env,
                    BmObject* enumerator, JsVariable* variable, int64_t* consumed,
                    int64_t* change) {
  int64_t p = r + n + 2;
  uint64_t next = 0;
  int end = 0;
  while ((end = enumerator->GetNext(next, &variable->value, &next)) == 0) {
    if (n > 0) {
      for (int64_t i = 0; i < n; ++i) {
        IDispatch* rows = nullptr;
        if (int status = GetObject(ctx.sheet, u"Rows", kCall, {OleInt(static_cast<int32_t>(p + 1))},
                                   &rows)) {
          return status;
        }
        int status = InvokeOleMember(rows, u"Insert", DISPATCH_METHOD, nullptr);
        rows->Release();
        if (status != 0) return status;
      }
      if (int status = CopyExcelRows(ctx.sheet, p, p + n - 1, r + 1, r + n)) return status;
      int64_t d = 0;
      // Evaluates the fresh copy with the loop variable set. Nested blocks may change its height
      // by d, so the next copy starts at p + n + d.
      if (int status = ProcessExcelRows(ctx, p, p + n, loop_env, &d)) return status;
      p += n + d;
      *consumed += n + d;
      *change += n + d;
    }
    ReleaseValueObject(variable->value);
    variable->value.SetUndefined();
  }
  return EnumerationFailure(end);
}

// Runs the loop, then deletes the pattern with its two tag rows, so the copies move up to r. With
// r = 2, n = 2 and three elements without nested changes, the copies fill rows 6 to 11; once rows
// 2 to 5 are deleted they stand in 2 to 7, consumed is 6 and change is 6 - 4 = 2.
int RunExcelLoopBlock(const SheetContext& ctx, int64_t r, int64_t n, JsEnvironment* env,
                      const CellTag& tag, int64_t* consumed, int64_t* change) {
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseTagExpr(tag, &tree)) return status;
  const std::string* var = tag.Find("VAR");
  if (var == nullptr) {
    JsSyntaxNode::Delete(tree);
    return 3;
  }
  BmObject* collection = nullptr;
  int status = tree->RunToObject(env, &collection);
  JsSyntaxNode::Delete(tree);
  if (status != 0) return status;
  BmObject* enumerator = nullptr;
  status = collection->GetEnumerator(&enumerator);
  collection->Release();
  if (status != 0) return status;
  if (!enumerator->IsArray()) {
    enumerator->Release();
    return 3;
  }
  JsEnvironment loop_env;
  status = loop_env.Init(env);
  JsVariable* variable = nullptr;
  if (status == 0) {
    status = loop_env.AddVariable(MemberNameTable().InternBytes(var->data(), var->size()),
                                  BmVariant(), 0, &variable);
  }
  *consumed = 0;
  *change = 0;
  if (status == 0) {
    status = RunLoopElements(ctx, r, n, &loop_env, enumerator, variable, consumed, change);
    // An early return from RunLoopElements can leave an element in the variable. It is released
    // here and the value set to null, so no stale object remains when loop_env is freed.
    ReleaseValueObject(variable->value);
    variable->value.SetNull();
  }
  enumerator->Release();
  if (status == 0) status = DeleteExcelRows(ctx.sheet, r, r + n + 1);
  *change -= n + 2;
  loop_env.Free();
  return status;
}

// Sets handled only when column A of row r opens an IF or LOOP that is closed before end. For
// LOOP, IF, plain text, closing IF and closing LOOP in rows 0 to 4, nesting rises to 1 at row 1
// and returns to 0 at row 3, so row 4 closes the block and body is 4 - 0 - 1 = 3.
int FindExcelBlock(const SheetContext& ctx, int64_t r, int64_t end, JsEnvironment* env,
                   bool* handled, int64_t* consumed, int64_t* change) {
  *handled = false;
  BmVariant first;
  if (int status = CellText(ctx, r, &first)) return status;
  if (first.kind != kKindString || first.text.Text()[0] != '<') return 0;
  CellTag tag;
  if (!ReadCellTag(std::string_view(first.text.Text(), first.text.length), &tag)) return 0;

  int nesting = 0;
  for (int64_t row = r + 1; row < end; ++row) {
    BmVariant value;
    if (int status = CellText(ctx, row, &value)) return status;
    if (value.kind != kKindString) continue;
    const char* text = value.text.Text();
    if (strncmp(text, "</", 2) == 0) {
      if (nesting > 0) {
        --nesting;
        continue;
      }
      // The name is compared with regard to case and as a prefix, so what follows it in the
      // closing cell is ignored. Another name at this level makes row r an ordinary row.
      if (strncmp(text + 2, tag.name.c_str(), tag.name.size()) != 0) return 0;
      int64_t body = row - r - 1;
      if (tag.name == "IF") {
        *handled = true;
        return RunExcelIfBlock(ctx, r, body, env, tag, consumed, change);
      }
      if (tag.name == "LOOP") {
        *handled = true;
        return RunExcelLoopBlock(ctx, r, body, env, tag, consumed, change);
      }
      return 0;
    }
    // An opening tag of whatever name counts and needs its own closing cell; a cell that starts
    // with a script mark does not.
    if (text[0] == '<' && text[1] != '%') ++nesting;
  }
  return 0;  // no closing cell: an ordinary row
}

int ProcessExcelRows(const SheetContext& ctx, int64_t row, int64_t end, JsEnvironment* env,
                     int64_t* change) {
  *change = 0;
  while (row < end) {
    bool handled = false;
    int64_t consumed = 0;
    int64_t delta = 0;
    if (int status = FindExcelBlock(ctx, row, end, env, &handled, &consumed, &delta)) return status;
    if (handled) {
      // The rows a block leaves are already evaluated and are stepped over. In the loop example
      // row goes from 2 to 8 and end grows by 2. A block that vanishes consumes 0, but end
      // shrinks, so the walk still finishes.
      row += consumed;
      end += delta;
      *change += delta;
      continue;
    }
    for (int64_t c = 0; c < ctx.columns; ++c) {
      IDispatch* cell = nullptr;
      if (GetObject(ctx.sheet, u"Cells", kCall,
                    {OleInt(static_cast<int32_t>(row + 1)), OleInt(static_cast<int32_t>(c + 1))},
                    &cell) != 0) {
        continue;  // a cell that cannot be reached is skipped
      }
      int status = EvalExcelCell(cell, env, ctx.output);
      cell->Release();
      if (status != 0) return status;
    }
    ++row;
  }
  return 0;
}

// Count of a UsedRange dimension; fallback when it is not a 32-bit integer.
int RangeCount(IDispatch* used, const char16_t* dimension, int64_t fallback, int64_t* out) {
  IDispatch* range = nullptr;
  if (int status = GetObject(used, dimension, kGet, {}, &range)) return status;
  VARIANT count;
  int status = InvokeOleMember(range, u"Count", kGet, &count);
  range->Release();
  if (status != 0) return status;
  *out = count.vt == VT_I4 ? count.lVal : fallback;
  VariantClear(&count);
  return 0;
}

int ProcessExcelSheets(IDispatch* workbook, JsEnvironment* env, BmBlock* output) {
  for (int32_t n = 1;; ++n) {
    IDispatch* sheet = nullptr;
    // Sheets are numbered from 1; the first number that yields no sheet is taken as the end, with
    // status 0.
    if (GetObject(workbook, u"Sheets", kCall, {OleInt(n)}, &sheet) != 0) return 0;
    IDispatch* used = nullptr;
    int status = GetObject(sheet, u"UsedRange", kGet, {}, &used);
    int64_t rows = 0;
    int64_t columns = 0;
    if (status == 0) status = RangeCount(used, u"Rows", 100, &rows);
    if (status == 0) status = RangeCount(used, u"Columns", 10, &columns);
    if (used != nullptr) used->Release();
    if (status == 0) {
      SheetContext ctx = {sheet, columns, output};
      int64_t change = 0;
      status = ProcessExcelRows(ctx, 0, rows, env, &change);
    }
    sheet->Release();
    if (status != 0) return status;
  }
}

// Finds the entry by pointer, not by name, so another variable of the same name is left alone.
// Later entries move down one place, which keeps their order.
void RemoveVariable(JsEnvironment* env, JsVariable* variable) {
  TArray<JsVariable*>& list = env->variables;
  for (uint64_t i = 0; i < list.count; ++i) {
    if (list[i] != variable) continue;
    ReleaseValueObject(variable->value);
    JsEnvironment::DeleteVariableRange(&list, i, i);
    for (uint64_t j = i + 1; j < list.count; ++j) list[j - 1] = list[j];
    --list.count;  // the block keeps its room
    return;
  }
}

}  // namespace

int RunExcelCodePage(const BmUrl& template_url, JsEnvironment* env) {
  BmStr path = template_url.FileUrlToPath();
  IDispatch* app = nullptr;
  if (int status = StartExcelApplication(true, &app)) return status;
  BmVariant version;
  if (int status = GetValue(app, u"Version", kGet, {}, &version)) {
    app->Release();
    return status;
  }
  // Excel 97 is left holding its Application reference, as it expects.
  bool excel97 = strncmp(version.ToStr().Text(), "8.", 2) == 0;
  IDispatch* workbooks = nullptr;
  int status = GetObject(app, u"Workbooks", kGet, {}, &workbooks);
  IDispatch* workbook = nullptr;
  if (status == 0) {
    VARIANT template_path = OleText(path.Text());
    // Workbooks.Add with a path makes a new workbook based on that file, so the template itself is
    // not changed.
    status = GetObject(workbooks, u"Add", kCall, {template_path}, &workbook);
    VariantClear(&template_path);
  }
  if (status == 0) {
    BmBlock output;
    auto* response = new JsPageResponse(&output, BmStr());
    BmVariant bound;
    bound.SetObject(response);
    JsVariable* variable = nullptr;
    status = env->AddVariable(MemberNameTable().InternText("Response"), bound, 1, &variable);
    if (status == 0) status = ProcessExcelSheets(workbook, env, &output);
    // The binding ends with the run: the variable goes, and a copy of the
    // object a script kept writes nowhere.
    if (variable != nullptr) RemoveVariable(env, variable);
    // The output block is local to this scope, so the response must be cut off from it before the
    // scope ends.
    response->Detach();
    response->Release();
    if (status == 0) {
      // Excel is made visible only after the sheets have been processed without a failure.
      status = InvokeOleMember(app, u"Visible", DISPATCH_PROPERTYPUT, nullptr, {OleBool(true)});
    }
    workbook->Release();
  }
  if (workbooks != nullptr) workbooks->Release();
  if (!excel97) app->Release();
  return status;
}
