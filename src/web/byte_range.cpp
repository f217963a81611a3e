/*
 * Turns a Range header into inclusive offsets within a file of the given size, or tells the caller
 * to send the whole file or refuse the range.
 */
#include "web/byte_range.h"

#include <cstring>
#include <string>

namespace {

// Up to 18 digits: no value of a file size overflows.
bool ReadNumber(const std::string& text, uint64_t* out) {
  // The digit check also keeps out signs and blanks, which stoull would accept.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::stoull(text);
  return true;
}

}  // namespace

ByteRangeKind ParseByteRange(const char* header, uint64_t size, uint64_t* first, uint64_t* last) {
  if (header == nullptr || strncmp(header, "bytes=", 6) != 0) return ByteRangeKind::kWhole;
  std::string spec(header + 6);
  while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.pop_back();
  while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.erase(0, 1);
  if (spec.find(',') != std::string::npos) return ByteRangeKind::kWhole;
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return ByteRangeKind::kWhole;
  const std::string from = spec.substr(0, dash);
  const std::string to = spec.substr(dash + 1);
  uint64_t a = 0;
  uint64_t b = 0;
  if (from.empty()) {  // the last n bytes
    // "-500" of a 200-byte file asks for more than there is and becomes 0 to 199.
    if (!ReadNumber(to, &b)) return ByteRangeKind::kWhole;
    if (b == 0 || size == 0) return ByteRangeKind::kUnsatisfiable;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return ByteRangeKind::kPart;
  }
  if (!ReadNumber(from, &a)) return ByteRangeKind::kWhole;
  if (to.empty()) {
    // An open end is cut to size - 1 below, as any end past the file is.
    b = UINT64_MAX;
  } else if (!ReadNumber(to, &b) || b < a) {
    return ByteRangeKind::kWhole;
  }
  // This also catches size 0, so size - 1 below cannot wrap.
  if (a >= size) return ByteRangeKind::kUnsatisfiable;
  *first = a;
  *last = b >= size ? size - 1 : b;
  return ByteRangeKind::kPart;
}
