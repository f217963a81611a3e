// Encrypted packages, password keys and the application key through the
// real engine; openssl enc is the oracle of the cipher text and the keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Cuts newlines and spaces off the end, so that harness output, which closes with a newline, can
// be compared with command output or decoded as hex. These tests move binary data as hex text: a
// script returns HexData, this function and FromHex turn it into bytes, and openssl works on the
// same key.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes two digits at a time, so "4865" becomes "He"; a single digit left at the end is dropped,
// and an empty text gives no bytes.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The harness is new for every test, but the application key that InitAppLevelEncryption sets
// outlives it: threads with harnesses of their own use the key set here.
class PackageFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  ScriptHarness harness_;
};

// 32 bytes as 64 hex digits, the key length of AES-256. The same text goes into DataFromHex and to
// openssl -K, so both sides share one key.
const char kKey[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

TEST_F(PackageFunctionsTest, PackagesOpenWithOpenssl) {
  TempDir dir;
  // The inputs are 0, 1, 16 and 13 bytes long: nothing, a short block, exactly one block and an
  // ordinary text. The full block matters because padding then adds a whole block.
  for (const std::string data :
       {"", "00", "00112233445566778899AABBCCDDEEFF", "48656C6C6F2C20776F726C6421"}) {
    SCOPED_TRACE(data);
    const std::string out = harness_.Run("return HexData(PackageEncrypt(DataFromHex('" + data +
                                         "'), 'aes-256-cbc', DataFromHex('" + kKey + "')))");
    ASSERT_EQ(out.rfind("=> ", 0), 0u) << out;
    const std::string package = FromHex(Trimmed(out.substr(3)));
    // The header takes 50 bytes, and the padded cipher text is at least one block longer than the
    // whole blocks of data. Empty input gives 50 + 16 = 66 bytes, and 16 bytes give 50 + 32 = 82.
    EXPECT_EQ(package.size(), 50 + (data.size() / 2 / 16 + 1) * 16);
    EXPECT_EQ(package.substr(0, 3), "\xCE\xCE\x06");
    // This cuts hex text and not bytes: digit 36 is byte 18, and 32 digits are the 16 bytes of the
    // initialisation vector. It stays hex because openssl takes it that way.
    const std::string iv = Trimmed(out.substr(3)).substr(36, 32);
    const std::string cipher = dir.WriteFile("cipher.bin", package.substr(50));
    // openssl removes the padding itself, so a wrong key, vector or offset fails there or changes
    // the text. xxd breaks long output into lines, and tr joins them again.
    const std::string plain =
        RunCommand("openssl enc -d -aes-256-cbc -K " + std::string(kKey) + " -iv " + iv + " -in " +
                   ShellQuote(cipher) + " | xxd -p -u | tr -d '\\n'");
    EXPECT_EQ(plain, data);
    // The counterpart takes the same cipher name and key.
    EXPECT_EQ(harness_.Run("var k = DataFromHex('" + std::string(kKey) +
                           "');"
                           " return '[' + HexData(PackageDecrypt(PackageEncrypt(DataFromHex('" +
                           data + "'), 'aes-256-cbc', k), 'aes-256-cbc', k)) + ']'"),
              "=> [" + data + "]\n");
  }
  auto expect_failure = [this](const std::string& script, const std::string& text) {
    const std::string out = harness_.Run(script);
    EXPECT_EQ(out.rfind("!! status 8\n" + text, 0), 0u) << script << "\n" << out;
  };
  // Dropping two hex digits leaves 31 bytes, one too few for this cipher.
  expect_failure(
      "PackageEncrypt('x', 'aes-256-cbc', DataFromHex('" + std::string(kKey).substr(2) + "'))",
      "Invalid key length");
  // The name is matched with its case. The one-byte key is wrong as well, so the answer also shows
  // that the cipher name is checked before the key length.
  expect_failure("PackageEncrypt('x', 'AES-256-CBC', 'k')", "Unknown cipher method");
  expect_failure(
      "PackageDecrypt('plain text', 'aes-256-cbc', DataFromHex('" + std::string(kKey) + "'))",
      "The data is not an encrypted package");
  EXPECT_EQ(harness_.Run("PackageEncrypt('x', 'aes-256-cbc')").rfind("!! status 16\n", 0), 0u);
}

TEST_F(PackageFunctionsTest, PasswordKeysMatchOpenssl) {
  for (const char* password : {"secret", "another pass"}) {
    // The salt is a number whose eight bytes are used from the lowest up: 578437695752307201 is
    // 0x0807060504030201, which gives 01 02 to 08, the bytes passed to openssl as -S. The final 1
    // is the number of hash rounds, matching the single SHA-1 round of openssl enc.
    const std::string out =
        harness_.Run(std::string("return HexData(GeneratePrivateKeyFromPassword('") + password +
                     "', 'aes-256-cbc', 578437695752307201, 1))");
    // With -P openssl prints the salt, key and vector and encrypts nothing; sed keeps the key's
    // digits.
    const std::string printed = RunCommand(
        std::string("openssl enc -aes-256-cbc -md sha1 -S 0102030405060708 -P -pass 'pass:") +
        password + "' 2>/dev/null | sed -n 's/^key=//p'");
    EXPECT_EQ(out, "=> " + Trimmed(printed) + "\n") << password;
  }
  EXPECT_EQ(harness_.Run("GeneratePrivateKeyFromPassword('p', 'aes-256-cbc', 'salt', 1)")
                .rfind("!! status 3\n", 0),
            0u);
  EXPECT_EQ(harness_.Run("GeneratePrivateKeyFromPassword('p', 'aes-256-cbc', 1, 'x')")
                .rfind("!! status 8\nValue is not integer", 0),
            0u);
}

TEST_F(PackageFunctionsTest, ApplicationKeyIsSwappedWholeUnderLoad) {
  // Must come before any successful InitAppLevelEncryption in this process, because the key stays
  // set from then on. The two failed calls that follow don't set one.
  EXPECT_EQ(harness_.Run("AppLevelEncrypt('x')")
                .rfind("!! status 8\nApp level encryption has not been not initialized", 0),
            0u);
  // The owner is matched with its case, so the capital letter alone makes this fail.
  EXPECT_EQ(harness_.Run("InitAppLevelEncryption({owner: 'Morvent'})").rfind("!! status 3\n", 0),
            0u);
  EXPECT_EQ(harness_.Run("InitAppLevelEncryption('morvent')")
                .rfind("!! status 8\nValue is not an object", 0),
            0u);
  EXPECT_EQ(harness_.Run("InitAppLevelEncryption({owner: 'morvent'})"), "");
  // Encrypting the same data twice gives different packages, so packages can't be compared to find
  // equal values; both still decrypt to the original.
  EXPECT_EQ(harness_.Run("var d = DataFromHex('00FF0041'); var p = AppLevelEncrypt(d);"
                         " return HexData(AppLevelDecrypt(p)) + ' ' + (p != AppLevelEncrypt(d))"),
            "=> 00FF0041 true\n");
  EXPECT_EQ(harness_.Run("AppLevelDecrypt('plain')")
                .rfind("!! status 8\nThe data is not an encrypted package", 0),
            0u);
  ScriptHarness safe(true);
  EXPECT_NE(safe.Run("InitAppLevelEncryption({owner: 'morvent'})").find("not defined"),
            std::string::npos);

  // Threads encrypt and decrypt while another keeps replacing the key with
  // a freshly derived one of the same owner: a reader always holds one
  // whole key, so every value comes back.
  std::vector<ScriptThread*> threads;
  // An exception counts as a bad value too, so a failed decryption is reported in the total and
  // doesn't end the thread's script.
  const std::string work =
      "var bad = 0; var d = ''; var p = ''; for (var i = 0; i < 150; i++) {"
      " d = 'value ' + i; p = AppLevelEncrypt(d);"
      " try { if (AppLevelDecrypt(p) != d) bad++; } catch (e) { bad++; } }"
      " return 'bad ' + bad";
  for (int i = 0; i < 8; ++i) threads.push_back(new ScriptThread(work));
  // Goes in last and so has index 8, behind the eight workers at 0 to 7; the checks below rely on
  // that order.
  threads.push_back(
      new ScriptThread("for (var i = 0; i < 200; i++) InitAppLevelEncryption({owner: 'morvent'});"
                       " return 'swapped'"));
  // All nine are started before any is waited for, otherwise the key changes wouldn't overlap the
  // work.
  for (ScriptThread* thread : threads) ASSERT_EQ(thread->Start(), 0);
  for (ScriptThread* thread : threads) ASSERT_TRUE(WaitDone(*thread));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(threads[i]->out, "=> bad 0\n");
  }
  EXPECT_EQ(threads[8]->out, "=> swapped\n");
  // Released only after their output has been read, since a thread may not be touched once its
  // reference is given up.
  for (ScriptThread* thread : threads) thread->Release();
  // The other owner's key is another key.
  EXPECT_EQ(harness_.Run("var p = AppLevelEncrypt('x'); InitAppLevelEncryption({owner: 'tekana'});"
                         " try { return AppLevelDecrypt(p) != 'x'; } catch (e) { return true; }"),
            "=> true\n");
}

}  // namespace
