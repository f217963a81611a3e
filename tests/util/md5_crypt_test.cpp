/*
 * Compares the MD5-crypt functions with the openssl command, which must be installed where the
 * tests run. Expected hashes come from that command, and Md5CryptHash and CheckPamMd5 have to
 * agree with them for given salts, cut salts, random salts and parallel callers. A complete hash
 * can stand in for the salt, which is how a stored hash is verified.
 */
#include "util/md5_crypt.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/command_peer.h"
#include "text_values.h"

namespace {

std::string OpensslMd5Crypt(const std::string& password, const std::string& salt) {
  return RunCommand("openssl passwd -1 -salt " + ShellQuote(salt) + " " + ShellQuote(password));
}

TEST(Md5CryptTest, EqualsOpensslAndAcceptsItsHashes) {
  struct Case {
    std::string password;
    std::string salt;
  } cases[] = {
      {"pw", "S"},
      {"password", "saltsalt"},
      {"", "abc"},
      {"a password longer than sixteen bytes, and then some more", "x./Z09"},
      {"p\xc3\xa4ss", "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " / " + c.salt);
    std::string expected = OpensslMd5Crypt(c.password, c.salt);
    // A position of 0 means that the output starts with the prefix and salt. If the command fails,
    // the test stops here instead of comparing hashes with an error text.
    ASSERT_EQ(expected.rfind("$1$" + c.salt + "$", 0), 0u) << expected;
    BmStr password = Bytes(c.password);
    EXPECT_EQ(Str(Md5CryptHash(password, Bytes(c.salt))), expected);
    // With a whole hash as the salt source, the prefix and the digest must not leak into the salt.
    EXPECT_EQ(Str(Md5CryptHash(password, Bytes(expected))), expected);
    EXPECT_TRUE(CheckPamMd5(password, Bytes(expected)));
    EXPECT_FALSE(CheckPamMd5(Bytes(c.password + "x"), Bytes(expected)));
  }
}

TEST(Md5CryptTest, SaltSourceIsCutAtEightCharactersOrAtDollar) {
  BmStr password = BmStr::FromText("pw");
  std::string expected = OpensslMd5Crypt("pw", "abcdefgh");
  // Each source comes down to the salt abcdefgh: a leading $1$ is skipped, then the ninth
  // character or the next dollar ends the salt.
  for (const char* source : {"abcdefghij", "$1$abcdefghij", "$1$abcdefgh$anything", "abcdefgh"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Str(Md5CryptHash(password, BmStr::FromText(source))), expected);
  }
  EXPECT_EQ(Str(Md5CryptHash(password, BmStr::FromText("$1$ab$cd"))), OpensslMd5Crypt("pw", "ab"));
  EXPECT_FALSE(CheckPamMd5(password, BmStr::FromText("$1$abcdefghij$whatever")));
}

TEST(Md5CryptTest, NewHashesHaveARandomAlphanumericSaltAndVerify) {
  BmStr password = BmStr::FromText("pw");
  std::string a = Str(MakePamMd5(password));
  std::string b = Str(MakePamMd5(password));
  EXPECT_NE(a, b);
  for (const std::string& hash : {a, b}) {
    SCOPED_TRACE(hash);
    // 3 characters of prefix, 8 of salt, a dollar and 22 of digest make 34.
    ASSERT_EQ(hash.size(), 34u);
    std::string salt = hash.substr(3, 8);
    EXPECT_EQ(salt.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    EXPECT_TRUE(CheckPamMd5(password, Bytes(hash)));
    EXPECT_EQ(OpensslMd5Crypt("pw", salt), hash);
  }
}

TEST(Md5CryptTest, ThreadsHashingAtOnceGetTheirOwnResults) {
  constexpr int kThreads = 8;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    expected.push_back(OpensslMd5Crypt("password" + std::to_string(t), "salt" + std::to_string(t)));
  }
  // Each thread writes only its own element and the vector is not resized, so no lock is needed.
  // The counts are read after the joins, and gathering them keeps the assertions in the main
  // thread.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &expected, &mismatches] {
      BmStr password = BmStr::FromText(("password" + std::to_string(t)).c_str());
      BmStr salt = BmStr::FromText(("salt" + std::to_string(t)).c_str());
      for (int i = 0; i < 20; ++i) {
        if (Str(Md5CryptHash(password, salt)) != expected[t]) ++mismatches[t];
        if (!CheckPamMd5(password, BmStr::FromText(expected[t].c_str()))) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
