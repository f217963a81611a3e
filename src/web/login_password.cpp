#include "web/login_password.h"

#include <cstring>
#include <string>

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Base64 as RFC 4648 writes it: the alphabet only (no blank inside), in
// groups of four, "=" only as the padding of the last group. Any other
// spelling is refused: two readers of a loose one may find two logins.
int DecodeBasicCredentials(const char* text, BmStr* out) {
  while (*text == ' ') ++text;  // the blanks after the scheme's name
  const uint64_t length = strlen(text);
  if (length % 4 != 0) return 13;
  uint64_t padding = 0;
  while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
  std::string bytes;
  uint32_t group = 0;
  for (uint64_t i = 0; i < length - padding; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) return 13;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>((group >> 8) & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
    }
  }
  if (padding == 2) bytes += static_cast<char>(group >> 4);
  if (padding == 1) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>((group >> 2) & 0xFF);
  }
  return out->AssignBytes(bytes.data(), bytes.size());
}

void SplitLoginPassword(const BmStr& text, BmStr* login, BmStr* password) {
  text.SplitAtChar(':', login, password);
}
