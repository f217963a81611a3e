/*
 * Checks the encrypted package format in both directions and compares cipher text and derived keys
 * with those of the openssl command line tool. Packages are made by a helper with a fixed key,
 * then taken apart by byte offset, altered, and given back to the reader. Refusals are judged by
 * status and, where there is one, by the last raised message, so that message must be read before
 * another call replaces it.
 */
#include "net/encrypted_package.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "support/command_peer.h"

namespace {

const std::string kKey(32, '\x5a');

// Lower case digits, to match what xxd prints.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string Encrypt(const std::string& plain) {
  BmBlock package;
  EXPECT_EQ(EncryptPackage(plain.data(), static_cast<int32_t>(plain.size()), kCipherAes256Cbc,
                           kKey.data(), kKey.size(), &package),
            0);
  return std::string(reinterpret_cast<const char*>(package.data), package.size);
}

// The plain text is assigned only on status 0; after a refusal the caller's string is as it was.
int Decrypt(const std::string& package, std::string* plain, int cipher = kCipherAes256Cbc,
            const std::string& key = kKey) {
  BmBlock out;
  int status = DecryptPackage(package.data(), package.size(), cipher, key.data(), key.size(), &out);
  if (status == 0) plain->assign(reinterpret_cast<char*>(out.data), out.size);
  return status;
}

TEST(EncryptedPackageTest, CipherTextIsOpenSslAes256CbcOfTheFirstSixteenVectorBytes) {
  TempDir dir;
  // The sizes lie around the 16-byte block. Padding always adds 1 to 16 bytes, so 0 gives one
  // block and 16 and 17 both give two: packages of 66, 82 and 82 bytes.
  for (size_t n : {0, 16, 17}) {
    SCOPED_TRACE(n);
    std::string plain(n, 'q');
    std::string package = Encrypt(plain);
    ASSERT_EQ(package.size(), 50 + (n / 16 + 1) * 16);
    const auto* h = reinterpret_cast<const uint8_t*>(package.data());
    // The first 10 header bytes are fixed for this cipher. The 8-byte length at offset 10 is left
    // out, and the 32-byte vector fills offsets 18 to 49.
    EXPECT_EQ(Hex(h, 18).substr(0, 20), "cece0600000000200000");
    std::string input = dir.WriteFile("plain", plain);
    // Only the first 16 of the 32 vector bytes go to openssl, since AES-CBC takes a vector of one
    // block. The tr joins the lines into which xxd breaks long output.
    std::string command = "openssl enc -aes-256-cbc -K " +
                          Hex(reinterpret_cast<const uint8_t*>(kKey.data()), 32) + " -iv " +
                          Hex(h + 18, 16) + " -in " + ShellQuote(input) + " | xxd -p | tr -d '\\n'";
    EXPECT_EQ(RunCommand(command), Hex(h + 50, package.size() - 50));
    std::string back;
    ASSERT_EQ(Decrypt(package, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(EncryptedPackageTest, EachEncryptionHasAFreshVector) {
  std::string a = Encrypt("same data"), b = Encrypt("same data");
  // Key and text are the same, so the difference comes from the vector, and both packages must
  // still decrypt.
  EXPECT_NE(a, b);
  std::string plain;
  ASSERT_EQ(Decrypt(a, &plain), 0);
  EXPECT_EQ(plain, "same data");
  ASSERT_EQ(Decrypt(b, &plain), 0);
  EXPECT_EQ(plain, "same data");
}

TEST(EncryptedPackageTest, ReaderRefusesWhatItCannotRead) {
  std::string good = Encrypt("payload");
  auto with_length = [&](uint64_t length) {
    std::string p = good;
    // Writes the length with its high byte first: 524288001 is 0x1F400001, so offsets 14 to 17
    // become 1f 40 00 01 and the four before them 0.
    for (int i = 0; i < 8; ++i) p[10 + i] = static_cast<char>(length >> (8 * (7 - i)));
    return p;
  };
  std::string bad_signature = good;
  bad_signature[1] = 'x';
  // Rebuilds the header with a vector length of 8 and only 8 vector bytes, so the package agrees
  // with itself and only the vector size is refused. The explicit 4 is needed because the literal
  // holds zero bytes.
  std::string short_vector = good.substr(0, 6) + std::string("\x00\x08\x00\x00", 4) +
                             good.substr(10, 8) + good.substr(18, 8) + good.substr(50);
  // Cases with two faults fix the order of the checks: cipher 7 with a short key must answer for
  // the cipher. A null message means that only the status is compared. The 12-byte package ends
  // inside the length field.
  struct Case {
    const char* name;
    std::string package;
    int cipher;
    std::string key;
    int status;
    const char* message;
  } cases[] = {
      {"largest length", with_length(524288000), 6, kKey, 0, nullptr},
      {"too large", with_length(524288001), 6, kKey, 8,
       "Decryprion of large data is not currently supported"},
      {"other cipher before the key", good, 7, "short", 8, "Cipher mismatch"},
      {"signature", bad_signature, 6, kKey, 8, "The data is not an encrypted package"},
      {"wrong key", good, 6, std::string(32, 'k'), 8, "EVP_DecryptFinal_ex() failed"},
      {"key length", good, 6, "short", 8, "Invalid key length"},
      {"vector of 8", short_vector, 6, kKey, 13, nullptr},
      {"header cut short", good.substr(0, 12), 6, kKey, 7, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    ASSERT_EQ(Decrypt(c.package, &plain, c.cipher, c.key), c.status);
    if (c.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
    }
  }
  std::string plain;
  // The wrong key is tried once more, because later cases of the table have raised other errors
  // since.
  ASSERT_EQ(Decrypt(good, &plain, 6, std::string(32, 'k')), 8);
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error->inner, nullptr);
  EXPECT_FALSE(error->inner->message.IsEmpty());  // OpenSSL's own text
}

TEST(EncryptedPackageTest, KeyOfAPassPhraseEqualsOpenSslEnc) {
  BmBlock key;
  uint64_t salt = 0x0807060504030201ull;  // bytes 01 02 ... 08
  ASSERT_EQ(DeriveKeyFromPassPhrase(6, BmStr::FromText("secret words"), salt, 1, &key), 0);
  // With -P openssl prints salt, key and vector and encrypts nothing; sed keeps the key line. Its
  // hex digits are upper case, hence the tolower below.
  std::string out = RunCommand(
      "openssl enc -aes-256-cbc -md sha1 -S 0102030405060708 -pass pass:'secret words' -P "
      "2>/dev/null "
      "| sed -n 's/^key=//p'");
  for (char& ch : out) ch = static_cast<char>(tolower(ch));
  EXPECT_EQ(Hex(key.data, key.size), out);
  int cipher = 0;
  EXPECT_EQ(CheckCipherName("aes-256-cbc", &cipher), 0);
  EXPECT_EQ(cipher, 6);
  // Cipher names are matched with regard to case.
  EXPECT_EQ(CheckCipherName("AES-256-CBC", &cipher), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown cipher method");
}

}  // namespace
