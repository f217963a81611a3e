// Digests, password hashes, hexadecimal text, the value order of scripts
// and the simple and standard text encryption through the real engine;
// python3 (zlib, hashlib) and openssl are the oracles.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "util/global_settings.h"

namespace {

// Google Test builds a fresh fixture for each TEST_F, so the cases of one test share one harness
// while two tests do not. The program itself is started once for the suite, and the settings and
// other process-wide state outlive a single test.
class DigestFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // An expectation that begins with "!!" is a failure and is compared as a prefix, because message
  // text may follow the status. Anything else must equal the whole output, including the closing
  // newline, so an extra printed character fails the case.
  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.script);
      const std::string out = harness_.Run(c.script);
      if (c.expected.rfind("!!", 0) == 0) {
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
      } else {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
  ScriptHarness harness_;
};

TEST_F(DigestFunctionsTest, KnownVectorsHexAndOrder) {
  // The CRC result is unsigned: '123456789' gives 3421780262, the usual CRC-32 check value
  // 0xCBF43926. FNV1a64 comes out signed, so 0xAF63DC4C8601EC8C for 'a' is shown as
  // -5808556873153909620. Odd-length or non-hexadecimal text makes DataFromHex return undefined
  // instead of failing, and Compare treats numbers as close as 1 and 1.00000000001 as equal.
  ExpectCases({
      {"return CRC('123456789') + ' ' + CRC('a') + ' ' + CRC('')", "=> 3421780262 3904355907 0\n"},
      {"return FNV1a64('a')", "=> -5808556873153909620\n"},
      {"return FNV1a64('') == FNV1a64(DataFromHex('0061'))", "=> true\n"},
      {"return Md5Hex('')", "=> D41D8CD98F00B204E9800998ECF8427E\n"},
      {"return HexData(Md5('abc'))", "=> 900150983CD24FB0D6963F7D28E17F72\n"},
      {"return SHA1Base64('')", "=> 2jmj7l5rSw0yVb/vlWAYkK/YBwk=\n"},
      {"return HexData(SHA256('abc'))",
       "=> BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"},
      {"return HexData(DataFromHex('01ab'))", "=> 01AB\n"},
      {"return (DataFromHex('01A') === undefined) + ' ' + (DataFromHex('0G') === undefined) +"
       " ' [' + DataFromHex('') + ']'",
       "=> true true []\n"},
      {"CRC()", "!! status 16\n"},
      {"return Min(3, 1.5, 2)", "=> 1.5\n"},
      {"return Max('b', 1)", "=> 1\n"},
      {"return Max(undefined) === undefined", "=> true\n"},
      {"var m = Min(2, 2.0); return m + ' ' + (m === 2)", "=> 2 true\n"},
      {"return Compare(1, 1.00000000001) + ' ' + Compare('a', 'B') + ' ' + Compare(null, "
       "undefined) +"
       " ' ' + Compare({}, undefined)",
       "=> 0 1 1 7\n"},
      {"Compare(1)", "!! status 16\n"},
      {"Min()", "!! status 16\n"},
  });
}

TEST_F(DigestFunctionsTest, RandomBytesAgreeWithPython) {
  // The fixed seed gives the same 200 inputs in every run, so a failure can be repeated.
  std::mt19937 random(128);
  TempDir dir;
  std::string lines;
  std::vector<std::string> hexes;
  for (int i = 0; i < 200; ++i) {
    std::string hex;
    // Lengths run from 0 to 299 bytes. A length of 0 writes a blank line, which the oracle reads
    // as empty data and still answers with a line of its own.
    const int n = static_cast<int>(random() % 300);
    for (int j = 0; j < n; ++j) {
      char pair[3];
      // The padding keeps two digits per byte, 5 becoming "05"; without it the digits of
      // neighbouring bytes would run together. The buffer holds the two digits and the terminating
      // zero.
      snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(random() % 256));
      hex += pair;
    }
    hexes.push_back(hex);
    lines += hex + "\n";
  }
  const std::string input = dir.WriteFile("hex.txt", lines);
  const std::string script =
      dir.WriteFile("oracle.py",
                    "import sys, zlib, hashlib\n"
                    "for line in open(sys.argv[1]):\n"
                    "    b = bytes.fromhex(line.strip())\n"
                    "    print(zlib.crc32(b), hashlib.md5(b).hexdigest().upper(),"
                    " hashlib.sha1(b).hexdigest().upper(), hashlib.sha256(b).hexdigest().upper(),"
                    " '[' + b.hex().upper() + ']')\n");
  // One python3 process answers the whole batch, a line for each input in input order, so the loop
  // below can read its answers in step with hexes.
  std::istringstream expected(
      RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(input)));
  for (const std::string& hex : hexes) {
    std::string want;
    // A missing line means the oracle stopped early. The test ends here because there is nothing
    // left to compare with.
    ASSERT_TRUE(std::getline(expected, want));
    const std::string d = "DataFromHex('" + hex + "')";
    // The script prints the fields in the oracle's order and in upper case, as HexData does. The
    // bracketed last field turns the data back into hexadecimal, which checks DataFromHex itself
    // and not just the digests.
    const std::string out =
        harness_.Run("var d = " + d +
                     "; return CRC(d) + ' ' + HexData(Md5(d)) + ' ' + HexData(SHA1(d)) + ' ' +"
                     " HexData(SHA256(d)) + ' [' + HexData(d) + ']'");
    EXPECT_EQ(out, "=> " + want + "\n") << hex;
  }
}

