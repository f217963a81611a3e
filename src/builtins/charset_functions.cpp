/*
 * Gives scripts text conversions that take their arguments as byte strings and hand back a new
 * string through SetStrResult. Each native function first checks its argument count and returns 16
 * when there are too few; 0 means success, and a non-zero status from a helper is passed on. The
 * one-argument converters share CodeText, which takes the conversion as a function pointer. The
 * character set functions mostly go through UTF-16 units between two code pages. The only data
 * kept between calls is a constant recoding table built on first use.
 */
#include "builtins/charset_functions.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/bm_alloc.h"
#include "base/charset.h"
#include "builtins/script_values.h"
#include "util/bm_url.h"
#include "util/content_type.h"
#include "util/html_text.h"
#include "util/xml_writer.h"

namespace {

constexpr uint64_t kUtf8 = 65001;
constexpr uint64_t kWindows1252 = 1252;
constexpr uint64_t kWindows1251 = 1251;
constexpr uint64_t kKoi8r = 20866;

using TextCoder = BmStr (*)(const BmStr&);

// The count is tested before args[0] is read, so callers need no check of their own.
int CodeText(const JsArgList& args, TextCoder coder, BmVariant* result) {
  if (args.count < 1) return 16;
  SetStrResult(result, coder(args[0]->ToStr()));
  return 0;
}

// Fixes the second argument, since a TextCoder takes the text alone.
BmStr XmlEscapeKeepingLines(const BmStr& text) { return XmlEscapeText(text.Text(), false); }

BmStr PlainTextOf(const BmStr& html) {
  HtmlTextOptions options;
  options.item_bullets = 1;
  return ConvertHtmlToPlainText(html, options);
}

// The letters of KOI8-R (bytes 192 to 255) as windows-1251 bytes; every
// other byte stays.
const std::array<uint8_t, 256>& Koi8rToWindows1251() {
  // A function-local static is initialised once, even with several threads, so the 64 conversions
  // run on the first call only.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
    for (int b = 192; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      char16_t* wide = nullptr;
      CodePageToWide(kKoi8r, &byte, 1, &wide);
      BmStr out;
      if (wide != nullptr) WideToCodePage(kWindows1251, wide, 1, &out);
      BmFreeBuffer(wide);
      // Only a one-byte result replaces the identity entry set above, so a failed conversion
      // leaves the byte as it was. For example, KOI8-R 0xC1 becomes U+0430 and then windows-1251
      // 0xE0.
      if (out.length == 1) t[b] = static_cast<uint8_t>(out.Text()[0]);
    }
    return t;
  }();
  return table;
}

// The two pointers belong to different buffers, so their offsets are compared, not the pointers.
// The charset name is matched in lower case only, while the body tag matches in either case; a
// page without a body tag gives false.
bool NamesKoi8rBeforeBody(const BmStr& html) {
  const char* koi = strstr(html.Text(), "koi8-r");
  if (koi == nullptr) return false;
  const BmStr lower = html.ToLower();
  const char* body = strstr(lower.Text(), "<body");
  return body != nullptr && koi - html.Text() < body - lower.Text();
}

// Little-endian 16-bit units of the bytes; an odd last byte is left out.
std::vector<char16_t> Utf16Units(const BmStr& bytes) {
  std::vector<char16_t> units(bytes.length / 2);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.Text());
  for (size_t i = 0; i < units.size(); ++i) {
    // The second byte is the high one: 0x30 0x04 gives 0x0430. Five bytes give two units.
    units[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  }
  return units;
}

int ReadCodePage(const BmVariant& name, uint64_t* code_page) {
  return BmStr::GetCodePage(name.ToStr().Text(), code_page);
}

// The bytes a UTF-8 lead byte announces; 0 for a byte that cannot lead.
int AnnouncedLength(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC0 && b < 0xE0) return 2;
  if (b >= 0xE0 && b < 0xF0) return 3;
  if (b >= 0xF0 && b < 0xF8) return 4;
  return 0;
}

// Every byte of a malformed sequence becomes '?' in place, a sequence
// counting as many bytes as its lead announces; the walk ends at a
// character 0 or at a sequence the end cuts off.
void ReplaceMalformedUtf8(char* text, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    const auto b = static_cast<uint8_t>(text[i]);
    const int length = AnnouncedLength(b);
    if (length == 0) {
      text[i++] = '?';
      continue;
    }
    // The shift strips the length bits of the lead: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four. C3 A9 thus gives 3 << 6 | 0x29, which is U+00E9.
    uint32_t code_point = length == 1 ? b : b & (0x7F >> length);
    // Tested first so that the loop below never reads past n.
    bool well_formed = i + length <= n;
    for (int k = 1; well_formed && k < length; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      well_formed = (c & 0xC0) == 0x80;
      code_point = code_point << 6 | (c & 0x3F);
    }
    if (well_formed && code_point == 0) return;
    if (!well_formed) {
      // The bytes after a bad lead go too, even plain letters: E2 41 42 becomes three question
      // marks. The text keeps its length.
      for (uint64_t k = i; k < i + length && k < n; ++k) text[k] = '?';
      if (i + length > n) return;
    }
    i += length;
  }
}

