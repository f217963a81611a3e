#include "xdb/xdb_key_literal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "util/date_text.h"

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A quoted string whose quote character is doubled inside; false when the
// text is not exactly one such string.
bool Unquote(const std::string& text, std::string* out) {
  if (text.size() < 2) return false;
  const char quote = text[0];
  if ((quote != '\'' && quote != '"') || text.back() != quote) return false;
  out->clear();
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == quote) {
      if (i + 2 >= text.size() || text[i + 1] != quote) return false;
      ++i;
    }
    out->push_back(text[i]);
  }
  return true;
}

bool ParseDateCall(const std::string& text, BmVariant* out) {
  for (const char* prefix : {"xs:dateTime(", "date("}) {
    const std::string head(prefix);
    if (text.compare(0, head.size(), head) != 0 || text.back() != ')') continue;
    std::string inner;
    // date( '...' ) as the literal writer spaces it.
    if (!Unquote(Trim(text.substr(head.size(), text.size() - head.size() - 1)), &inner))
      return false;
    DateTime date;
    if (ParseIsoDateTime(inner.c_str(), &date) != 0) return false;
    out->SetDate(date);
    return true;
  }
  return false;
}

}  // namespace

XdbLiteralParseFn& XdbLiteralParseHook() {
  static XdbLiteralParseFn hook = nullptr;
  return hook;
}

int ParseXQueryLiteral(const std::string& raw, BmVariant* out) {
  if (XdbLiteralParseFn parse = XdbLiteralParseHook()) {
    BmStr text;
    bool is_literal = false;
    if (!raw.empty() && text.AssignBytes(raw.data(), raw.size()) != 0) return 5;
    if (parse(text, &is_literal, out) == 0 && is_literal) return 0;
    ClearThreadError();  // a text the parser refuses may still be an older literal form
  }
  const std::string text = Trim(raw);
  if (text.empty()) return 3;
  if (text == "null()") {
    out->SetNull();
    return 0;
  }
  if (text == "true()" || text == "false()") {
    out->SetBool(text[0] == 't');
    return 0;
  }
  std::string inner;
  if (Unquote(text, &inner)) {
    BmStr value;
    if (int status = value.AssignBytes(inner.data(), inner.size())) return status;
    out->SetString(value);
    return 0;
  }
  if (ParseDateCall(text, out)) return 0;
  // A negative number as literals are written now: (0 - <number>).
  if (text.size() > 6 && text.compare(0, 5, "(0 - ") == 0 && text.back() == ')') {
    const std::string inner = text.substr(5, text.size() - 6);
    if (inner.empty() || inner[0] == '-' || inner[0] == '(' || ParseXQueryLiteral(inner, out) != 0)
      return 3;
    if (out->kind == kKindInteger) {
      out->SetInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(out->integer)));
    } else if (out->kind == kKindReal) {
      out->SetReal(-out->real);
    } else {
      return 3;
    }
    return 0;
  }
  // Digits alone wrap modulo 2^64 as the query lexer reads them: a negative
  // integer is written as its unsigned 64-bit pattern.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    uint64_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
    out->SetInteger(static_cast<int64_t>(value));
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const long long integer = strtoll(text.c_str(), &end, 10);
  if (errno == 0 && end != nullptr && *end == '\0') {
    out->SetInteger(integer);
    return 0;
  }
  errno = 0;
  const double real = strtod(text.c_str(), &end);
  if (errno == 0 && end != nullptr && *end == '\0') {
    out->SetReal(real);
    return 0;
  }
  return 3;
}
