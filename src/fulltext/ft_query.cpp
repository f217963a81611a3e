/*
 * Turns a query text into terms and widens a word to its spelling variants. ParseFtQuery
 * lower-cases the text, splits it, and has each trimmed piece made into a term. The variant groups
 * are one process-wide table, decoded into the process code page and rebuilt when that page
 * changes; each access goes through BuildVariants under the table's lock.
 */
#include "fulltext/ft_query.h"

#include <mutex>

#include "base/char_tables.h"
#include "base/charset.h"
#include "fulltext/ft_open.h"

namespace {

// The groups as windows-1251 bytes: "1c" and its Cyrillic spelling (es);
// "mba" and its two Cyrillic spellings.
const char* const kVariantGroups[][3] = {
    {"1c", "1\xF1", nullptr},
    {"mba", "\xEC\xE1\xE0", "\xEC\xE2\xE0"},
};
constexpr uint64_t kVariantCodePage = 1251;

// The lock guards both other fields, which must change together: codePage tells which code page
// the groups' bytes are in.
struct VariantGroups {
  std::mutex lock;
  uint64_t codePage = 0;  // the groups' code page; 0 before the first build
  std::vector<std::vector<std::string>> groups;
};

// A function-local static is made at the first call, and C++ lets just one thread make it.
VariantGroups& Variants() {
  static VariantGroups variants;
  return variants;
}

// Under the groups' lock.
void BuildVariants(VariantGroups* variants) {
  if (variants->codePage == ProcessCodePage && !variants->groups.empty()) return;
  variants->groups.clear();
  for (const auto& group : kVariantGroups) {
    std::vector<std::string> words;
    for (const char* word : group) {
      // Null fills up a shorter group: the first has two words in three places.
      if (word == nullptr) break;
      BmStr text;
      DecodeCharsetStr(&text, kVariantCodePage, BmStr::FromText(word));
      words.emplace_back(text.data != nullptr ? text.data : "", text.length);
    }
    variants->groups.push_back(std::move(words));
  }
  // Set after the last group: if the build throws halfway, the old value still differs and the
  // next call starts again.
  variants->codePage = ProcessCodePage;
}

// A piece of blanks alone becomes empty, which ParseFtQuery then drops.
std::string Trim(const std::string& piece) {
  size_t begin = 0;
  size_t end = piece.size();
  while (begin < end && IsSpaceByte(static_cast<uint8_t>(piece[begin]))) ++begin;
  while (end > begin && IsSpaceByte(static_cast<uint8_t>(piece[end - 1]))) --end;
  return piece.substr(begin, end - begin);
}

// Blanks split an AND query except inside [...]; '|' splits an OR query.
std::vector<std::string> SplitQuery(const std::string& text, bool or_query) {
  // Neighbouring separators leave empty pieces: "a1", two blanks and "b1" give three pieces, the
  // middle one empty.
  std::vector<std::string> pieces(1);
  bool in_field = false;
  for (char c : text) {
    if (!or_query && c == '[') in_field = true;
    if (!or_query && c == ']') in_field = false;
    // In an OR query blanks stay in the piece: "red fox|dog" gives "red fox" and "dog".
    if (or_query ? c == '|' : (c == ' ' && !in_field)) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// For "[price>=10]" the first '=' leaves "price>" and "10"; the '>' is then taken off the path and
// exact becomes false. Without an '=' the whole inside is the path and the value stays empty.
FtQueryTerm MakeTerm(const std::string& piece) {
  FtQueryTerm term;
  term.text = piece;
  // A lone quote would otherwise count as its own opening and closing one. No '*' is added here,
  // so the term stays too short and is dropped.
  if (piece.size() < 2) return term;
  if (piece.front() == '[' && piece.back() == ']') {
    const std::string inner = piece.substr(1, piece.size() - 2);
    const size_t equals = inner.find('=');
    term.fieldPath = inner.substr(0, equals);
    if (equals != std::string::npos) term.value = inner.substr(equals + 1);
    if (!term.fieldPath.empty() && term.fieldPath.back() == '>') {
      term.fieldPath.pop_back();
      term.exact = false;
    }
  } else if (piece.front() == '"' && piece.back() == '"') {
    term.text = piece.substr(1, piece.size() - 2);
  } else if (piece.back() != '*') {
    term.text.push_back('*');
  }
  return term;
}

}  // namespace

void InitFtWordVariants() {
  VariantGroups& variants = Variants();
  std::lock_guard<std::mutex> guard(variants.lock);
  BuildVariants(&variants);
}

// The group is copied under the lock because a rebuild clears the table.
bool FindFtWordVariants(const std::string& word, std::vector<std::string>* group) {
  VariantGroups& variants = Variants();
  std::lock_guard<std::mutex> guard(variants.lock);
  BuildVariants(&variants);
  for (const auto& candidate : variants.groups) {
    for (const std::string& member : candidate) {
      if (member != word) continue;
      *group = candidate;
      return true;
    }
  }
  return false;
}

int ParseFtQuery(const BmStr& text, FtQuery* query) {
  query->terms.clear();
  const BmStr lower = text.ToLower();
  const std::string lowered(lower.data != nullptr ? lower.data : "", lower.length);
  query->orQuery = lowered.find('|') != std::string::npos;
  for (const std::string& piece : SplitQuery(lowered, query->orQuery)) {
    FtQueryTerm term = MakeTerm(Trim(piece));
    // The length is taken after the rewriting: a quoted single letter has lost its quotes and is
    // dropped.
    if (term.text.size() >= 2) query->terms.push_back(std::move(term));
  }
  return query->terms.empty() ? 3 : 0;
}

// word must not be an element of *words, which is cleared first. For "1c*" the star is taken off,
// the group of "1c" found, and each member given the star back. A star elsewhere skips the lookup.
void ExpandFtQueryWord(const std::string& word, std::vector<std::string>* words) {
  words->clear();
  std::string rest = word;
  const bool star = !rest.empty() && rest.back() == '*';
  if (star) rest.pop_back();
  std::vector<std::string> group;
  if (word.empty() || word.front() == '*' || rest.find('*') != std::string::npos ||
      !FindFtWordVariants(rest, &group)) {
    words->push_back(word);
    return;
  }
  for (const std::string& member : group) words->push_back(star ? member + "*" : member);
}
