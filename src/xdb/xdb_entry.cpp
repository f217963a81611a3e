/*
 * Composes and parses text entries: header lines of the form "name: value" ended by CR LF, an
 * empty line, then as many content bytes as the ContentSize header gives. ComposeXdbEntry produces
 * only the header part, so the content has to follow it directly in the stream. ReadXdbEntry walks
 * a buffer entry by entry through a position that it advances only past a complete one. The rest
 * serves the writers around it: a date text cached per thread, a plain byte write and the crash
 * hook.
 */
#include "xdb/internal/xdb_entry.h"

#include <strings.h>

#include <cstring>

#include "base/local_time.h"
#include "base/t_file.h"
#include "platform/system_clock.h"
#include "util/date_text.h"
#include "xdb/xdb_crash_points.h"

// Names match without regard to ASCII case and the first match wins. The pointer goes into headers
// and ends with the next change to them.
const std::string* XdbEntry::Find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

namespace {

// find_first_of looks each character up in the set with a call of its
// own; a header line is checked on every log entry.
bool HoldsLineBreak(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

// A line break in either part would end the line early and be read back as another header, so it
// is refused with 3 and nothing is appended.
int AppendXdbHeaderLine(std::string* out, std::string_view name, std::string_view value) {
  if (HoldsLineBreak(name) || HoldsLineBreak(value)) return 3;
  out->append(name).append(": ").append(value).append("\r\n");
  return 0;
}

int ComposeXdbEntry(std::initializer_list<std::pair<std::string_view, std::string_view>> lines,
                    std::string* out) {
  out->clear();
  for (const auto& [name, value] : lines) {
    if (int status = AppendXdbHeaderLine(out, name, value)) return status;
  }
  out->append("\r\n");
  return 0;
}

bool ParseXdbDecimal(const std::string* text, uint64_t* out) {
  // Nineteen digits always fit in 64 bits, while twenty might overflow. Null is accepted so that
  // the result of Find can be passed straight in.
  if (text == nullptr || text->empty() || text->size() > 19) return false;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = value;
  return true;
}

// False means no complete entry starts here, and the position is then unchanged. On success
// content points into data, so the buffer must outlive the entry. For "A: b\r\n\r\n" at 0, the
// position becomes 8 with empty content.
bool ReadXdbEntry(const uint8_t* data, uint64_t size, uint64_t* position, XdbEntry* out) {
  out->headers.clear();
  out->content = nullptr;
  out->content_size = 0;
  uint64_t at = *position;
  for (;;) {
    const void* found = at < size ? memchr(data + at, '\n', size - at) : nullptr;
    if (found == nullptr) return false;
    const uint64_t end = static_cast<const uint8_t*>(found) - data;
    // The first test also keeps data[end - 1] within this line when the line feed is its first
    // byte.
    if (end == at || data[end - 1] != '\r') return false;
    const std::string_view line(reinterpret_cast<const char*>(data + at), end - 1 - at);
    at = end + 1;
    if (line.empty()) break;
    // Splits at the first separator, so a value may itself contain ": ".
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    out->headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(line.substr(colon + 2)));
  }
  if (out->headers.empty()) return false;
  uint64_t length = 0;
  if (const std::string* text = out->Find("ContentSize")) {
    if (!ParseXdbDecimal(text, &length)) length = 0;
  }
  // Content cut short by the end of the buffer makes the whole entry incomplete. The subtraction
  // cannot wrap, as at never exceeds size.
  if (length > size - at) return false;
  out->content = data + at;
  out->content_size = length;
  *position = at + length;
  return true;
}

// The text only changes with the second, while reading the local time
// costs a look at the time-zone file: each thread keeps the text of the
// second it last formatted. A changed zone shows from the next second on.
std::string XdbEntryDate() {
  thread_local int64_t cached_second = -1;
  thread_local std::string cached_text;
  int64_t now = 0;
  platform::ReadUtcClock(&now, nullptr);
  if (now != cached_second) {
    const BmStr text = FormatDateTime(GetCurDate(), 0, 0);
    cached_text.assign(text.Text(), text.length);
    cached_second = now;
  }
  return cached_text;
}

int WriteXdbBytes(TFile* stream, const void* bytes, uint64_t n) {
  uint64_t written = 0;
  return stream->Write(bytes, n, &written);
}

namespace {
XdbCrashHook crash_hook = nullptr;
}  // namespace

void SetXdbCrashHook(XdbCrashHook hook) { crash_hook = hook; }

void XdbCrashPoint(const char* point) {
  if (crash_hook != nullptr) crash_hook(point);
}
