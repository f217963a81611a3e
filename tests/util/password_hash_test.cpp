/*
 * Checks that a hash made from a password verifies that password and no altered one, and that
 * malformed hashes give false plus one host message. The fixture swaps the shared console hook and
 * output mode for its own before a test and puts them back after it, so the messages land in a
 * list the tests can read. The layout exercised is a version byte 1, a salt ended by a 0 byte, and
 * a 16-byte MD5 digest.
 */
#include "util/password_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "support/command_peer.h"
#include "text_values.h"

namespace {

// Collects host messages in console mode.
class HostMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = HostOutputMode.load();
    saved_sink_ = GetRuntimeHooks().write_console_message;
    HostOutputMode.store(2);
    // Stands in for the host layer (src/host), which sets the real hook in the program.
    GetRuntimeHooks().write_console_message = [](const char* text) { messages().push_back(text); };
    messages().clear();
  }
  void TearDown() override {
    GetRuntimeHooks().write_console_message = saved_sink_;
    HostOutputMode.store(saved_mode_);
  }
  // Static because the hook is a plain function pointer, whose lambda can capture nothing. The
  // list outlives a test, so SetUp empties it.
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }

 private:
  int saved_mode_ = 2;
  void (*saved_sink_)(const char*) = nullptr;
};

using PasswordHashTest = HostMessages;

TEST_F(PasswordHashTest, HashesDifferPerCallAndBothVerify) {
  BmStr password = BmStr::FromText("correct horse");
  BmStr a = MakePasswordHash(password);
  BmStr b = MakePasswordHash(password);
  for (const BmStr* hash : {&a, &b}) {
    // 1 version byte + 8 salt bytes + the 0 byte + 16 digest bytes = 26. No salt byte may be 0,
    // since the first 0 marks the end of the salt.
    ASSERT_EQ(hash->length, 26u);
    auto* p = reinterpret_cast<const uint8_t*>(hash->data);
    EXPECT_EQ(p[0], 1);
    for (int i = 1; i <= 8; ++i) EXPECT_NE(p[i], 0) << "salt byte " << i;
    EXPECT_EQ(p[9], 0);
    EXPECT_TRUE(CheckPasswordHash(password, *hash));
    EXPECT_FALSE(CheckPasswordHash(BmStr::FromText("correct horsE"), *hash));
  }
  EXPECT_NE(Str(a), Str(b));
  EXPECT_TRUE(messages().empty());  // a wrong password is not a malformed hash
}

// A stored hash written by hand, with its digest from md5sum: salts of any
// length up to their 0 byte are read, and bytes after the digest ignored.
TEST_F(PasswordHashTest, AcceptsAHashWhoseDigestComesFromMd5sum) {
  TempDir dir;
  std::string file = dir.WriteFile("input", "abcsecret");
  // The digest covers the salt followed by the password, "abc" + "secret". md5sum prints 32 hex
  // digits first, two per byte, so stored ends up with 1 + 3 + 1 + 16 = 21 bytes.
  std::string hex = RunCommand("md5sum " + ShellQuote(file)).substr(0, 32);
  std::string stored = std::string("\x01") + "abc" + '\0';
  for (size_t i = 0; i < 32; i += 2) stored += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_TRUE(CheckPasswordHash(BmStr::FromText("secret"), Bytes(stored)));
  EXPECT_TRUE(CheckPasswordHash(BmStr::FromText("secret"), Bytes(stored + "trailing")));
  EXPECT_FALSE(CheckPasswordHash(BmStr::FromText("secreT"), Bytes(stored)));
  EXPECT_TRUE(messages().empty());
}

TEST_F(PasswordHashTest, MalformedHashesAnswerFalseWithAHostMessage) {
  std::string good = Str(MakePasswordHash(BmStr::FromText("pw")));
  // The cuts come from a valid 26-byte hash: 9 bytes stop right after the salt, 25 drop just the
  // last digest byte.
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"version 2", "\x02" + good.substr(1)},
      {"version only", "\x01"},
      {"salt without its 0 byte", good.substr(0, 9)},
      {"15 digest bytes", good.substr(0, 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages().clear();
    EXPECT_FALSE(CheckPasswordHash(BmStr::FromText("pw"), Bytes(c.stored)));
    EXPECT_EQ(messages(), std::vector<std::string>{"Invalid password hash"});
  }
}

TEST_F(PasswordHashTest, HostMessageGoesToTheDefaultLogInLogMode) {
  static std::vector<std::pair<std::string, int>> lines;
  lines.clear();
  // TearDown does not restore this hook, so the test does it itself, ahead of the ASSERT that
  // could leave early.
  auto saved = GetRuntimeHooks().write_log_line;
  GetRuntimeHooks().write_log_line = [](const char* log, const char* text, int level) {
    lines.emplace_back(std::string(log) + "|" + text, level);
  };
  HostOutputMode.store(1);
  EXPECT_FALSE(CheckPasswordHash(BmStr::FromText("pw"), BmStr::FromText("\x02")));
  // Mode 3 reaches neither hook: the count stays at the one line from mode 1, and the console list
  // stays empty.
  HostOutputMode.store(3);
  EXPECT_FALSE(CheckPasswordHash(BmStr::FromText("pw"), BmStr::FromText("\x02")));
  GetRuntimeHooks().write_log_line = saved;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "|Invalid password hash");
  EXPECT_EQ(lines[0].second, 255);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