// The UTF-8 forms of U+00C2 U+00A0 and of U+00C3 followed by U+00A3, U+00A7,
// U+00A9, U+00AD or U+00B3: a non-breaking space or a Latin letter whose
// UTF-8 bytes were once read as windows-1252 and stored as UTF-8 again.
constexpr const char* kBrokenMarkers[] = {"\xC3\x82\xC2\xA0", "\xC3\x83\xC2\xA3",
                                          "\xC3\x83\xC2\xA7", "\xC3\x83\xC2\xA9",
                                          "\xC3\x83\xC2\xAD", "\xC3\x83\xC2\xB3"};

}  // namespace

TARVO_BUILTIN(UrlStdContentTypeFunction) {
  (void)atom, (void)env;
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveCallerUrl((*args)[0]->ToStr(), position, &url)) return status;
  SetStrResult(result, url.GetStdContentType());
  return 0;
}

TARVO_BUILTIN(ContentTypeToFileNameSuffixFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &ContentTypeToSuffix, result);
}

TARVO_BUILTIN(XmlEscapeFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &XmlEscapeKeepingLines, result);
}

TARVO_BUILTIN(HtmlEncodeFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &HtmlEncodeText, result);
}

TARVO_BUILTIN(HtmlEncodeDocFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &HtmlEncodeDocument, result);
}

TARVO_BUILTIN(HtmlToPlainTextFunction) {
  (void)atom, (void)env, (void)position;
  return CodeText(*args, &PlainTextOf, result);
}

TARVO_BUILTIN(HtmlNewCharsetFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmStr html = (*args)[0]->ToStr();
  const BmStr target = (*args)[1]->ToStr();
  // The target must be spelled exactly so, in lower case. The table maps byte to byte, so the page
  // is recoded in place at the same length, and its ASCII markup, the charset name included,
  // stays.
  if (strcmp(target.Text(), "windows-1251") == 0 && NamesKoi8rBeforeBody(html)) {
    const std::array<uint8_t, 256>& table = Koi8rToWindows1251();
    for (uint64_t i = 0; i < html.length; ++i) {
      html.data[i] = static_cast<char>(table[static_cast<uint8_t>(html.data[i])]);
    }
  }
  SetStrResult(result, std::move(html));
  return 0;
}

TARVO_BUILTIN(EncodeCharsetFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  uint64_t code_page = 0;
  if (int status = ReadCodePage(*(*args)[1], &code_page)) return status;
  BmStr bytes;
  EncodeCharsetStr(&bytes, code_page, (*args)[0]->ToStr());
  SetStrResult(result, std::move(bytes));
  return 0;
}

TARVO_BUILTIN(DecodeCharsetFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const BmStr bytes = (*args)[0]->ToStr();
  BmStr text;
  // Handled before the code page lookup because the bytes must first be paired into units; the
  // result is in the program's code page.
  if (strcmp((*args)[1]->ToStr().Text(), "utf-16") == 0) {
    const std::vector<char16_t> units = Utf16Units(bytes);
    WideToCodePage(ProcessCodePage, units.data(), static_cast<int64_t>(units.size()), &text);
  } else {
    uint64_t code_page = 0;
    if (int status = ReadCodePage(*(*args)[1], &code_page)) return status;
    DecodeCharsetStr(&text, code_page, bytes);
  }
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(AdjustUtf8Function) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  BmStr text = (*args)[0]->ToStr();
  if (text.length > 0) ReplaceMalformedUtf8(text.data, text.length);
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(RestoreBrokenCharsetEncodingFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  bool broken = false;
  for (const char* marker : kBrokenMarkers) {
    // Each marker is four bytes long, which the fixed length relies on. Searching by length also
    // finds a marker behind a zero byte.
    if (text.length > 0 && memmem(text.Text(), text.length, marker, 4) != nullptr) {
      broken = true;
      break;
    }
  }
  if (!broken) return 0;  // undefined: nothing to repair
  char16_t* wide = nullptr;
  CodePageToWide(kUtf8, text.Text(), text.length, &wide);
  if (wide == nullptr) return 5;
  BmStr bytes;
  // Undoes one wrong reading: stored C3 83 C2 A9 is U+00C3 U+00A9, which windows-1252 writes as C3
  // A9, and those bytes read as UTF-8 are U+00E9.
  WideToCodePage(kWindows1252, wide, -1, &bytes);
  BmFreeBuffer(wide);
  BmStr repaired;
  DecodeCharsetStr(&repaired, kUtf8, bytes);
  SetStrResult(result, std::move(repaired));
  return 0;
}

TARVO_BUILTIN(Utf16ToUtf8Function) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const std::vector<char16_t> units = Utf16Units((*args)[0]->ToStr());
  BmStr bytes;
  // The output is UTF-8 whatever the program's code page is, unlike the "utf-16" case of
  // DecodeCharsetFunction.
  WideToCodePage(kUtf8, units.data(), static_cast<int64_t>(units.size()), &bytes);
  SetStrResult(result, std::move(bytes));
  return 0;
}
