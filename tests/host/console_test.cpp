/*
 * Checks console output: line ends, conversion between the process code page and the console's
 * UTF-8, and where host messages go in each output mode. Code page, output mode and message hook
 * are shared by the process, so tests that change them set them back.
 */
#include "host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime_hooks.h"
#include "host/host_hooks.h"
#include "platform/code_page.h"
#include "support/log_capture.h"
#include "support/stdout_capture.h"

namespace {

TEST(ConsoleTest, PrintEndsEveryMessageWithALine) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // A line end is added only when the text has none at its end: "started" gains one,
  // "two\nlines\n" stays as it is, and empty text becomes a bare line end.
  const Case cases[] = {
      {"started", "started\r\n"},   {"two\nlines\n", "two\nlines\n"},  // no extra empty line
      {"crlf\r\n", "crlf\r\n"},     {"", "\r\n"},
      {"\xc3\xa4", "\xc3\xa4\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StdoutCapture out;
    PrintConsoleOem(c.text);
    EXPECT_EQ(out.Text(), c.printed);
  }
}

TEST(ConsoleTest, SingleByteProcessTextReachesTheConsoleAsUtf8) {
  SetProcessCodePage(1251);
  StdoutCapture out;
  PrintConsoleOem("\xcf\xf0\xe8");  // "При" in windows-1251
  std::string printed = out.Text();
  BmStr back = OemToText(BmStr::FromText("\xd0\x9f\xd1\x80\xd0\xb8"));
  // Set back before the checks, since the last one expects UTF-8 text to pass through unchanged.
  SetProcessCodePage(platform::kCodePageUtf8);
  EXPECT_EQ(printed, "\xd0\x9f\xd1\x80\xd0\xb8\r\n");
  EXPECT_STREQ(back.Text(), "\xcf\xf0\xe8");
  EXPECT_TRUE(OemToText(BmStr()).IsEmpty());
  EXPECT_STREQ(OemToText(BmStr::FromText("\xc3\xa4")).Text(), "\xc3\xa4");
}

TEST(ConsoleTest, HostMessagesFollowTheOutputMode) {
  static std::vector<std::string> console;
  console.clear();
  InstallHostHooks();
  // A lambda without captures, so the list it fills has to be static.
  GetRuntimeHooks().dotnet_console_message = [](const char* text) { console.push_back(text); };
  ScopedLogCapture log;
  int saved_mode = HostOutputMode.load();
  for (int mode : {1, 2, 3}) {
    HostOutputMode.store(mode);
    WriteHostMessage(("mode " + std::to_string(mode)).c_str());
  }
  HostOutputMode.store(saved_mode);
  GetRuntimeHooks().dotnet_console_message = nullptr;
  ASSERT_EQ(log.All().size(), 1u);
  EXPECT_EQ(log.All()[0].log, "");
  EXPECT_EQ(log.All()[0].text, "mode 1");
  EXPECT_EQ(log.All()[0].level, 255);
  // Mode 1 went to the log and mode 2 to this hook; mode 3 reached neither.
  EXPECT_EQ(console, std::vector<std::string>{"mode 2"});
}

TEST(ConsoleTest, ConsoleIsTakenOnce) {
  EXPECT_EQ(AllocDaemonConsole(), 0);
  // A second call succeeds as well, so callers need not track whether the console was taken.
  EXPECT_EQ(AllocDaemonConsole(), 0);
}

}  // namespace
