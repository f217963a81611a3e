// NameValueList: named texts that come from outside.
//
// One container for the header block of an HTTP request or response or of a
// mail part, the settings files read at start-up and option texts such as
// a=b;c=d. Pairs keep insertion order, which writing follows; names may
// repeat and lookups answer the first pair of a name. Names and values are
// stored exactly as read. Blanks are the bytes 0x09-0x0D and 0x20. One
// thread at a time; no lock.
//
// Header lines, as read by ReadHeaderText and LoadFile:
//   name ':' value      a new pair; the name is everything before the first
//                       ':' (blanks included, may be empty). Header mode
//                       skips all blanks after the colon, file mode one.
//   '#' ...             a comment, skipped.
//   ' ' or tab ...      continues the last value of this reading (the line
//                       minus its first byte is appended; a mail header's
//                       reading appends the whole line); 13 before any pair.
//                       Linear in the line count.
//   empty               file mode skips it; header mode skips it while the
//                       list is empty and otherwise stops reading there.
//   anything else       13; the pairs read before it stay.
// A line ends at a line feed; one carriage return before it is dropped. In
// a file (LoadFile) a lone carriage return ends a line too.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bm_str.h"
#include "base/t_array.h"

class TFile;

struct NameValuePair {
  BmStr name;
  BmStr value;
};

class NameValueList {
 public:
  TArray<NameValuePair*> pairs;  // owned

  NameValueList() = default;
  NameValueList(const NameValueList&) = delete;
  NameValueList& operator=(const NameValueList&) = delete;
  ~NameValueList() { Clear(); }

  // Deletes every pair.
  void Clear();

  // Reads header lines from text (see above). file_mode 0 is header mode;
  // keep 0 empties the list first. 0, 13, or 5 when memory runs out; on 13
  // *bad_line (when given) gets the failing line's number, counted from 0.
  [[nodiscard]] int ReadHeaderText(std::string_view text, bool file_mode, bool keep,
                                   uint64_t* bad_line = nullptr);
  // A mail message's header block in header mode, emptying the list first:
  // a folded value loses only its line breaks, as mail unfolds.
  [[nodiscard]] int ReadMailHeaderText(std::string_view text);
  // The same from a stream, line by line (TFile::ReadLine); a read failure
  // other than the end of the data is returned. The rest of the stream stays
  // unread when a header block ends at an empty line.
  [[nodiscard]] int ReadHeaders(TFile* stream, bool file_mode, bool keep);
  // Reads the whole file through the layered file access (file_access.h),
  // converts it to the process code page by its byte-order mark
  // (BmStr::DecodeUnicodeText), then reads its lines. A file that cannot be
  // read leaves the list untouched and returns its status.
  [[nodiscard]] int LoadFile(const char* path, bool file_mode, bool keep,
                             uint64_t* bad_line = nullptr);

  // Appends "name: value\r\n" for each pair, then "\r\n". A name holding CR,
  // LF or ':' or a value holding CR or LF would forge further lines when the
  // block goes out as HTTP or mail headers: such a list is refused with 3
  // and nothing is appended.
  [[nodiscard]] int FormatHeaders(BmStr* out) const;
  // Writes FormatHeaders' block to the stream, its write status kept in the
  // stream's status field; 0, or 3 for a refused list (nothing written).
  [[nodiscard]] int WriteHeaders(TFile* stream) const;
  // Creates or empties the file through the layered file access and writes
  // the header block into it; the status of the write, else of the close.
  [[nodiscard]] int SaveFile(const char* path) const;

  // "name=value" followed by separator, for each pair; nothing is quoted.
  BmStr ToText(char separator) const;

  // Parses an option text such as «a=1; b='x;y'; c» into the emptied list.
  // pair_separator ends a pair, value_separator ends a name; with quotes set
  // a value may stand in '"' or '\'' (no escape). A name holding a space is
  // refused unless blanks_in_names is set. 0 or 13; the pairs parsed before
  // a failure stay.
  [[nodiscard]] int ParsePairs(std::string_view text, char pair_separator, char value_separator,
                               bool quotes, bool blanks_in_names);

  // The first pair whose name equals name ignoring ASCII case, or null.
  NameValuePair* Find(std::string_view name) const;
  // The first pair whose name has the same bytes, or null.
  NameValuePair* FindExact(std::string_view name) const;
  // Find, or a new pair with that name and an empty value appended; null
  // when memory runs out.
  NameValuePair* Obtain(std::string_view name);
  // The value of Find(name), or null when there is no such pair.
  const char* GetValue(std::string_view name) const;

  // Whole-value integers: "0x" and at least one hex digit, or at least one
  // decimal digit; no sign, no blanks; no overflow check (modulo 2^64).
  // 0, 4 when there is no such pair, 13 when malformed.
  [[nodiscard]] int GetInt(std::string_view name, int64_t* out) const;
  // absent = true and 0 with out unchanged when there is no such pair;
  // otherwise as GetInt into 32 bits, 13 when malformed.
  [[nodiscard]] int GetOptInt(std::string_view name, int32_t* out, bool* absent) const;
  // Exactly "1"/"true" or "0"/"false"; any other value raises
  // "Attribute value is not boolean: '<value>'" and returns 8.
  [[nodiscard]] int GetOptBool(std::string_view name, bool* out, bool* absent) const;

  // Appends a new pair; null when memory runs out.
  NameValuePair* AppendPair(std::string_view name, std::string_view value);

 private:
  // ReadHeaderText's loop; lone_cr_ends_line for files, whole_folds for
  // mail headers.
  [[nodiscard]] int ReadLines(std::string_view text, bool file_mode, bool keep, uint64_t* bad_line,
                              bool lone_cr_ends_line, bool whole_folds = false);
};

// Deletes every pair of list and leaves it empty.
void ClearNameValuePairs(NameValueList* list);

// The main value of a header value: the text before the first ';', trimmed;
// the whole value unchanged when it holds no ';'.
BmStr GetHeaderMainValue(std::string_view value);
// The parameter name (ASCII case ignored) among the ';'-separated name=value
// parameters after the main value; a value may be double-quoted. Empty when
// not there.
BmStr GetHeaderParam(std::string_view value, std::string_view name);
