#include "base/display_names.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "base/runtime_hooks.h"
#include "base/str_edit.h"

namespace {

// Russian legal forms in code page 1251, in the order they are tried; within
// a row the full form before its abbreviation. They are only recognised and
// cut off, never written. The blank after the letters of the last row keeps
// names that merely begin with those two letters whole.
struct LegalForm {
  const char* first;
  const char* second;
};
constexpr LegalForm kLegalFormTable[] = {
    // открытое акционерное общество / ОАО
    {"\xEE\xF2\xEA\xF0\xFB\xF2\xEE\xE5 \xE0\xEA\xF6\xE8\xEE\xED\xE5\xF0\xED\xEE\xE5 "
     "\xEE\xE1\xF9\xE5\xF1\xF2\xE2\xEE",
     "\xCE\xC0\xCE"},
    // акционерное общество открытого типа / ОАО
    {"\xE0\xEA\xF6\xE8\xEE\xED\xE5\xF0\xED\xEE\xE5 \xEE\xE1\xF9\xE5\xF1\xF2\xE2\xEE "
     "\xEE\xF2\xEA\xF0\xFB\xF2\xEE\xE3\xEE \xF2\xE8\xEF\xE0",
     "\xCE\xC0\xCE"},
    // закрытое акционерное общество / ЗАО
    {"\xE7\xE0\xEA\xF0\xFB\xF2\xEE\xE5 \xE0\xEA\xF6\xE8\xEE\xED\xE5\xF0\xED\xEE\xE5 "
     "\xEE\xE1\xF9\xE5\xF1\xF2\xE2\xEE",
     "\xC7\xC0\xCE"},
    // акционерное общество закрытого типа / ЗАО
    {"\xE0\xEA\xF6\xE8\xEE\xED\xE5\xF0\xED\xEE\xE5 \xEE\xE1\xF9\xE5\xF1\xF2\xE2\xEE "
     "\xE7\xE0\xEA\xF0\xFB\xF2\xEE\xE3\xEE \xF2\xE8\xEF\xE0",
     "\xC7\xC0\xCE"},
    // общество с ограниченной ответственностью / ООО
    {"\xEE\xE1\xF9\xE5\xF1\xF2\xE2\xEE \xF1 \xEE\xE3\xF0\xE0\xED\xE8\xF7\xE5\xED\xED\xEE\xE9 "
     "\xEE\xF2\xE2\xE5\xF2\xF1\xF2\xE2\xE5\xED\xED\xEE\xF1\xF2\xFC\xFE",
     "\xCE\xCE\xCE"},
    {"\xC0\xCE\xC7\xD2", "\xC7\xC0\xCE"},  // АОЗТ / ЗАО
    {"\xC0\xCE\xCE\xD2", "\xCE\xC0\xCE"},  // АООТ / ОАО
    {"\xC4\xCE\xC0\xCE", "\xCE\xC0\xCE"},  // ДОАО / ОАО
    {"\xC4\xC7\xC0\xCE", "\xC7\xC0\xCE"},  // ДЗАО / ЗАО
    {"\xC4\xC0\xCE", "\xCE\xC0\xCE"},      // ДАО / ОАО
    {"\xC0\xCE ", "\xCE\xC0\xCE"},         // АО and a blank / ОАО
};

BmStr Bytes(const char* p, uint64_t n) {
  BmStr s;
  if (n > 0) (void)s.AssignBytes(p, n);  // out of memory leaves it empty
  return s;
}

BmStr Tail(const BmStr& text, uint64_t from) {
  return from >= text.length ? BmStr() : Bytes(text.Text() + from, text.length - from);
}

bool StartsWith(const BmStr& text, const BmStr& prefix) {
  return prefix.length <= text.length && memcmp(text.Text(), prefix.Text(), prefix.length) == 0;
}

// The byte length of the first legal form the text begins with, or 0.
uint64_t FindLegalForm(const BmStr& text) {
  BmStr lower = text.ToLower();
  for (const LegalForm& row : kLegalFormTable) {
    for (const char* prefix : {row.first, row.second}) {
      BmStr p = BmStr::FromText(prefix).ToLower();
      if (StartsWith(lower, p)) return p.length;
    }
  }
  return 0;
}

// The single-byte upper case of code page 1251 for the first byte.
BmStr Capitalize(const BmStr& text) {
  if (text.IsEmpty()) return text;
  BmStr out = text;
  auto c = static_cast<uint8_t>(out.data[0]);
  if ((c >= 'a' && c <= 'z') || c >= 0xE0) {
    c = static_cast<uint8_t>(c - 0x20);
  } else if (ProcessLanguage != Language::kEnglish) {
    switch (c) {
      case 0xB8:  // ё
      case 0xBF:  // ї
      case 0xBA:  // є
        c = static_cast<uint8_t>(c - 0x10);
        break;
      case 0xB3:  // і
        c = 0xB2;
        break;
      default:
        break;
    }
  }
  out.data[0] = static_cast<char>(c);
  return out;
}

BmStr CleanAfterLegalForm(const BmStr& text, uint64_t prefix_length) {
  return NormalizeNameSpacing(Tail(text, prefix_length).TrimLeft().UnquoteLeading());
}

// A leading "-", "+" or "," is dropped; a leading parenthesised part moves
// to the end.
BmStr ApplyLeadIn(BmStr text) {
  if (!text.IsEmpty() && (text.data[0] == '-' || text.data[0] == '+' || text.data[0] == ',')) {
    text = Tail(text, 1).TrimLeft().UnquoteLeading();
  }
  if (!text.IsEmpty() && text.data[0] == '(') {
    const char* close = static_cast<const char*>(memchr(text.data, ')', text.length));
    if (close != nullptr) {
      uint64_t end = static_cast<uint64_t>(close - text.data) + 1;
      BmStr rest = Tail(text, end).TrimLeft().UnquoteLeading();
      BmStr moved = StrConcat(rest, BmStr::FromText(" "));
      text = StrConcat(moved, Bytes(text.data, end));
    }
  }
  return text;
}

bool ContainsBytes(const BmStr& text, const BmStr& part) {
  if (part.length > text.length) return false;
  for (uint64_t i = 0; i + part.length <= text.length; ++i) {
    if (memcmp(text.Text() + i, part.Text(), part.length) == 0) return true;
  }
  return false;
}

bool IsQuoteMark(uint8_t c) {
  return c == '"' || c == '\'' || c == 0x84 || c == 0x93 || c == 0x94 || c == 0xAB || c == 0xBB;
}

}  // namespace

