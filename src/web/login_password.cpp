#include "web/login_password.h"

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

int DecodeBasicCredentials(const char* text, BmStr* out) {
  std::string bytes;
  uint32_t group = 0;
  int filled = 0;
  for (const char* p = text; *p != 0 && *p != '='; ++p) {
    int value = Base64Value(*p);
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++filled == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>((group >> 8) & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 1) return 13;
  if (filled == 2) bytes += static_cast<char>(group >> 4);
  if (filled == 3) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>((group >> 2) & 0xFF);
  }
  return out->AssignBytes(bytes.data(), bytes.size());
}

void SplitLoginPassword(const BmStr& text, BmStr* login, BmStr* password) {
  text.SplitAtChar(':', login, password);
}
