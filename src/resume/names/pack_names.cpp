// Build step: one readable name list to the scrambled package the resume
// parser reads. Usage: pack_names <list.txt> <out.pkg> <code page>.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "resume/cv_names.h"
#include "util/key_xor.h"

// Converts the list from UTF-8 through UTF-16 to the given code page, then scrambles it. Exits
// with 2 on a wrong argument count and 1 when reading or writing fails.
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops before the output file is opened, so an unreadable list does not truncate an existing
  // package.
  if (!in.good() && !in.eof()) return 1;
  // UTF-16 never needs more units than UTF-8 has bytes; the extra one keeps the buffer non-empty
  // for an empty list.
  std::vector<char16_t> wide(utf8.size() + 1);
  const size_t units =
      platform::MultiByteToWide(platform::kCodePageUtf8, utf8.data(), utf8.size(), wide.data(), wide.size());
  std::vector<char> bytes(units + 1);
  const size_t n = platform::WideToMultiByte(strtoull(argv[3], nullptr, 10), wide.data(), units,
                                             bytes.data(), bytes.size());
  XorBufferWithKey(bytes.data(), bytes.data(), n, BmStr::FromText(kCvNamePackageKeyDefault));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(n));
  return out.good() ? 0 : 1;
}
