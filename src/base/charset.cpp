/*
 * Looks up charset names and converts text between code pages, with UTF-16 as the middle form.
 * ConvertBytes and ConvertWide do the two halves and Recode joins them; the public encode and
 * decode functions call it only when the two pages differ, and otherwise copy. DecodeUnicodeText
 * picks the source page from a byte-order mark, or from the default text file page when there is
 * none, and replaces the text in place. The process code page and the default page must be set
 * before these functions are used.
 */
#include "base/charset.h"

#include <cstring>
#include <string>

#include "base/bm_alloc.h"
#include "base/bm_wide_str.h"
#include "base/raise_error.h"
#include "platform/code_page.h"

uint64_t DefaultTextFileCodePage = 0;
BmStr ProcessCharsetName;

namespace {

struct CharsetEntry {
  const char* name;
  uint64_t code_page;
};

constexpr CharsetEntry kCharsets[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"iso-8859-1", 28591},
    {"iso-8859-2", 28592},  {"cp866", 866},         {"cp-866", 866},        {"koi8-r", 20866},
    {"koi8-u", 21866},      {"utf-8", 65001},
};

// Folds A-Z by hand, so neither the locale nor the selected character tables affect which names
// match.
bool EqualsAsciiNoCase(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  // At least one text has ended here, so this is true only when both have: "utf" does not match
  // "utf-8".
  return *a == *b;
}

bool SameCodePage(uint64_t a, uint64_t b) {
  // Both numbers are resolved first, so two numbers that stand for the same page compare as equal.
  return platform::ResolveCodePage(a) == platform::ResolveCodePage(b);
}

bool IsUtf8(uint64_t code_page) {
  return platform::ResolveCodePage(code_page) == platform::kCodePageUtf8;
}

// Converts n code units into out; out is unchanged when memory runs out.
void ConvertWide(uint64_t code_page, const char16_t* text, uint64_t n, BmStr* out) {
  // A UTF-16 unit needs at most three bytes in UTF-8 and a surrogate pair needs four, so 4 * n
  // always has room.
  uint64_t cap = IsUtf8(code_page) ? 4 * n : n;
  char* buffer = nullptr;
  if (ReallocBuffer(&buffer, cap + 1) != 0) return;
  size_t produced = n == 0 ? 0 : platform::WideToMultiByte(code_page, text, n, buffer, cap);
  // Single-byte pages give exactly one byte per unit; anything shorter is an
  // unsupported page, which leaves nothing.
  buffer[produced] = 0;
  if (produced < cap) (void)ReallocBuffer(&buffer, produced + 1);  // shrinking cannot fail
  // The old text goes only after the new one is complete, which is what keeps out intact on the
  // early return above.
  out->Free();
  out->data = buffer;
  out->length = produced;
}

// Converts n bytes into *buffer (grown to n + 1 units) and returns the units
// produced, or -1 when memory runs out (buffer unchanged).
int64_t ConvertBytes(uint64_t code_page, const char* bytes, uint64_t n, char16_t** buffer) {
  char16_t* grown = *buffer;
  if (ReallocBuffer(&grown, (n + 1) * sizeof(char16_t)) != 0) return -1;
  size_t produced = n == 0 ? 0 : platform::MultiByteToWide(code_page, bytes, n, grown, n);
  grown[produced] = 0;
  // UTF-8 input usually ends up here: a three-byte character gives one unit, leaving two of the
  // reserved units unused.
  if (produced < n) (void)ReallocBuffer(&grown, (produced + 1) * sizeof(char16_t));  // shrinks
  *buffer = grown;
  return static_cast<int64_t>(produced);
}

// Bytes of one code page to another, through UTF-16.
void Recode(uint64_t from, const char* bytes, uint64_t n, uint64_t to, BmStr* out) {
  char16_t* wide = nullptr;
  // The source is fully copied into wide before out is touched, so out may own the bytes being
  // recoded.
  int64_t units = ConvertBytes(from, bytes, n, &wide);
  if (units >= 0) ConvertWide(to, wide, static_cast<uint64_t>(units), out);
  BmFreeBuffer(wide);
}

}  // namespace

