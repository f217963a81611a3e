// Oracle's description of a table's columns, parsed out of the CREATE
// TABLE text that dbms_metadata gives, with type texts normalised so they
// compare with those the storage writes.
#include <string>
#include <string_view>
#include <vector>

#include "ado/xm_sql_storage_provider.h"
#include "base/status_code.h"
#include "script/js_ole_object.h"
#include "sql/sql_text_rules.h"

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the ")" that closes the "(" at open, nesting counted and
// double-quoted runs skipped; npos when it is not closed.
size_t MatchingParen(std::string_view text, size_t open) {
  // The position open must be that of a "(", which takes the depth to 1. In "(a(b)c)" from 0 the
  // depth goes 1, 2, 1, 0 and the result is 6.
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    // A quoted name may hold parentheses of its own, which must not count.
    if (text[i] == '"') {
      i = text.find('"', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Items of text at separator outside quotes, backslash runs and
// parentheses, each trimmed; an unclosed run ends the walk.
std::vector<std::string_view> SplitTopLevel(std::string_view text, char separator) {
  // The comma in "A NUMBER(10,2), B CLOB" that stands inside the parentheses does not split, so
  // two items result. They are views into text, which must outlive them.
  std::vector<std::string_view> items;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == separator) {
      items.push_back(Trim(text.substr(start, i - start)));
      start = i + 1;
    } else if (c == '"' || c == '\\') {
      i = text.find(c, i + 1);
      if (i == std::string_view::npos) break;
    } else if (c == '(') {
      // Lands on the closing parenthesis; the step at the loop's end moves past it.
      i = MatchingParen(text, i);
      if (i == std::string_view::npos) break;
    }
    ++i;
  }
  // The last piece is added even when empty, so the result has at least one item and ColumnType
  // may take front() untested. After an unclosed run it reaches to the end of text.
  items.push_back(Trim(text.substr(std::min(start, text.size()))));
  return items;
}

// Changes ASCII letters only and keeps the length, so a position found in the lowered text is
// valid in the original; ParseColumns depends on that.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each run of blanks, line breaks included, becomes one space, so ColumnType can split at a single
// space.
std::string NormaliseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsBlank(text[i])) {
      out.push_back(text[i]);
    } else if (i == 0 || !IsBlank(text[i - 1])) {
      out.push_back(' ');
    }
  }
  return out;
}

// Only the first token counts: " NUMBER(10, 0) NOT NULL" gives "number(10,0)", since the blank
// inside the parentheses does not split and is then removed.
std::string ColumnType(std::string_view rest) {
  std::vector<std::string_view> tokens = SplitTopLevel(Trim(rest), ' ');
  std::string type;
  for (char c : Lower(tokens.front())) {
    if (c != ' ') type.push_back(c);
  }
  // Searched for, not compared, because the name may come with an owner, as in "SYS"."XMLTYPE",
  // and a float with a precision: FLOAT(126) becomes "float".
  if (type.find("xmltype") != std::string::npos) return "xmltype";
  if (type.find("float") != std::string::npos) return "float";
  return type;
}

// The item must begin with a double quote, as ParseColumns ensures. For "ID" NUMBER(19,0) the
// closing quote is at 3, so the name is the 2 bytes from 1 and the type is read from 4 on.
int AppendColumn(std::string_view item, SqlColumnDefArray* out) {
  SqlColumnDef* column = nullptr;
  if (int status = out->Append(&column)) return status;
  const size_t close = item.size() > 1 ? item.find('"', 1) : std::string_view::npos;
  if (close == std::string_view::npos) return kStatusInvalidFormat;
  if (int status = column->Name.AssignBytes(item.data() + 1, close - 1)) return status;
  std::string type = ColumnType(item.substr(close + 1));
  column->Type = BmStr::FromText(type.c_str());
  return 0;
}

int ParseColumns(std::string_view ddl, const BmStr& table, SqlColumnDefArray* out) {
  const std::string text = NormaliseBlanks(ddl);
  const size_t at = Lower(text).find(Lower(std::string_view(table.Text(), table.length)));
  if (at == std::string::npos) return kStatusInvalidFormat;
  // The search for "(" starts behind the table's name, so a parenthesis within the name is not
  // taken for the start of the column list.
  std::string_view after = std::string_view(text).substr(at + table.length);
  const size_t open = after.find('(');
  if (open == std::string_view::npos) return kStatusInvalidFormat;
  const size_t close = MatchingParen(after, open);
  if (close == std::string_view::npos) return kStatusInvalidFormat;
  for (std::string_view item : SplitTopLevel(after.substr(open + 1, close - open - 1), ',')) {
    // Constraint, key and storage clauses.
    if (item.empty() || item.front() != '"') continue;
    if (int status = AppendColumn(item, out)) return status;
  }
  return 0;
}

}  // namespace

int ReadOracleColumns(BmObject* connection, const BmStr& table, SqlColumnDefArray* out) {
  const BmStr sql = StrConcatText(
      "SELECT dbms_metadata.get_ddl( 'TABLE', table_name ) AS t1 FROM user_tables WHERE "
      "table_name = ",
      QuoteSqlText(table));
  JsOleObject* rows = nullptr;
  if (int status = XmSqlStorageProvider::OpenRecordset(connection, sql, &rows)) return status;
  bool no_table = true;
  int status = AdoRsReadEof(rows, &no_table);
  BmStr ddl;
  if (status == 0 && !no_table) status = AdoRsGetFieldText(rows, BmStr::FromText("t1"), &ddl);
  rows->Release();
  // A missing table returns 0 with out untouched, which SyncSqlTable reads as a table to create.
  if (no_table || status != 0) return status;
  return ParseColumns(std::string_view(ddl.Text(), ddl.length), table, out);
}
