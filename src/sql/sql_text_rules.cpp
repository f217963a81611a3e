/*
 * Builds pieces of SQL text from names, texts, dates and search words, and prepares date values
 * for storage. The functions keep no state of their own, but cutting and full-text conversion
 * follow the process settings Utf8Mode and ProcessCodePage. BuildFullTextCondition splits the
 * search text and sends its words through FullTextTerm. Its result is a bare search condition: a
 * caller that puts it into a statement must still escape its quotes, as SqlContainsCondition does.
 */
#include "sql/sql_text_rules.h"

#include <cstring>

#include "base/bm_variant.h"
#include "base/charset.h"
#include "base/date_time.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/owned_str_array.h"
#include "forms/xm_form_elem.h"
#include "host/runtime_helpers.h"
#include "sql_text_pieces.h"
#include "util/xml_writer.h"

namespace {

// The whole word is the ASCII word, case aside.
bool IsWordNoCase(const BmStr& word, const char* ascii) {
  return word.length == strlen(ascii) && word.BeginsWithNoCaseAnsi(ascii);
}

BmStr FullTextTerm(BmStr term) {
  if (!term.IsEmpty() && (term.Text()[0] == '"' || term.Text()[0] == '\'')) return term;
  term = term.Replace("\"", "");
  if (strchr(term.Text(), '*') != nullptr) return Concat("\"", term, "\"");
  // The word run becomes (FORMSOF(INFLECTIONAL,"run")|"run*"), bracketed so that a neighbouring &
  // applies to the whole group.
  return StrConcat(Concat("(FORMSOF(INFLECTIONAL,\"", term, "\")|\""), Concat("", term, "*\")"));
}

}  // namespace

BmStr CutSqlText(const BmStr& text, uint64_t max_bytes) {
  if (text.length <= max_bytes) return text;
  // data[n] is the first byte dropped; a UTF-8 continuation byte there means the cut splits a
  // character. With bytes 61 C3 A9 and a limit of 2, n steps back to 1 and 61 alone remains.
  uint64_t n = max_bytes;
  if (Utf8Mode) {
    while (n > 0 && (static_cast<uint8_t>(text.data[n]) & 0xC0) == 0x80) --n;
  }
  BmStr cut;
  if (cut.AssignBytes(text.data, n) != 0) return BmStr();
  return cut;
}

BmStr QuoteSqlName(const BmStr& name, bool brackets, uint64_t max_bytes) {
  // Cutting comes before doubling, so a doubled pair stays whole, though the quoted name may
  // exceed max_bytes.
  BmStr cut = max_bytes != 0 ? CutSqlText(name, max_bytes) : name;
  // The closing character doubled: a name can never end the identifier.
  return brackets ? Concat("[", cut.Replace("]", "]]"), "]")
                  : Concat("\"", cut.Replace("\"", "\"\""), "\"");
}

BmStr QuoteSqlText(const BmStr& text) { return Concat("'", EscapeSqlQuotes(text), "'"); }

bool IsStorableSqlDate(const DateTime& date) {
  return ValidateDate(date) == 0 && date.month != 0 && date.year > 1752;
}

BmStr FormatSqlDateOnly(const DateTime& date) {
  BmStr text = StrConcatText("'", FormatUInt(date.year, 4));
  text = StrConcat(text, FormatUInt(date.month, 2));
  text = StrConcat(text, FormatUInt(date.day, 2));
  return StrConcat(text, BmStr::FromText("'"));
}

BmStr BuildFullTextCondition(const BmStr& text, uint64_t code_page, bool keep_empty) {
  if (text.IsEmpty()) return text;
  OwnedStrArray words;
  text.SplitEx(' ', BmStr::kSplitSkipQuotes | BmStr::kSplitTrim, &words);
  bool convert = code_page != 0 && code_page != ProcessCodePage;
  BmStr out;
  bool any_term = false;
  // Lasts until the next connector word: a or b c gives three terms joined by |.
  bool use_or = false;
  bool any_piece = false;
  for (const BmStr* word : words) {
    any_piece = true;
    BmStr piece = word != nullptr ? *word : BmStr();
    if (piece.IsEmpty() && !keep_empty) continue;
    if (IsWordNoCase(piece, "&") || IsWordNoCase(piece, "and")) {
      use_or = false;
      continue;
    }
    if (IsWordNoCase(piece, "|") || IsWordNoCase(piece, "or")) {
      use_or = true;
      continue;
    }
    if (any_term) out = StrConcat(out, BmStr::FromText(use_or ? " | " : " & "));
    any_term = true;
    BmStr term;
    if (convert) {
      EncodeCharsetStr(&term, code_page, piece);
    } else {
      term = piece;
    }
    out = StrConcat(out, FullTextTerm(term));
  }
  // Kept empty words make every piece count: connector words alone give
  // an empty condition, only a text without pieces stays as it is.
  if (keep_empty ? !any_piece : !any_term) return text;
  return out;
}

void PrepareStoredDateValue(const XmFormElem* form, BmVariant* value) {
  if (form->type != kFormElemDate || value->kind != kKindDate) return;
  const auto& date = form->settings.date;
  if (date.localTime) {
    value->SetString(FormatXmlDateTime(value->date, 0, 2));
  } else if (!date.abstractTime && value->date.HasTime()) {
    // A date without a time is not shifted, since a zone change could move it to another day.
    value->SetDate(ConvertDateToZone(value->date, GetLocalTimeZoneHours()));
  }
}
