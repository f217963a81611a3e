/*
 * Gathers a document's index words in one depth-first walk over its element tree. At each element
 * CollectDocFtText follows the flags of the form element: some add one whole word built from a
 * value or an expression, others send text through SplitFtWords, which cuts it into runs. All of
 * it lands in the caller's FtWordSet, so repeats vanish and the walk's order does not show. A
 * value or expression that fails costs its own words and the walk goes on.
 */
#include "fulltext/ft_words.h"

#include <cstdio>

#include "base/bm_error_info.h"
#include "base/char_tables.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/html_text.h"
#include "util/xml_writer.h"

namespace {

constexpr uint64_t kMaxWordBytes = 31;
constexpr uint64_t kMaxFieldValueBytes = 32;
constexpr uint64_t kMaxExprNameBytes = 32;
constexpr uint64_t kMaxExprValueBytes = 64;
constexpr uint64_t kMaxSolidBytes = 64;

bool IsWordByte(uint8_t c) {
  if ((CharClassTable[c] & (kCharDigit | kCharLatin | kCharNational)) != 0) return true;
  if (c == '-' || c == '+' || c == '.' || c == '#' || c == '/') return true;
  // In UTF-8 every byte of a multibyte character counts, so a run is never cut inside one.
  return Utf8Mode && c >= 0x80;
}

BmStr LowerText(const char* bytes, uint64_t length) {
  BmStr text;
  if (text.AssignBytes(bytes, length) != 0) return BmStr();
  if (Utf8Mode) return text.ToLower();
  for (uint64_t i = 0; i < text.length; ++i) {
    text.data[i] = static_cast<char>(FoldByte(static_cast<uint8_t>(text.data[i])));
  }
  return text;
}

void AddRun(const char* run, uint64_t length, FtWordSet* words) {
  // Measured before the dots are cut: 31 letters and a dot are 32 bytes, so the run is dropped
  // although 31 would be left.
  if (length > kMaxWordBytes) return;
  while (length > 0 && run[length - 1] == '.') --length;
  if (length < 2) return;
  words->Add(LowerText(run, length));
}

// The value's text of a field word, or empty when its kind gives none.
BmStr FieldText(const BmVariant& value) {
  switch (value.kind) {
    case kKindString:
      return value.text.ToLower();
    case kKindInteger:
      return UIntToStr(static_cast<uint64_t>(value.integer), 11);
    case kKindReal: {
      char buffer[512];
      // Trailing zeros go only as far as the point, then the point itself: 2.5 prints as
      // 2.50000000000 and ends as 2.5, while 100 keeps its own zeros.
      int n = snprintf(buffer, sizeof buffer, "%.*f", 11, value.real);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return BmStr();
      while (n > 0 && buffer[n - 1] == '0') --n;
      if (n > 0 && buffer[n - 1] == '.') --n;
      BmStr text;
      (void)text.AssignBytes(buffer, static_cast<uint64_t>(n));
      return text;
    }
    case kKindBool:
      return BmStr::FromText(value.boolean ? "1" : "0");
    case kKindDate:
      return FormatXmlDateTime(value.date, 2, 2);
    default:
      return BmStr();
  }
}

bool HasBracket(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] == '[' || text.data[i] == ']') return true;
  }
  return false;
}

// Field words are searched with lower-cased queries, so the declared path
// is lower-cased too: a capitalised element would never be found otherwise.
void AddFieldWord(XmElem* element, FtWordSet* words) {
  BmVariant value;
  if (element->GetValue(&value) != 0) {
    ClearThreadError();
    return;
  }
  const BmStr text = FieldText(value);
  // Released ahead of the checks, so that the early return below cannot skip it.
  ReleaseValueObject(value);
  if (text.IsEmpty() || text.length > kMaxFieldValueBytes || HasBracket(text)) return;
  BmStr word = StrConcat(StrConcatText("%", element->FormElem->GetPathFromTop().ToLower()),
                         BmStr::FromText("="));
  words->Add(StrConcat(word, text));
}

int RunFtExpr(const FormExpr& code, XmElem* element, BmStr* out) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) status = code.RunToStr(&env, out);
  // Reached also when the scope chain could not be made, so the environment is freed on both
  // paths.
  env.Free();
  return status;
}

