/*
 * Gives scripts their text functions. The argument count is checked before an argument is touched,
 * the arguments are converted to BmStr, bool or integer, a helper in the unnamed namespace or a
 * BmStr method does the work, and the answer goes into result. A nonzero return is a failure
 * status. The position searches also return 0 when nothing is found and then leave result as it
 * was, so a miss differs from position 0. Signed script integers are cast to unsigned before they
 * are used as positions, which makes a negative one a huge one that the range checks then handle.
 */
#include "builtins/string_functions.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "builtins/script_values.h"

namespace {

// The index is not tested against args.count here, so the caller must have checked the count
// first.
BmStr Text(const JsArgList& args, uint64_t i) { return args[i]->ToStr(); }

// The optional ignore-case flag at index i; its conversion's own status.
int OptBool(const JsArgList& args, uint64_t i, bool* value) {
  *value = false;
  // An omitted flag counts as false and succeeds; one that is given but does not convert fails the
  // call.
  return i < args.count ? args[i]->ToBool(value) : 0;
}

// The same, with a failure wrapped in "Invalid argument #" and the number.
int OptBoolArg(const JsArgList& args, uint64_t i, bool* value) {
  if (int status = OptBool(args, i, value)) {
    // Indexes count from 0 and the message from 1: a bad flag at index 2 is reported as "Invalid
    // argument #3".
    return RaiseErrorWithInner(("Invalid argument #" + std::to_string(i + 1)).c_str(), status);
  }
  return 0;
}

// For required arguments: it has no count check of its own, so callers compare args.count first.
int IntArg(const JsArgList& args, uint64_t i, int64_t* value) {
  if (int status = args[i]->ToInt64(value)) {
    return RaiseErrorWithInner(("Invalid argument #" + std::to_string(i + 1)).c_str(), status);
  }
  return 0;
}

// The fallback is passed by value, so a caller may name the same variable as fallback and as
// target, as StrOptSubStrRightPos does with its end.
int OptIntArg(const JsArgList& args, uint64_t i, int64_t fallback, int64_t* value) {
  *value = fallback;
  return i < args.count ? IntArg(args, i, value) : 0;
}

void SetInt(BmVariant* result, uint64_t value) { result->SetInteger(static_cast<int64_t>(value)); }

// A byte of a word for the rating: Latin letters, digits and the letters
// of code page 1251.
bool IsWordByte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         b == 0xA8 || b == 0xB8 || b >= 0xC0;
}