TEST_F(DigestFunctionsTest, PasswordHashesAndMd5Crypt) {
  // Hashing one password twice gives different text, so a stored hash must be checked with the
  // verify function and not by comparing hashes. A stored value of the wrong form verifies as
  // false without an error. The 34 characters of PamMd5 are "$1$", a salt of 8, "$" and 22
  // characters of digest.
  ExpectCases({
      {"var h = PasswordHash('secret'); return h.length + ' ' + PasswordVerify('secret', h) + ' ' +"
       " PasswordVerify('other', h) + ' ' + (h != PasswordHash('secret'))",
       "=> 36 true false true\n"},
      {"return PasswordVerify('secret', 'abc')", "=> false\n"},
      {"return '[' + PasswordHash('') + ']'", "=> []\n"},
      {"PasswordVerify('x')", "!! status 16\n"},
      {"var h = PamMd5('pw'); return h.length + ' ' + CheckPamMd5('pw', h) + ' ' +"
       " CheckPamMd5('px', h) + ' ' + (h != PamMd5('pw'))",
       "=> 34 true false true\n"},
  });
  // The salts cover the full eight characters, a shorter one, and the punctuation of the crypt
  // alphabet.
  for (const char* salt : {"abcdefgh", "Xy3", "./zz"}) {
    const std::string stored =
        RunCommand(std::string("openssl passwd -1 -salt '") + salt + "' 'open sesame'");
    // The command's newline must go, or it would break the quoted script literal below. The hash
    // itself has no quote or backslash, so it can be pasted in unescaped.
    const std::string hash = stored.substr(0, stored.find('\n'));
    EXPECT_EQ(harness_.Run("return CheckPamMd5('open sesame', '" + hash +
                           "') + ' ' +"
                           " CheckPamMd5('open sesame!', '" +
                           hash + "')"),
              "=> true false\n")
        << hash;
  }
}

TEST_F(DigestFunctionsTest, SimpleAndStandardEncryption) {
  // One character encrypts to one byte, hence four Base64 characters ending in "==". A key of 128
  // characters is accepted and one of 129 is refused with status 3. The standard form starts with
  // "$1$" and differs on each call, while StrStdDecrypt also reads text of the simple form, which
  // has no such mark.
  ExpectCases({
      {"return '[' + StrSimpleEncrypt('') + ']'", "=> []\n"},
      {"StrSimpleEncrypt('x', '')", "!! status 3\n"},
      {"StrSimpleEncrypt('x', null)", "!! status 3\n"},
      {"var e = StrSimpleEncrypt('x'); return e.length + ' ' + e.substr(2)", "=> 4 ==\n"},
      {"var t = DataFromHex('00410042FF00'); var k = DataFromHex('7F00');"
       " return HexData(StrSimpleDecrypt(StrSimpleEncrypt(t, k), k))",
       "=> 00410042FF00\n"},
      {"var k = ''; for (var i = 0; i < 129; i++) k += 'k'; StrSimpleEncrypt('x', k)",
       "!! status 3\n"},
      {"var k = ''; for (var i = 0; i < 128; i++) k += 'k';"
       " return StrSimpleDecrypt(StrSimpleEncrypt('abc', k), k)",
       "=> abc\n"},
      {"return StrStdEncrypt('')", "=> $1$\n"},
      {"return '[' + StrStdDecrypt('$1$') + ']'", "=> []\n"},
      {"var e = StrStdEncrypt('pass word'); return StrStdDecrypt(e) + ' ' + (e != "
       "StrStdEncrypt('pass word'))",
       "=> pass word true\n"},
      {"return StrStdDecrypt(StrSimpleEncrypt('older form'))", "=> older form\n"},
      {"StrStdDecrypt('$1$' + Base64Encode('12345'))", "!! status 3\n"},
  });
  // Another pass phrase changes the simple form and still reads it back.
  const std::string before = harness_.Run("return StrSimpleEncrypt('same text')");
  // Without a key argument the simple form depends on this global setting, which is read at each
  // call: the same script gives other text once the value changes.
  NameValuePair* pair = GlobalSettings.Obtain("SIMPLE-ENCRYPT-KEY");
  ASSERT_NE(pair, nullptr);
  pair->value = BmStr::FromText("another phrase");
  const std::string after = harness_.Run("return StrSimpleEncrypt('same text')");
  // This check does not end the test when it fails, so the reset of the setting below is still
  // reached.
  EXPECT_NE(before, after);
  EXPECT_EQ(harness_.Run("return StrStdDecrypt(StrSimpleEncrypt('same text'))"), "=> same text\n");
  // The setting belongs to the process and not to the fixture, so the phrase would otherwise stay
  // in force for later tests.
  pair->value = BmStr();
}

}  // namespace
