/*
 * Reads, searches and writes an ordered list of name and value texts. Header text and files go
 * through ReadLines, streams through ReadHeaders; both feed lines to a HeaderLineReader, which
 * adds pairs through AppendPair and holds back folded values until Finish. ParsePairs fills the
 * list from option text without that reader. Lookups scan the pairs in order, and the writers
 * measure their whole output before filling one buffer. The header parameter functions at the end
 * work on a single value and need no list.
 */
#include "util/name_value_list.h"

#include <cstring>
#include <new>
#include <string>

#include "base/raise_error.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"

namespace {

using std::string_view;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

string_view TrimLeft(string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

string_view TrimRight(string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

string_view Trim(string_view s) { return TrimRight(TrimLeft(s)); }

// The blanks that may stand between a header's colon and its value: space
// and tab only. A vertical tab or a form feed stays part of the value, so
// that a reader that refuses control bytes sees it.
string_view SkipHeaderBlanks(string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Bytes outside A-Z must be equal as they stand, so letters above 0x7F still differ by case. The
// length test comes first so that the loop can index both views.
bool EqualsAsciiNoCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// An empty result can mean empty input or no memory; a caller that must tell them apart compares
// lengths, as Finish does.
BmStr MakeStr(string_view s) {
  BmStr out;
  (void)out.AssignBytes(s.data(), s.size());  // empty on failure
  return out;
}

// Reads a whole-value number by the GetInt rules.
bool ParseWholeNumber(string_view text, uint64_t* out) {
  uint64_t value = 0;
  // The prefix is lower case only: "0X10" goes to the decimal branch and fails at the X. "0x1F"
  // gives 1 * 16 + 15 = 31, and "0x" alone is refused.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    text.remove_prefix(2);
    if (text.empty()) return false;
    for (char c : text) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + static_cast<uint64_t>(digit);
    }
  } else {
    if (text.empty()) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      // Unsigned arithmetic wraps, so 18446744073709551616, which is 2^64, reads as 0.
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  *out = value;
  return true;
}

}  // namespace

void NameValueList::Clear() {
  // The array holds plain pointers, so the pairs must be deleted before it is freed. Pointers
  // obtained earlier from Find or AppendPair dangle afterwards.
  for (NameValuePair* pair : pairs) delete pair;
  pairs.Free();
}

void ClearNameValuePairs(NameValueList* list) { list->Clear(); }

NameValuePair* NameValueList::AppendPair(string_view name, string_view value) {
  auto* pair = new (std::nothrow) NameValuePair;
  if (pair == nullptr) return nullptr;
  // The pair joins the list as the last step, so a failure can delete it without leaving a
  // dangling entry. Empty views skip AssignBytes and leave the new text in its default state.
  if ((!name.empty() && pair->name.AssignBytes(name.data(), name.size()) != 0) ||
      (!value.empty() && pair->value.AssignBytes(value.data(), value.size()) != 0) ||
      pairs.Append(pair) != 0) {
    delete pair;
    return nullptr;
  }
  return pair;
}

// Header lines of one reading, fed one at a time.
class HeaderLineReader {
 public:
  // whole_folds: a continuation keeps its first blank (a mail header
  // unfolds by losing only its line break).
  HeaderLineReader(NameValueList* list, bool file_mode, bool whole_folds = false)
      : list_(list), file_mode_(file_mode), whole_folds_(whole_folds) {}

  // 0 to go on, 1 when the block has ended, 13 or 5 to fail.
  int Add(string_view line) {
    if (line.empty()) {
      // The count includes pairs kept from before this reading, so in header mode with keep set
      // even a leading empty line can end the block.
      if (file_mode_ || list_->pairs.count == 0) return 0;
      // An open fold must be stored here, because ReadLines and ReadHeaders return on 1 without
      // calling Finish.
      return Finish() != 0 ? 5 : 1;
    }
    // Tested before folds and colons, so a comment line between a value and its continuation does
    // not break the fold.
    if (line[0] == '#') return 0;
    if (line[0] == ' ' || line[0] == '\t') {
      // last_ covers this reading alone, so a first line that starts with a blank is refused even
      // when the list holds kept pairs.
      if (last_ == nullptr) return 13;
      // The continuation loses its first blank, unless the reading keeps
      // whole folds. The value is built once from all its lines: linear in
      // their count.
      if (!folding_) {
        folded_.assign(View(last_->value));
        folding_ = true;
      }
      // With the value "a" and a line of two blanks and "b", the result has one blank between the
      // letters, or two with whole folds.
      folded_.append(whole_folds_ ? line : line.substr(1));
      return 0;
    }
    size_t colon = line.find(':');
    if (colon == string_view::npos) return 13;
    // The fold belongs to last_, so it must be stored before last_ moves on to the new pair.
    if (Finish() != 0) return 5;
    string_view value = line.substr(colon + 1);
    // When two blanks follow the colon, file mode keeps the second as part of the value and header
    // mode drops both.
    if (file_mode_) {
      if (!value.empty() && IsBlank(value[0])) value.remove_prefix(1);
    } else {
      value = SkipHeaderBlanks(value);
    }
    last_ = list_->AppendPair(line.substr(0, colon), value);
    return last_ != nullptr ? 0 : 5;
  }

  // Stores the value of continuation lines read so far; 5 without memory.
  int Finish() {
    if (!folding_) return 0;
    folding_ = false;
    BmStr value = MakeStr(folded_);
    // MakeStr reports a failed allocation only as an empty text, so the length comparison is what
    // detects it.
    if (value.length != folded_.size()) return 5;
    last_->value = std::move(value);
    return 0;
  }

 private:
  NameValueList* list_;
  bool file_mode_;
  bool whole_folds_;
  NameValuePair* last_ = nullptr;  // the pair read last by this reading
  std::string folded_;             // last_'s value while continuation lines come
  bool folding_ = false;
};

int NameValueList::ReadHeaderText(string_view text, bool file_mode, bool keep, uint64_t* bad_line) {
  return ReadLines(text, file_mode, keep, bad_line, false);
}

int NameValueList::ReadMailHeaderText(string_view text) {
  return ReadLines(text, false, false, nullptr, false, true);
}

int NameValueList::ReadLines(string_view text, bool file_mode, bool keep, uint64_t* bad_line,
                             bool lone_cr_ends_line, bool whole_folds) {
  if (!keep) Clear();
  HeaderLineReader reader(this, file_mode, whole_folds);
  for (uint64_t number = 0; !text.empty(); ++number) {
    size_t end = lone_cr_ends_line ? text.find_first_of("\r\n") : text.find('\n');
    string_view line = text.substr(0, end);
    size_t next = end;
    if (end != string_view::npos) {
      // CR LF must count as one break, else an empty line would appear after it and shift the line
      // numbers. In "a:1\r\nb:2" end is 3 and next is 5.
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      next = end + (crlf ? 2 : 1);
      // The search stopped at the LF, so the CR before it is still in the line and would otherwise
      // end up in the value.
      if (!lone_cr_ends_line && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    text = end == string_view::npos ? string_view() : text.substr(next);
    int status = reader.Add(line);
    if (status == 1) return 0;
    if (status != 0) {
      // The number counts comment and empty lines too.
      if (bad_line != nullptr) *bad_line = number;
      return status;
    }
  }
  // The text may end inside a fold, with no later line to trigger the store.
  return reader.Finish();
}

int NameValueList::ReadHeaders(TFile* stream, bool file_mode, bool keep) {
  if (!keep) Clear();
  HeaderLineReader reader(this, file_mode);
  for (;;) {
    BmStr line;
    int status = stream->ReadLine(&line);
    // Status 7 is the end of the data, where a fold may still be waiting to be stored.
    if (status == 7) return reader.Finish();
    if (status != 0) return status;
    status = reader.Add(View(line));
    if (status != 0) return status == 1 ? 0 : status;
  }
}

int NameValueList::LoadFile(const char* path, bool file_mode, bool keep, uint64_t* bad_line) {
  BmStr text;
  if (int status = ReadFileToString(BmStr::FromText(path), &text)) return status;
  text.DecodeUnicodeText();
  // In a file a lone CR ends a line too: a file saved with old Mac line ends
  // must not read as one long setting. Header blocks from peers keep LF as
  // the only end, so that no header can hide another behind a CR.
  return ReadLines(View(text), file_mode, keep, bad_line, true);
}

int NameValueList::FormatHeaders(BmStr* out) const {
  // The 2 is for the closing empty line; a pair adds 4 for the colon, blank, CR and LF. One pair
  // "A" and "b" needs 2 + 1 + 1 + 4 = 8 bytes. The second loop has no bounds checks, so it must
  // write exactly what is counted here.
  uint64_t size = 2;
  for (const NameValuePair* pair : pairs) {
    string_view name = View(pair->name);
    string_view value = View(pair->value);
    if (name.find_first_of("\r\n:") != string_view::npos ||
        value.find_first_of("\r\n") != string_view::npos) {
      return 3;
    }
    size += name.size() + value.size() + 4;
  }
  BmStr text;
  if (int status = text.SetLength(size)) return status;
  char* p = text.data;
  for (const NameValuePair* pair : pairs) {
    memcpy(p, pair->name.Text(), pair->name.length);
    p += pair->name.length;
    memcpy(p, ": ", 2);
    p += 2;
    memcpy(p, pair->value.Text(), pair->value.length);
    p += pair->value.length;
    memcpy(p, "\r\n", 2);
    p += 2;
  }
  memcpy(p, "\r\n", 2);
  *out = std::move(text);
  return 0;
}

int NameValueList::WriteHeaders(TFile* stream) const {
  BmStr text;
  if (int status = FormatHeaders(&text)) return status;
  uint64_t count = 0;
  stream->status = stream->Write(text.Text(), text.length, &count);
  return 0;
}

int NameValueList::SaveFile(const char* path) const {
  BmStr text;
  // Formatting before the open lets a refused list return while an existing file is still intact.
  // WriteHeaders then builds the block again.
  if (int status = FormatHeaders(&text)) return status;
  TFile* stream = nullptr;
  if (int status = OpenFileStream(
          BmStr::FromText(path), &stream, kFileModeReadWrite,
          kFileCreate | kFileOpenExisting | kFileTruncate | kFileWriteCache | kFileNotIndexed)) {
    return status;
  }
  (void)WriteHeaders(stream);  // its write status stays in the stream
  const int written = stream->status;
  const int closed = stream->Close();  // flushes the cache
  // The stream is closed even after a failed write, and the write's failure takes precedence in
  // the result.
  return written != 0 ? written : closed;
}

BmStr NameValueList::ToText(char separator) const {
  BmStr text;
  uint64_t size = 0;
  // The 2 is for '=' and the separator, which also follows the last pair: "a=1;b=2;" takes 4 + 4
  // bytes. Since a pair counts at least 2, a size of 0 means an empty list.
  for (const NameValuePair* pair : pairs) size += pair->name.length + pair->value.length + 2;
  if (size == 0 || text.SetLength(size) != 0) return text;
  char* p = text.data;
  for (const NameValuePair* pair : pairs) {
    memcpy(p, pair->name.Text(), pair->name.length);
    p += pair->name.length;
    *p++ = '=';
    memcpy(p, pair->value.Text(), pair->value.length);
    p += pair->value.length;
    *p++ = separator;
  }
  return text;
}

// Cuts items off the front of rest until nothing is left. "a=1; b='x;y'; c" gives a with 1, b with
// x;y, and c with an empty value. An empty item between two separators gives a pair with neither
// name nor value.
int NameValueList::ParsePairs(string_view text, char pair_separator, char value_separator,
                              bool quotes, bool blanks_in_names) {
  Clear();
  string_view rest = Trim(text);
  while (!rest.empty()) {
    // Appended before the item is parsed, so after a 13 the list ends with the failing item,
    // perhaps partly filled.
    NameValuePair* pair = AppendPair({}, {});
    if (pair == nullptr) return 5;
    size_t separator = rest.find(pair_separator);
    size_t equals = rest.find(value_separator);
    // The value separator counts only if it comes before the pair separator: in "c;a=1" they are
    // at 3 and 1, so c is a name without a value.
    if (equals != string_view::npos && (separator == string_view::npos || separator > equals)) {
      string_view name = TrimRight(rest.substr(0, equals));
      if (!name.empty() && pair->name.AssignBytes(name.data(), name.size()) != 0) return 5;
      if (!blanks_in_names && name.find(' ') != string_view::npos) return 13;
      rest = TrimLeft(rest.substr(equals + 1));
      if (quotes && !rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        char quote = rest[0];
        rest.remove_prefix(1);
        size_t close = rest.find(quote);
        if (close == string_view::npos) return 13;
        pair->value = MakeStr(rest.substr(0, close));
        rest = TrimLeft(rest.substr(close + 1));
        if (rest.empty()) return 0;
        // After a closing quote, only blanks may come before the separator or the end; "a='x'y"
        // gives 13.
        if (rest[0] != pair_separator) return 13;
        rest = TrimLeft(rest.substr(1));
        continue;
      }
      // rest now begins after the value separator, so the position found earlier no longer
      // applies.
      separator = rest.find(pair_separator);
      if (separator == string_view::npos) {
        pair->value = MakeStr(rest);
        return 0;
      }
      pair->value = MakeStr(rest.substr(0, separator));
      rest = TrimLeft(rest.substr(separator + 1));
    } else if (separator != string_view::npos) {
      pair->name = MakeStr(TrimRight(rest.substr(0, separator)));
      rest = TrimLeft(rest.substr(separator + 1));
    } else {
      pair->name = MakeStr(rest);
      return 0;
    }
  }
  return 0;
}

NameValuePair* NameValueList::Find(string_view name) const {
  for (NameValuePair* pair : pairs) {
    if (EqualsAsciiNoCase(View(pair->name), name)) return pair;
  }
  return nullptr;
}

NameValuePair* NameValueList::FindExact(string_view name) const {
  for (NameValuePair* pair : pairs) {
    if (View(pair->name) == name) return pair;
  }
  return nullptr;
}

// An existing pair keeps its own spelling and value; the given name is stored only in a new pair.
NameValuePair* NameValueList::Obtain(string_view name) {
  if (NameValuePair* pair = Find(name)) return pair;
  return AppendPair(name, {});
}

// The pointer comes from the pair's own text, so do not hold it across a change or removal of that
// pair.
const char* NameValueList::GetValue(string_view name) const {
  const NameValuePair* pair = Find(name);
  return pair != nullptr ? pair->value.Text() : nullptr;
}

int NameValueList::GetInt(string_view name, int64_t* out) const {
  const NameValuePair* pair = Find(name);
  if (pair == nullptr) return 4;
  uint64_t value;
  if (!ParseWholeNumber(View(pair->value), &value)) return 13;
  *out = static_cast<int64_t>(value);
  return 0;
}

// Parses in 64 bits and keeps the low 32, so 4294967295 comes out as -1 and 4294967296 as 0.
int NameValueList::GetOptInt(string_view name, int32_t* out, bool* absent) const {
  const NameValuePair* pair = Find(name);
  *absent = pair == nullptr;
  if (pair == nullptr) return 0;
  uint64_t value;
  if (!ParseWholeNumber(View(pair->value), &value)) return 13;
  *out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return 0;
}

int NameValueList::GetOptBool(string_view name, bool* out, bool* absent) const {
  const NameValuePair* pair = Find(name);
  *absent = pair == nullptr;
  if (pair == nullptr) return 0;
  // The comparison is exact: "True" or a value with blanks around it reaches the error below, and
  // out keeps its old value.
  string_view value = View(pair->value);
  if (value == "1" || value == "true") {
    *out = true;
    return 0;
  }
  if (value == "0" || value == "false") {
    *out = false;
    return 0;
  }
  BmStr message = StrConcatText("Attribute value is not boolean: '", pair->value);
  message = StrConcat(message, BmStr::FromText("'"));
  return RaiseError(message.Text());
}

BmStr GetHeaderMainValue(string_view value) {
  size_t semicolon = value.find(';');
  if (semicolon == string_view::npos) return MakeStr(value);
  return MakeStr(Trim(value.substr(0, semicolon)));
}

// Walks the parameters after the first ';' and stops at the first match, so a repeated name gives
// its earliest value.
BmStr GetHeaderParam(string_view value, string_view name) {
  size_t semicolon = value.find(';');
  if (semicolon == string_view::npos) return BmStr();
  string_view rest = Trim(value.substr(semicolon + 1));
  while (!rest.empty()) {
    size_t equals = rest.find('=');
    if (equals == string_view::npos) return BmStr();
    string_view param = TrimRight(rest.substr(0, equals));
    rest = TrimLeft(rest.substr(equals + 1));
    string_view param_value;
    if (!rest.empty() && rest[0] == '"') {
      size_t close = rest.find('"', 1);
      if (close == string_view::npos) return BmStr();
      // The opening quote is at 0. For "a;b" in quotes close is 4, so 3 characters are taken from
      // position 1 and the inner ';' stays in the value.
      param_value = rest.substr(1, close - 1);
      rest = TrimLeft(rest.substr(close + 1));
      if (!rest.empty() && rest[0] == ';') rest = TrimLeft(rest.substr(1));
    } else if ((semicolon = rest.find(';')) != string_view::npos) {
      param_value = rest.substr(0, semicolon);
      rest = TrimLeft(rest.substr(semicolon + 1));
    } else {
      param_value = Trim(rest);
      rest = {};
    }
    if (EqualsAsciiNoCase(param, name)) return MakeStr(param_value);
  }
  return BmStr();
}