// Splits the text into its longest runs of word bytes, in order and with repeats kept: "ab, cd1"
// gives "ab" and "cd1". A text without word bytes gives an empty vector.
std::vector<std::string> Words(const BmStr& text) {
  std::vector<std::string> words;
  std::string word;
  // The loop takes one step past the last byte, so a word that reaches the end of the text is
  // stored by the same branch as one followed by a separator.
  for (uint64_t i = 0; i <= text.length; ++i) {
    const auto b = i < text.length ? static_cast<uint8_t>(text.Text()[i]) : 0;
    if (i < text.length && IsWordByte(b)) {
      word += static_cast<char>(b);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Two words are alike when both reach 4 bytes and neither goes more than 2
// bytes beyond their common prefix: their lengths differ by at most 2 and
// their first max(length) - 2 bytes agree. The rating counts alike pairs.
// Counting them pair by pair takes time in the product of the word counts,
// which user texts choose, so the second text's words are grouped by
// length and by their prefixes of that length less 2, less 1 and less 0;
// each word of the first text then looks up the five lengths that can
// match it.
std::string AlikeKey(char kind, size_t length, const std::string& word, size_t prefix) {
  // The kind and the length take a fixed number of bytes in front of the prefix, so keys of
  // different kinds or lengths can never be equal. The kind is the number of bytes the prefix
  // leaves off the stored word.
  std::string key(1, kind);
  key.append(reinterpret_cast<const char*>(&length), sizeof(length));
  key.append(word, 0, prefix);
  return key;
}

// For example, "houses" in the second text is stored under length 6 with "hous", "house" and
// "houses". The word "house" of the first text has 5 bytes, asks for length 6 with its first 4
// bytes, "hous", and finds it. A stored word has one length and each length is looked up once, so
// no pair counts twice.
int64_t CountAlikePairs(const std::vector<std::string>& words_a,
                        const std::vector<std::string>& words_b) {
  std::unordered_map<std::string, int64_t> groups;
  for (const std::string& b : words_b) {
    const size_t n = b.size();
    if (n < 4) continue;
    // Equal words add to the same counters. A word that stands twice in both texts therefore
    // contributes 4 for itself, two lookups that each find 2.
    ++groups[AlikeKey(2, n, b, n - 2)];
    ++groups[AlikeKey(1, n, b, n - 1)];
    ++groups[AlikeKey(0, n, b, n)];
  }
  auto count = [&groups](const std::string& key) {
    auto it = groups.find(key);
    return it == groups.end() ? int64_t{0} : it->second;
  };
  int64_t rating = 0;
  for (const std::string& a : words_a) {
    const size_t n = a.size();
    if (n < 4) continue;
    // As long or longer: the first (other length - 2) bytes agree.
    for (size_t other = n; other <= n + 2; ++other) {
      rating += count(AlikeKey(2, other, a, other - 2));
    }
    // Shorter by one or two: the first n - 2 bytes, all but one or all of it.
    if (n - 1 >= 4) rating += count(AlikeKey(1, n - 1, a, n - 2));
    // The other word must be a prefix of this one in full: "houses" finds "hous" under length 4.
    // The test keeps the other word at 4 bytes or more, and n is at least 4 here, so the
    // subtraction cannot wrap.
    if (n - 2 >= 4) rating += count(AlikeKey(0, n - 2, a, n - 2));
  }
  return rating;
}

// An empty first text rates 1. A first text found whole inside the second rates its word count
// plus 1, so "red car" against "my red car" gives 3. Otherwise the alike pairs are counted, which
// may give 0.
int64_t WordMatchRating(const BmStr& first, const BmStr& second) {
  const BmStr a = first.ToLower();
  const BmStr b = second.ToLower();
  if (a.IsEmpty()) return 1;
  const std::vector<std::string> words_a = Words(a);
  // The containment test looks at bytes, not word bounds: "art" against "start" succeeds and rates
  // 2. Words under 4 bytes count here, though the pair count skips them.
  if (!b.IsEmpty() && strstr(b.Text(), a.Text()) != nullptr) {
    return static_cast<int64_t>(words_a.size()) + 1;
  }
  return CountAlikePairs(words_a, Words(b));
}

// The last start of part whose end lies at or before limit.
bool FindLastBefore(const BmStr& text, const BmStr& part, uint64_t limit, uint64_t* at) {
  // Without the first test the unsigned difference below would wrap. The caller must keep limit
  // within text.length, or the comparison would read past the text.
  if (limit < part.length || text.IsEmpty()) return false;
  // Tries the starts from limit - part.length down to 0; decrementing inside the test lets 0 be
  // tried without the unsigned index passing below it. With "abcabc", "bc" and limit 5 it tries 3,
  // 2 and 1 and answers 1, since the match at 4 ends at 6.
  for (uint64_t i = limit - part.length + 1; i-- > 0;) {
    if (memcmp(text.Text() + i, part.Text(), part.length) == 0) {
      *at = i;
      return true;
    }
  }
  return false;
}

bool Begins(const BmStr& text, const BmStr& prefix, bool no_case) {
  // The helper is handed a plain pointer without a length, so a zero byte ends the prefix here,
  // while the exact comparison below covers its full length. An empty prefix passes the exact
  // comparison.
  if (no_case) return BeginsWithNoCase(text, prefix.Text());
  return text.length >= prefix.length && memcmp(text.Text(), prefix.Text(), prefix.length) == 0;
}

bool Ends(const BmStr& text, const BmStr& suffix, bool no_case) {
  if (no_case) return EndsWithNoCase(text, suffix.Text());
  // The length test has to come first: with a longer suffix the start offset would wrap.
  return text.length >= suffix.length &&
         memcmp(text.Text() + text.length - suffix.length, suffix.Text(), suffix.length) == 0;
}

// '*' stands for any run of bytes. Prefix and suffix are tested on the
// whole text, so they may overlap ("ab" matches "ab*b"); the middle pieces
// must follow each other, in order, in the text between them. Without case
// the text and the pattern are lower-cased first.
bool MatchesWildcard(const BmStr& given_text, const BmStr& given_pattern, bool no_case) {
  // Without a star, ignoring case is plain equality, so nothing needs splitting or lower-casing.
  if (no_case && strchr(given_pattern.Text(), '*') == nullptr) {
    return given_text.EqualsNoCase(given_pattern);
  }
  const BmStr text = no_case ? given_text.ToLower() : given_text;
  const BmStr pattern = no_case ? given_pattern.ToLower() : given_pattern;
  OwnedStrArray pieces;
  SplitStr(pattern, '*', &pieces);
  // A single piece means the pattern has no star and must equal the whole text.
  if (pieces.count < 2) {
    return text.length == pattern.length && memcmp(text.Text(), pattern.Text(), text.length) == 0;
  }
  const BmStr& prefix = pieces.At(0);
  const BmStr& suffix = pieces.At(pieces.count - 1);
  // Case has been dealt with by now, so both tests are the exact ones, even for a caller that
  // ignores case.
  if (!Begins(text, prefix, false) || !Ends(text, suffix, false)) return false;
  // Begins has shown that the text is at least as long as the prefix, so this cannot wrap. The
  // suffix may still be longer than the rest because of the overlap: "ab" against "ab*b" leaves 0
  // bytes for a suffix of 1, hence the choice of length below.
  const uint64_t rest = text.length - prefix.length;
  BmStr middle;
  (void)middle.AssignBytes(text.Text() + prefix.length,
                           suffix.length <= rest ? rest - suffix.length : rest);
  const char* from = middle.Text();
  for (uint64_t i = 1; i + 1 < pieces.count; ++i) {
    const BmStr& piece = pieces.At(i);
    if (piece.IsEmpty()) continue;
    // Taking the earliest match leaves the most text for the pieces after it, so no other position
    // has to be tried. The next search starts behind this match, which keeps the pieces in order
    // and apart.
    const char* found = strstr(from, piece.Text());
    if (found == nullptr) return false;
    from = found + piece.length;
  }
  return true;
}

// Patterns are tried in list order up to the first match. The text is lower-cased again for each
// tried pattern that has a star.
bool MatchesAnyPattern(const BmStr& text, const BmStr& list) {
  OwnedStrArray patterns;
  SplitStr(list, ',', &patterns);
  for (const BmStr* pattern : patterns) {
    if (MatchesWildcard(text, *pattern, true)) return true;
  }
  return false;
}

// Cuts the half-open range from..to and clips it at the text's end: "hello" with 1 and 3 gives
// "el", with 1 and 99 "ello". An empty or reversed range, or a start at or past the end, gives an
// empty text.
BmStr Bytes(const BmStr& text, uint64_t from, uint64_t to) {
  BmStr out;
  if (from < to && from < text.length) {
    (void)out.AssignBytes(text.Text() + from, (to < text.length ? to : text.length) - from);
  }
  return out;
}

using CaseFn = BmStr (BmStr::*)() const;

// The member pointer selects the BmStr conversion; those are const and return a new text.
int ChangeCase(const JsArgList& args, CaseFn change, BmVariant* result) {
  if (args.count < 1) return 16;
  SetStrResult(result, (Text(args, 0).*change)());
  return 0;
}

// The three-argument comparisons: text, other, optional ignore-case.
template <typename Compare>
int CompareTexts(const JsArgList& args, Compare compare, BmVariant* result) {
  if (args.count < 2) return 16;
  bool no_case = false;
  // The flag is converted before the texts are compared, so a bad flag leaves result unset. Its
  // status is returned as it is, without the argument number that the position searches add.
  if (int status = OptBool(args, 2, &no_case)) return status;
  result->SetBool(compare(Text(args, 0), Text(args, 1), no_case));
  return 0;
}

}  // namespace

TARVO_BUILTIN(StrLenFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 3;
  SetInt(result, Text(*args, 0).length);
  return 0;
}

TARVO_BUILTIN(StrCharCountFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = Text(*args, 0);
  // Outside UTF-8 mode a byte is a character, so the length is already the answer.
  if (!Utf8Mode || text.IsEmpty()) {
    SetInt(result, text.length);
    return 0;
  }
  uint64_t chars = 0;
  const char* p = text.Text();
  for (;;) {
    uint32_t code_point = 0;
    int count = 0;
    (void)Utf8DecodeChar(p, &code_point, &count);
    // A zero code point is the terminator or a zero byte inside the text, and ends the count
    // there. A step of 0 or less must also stop the loop, or it would never advance.
    if (code_point == 0 || count <= 0) break;
    ++chars;
    p += count;
  }
  SetInt(result, chars);
  return 0;
}

TARVO_BUILTIN(StrEqualFunction) {
  (void)atom, (void)env, (void)position;
  return CompareTexts(
      *args,
      [](const BmStr& a, const BmStr& b, bool no_case) {
        if (no_case) return a.EqualsNoCase(b);
        // Comparing lengths first keeps memcmp inside both texts and makes zero bytes count like
        // others.
        return a.length == b.length && memcmp(a.Text(), b.Text(), a.length) == 0;
      },
      result);
}

TARVO_BUILTIN(StrBeginsFunction) {
  (void)atom, (void)env, (void)position;
  return CompareTexts(
      *args,
      [](const BmStr& text, const BmStr& prefix, bool no_case) {
        return Begins(text, prefix, no_case);
      },
      result);
}

TARVO_BUILTIN(StrEndsFunction) {
  (void)atom, (void)env, (void)position;
  return CompareTexts(
      *args,
      [](const BmStr& text, const BmStr& suffix, bool no_case) {
        return Ends(text, suffix, no_case);
      },
      result);
}

TARVO_BUILTIN(StrContainsFunction) {
  (void)atom, (void)env, (void)position;
  return CompareTexts(
      *args,
      [](const BmStr& text, const BmStr& part, bool no_case) {
        // This comes before the test of the text, so an empty part is contained even in an empty
        // text.
        if (part.IsEmpty()) return true;
        if (text.IsEmpty()) return false;
        if (!no_case) return strstr(text.Text(), part.Text()) != nullptr;
        // Both lower-cased temporaries live until the whole expression ends, so the pointers stay
        // valid during the search.
        return strstr(text.ToLower().Text(), part.ToLower().Text()) != nullptr;
      },
      result);
}

TARVO_BUILTIN(StrOptSubStrPosFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  bool no_case = false;
  int64_t start = 0;
  if (int status = OptBoolArg(*args, 2, &no_case)) return status;
  if (int status = OptIntArg(*args, 3, 0, &start)) return status;
  BmStr text = Text(*args, 0);
  BmStr part = Text(*args, 1);
  if (no_case) {
    text = text.ToLower();
    part = part.ToLower();
  }
  // An empty part answers 0 whatever the start position.
  if (part.IsEmpty()) {
    SetInt(result, 0);
    return 0;
  }
  // A negative start becomes a huge position, fails the range test below and counts as not found.
  const auto from = static_cast<uint64_t>(start);
  if (text.IsEmpty() || from >= text.length) return 0;
  const char* found = strstr(text.Text() + from, part.Text());
  // The position counts from the beginning of the text, not from the start argument: "abcabc" and
  // "bc" with start 2 give 4.
  if (found != nullptr) SetInt(result, static_cast<uint64_t>(found - text.Text()));
  return 0;
}

TARVO_BUILTIN(StrOptSubStrPosBFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int64_t start = 0;
  if (int status = OptIntArg(*args, 3, 0, &start)) return status;
  const BmStr text = Text(*args, 0);
  const BmStr part = Text(*args, 1);
  if (part.IsEmpty()) {
    SetInt(result, 0);
    return 0;
  }
  const auto from = static_cast<uint64_t>(start);
  // The tests depend on their order: the start must lie inside the text before the remainder is
  // computed, and the part must fit into it, or the loop bound would wrap.
  if (text.IsEmpty() || from >= text.length || part.length > text.length - from) return 0;
  for (uint64_t i = 0; i <= text.length - from - part.length; ++i) {
    if (memcmp(text.Text() + from + i, part.Text(), part.length) == 0) {
      // This position counts from the start argument: "abcabc" and "bc" with start 2 give 2, where
      // StrOptSubStrPos gives 4. Comparing by length also lets the search pass zero bytes.
      SetInt(result, i);
      return 0;
    }
  }
  return 0;
}

TARVO_BUILTIN(StrOptSubStrRightPosFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  bool ignored = false;
  if (int status = OptBoolArg(*args, 2, &ignored)) return status;
  const BmStr text = Text(*args, 0);
  const BmStr part = Text(*args, 1);
  int64_t end = static_cast<int64_t>(text.length);
  if (int status = OptIntArg(*args, 3, end, &end)) return status;
  // An empty part answers the end position as given, not clipped to the text's length.
  if (part.IsEmpty()) {
    result->SetInteger(end);
    return 0;
  }
  // An end past the text is clipped to its length. A negative end is huge when unsigned, so it
  // also searches the whole text.
  const auto limit = static_cast<uint64_t>(end) < text.length ? static_cast<uint64_t>(end)
                                                              : text.length;
  uint64_t at = 0;
  if (FindLastBefore(text, part, limit, &at)) SetInt(result, at);
  return 0;
}

TARVO_BUILTIN(StrSubStrCountFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const BmStr text = Text(*args, 0);
  const BmStr part = Text(*args, 1);
  uint64_t count = 0;
  // An empty part must not reach the loop: strstr would find it at the same place again and again.
  if (!text.IsEmpty() && !part.IsEmpty()) {
    // Each search resumes behind the last match, so overlapping ones are not counted: "aa" occurs
    // twice in "aaaa".
    for (const char* p = strstr(text.Text(), part.Text()); p != nullptr;
         p = strstr(p + part.length, part.Text())) {
      ++count;
    }
  }
  SetInt(result, count);
  return 0;
}

TARVO_BUILTIN(StrIsAlphaNumFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = Text(*args, 0);
  bool alnum = true;
  // An empty text passes as alphanumeric, and a zero byte ends the test. Only ASCII letters and
  // digits count, unlike in IsWordByte.
  for (const char* p = text.Text(); *p != 0 && alnum; ++p) {
    const char c = *p;
    alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  result->SetBool(alnum);
  return 0;
}

TARVO_BUILTIN(StrMatchesPatternFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 3;
  bool no_case = false;
  if (int status = OptBool(*args, 2, &no_case)) return status;
  const BmStr text = Text(*args, 0);
  const BmStr pattern = Text(*args, 1);
  result->SetBool(MatchesWildcard(text, pattern, no_case));
  return 0;
}

TARVO_BUILTIN(StrMatchesMultiPatternFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 3;
  bool ignored = false;
  // Converted only for its status: a third argument that does not convert fails the call, though
  // its value changes nothing.
  if (int status = OptBool(*args, 2, &ignored)) return status;
  result->SetBool(MatchesAnyPattern(Text(*args, 0), Text(*args, 1)));
  return 0;
}

TARVO_BUILTIN(StrWordMatchRatingFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 3;
  result->SetInteger(WordMatchRating(Text(*args, 0), Text(*args, 1)));
  return 0;
}

TARVO_BUILTIN(StrReplaceFunction) {
  (void)atom, (void)position;
  if (args->count < 3) return 16;
  const BmStr text = Text(*args, 0);
  const BmStr search = Text(*args, 1);
  // With nothing to search, the text is returned before the third argument is converted.
  if (text.IsEmpty() || search.IsEmpty()) {
    SetStrResult(result, text);
    return 0;
  }
  const BmStr replacement = Text(*args, 2);
  // The result's length is known before it is built: a restricted script
  // gets 3 instead of a value past the limit.
  if (replacement.length > search.length && env->restricted != 0) {
    // Only a longer replacement can make the text grow, so other calls skip this extra pass. It
    // counts the matches left to right without overlap.
    uint64_t found = 0;
    for (const char* at = strstr(text.Text(), search.Text()); at != nullptr;
         at = strstr(at + search.length, search.Text())) {
      ++found;
    }
    // Replacing "-" by "--" in "a-b-c" finds 2 matches that grow by 1 byte each, so 5 + 2 = 7 is
    // the size checked.
    const uint64_t growth = found * (replacement.length - search.length);
    if (int status = CheckSafeValueSize(env, text.length + growth)) return status;
  }
  SetStrResult(result, text.Replace(search.Text(), replacement.Text()));
  return 0;
}

TARVO_BUILTIN(StrReplaceOneFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  const BmStr text = Text(*args, 0);
  const BmStr search = Text(*args, 1);
  if (text.IsEmpty() || search.IsEmpty()) {
    SetStrResult(result, text);
    return 0;
  }
  // The temporary holding the replacement lives until ReplaceOne has returned, so its pointer is
  // valid during the call.
  SetStrResult(result, text.ReplaceOne(search.Text(), Text(*args, 2).Text()));
  return 0;
}

TARVO_BUILTIN(StrReplaceCharCodeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int64_t old_code = 0;
  int64_t new_code = 0;
  if (int status = (*args)[1]->ToInt64(&old_code)) return status;
  if (int status = (*args)[2]->ToInt64(&new_code)) return status;
  BmStr text = Text(*args, 0);
  for (uint64_t i = 0; i < text.length; ++i) {
    // Both codes are reduced to their low byte: 321 acts as 65 and -1 as 255. Bytes are swapped
    // one for one, so the length stays the same even when the new code is 0.
    if (static_cast<uint8_t>(text.data[i]) == static_cast<uint8_t>(old_code)) {
      text.data[i] = static_cast<char>(static_cast<uint8_t>(new_code));
    }
  }
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(StrUpperCaseFunction) {
  (void)atom, (void)env, (void)position;
  return ChangeCase(*args, &BmStr::ToUpper, result);
}

TARVO_BUILTIN(StrLowerCaseFunction) {
  (void)atom, (void)env, (void)position;
  return ChangeCase(*args, &BmStr::ToLower, result);
}

TARVO_BUILTIN(StrTitleCaseFunction) {
  (void)atom, (void)env, (void)position;
  return ChangeCase(*args, &BmStr::CapitalizeFirst, result);
}

TARVO_BUILTIN(StrNonTitleCaseFunction) {
  (void)atom, (void)env, (void)position;
  return ChangeCase(*args, &BmStr::LowerFirst, result);
}

TARVO_BUILTIN(StrRangePosFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int64_t start = 0;
  int64_t end = 0;
  if (int status = IntArg(*args, 1, &start)) return status;
  if (int status = IntArg(*args, 2, &end)) return status;
  // A negative start gives an empty text, because it becomes huge; a negative end reaches to the
  // end of the text.
  SetStrResult(result,
               Bytes(Text(*args, 0), static_cast<uint64_t>(start), static_cast<uint64_t>(end)));
  return 0;
}

TARVO_BUILTIN(StrCharRangePosFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  int64_t start = 0;
  int64_t end = 0;
  if (int status = IntArg(*args, 1, &start)) return status;
  if (int status = IntArg(*args, 2, &end)) return status;
  // The cutting is left to BmStr::CharRange, so the byte clipping of Bytes does not apply here.
  SetStrResult(result,
               Text(*args, 0).CharRange(static_cast<uint64_t>(start), static_cast<uint64_t>(end)));
  return 0;
}

TARVO_BUILTIN(StrLeftRangeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int64_t count = 0;
  if (int status = IntArg(*args, 1, &count)) return status;
  // A count of 0 gives an empty text, and a negative count the whole text.
  SetStrResult(result, Bytes(Text(*args, 0), 0, static_cast<uint64_t>(count)));
  return 0;
}

TARVO_BUILTIN(StrLeftCharRangeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int64_t count = 0;
  if (int status = IntArg(*args, 1, &count)) return status;
  SetStrResult(result, Text(*args, 0).LeftChars(static_cast<uint64_t>(count)));
  return 0;
}

TARVO_BUILTIN(StrRightRangePosFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  int64_t start = 0;
  // A failed conversion returns its own status, without the argument number that the other range
  // functions add.
  if (int status = (*args)[1]->ToInt64(&start)) return status;
  const BmStr text = Text(*args, 0);
  // The text's own length is the end, so a start at or past it, or a negative one, gives an empty
  // text.
  SetStrResult(result, Bytes(text, static_cast<uint64_t>(start), text.length));
  return 0;
}
