// Texts that a text form of a record cannot carry unchanged: line breaks
// of every kind, forged log lines, every control byte, markup, separators
// and broken UTF-8. None holds a zero byte (a stored string cannot).
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> HostileTexts() {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  return {
      "Na\r\nb\x01"
      "c",
      "lone\rCR",
      "only\nLF",
      "\r\n",
      "Na\r\nTransaction: 99\r\nKeyValue: 'x'N",
      "Content-Length: 5\r\n\r\nABCDE",
      "\r\nEntryType: TransactionCommit\r\n",
      controls,
      "\x01"
      "ctl\x1f",
      "]]>",
      "&#0;",
      "line\xE2\x80\xA8sep",
      "q\"'\\\\'",
      "bad\xFF\xFEutf",
      "cut\xC3",
      "sur\xED\xA0\x80rogate",
      "over\xC0\xAFlong",
      std::string(100000, 'x') + "\r\n",
  };
}