uint64_t GetDefaultTextFileCodePage() {
  return DefaultTextFileCodePage != 0 ? DefaultTextFileCodePage : ProcessCodePage;
}

int BmStr::GetCodePage(const char* name, uint64_t* code_page) {
  for (const CharsetEntry& entry : kCharsets) {
    if (EqualsAsciiNoCase(name, entry.name)) {
      *code_page = entry.code_page;
      return 0;
    }
  }
  // The name comes from outside (a header, a declaration): no known name is
  // long, so a few dozen of its bytes name it in the error well enough.
  constexpr size_t kEchoedNameBytes = 64;
  std::string message = "Unknown charset: ";
  // Looking one byte past the limit is enough to tell that a name is too long, without scanning
  // the rest of it.
  size_t length = strnlen(name, kEchoedNameBytes + 1);
  if (length <= kEchoedNameBytes) {
    message.append(name, length);
  } else {
    // The cut steps back over UTF-8 continuation bytes so that no character is split: a two-byte
    // character at offsets 63 and 64 shortens the echoed name to 63 bytes.
    length = kEchoedNameBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    message.append(name, length).append("...");
  }
  return RaiseError(message.c_str());
}

BmStr GetCharsetName(uint64_t code_page) {
  switch (code_page) {
    case 1251:
      return BmStr::FromText("windows-1251");
    case 20866:
      return BmStr::FromText("koi8-r");
    case 65001:
      return BmStr::FromText("utf-8");
    default:
      return BmStr();
  }
}

void WideToCodePage(uint64_t code_page, const char16_t* text, int64_t length, BmStr* out) {
  // Any negative length, not just -1, reads up to the terminator.
  uint64_t n = length < 0 ? WideLength(text) : static_cast<uint64_t>(length);
  ConvertWide(code_page, text, n, out);
}

void CodePageToWide(uint64_t code_page, const char* bytes, uint64_t n, char16_t** buffer) {
  (void)ConvertBytes(code_page, bytes, n, buffer);  // reports nothing, by contract
}

void EncodeCharsetStr(BmStr* out, uint64_t code_page, const BmStr& text) {
  if (SameCodePage(code_page, ProcessCodePage)) {
    out->Assign(text);
    return;
  }
  Recode(ProcessCodePage, text.data, text.length, code_page, out);
}

void DecodeCharsetStr(BmStr* out, uint64_t code_page, const BmStr& bytes) {
  if (SameCodePage(code_page, ProcessCodePage)) {
    out->Assign(bytes);
    return;
  }
  Recode(code_page, bytes.data, bytes.length, ProcessCodePage, out);
}

void BmStr::DecodeUnicodeText() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(Text());
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // An odd last byte is dropped: 7 bytes are the two-byte mark, two units and one byte that is
    // ignored.
    uint64_t units = (length - 2) / 2;
    char16_t* wide = nullptr;
    if (ReallocBuffer(&wide, (units + 1) * sizeof(char16_t)) != 0) return;
    for (uint64_t i = 0; i < units; ++i) {
      // The mark FF FE means that the low byte comes first; joining the bytes by hand works
      // whatever the machine's byte order or the alignment of the data.
      wide[i] = static_cast<char16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
    }
    ConvertWide(ProcessCodePage, wide, units, this);
    BmFreeBuffer(wide);
    return;
  }
  uint64_t source;
  uint64_t skip = 0;
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    source = platform::kCodePageUtf8;
    skip = 3;
  } else {
    bool ascii = true;
    for (uint64_t i = 0; i < length && ascii; ++i) ascii = bytes[i] < 0x80;
    // ASCII bytes mean the same in every page of the name list, so such text needs no conversion.
    // Empty text also leaves here.
    if (ascii) return;
    source = GetDefaultTextFileCodePage();
  }
  if (!SameCodePage(source, ProcessCodePage)) {
    BmStr converted;
    Recode(source, data + skip, length - skip, ProcessCodePage, &converted);
    *this = std::move(converted);
  } else if (skip != 0) {
    // The page already matches, so only the three mark bytes have to go. The two ranges overlap,
    // which memmove allows.
    memmove(data, data + skip, length - skip);
    (void)SetLength(length - skip);  // shrinking cannot fail
  }
}