void LogExprError(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr detail = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  WriteLogLine("expr-err", StrConcatText("FT-EXPR ERROR: ", detail).Text(), 255);
  ClearThreadError();
}

void AddNamedExprWord(XmElem* element, FtWordSet* words) {
  const XmFormElem* form = element->FormElem;
  BmStr name;
  BmStr value;
  // The name runs first; if it fails or exceeds 32 bytes, the value expression is not run. Unlike
  // ftExpr, a failure here is not logged.
  if (RunFtExpr(*form->ftNameExpr.get(), element, &name) != 0 || name.length > kMaxExprNameBytes ||
      RunFtExpr(*form->ftValueExpr.get(), element, &value) != 0 ||
      value.length > kMaxExprValueBytes) {
    ClearThreadError();
    return;
  }
  // Line breaks are removed after the length was checked, so they count towards the 64 bytes.
  const BmStr clean = value.ToLower().Replace("\r", "").Replace("\n", "");
  words->Add(StrConcat(StrConcat(StrConcatText("%", name.ToLower()), BmStr::FromText("=")), clean));
}

void AddSolidWord(XmElem* element, FtWordSet* words) {
  BmVariant value;
  BmStr text;
  if (element->GetValue(&value) == 0) {
    text = value.ToStr();
    ReleaseValueObject(value);
  } else {
    ClearThreadError();
  }
  // The whole value is one word, blanks included, without the length limit and dot trimming of
  // AddRun. After a failed read the text is empty, which passes this test and is dropped by Add.
  if (text.length <= kMaxSolidBytes) words->Add(text.ToLower());
}

int SplitOwnValue(XmElem* element, FtWordSet* words) {
  const XmFormElem* form = element->FormElem;
  if (form->type != kFormElemString || form->foreignArray || !element->HasValue()) return 0;
  if (form->settings.str.binary) return 0;
  BmStr text;
  element->GetValueText(&text);
  // Otherwise tag names would become words; a closing b tag would even give /b, since the slash is
  // a word byte.
  if (form->settings.str.html) text = ConvertHtmlToPlainText(text, HtmlTextOptions());
  return SplitFtWords(text, words);
}

}  // namespace

void FtWordSet::Add(const char* bytes, uint64_t length) {
  if (length == 0) return;
  words_.emplace(bytes, length);
}

int SplitFtWords(const BmStr& text, FtWordSet* words) {
  const char* run = nullptr;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char* at = text.Text() + i;
    if (IsWordByte(static_cast<uint8_t>(*at))) {
      if (run == nullptr) run = at;
      continue;
    }
    if (run != nullptr) AddRun(run, static_cast<uint64_t>(at - run), words);
    run = nullptr;
  }
  // A run that reaches the end of the text meets no closing byte in the loop and would be lost: in
  // "red car" the loop adds red, this line car.
  if (run != nullptr) AddRun(run, static_cast<uint64_t>(text.Text() + text.length - run), words);
  return 0;
}

int CollectDocFtText(FtWordSet* words, XmElem* element) {
  const XmFormElem* form = element->FormElem;
  if (form->ft) AddFieldWord(element, words);
  if (form->ftForeignDispName) {
    BmStr name;
    if (element->GetForeignDispName(&name) == 0) {
      if (int status = SplitFtWords(name, words)) return status;
    } else {
      ClearThreadError();
    }
  }
  if (form->ftExpr) {
    BmStr text;
    if (int status = RunFtExpr(*form->ftExpr.get(), element, &text)) {
      LogExprError(status);
    } else if (int split = SplitFtWords(text, words)) {
      return split;
    }
  }
  if (form->ftNameExpr && form->ftValueExpr) AddNamedExprWord(element, words);
  // Words from the field and expression flags above are already in; a temp element holds back its
  // own value and everything below it.
  if (form->temp) return 0;
  if (form->ftSolid) {
    AddSolidWord(element, words);
  } else if (int status = SplitOwnValue(element, words)) {
    return status;
  }
  for (XmElem* child : element->Children) {
    if (int status = CollectDocFtText(words, child)) return status;
  }
  return 0;
}
