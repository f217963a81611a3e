// Text conversions, UNID texts and library statuses as errors.
#include <string>

#include "base/thread_error.h"
#include "notes/notes_api.h"

namespace {

constexpr uint64_t kPiece = 32768;
constexpr uint64_t kMaxRoom = 0xFFFF;
// The longest text whose doubled room plus terminator fits 16 bits.
constexpr uint64_t kMaxToNotes = (kMaxRoom - 3) / 2;
// A multi-byte conversion writes at most this many bytes per byte read.
constexpr uint64_t kWorstGrowth = 3;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text position of each byte: each half is written most significant first.
int ByteAt(int digit_pair) { return digit_pair < 8 ? 7 - digit_pair : 23 - digit_pair; }

}  // namespace

int ToNotesText(const BmStr& text, BmStr* out) {
  if (text.length > kMaxToNotes) return 3;
  const uint16_t room = static_cast<uint16_t>(text.length * 2 + 3);
  std::string buffer(room, '\0');
  const uint16_t written = NotesApi().OSTranslate(
      NotesToMode(), text.Text(), static_cast<uint16_t>(text.length), buffer.data(), room);
  return out->AssignBytes(buffer.data(), written < room ? written : room);
}

int FromNotesText(const char* text, uint64_t length, BmStr* out) {
  std::string buffer(length * kWorstGrowth + 1, '\0');
  uint64_t read = 0;
  uint64_t used = 0;
  while (read < length) {
    uint64_t piece = length - read < kPiece ? length - read : kPiece;
    if (read + piece < length && static_cast<uint8_t>(text[read + piece]) >= 0x80) piece -= 1;
    const uint64_t free_room = buffer.size() - used;
    const uint16_t room = static_cast<uint16_t>(free_room < kMaxRoom ? free_room : kMaxRoom);
    const uint16_t written = NotesApi().OSTranslate(
        NotesFromMode(), text + read, static_cast<uint16_t>(piece), buffer.data() + used, room);
    used += written < room ? written : room;
    read += piece;
  }
  return out->AssignBytes(buffer.data(), used);
}

int RaiseNotesError(int32_t status) {
  char text[2048];
  const uint16_t length =
      NotesApi().OSLoadString(nullptr, static_cast<NotesStatus>(status), text, sizeof text);
  if (length != 0) {
    BmStr message;
    const uint64_t bounded = length < sizeof text ? length : sizeof text;
    if (int failed = FromNotesText(text, bounded, &message)) return failed;
    return RaiseError(message);
  }
  return RaiseError(("Lotus error " + std::to_string(status)).c_str());
}

BmStr UnidToText(const uint8_t unid[16]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[33];
  for (int pair = 0; pair < 16; ++pair) {
    const uint8_t byte = unid[ByteAt(pair)];
    text[pair * 2] = kDigits[byte >> 4];
    text[pair * 2 + 1] = kDigits[byte & 15];
  }
  text[32] = '\0';
  return BmStr::FromText(text);
}

int UnidFromText(const BmStr& text, uint8_t unid[16]) {
  if (text.length != 32) return 13;
  const char* digits = text.Text();
  for (int pair = 0; pair < 16; ++pair) {
    const int high = HexDigit(digits[pair * 2]);
    const int low = HexDigit(digits[pair * 2 + 1]);
    if (high < 0 || low < 0) return 13;
    unid[ByteAt(pair)] = static_cast<uint8_t>(high * 16 + low);
  }
  return 0;
}