void BuildOrgDisplayName(BmStr* out, const BmStr& name, const BmStr& second_name) {
  BmStr second;
  if (uint64_t n = FindLegalForm(second_name)) {
    second = CleanAfterLegalForm(second_name, n);
  } else {
    second = NormalizeNameSpacing(second_name.UnquoteLeading().TrimLeft().TrimRight());
  }
  second = Capitalize(second);

  BmStr cleaned;
  if (uint64_t n = FindLegalForm(name)) {
    cleaned = CleanAfterLegalForm(name, n);
  } else if (!second.IsEmpty()) {
    *out = second;
    return;
  } else {
    cleaned = name;
  }
  cleaned = Capitalize(ApplyLeadIn(std::move(cleaned)));
  second = ApplyLeadIn(std::move(second));

  if (second.IsEmpty() || ContainsBytes(cleaned.ToLower(), second.ToLower())) {
    *out = cleaned;
    return;
  }
  BmStr text = StrConcat(cleaned, BmStr::FromText(" ("));
  text = StrConcat(text, second);
  *out = StrConcat(text, BmStr::FromText(")"));
}

void BuildOrgDisplayNameOfScript(BmStr* out, const BmStr& name, const BmStr& second_name) {
  if (Utf8Mode) {
    *out = name;
    return;
  }
  BmStr unified = name;
  uint64_t n = 0;
  bool after_mark = false;
  for (uint64_t i = 0; i < name.length; ++i) {
    auto c = static_cast<uint8_t>(name.data[i]);
    bool mark = IsQuoteMark(c);
    if (!mark) {
      unified.data[n++] = static_cast<char>(c);
    } else if (!after_mark) {
      unified.data[n++] = '"';
    }
    after_mark = mark;
  }
  (void)unified.SetLength(n);  // shrinking never fails
  BuildOrgDisplayName(out, unified, second_name);
}

void BuildPersonShortName(BmStr* out, const BmStr& last, const BmStr& first, const BmStr& middle) {
  if (first.IsEmpty()) {
    *out = last;
    return;
  }
  if (ProcessLanguage == Language::kEnglish) {
    *out = StrConcat(StrConcat(last, BmStr::FromText(", ")), first);
    return;
  }
  BmStr text = StrConcat(last, BmStr::FromText(" "));
  text = StrConcat(StrConcat(text, first.LeftChars(1)), BmStr::FromText("."));
  if (!middle.IsEmpty())
    text = StrConcat(StrConcat(text, middle.LeftChars(1)), BmStr::FromText("."));
  *out = text;
}

int SelectPluralFormFor(const char* language, uint64_t n) {
  if (strcmp(language, "ru") == 0 || strcmp(language, "uk") == 0 || strcmp(language, "ua") == 0) {
    uint64_t c = n % 100;
    if (c > 20) c = n % 10;
    if (c == 1) return 1;
    if (c >= 2 && c <= 4) return 2;
    return 0;
  }
  if (strcmp(language, "et") == 0) return n <= 1 ? 1 : 2;
  return n == 1 ? 1 : 2;
}

int SelectPluralForm(uint64_t n) {
  BmStr language = GetUiLanguage();
  return SelectPluralFormFor(language.Text(), n);
}
