/*
 * Exercises small helpers for text, numbers, sorting, system messages, URL arrays and environment
 * variables, mostly through tables of inputs and expected results. SCOPED_TRACE puts the current
 * input into a failure message, since the assertions in a loop share one line. The tests do not
 * depend on each other, but the hooks and the environment belong to the whole process, so the test
 * that installs hooks puts the old ones back.
 */
#include "host/runtime_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/env_variables.h"
#include "host/host_hooks.h"
#include "host/system_error_text.h"
#include "host/url_array.h"

namespace {

TEST(RuntimeHelpersTest, HexTextBothWays) {
  uint8_t bytes[4] = {};
  // Two digits make one byte: "0a" gives 10 and "FF" gives 255. Both letter cases are read, but
  // the way back writes capitals, hence "0AFF".
  ASSERT_EQ(HexTextToBinary("0aFF", bytes), 0);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_STREQ(BinaryToHexText(bytes, 2).Text(), "0AFF");
  EXPECT_STREQ(BinaryToHexText(bytes, 0).Text(), "");

  struct Case {
    const char* text;
    int status;
    size_t written;  // bytes stored before the failure
  };
  // Bytes are stored pair by pair, so a failure keeps what came before it. In "0a F" the pair "0a"
  // is stored and the space then fails with 13; in "0aF" the last digit has no partner; in "1g"
  // the bad second digit means nothing is stored.
  const Case cases[] = {
      {"", 0, 0}, {"0a F", 13, 1}, {"0aF", 13, 1}, {"g0", 13, 0}, {"1g", 13, 0}, {"ab12", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[4] = {0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(HexTextToBinary(c.text, out), c.status);
    // No case decodes to 0xee, so a byte still holding it was not touched. The comparison works
    // both ways: bytes below c.written must have changed, and the rest must not.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i] == 0xee, i >= c.written) << i;
  }
}

TEST(RuntimeHelpersTest, GroupThousandsWithSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Groups are counted leftwards from the decimal point or the end. The sign takes no part, so
  // "-1234" becomes "-1 234", and the digits after the point stay together.
  const Case cases[] = {
      {"-1234", "-1 234"},
      {"123", "123"},
      {"1234.5678", "1 234.5678"},
      {"1234567.891", "1 234 567.891"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The text grows in place, so the buffer needs room for the added spaces: "1234567.891" goes
    // from 11 characters to 13, plus the terminator.
    char buf[32];
    strcpy(buf, c.in);
    GroupThousandsWithSpaces(buf);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(RuntimeHelpersTest, EmailAddressSyntax) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"john.smith@example.com", true},
      {"a_b-c@x.y", true},
      {"a@b.", true},  // the only dot after '@' is the last character
      {"@example.com", false},
      {"john@example", false},
      {"john.smith@example", false},  // the dot before '@' does not count
      {"a@b@c.d", false},
      {"john smith@example.com", false},
      {"j\xc3\xb6rg@example.com", false},
      {"john+tag@example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidEmailAddress(c.text), c.valid);
  }
}

TEST(RuntimeHelpersTest, DecimalDigitsAndSqlQuotes) {
  // The largest 64-bit value has 20 digits; the 21st byte is for the terminator.
  char buf[21];
  FormatUIntDecimal(0, buf);
  EXPECT_STREQ(buf, "0");
  FormatUIntDecimal(UINT64_MAX, buf);
  EXPECT_STREQ(buf, "18446744073709551615");
  EXPECT_STREQ(EscapeSqlQuotes(BmStr::FromText("it's 'x'")).Text(), "it''s ''x''");
  EXPECT_STREQ(EscapeSqlQuotes(BmStr::FromText("plain")).Text(), "plain");
  EXPECT_STREQ(EscapeSqlQuotes(BmStr()).Text(), "");
}

TEST(RuntimeHelpersTest, SortPassesUserDataAndNests) {
  struct Ctx {
    int direction;
    int calls = 0;
  };
  auto by_direction = [](const void* a, const void* b, void* user) {
    auto* ctx = static_cast<Ctx*>(user);
    ++ctx->calls;
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Yields -1, 0 or 1 times the direction; comparing instead of subtracting cannot overflow.
    return ctx->direction * ((x > y) - (x < y));
  };
  Ctx inner{1};
  auto nesting = [](const void* a, const void* b, void* user) {
    // Sorts inside the comparison; the outer context must come back.
    auto* pair = static_cast<std::pair<Ctx*, int (*)(const void*, const void*, void*)>*>(user);
    // Three elements need at least one comparison, so each outer comparison also runs by_direction
    // with its own context.
    int scratch[3] = {3, 1, 2};
    SortWithContext(scratch, 3, sizeof(int), pair->second, pair->first);
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // The operands are swapped to sort downwards: for x = 5 and y = 1 the result is -1, which puts
    // 5 first.
    return (y > x) - (y < x);
  };
  std::pair<Ctx*, int (*)(const void*, const void*, void*)> pair{&inner, by_direction};
  int values[] = {5, 1, 4, 2, 3};
  SortWithContext(values, 5, sizeof(int), nesting, &pair);
  EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{5, 4, 3, 2, 1}));
  // Only by_direction raises this counter, so a positive count shows that the inner sorts received
  // the inner context.
  EXPECT_GT(inner.calls, 0);
}

TEST(RuntimeHelpersTest, ProcessMemoryText) {
  std::string text = GetProcessMemoryUsageText().Text();
  // rfind from position 0 tests for a prefix. It has to be an ASSERT: it guarantees a text longer
  // than three characters, without which size() - 3 below could wrap around.
  ASSERT_EQ(text.rfind("Process memory usage: ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 3), " Mb");
}

TEST(SystemErrorTextTest, WindowsCodesErrnoValuesAndTheHook) {
  struct Case {
    int64_t code;
    const char* text;
  };
  const Case windows[] = {
      {2, "The system cannot find the file specified."},  // not errno's ENOENT text
      {112, "There is not enough space on the disk."},
      {0x80070070LL, "There is not enough space on the disk."},  // the same as a result code
      {123456, "System error 123456"},
      {-3, "System error -3"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(GetSystemErrorText(c.code).Text(), c.text);
  }
  EXPECT_STREQ(GetErrnoText(ENOENT).Text(), "No such file or directory");
  EXPECT_STREQ(GetErrnoText(123456).Text(), "System error 123456");

  // The program's start-up sets the hook, so raised codes carry their text.
  RuntimeHooks saved = GetRuntimeHooks();
  InstallHostHooks();
  // The Win32 code 112 comes back as status 8, while the message still carries the text for 112.
  EXPECT_EQ(StatusFromWin32Error(112), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "There is not enough space on the disk.");
  // GetRuntimeHooks returns a reference, so this assignment restores the hooks. The checks above
  // are EXPECTs because a failed ASSERT would return before reaching it.
  GetRuntimeHooks() = saved;
}

TEST(UrlArrayTest, CopiesAreOwnedByTheArray) {
  BmUrl url;
  ASSERT_EQ(url.Parse("http://example.com/a/b?q=1#top", BmUrl::Empty()), 0);
  UrlArray array;
  ASSERT_EQ(AppendUrlCopy(&array, url), 0);
  // An empty URL still takes up an element, which later reads back as empty text.
  ASSERT_EQ(AppendUrlCopy(&array, BmUrl()), 0);
  // Clearing the source before reading the array shows that the element does not share the
  // source's text.
  url.Clear();
  ASSERT_EQ(array.count, 2u);
  EXPECT_STREQ(array[0]->ToText().Text(), "http://example.com/a/b?q=1#top");
  EXPECT_STREQ(array[1]->ToText().Text(), "");
  ClearUrlArray(&array);
  EXPECT_EQ(array.count, 0u);
}

TEST(EnvVariablesTest, SetGetAndExpand) {
  ASSERT_EQ(SetEnvVariable("TARVO_TEST_A", "alpha"), 0);
  EXPECT_STREQ(GetEnvVariable("TARVO_TEST_A").Text(), "alpha");
  EXPECT_STREQ(GetEnvVariable("TARVO_TEST_UNSET_X").Text(), "");
  EXPECT_EQ(SetEnvVariable("A=B", "x"), 22);
  EXPECT_EQ(SetEnvVariable("", "x"), 22);
  struct Case {
    const char* in;
    const char* out;
  };
  // A reference is replaced only when its name is set; otherwise it stays, percent signs included.
  // In "100% of %TARVO_TEST_A%" the text between the first two signs names no variable, so the
  // second sign must still be able to open the real reference.
  const Case cases[] = {
      {"%TARVO_TEST_A%/x", "alpha/x"},
      {"100% of %TARVO_TEST_A%", "100% of alpha"},
      {"%TARVO_TEST_UNSET_X%%TARVO_TEST_A%", "%TARVO_TEST_UNSET_X%alpha"},
      {"%%", "%%"},
      {"no refs", "no refs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    BmStr text = BmStr::FromText(c.in);
    ExpandEnvStrings(&text);
    EXPECT_STREQ(text.Text(), c.out);
  }
}

}  // namespace
