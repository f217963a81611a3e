// The numbered versions the kill tests' child writes: each one whole and
// of its own length, so a cut or mixed file never passes for a version.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint64_t kStoredFieldId = 0x1234;

inline std::string StoredVersion(uint64_t n) {
  std::string text = "<doc version=\"" + std::to_string(n) + "\">";
  // 40 KB to 300 KB: long enough for kills to land inside a write.
  const uint64_t lines = 2000 + (n % 7) * 2000;
  for (uint64_t i = 0; i < lines; ++i) {
    text += "<item>" + std::to_string(n) + "-" + std::to_string(i) + "</item>\n";
  }
  return text + "</doc>\n";
}
