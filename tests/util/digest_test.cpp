/*
 * Checks the MD5, SHA-1 and CRC-32 code against independent answers: the md5sum and sha1sum
 * commands, zlib's crc32 and fixed published values. Inputs are built in memory and also written
 * to a temporary folder, so that the commands and the code under test see the same bytes. MD5 and
 * SHA-1 results are compared as lowercase hex text, CRC values as numbers. The chunked-update test
 * takes the one-shot MD5 as its reference, so it relies on the comparison with md5sum for the
 * absolute value.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_peer.h"
#include "util/crc32.h"
#include "util/md5_context.h"
#include "util/sha1_context.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two hex digits and the null that snprintf adds.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// Bytes that vary across the whole range, so that a wrong byte order or a
// lost high bit changes the result.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // 131 is odd, so 256 successive positions give 256 different bytes: 7, 138, then 269 & 0xFF =
  // 13, and so on.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

struct DigestCase {
  const char* name;
  std::string input;
};

// Around the padding edges of a 64-byte block: 55 bytes leave room for the
// length in the same block, 56 do not.
std::vector<DigestCase> DigestCases() {
  return {{"empty", ""},
          {"1 byte", "a"},
          {"abc", "abc"},
          {"55 bytes", Pattern(55)},
          {"56 bytes", Pattern(56)},
          {"64 bytes", Pattern(64)},
          {"65 bytes", Pattern(65)},
          {"1 MB", Pattern(1 << 20)}};
}

// The first word of a checksum tool's answer for the file.
std::string ToolDigest(const std::string& tool, const std::string& file) {
  std::string out = RunCommand(tool + " " + ShellQuote(file));
  // With no space in the output, find returns npos and the whole text is kept.
  return out.substr(0, out.find(' '));
}

std::string Md5Hex(const std::string& input) {
  uint8_t digest[16];
  ComputeMd5(input.data(), static_cast<int32_t>(input.size()), digest);
  return Hex(digest, 16);
}

TEST(DigestTest, Md5Sha1AndCrc32EqualTheirReferenceTools) {
  TempDir dir;
  for (const DigestCase& c : DigestCases()) {
    SCOPED_TRACE(c.name);
    std::string file = dir.WriteFile("input", c.input);
    auto n = static_cast<int32_t>(c.input.size());

    EXPECT_EQ(Md5Hex(c.input), ToolDigest("md5sum", file));

    uint8_t sha1[20];
    ComputeSha1(c.input.data(), n, sha1);
    EXPECT_EQ(Hex(sha1, 20), ToolDigest("sha1sum", file));

    uLong expected = crc32(0L, reinterpret_cast<const Bytef*>(c.input.data()), static_cast<uInt>(n));
    EXPECT_EQ(Crc32(c.input.data(), static_cast<uint32_t>(n)), expected);
  }
}

TEST(DigestTest, StandardVectorsForEmptyAndShortInputs) {
  uint8_t sha1[20];
  ComputeSha1("abc", 3, sha1);
  EXPECT_EQ(Hex(sha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");  // FIPS 180-1 A.1
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");  // RFC 1321
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(Crc32("", 0), 0u);
  // The reflected form of the table; one built most significant bit first would hold 0x04C11DB7
  // here.
  EXPECT_EQ(BuildCrc32Table()[1], 0x77073096u);
}

TEST(Md5ContextTest, ChunkedUpdatesEqualOneUpdate) {
  std::string input = Pattern(1000);
  std::string whole = Md5Hex(input);
  // 63 leaves a block that the next update must complete, 64 fills one exactly and 65 carries a
  // byte over. With 64, the last of the 16 updates has 40 bytes.
  for (size_t chunk : {1, 63, 64, 65}) {
    SCOPED_TRACE(chunk);
    Md5Context md5;
    for (size_t at = 0; at < input.size(); at += chunk) {
      size_t n = std::min(chunk, input.size() - at);
      md5.Update(input.data() + at, static_cast<int32_t>(n));
    }
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest, 16), whole);
  }
}

TEST(Md5ContextTest, NonPositiveLengthsAddNothingAndResetStartsAgain) {
  Md5Context md5;
  md5.Update("abc", 0);
  // Taken as unsigned, -5 would be a huge length.
  md5.Update("abc", -5);
  md5.Update("abc", 3);
  uint8_t digest[16];
  md5.Final(digest);
  EXPECT_EQ(Hex(digest, 16), Md5Hex("abc"));
  // Final ends a digest; after Reset the same object must give the digest of no input, with
  // nothing left of "abc".
  md5.Reset();
  md5.Final(digest);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
