/*
 * Converts text between UTF-8 and the process code page by way of UTF-16, or copies it unchanged
 * in UTF-8 mode.
 */
#include "host/system_text.h"

#include "base/bm_wide_str.h"
#include "platform/code_page.h"

BmStr SystemToProcessText(const char* bytes, size_t n) {
  if (Utf8Mode) {
    BmStr out;
    (void)out.AssignBytes(bytes, n);  // out of memory leaves it empty
    return out;
  }
  std::u16string wide(n + 1, u'\0');
  size_t units =
      platform::MultiByteToWide(platform::kCodePageUtf8, bytes, n, wide.data(), wide.size());
  wide.resize(units);
  return BmStr::FromWide(wide.c_str());
}

std::string ProcessToSystemText(const char* text) {
  if (Utf8Mode) return text;
  BmWideStr wide(BmStr::FromText(text));
  size_t units = wide.Length();
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units.
  std::string out(units * 3, '\0');
  out.resize(
      platform::WideToMultiByte(platform::kCodePageUtf8, wide.text, units, out.data(), out.size()));
  return out;
}

std::string ProcessPathToSystem(const char* path) {
  std::string text = ProcessToSystemText(path);
  // Done after conversion, because in some double-byte code pages a '\\' byte can be the second
  // half of a character.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}
