/*
 * Turns load-option text into fields of a DocLoadOptions record and copies fetch parameters from
 * one record to another. The text is first split into name=value pairs; two tables of member
 * pointers then drive the flags, and format, delimiter and form follow in that order. A failing
 * step ends the parse at once, so the later fields stay untouched.
 */
#include "documents/doc_load_options.h"

#include <cstring>
#include <string_view>

#include "base/thread_error.h"
#include "forms/str_pair_array.h"

int DocOpenParams::Assign(const DocOpenParams& source) {
  if (this == &source) return 0;
  flag0 = source.flag0;
  cachedRead = source.cachedRead;
  conditional = source.conditional;
  reload = source.reload;
  flag4 = source.flag4;
  flag5 = source.flag5;
  tryLock = source.tryLock;
  flag7 = source.flag7;
  byte0 = source.byte0;
  text = source.text;
  value1 = source.value1;
  value2 = source.value2;
  byte1 = source.byte1;
  byte2 = source.byte2;
  byte3 = source.byte3;
  url = source.url;
  // Copied last because it is the one step that reports failure: by then the plain fields already
  // match the source.
  return StrPairArray::Assign(&pairs, source.pairs);
}

namespace {

// The flag options, written on every parse. The docs-cache name carries the
// Cyrillic small letter es (U+0441) where "cache" has its c: scripts written
// for the product use that spelling, and the Latin one must not match.
struct FlagOption {
  const char* name;
  uint8_t DocLoadOptions::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"use-docs-\xD1\x81"
     "ache",
     &DocLoadOptions::DocsCache},
    {"lock", &DocLoadOptions::Lock},
    {"digest", &DocLoadOptions::Digest},
    {"ignore-top-elem-name", &DocLoadOptions::IgnoreTopElemName},
    {"drop-namespaces", &DocLoadOptions::DropNamespaces},
    {"ignore-form", &DocLoadOptions::IgnoreForm},
    {"ui-text", &DocLoadOptions::UiText},
    {"ui-text-values", &DocLoadOptions::UiTextValues},
    {"header-line", &DocLoadOptions::HeaderLine},
    {"simulate-parse", &DocLoadOptions::SimulateParse},
};
// Flags that keep their value when the text does not name them.
constexpr FlagOption kKeptFlagOptions[] = {
    {"lower-case-names", &DocLoadOptions::LowerCaseNames},
    {"bom-charset", &DocLoadOptions::BomCharset},
};

// The order must follow DocLoadFormat from kDocFormatCsv on, since ParseFormat derives the code
// from the position.
constexpr const char* kFormatNames[] = {"csv", "sv", "win.ini", "excel", "smml", "smml-conv"};

// A name with an empty value switches the flag on. The comparison is exact, so "lock=1" and
// "lock=true" give on, while "lock=0", "lock=yes" and "lock=TRUE" give off.
bool FlagValueOn(const NameValuePair* pair) {
  const std::string_view value(pair->value.Text(), pair->value.length);
  return value.empty() || value == "1" || value == "true";
}

int ParseFormat(const NameValuePair* pair, DocLoadOptions* options) {
  if (pair == nullptr || pair->value.length == 0) return 0;
  const std::string_view value(pair->value.Text(), pair->value.length);
  for (uint32_t i = 0; i < std::size(kFormatNames); ++i) {
    if (value == kFormatNames[i]) {
      // Code 0 is XML and has no name here, hence the shift by one: "excel" at index 3 becomes 4,
      // kDocFormatExcel.
      options->Format = i + 1;
      return 0;
    }
  }
  return RaiseError(StrConcatText("Unknown load format: ", pair->value));
}

// "tab" and "sem" are spelled out, the latter because ';' already separates the options. Another
// single character stands for itself, so "|" gives '|', while an empty or longer unknown value
// falls back to a comma without an error.
char DelimiterOf(const NameValuePair* pair) {
  if (pair == nullptr) return ',';
  const std::string_view value(pair->value.Text(), pair->value.length);
  if (value == "tab") return '\t';
  if (value == "sem") return ';';
  return value.size() == 1 ? value[0] : ',';
}

}  // namespace

int ParseLoadOptions(DocLoadOptions* options, const BmStr& text, const BmUrl& base_url) {
  NameValueList pairs;
  if (pairs.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false) != 0) {
    return RaiseError("Invalid load options.");
  }
  // Find answers the first pair of a name, so a repeated option counts once.
  for (const FlagOption& flag : kFlagOptions) {
    const NameValuePair* pair = pairs.Find(flag.name);
    options->*flag.field = pair != nullptr && FlagValueOn(pair);
  }
  for (const FlagOption& flag : kKeptFlagOptions) {
    if (const NameValuePair* pair = pairs.Find(flag.name)) options->*flag.field = FlagValueOn(pair);
  }
  if (int status = ParseFormat(pairs.Find("format"), options)) return status;
  // Written on each call that gets this far: without a "delim" option, a delimiter set earlier by
  // the caller is replaced by the comma.
  options->Delimiter = DelimiterOf(pairs.Find("delim"));
  const NameValuePair* form = pairs.Find("form");
  if (form != nullptr && form->value.length != 0) {
    if (options->FormUrl.Parse(form->value.Text(), base_url) != 0) {
      return RaiseError("Invalid load form.");
    }
  }
  return 0;
}
