/*
 * Converts text to and from the modified UTF-7 of IMAP folder names, collecting the output in a
 * BmBlock. Encoding widens the text to UTF-16 and hands each run of non-ASCII units to
 * ImapUtf7Base64; decoding cuts the text at "&" and "-" and turns each run back into units.
 */
#include "mail/imap_utf7.h"

#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/bm_wide_str.h"

namespace {

void Append(BmBlock* out, std::string_view text) {
  uint64_t count = 0;
  if (!text.empty()) out->status = out->Write(text.data(), text.size(), &count);
}

BmStr TakeBlock(BmBlock* block) {
  BmStr out;
  if (block->size > 0) (void)out.AssignBytes(block->data, block->size);  // empty without memory
  return out;
}

}  // namespace

// The unit 0x00E9 gives the bytes 00 E9, Base64 "AOk=" and so "&AOk-". The high byte goes first
// whatever the machine's byte order.
void ImapUtf7Base64(const char16_t* units, uint64_t count, BmBlock* out) {
  std::string bytes;
  bytes.reserve(count * 2);
  for (uint64_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<char>(units[i] >> 8));
    bytes.push_back(static_cast<char>(units[i] & 0xFF));
  }
  BmStr encoded = EncodeBase64(bytes.data(), bytes.size());
  std::string run(encoded.Text(), encoded.length);
  while (!run.empty() && run.back() == '=') run.pop_back();
  for (char& c : run) {
    if (c == '/') c = ',';
  }
  Append(out, "&");
  Append(out, run);
  Append(out, "-");
}

BmStr EncodeImapUtf7(const BmStr& text) {
  if (text.IsEmpty()) return BmStr();
  BmWideStr wide(text);
  size_t length = wide.Length();
  BmBlock out;
  size_t run_start = 0;
  bool in_run = false;
  // One step past the end, so that a run reaching the end of the text is still written; the length
  // test keeps that step from reading a unit.
  for (size_t i = 0; i <= length; ++i) {
    bool wide_unit = i < length && wide.text[i] >= 128;
    if (wide_unit) {
      if (!in_run) run_start = i;
      in_run = true;
      continue;
    }
    if (in_run) ImapUtf7Base64(wide.text + run_start, i - run_start, &out);
    in_run = false;
    if (i == length) break;
    char c = static_cast<char>(wide.text[i]);
    Append(&out, c == '&' ? std::string_view("&-") : std::string_view(&c, 1));
  }
  return TakeBlock(&out);
}

BmStr DecodeImapUtf7(const BmStr& text) {
  std::string_view rest(text.Text(), text.length);
  // Without "&" there is nothing to decode, and the text comes back unchanged.
  if (rest.find('&') == std::string_view::npos) return text;
  BmBlock out;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    Append(&out, rest.substr(0, amp));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp);
    // Tested before the search for "-", since this pair stands for a plain "&" and not for an
    // empty run.
    if (rest.starts_with("&-")) {
      Append(&out, "&");
      rest = rest.substr(2);
      continue;
    }
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
      Append(&out, rest);
      break;
    }
    std::string run(rest.substr(1, dash - 1));
    for (char& c : run) {
      if (c == ',') c = '/';
    }
    BmBlock bytes;
    (void)BmStr::FromText(run.c_str()).DecodeBase64(&bytes);  // a broken tail keeps the rest
    std::u16string units;
    // Two bytes make a unit, high byte first; an odd last byte is dropped, so three bytes give one
    // unit.
    for (uint64_t i = 0; i + 1 < bytes.size; i += 2) {
      units.push_back(static_cast<char16_t>((bytes.data[i] << 8) | bytes.data[i + 1]));
    }
    if (!units.empty()) {
      BmStr converted = BmStr::FromWide(units.c_str());
      Append(&out, std::string_view(converted.Text(), converted.length));
    }
    rest = rest.substr(dash + 1);
  }
  return TakeBlock(&out);
}
