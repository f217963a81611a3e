#include "host/shell_execute.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "support/command_peer.h"
#include "support/file_test_folder.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// PATH is a folder of the test's own, holding a stand-in xdg-open that
// writes its arguments to a file, or nothing at all.
class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null for an unset variable, and a std::string cannot be built from null.
    saved_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
    bin_ = dir_.path() / "bin";
    std::filesystem::create_directory(bin_);
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // printf repeats its format for each argument, so one argument "a b" gives "a b|" while two
  // would give "a|b|". The text goes to a temporary name and is then renamed, so the awaited file
  // is complete as soon as it appears. mv needs its full path because PATH holds only the test's
  // folder.
  void InstallOpener() {
    std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > " +
                         ShellQuote((dir_.path() / "opened.tmp").string()) + "\n/bin/mv " +
                         ShellQuote((dir_.path() / "opened.tmp").string()) + " " +
                         ShellQuote(opened().string()) + "\n";
    std::string path = dir_.WriteFile("bin/xdg-open", script);
    chmod(path.c_str(), 0755);
  }
  std::filesystem::path opened() const { return dir_.path() / "opened"; }
  std::string WaitForOpened() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(opened()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout the file is missing and reads as empty text, so the caller fails on its
    // comparison instead of hanging.
    return ReadText(opened());
  }

  TempDir dir_;
  std::filesystem::path bin_;
  std::string saved_path_;
};

TEST_F(ShellExecuteTest, OpensFilesAndUrlsThroughTheOpener) {
  InstallOpener();
  std::string file = dir_.WriteFile("a b.txt", "x");
  struct Case {
    const char* verb;
    std::string target;
  };
  // An empty verb must act like "open". The spaces in the path and in the URL would show any
  // splitting into several arguments.
  const Case cases[] = {{"open", file}, {"", "https://example.org/?q=a b"}, {"open", "mailto:x@y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Without this, the wait would end at once on the previous case's file.
    std::filesystem::remove(opened());
    ASSERT_EQ(ShellExecuteFile(S(c.verb), S(c.target), BmStr()), 0);
    EXPECT_EQ(WaitForOpened(), c.target + "|");  // one argument, as written
  }
}

TEST_F(ShellExecuteTest, WhatCannotBeOpenedFails) {
  const char* kNoApp =
      "No application is associated with the specified file for this operation.";
  std::string file = dir_.WriteFile("doc.txt", "x");
  std::string missing = (dir_.path() / "missing.txt").string();
  struct Case {
    const char* label;
    bool opener;
    const char* verb;
    std::string target;
    const char* parameters;
    int status;
    const char* message;  // null: FilePath names the target
  };
  // The case without an opener must stay first: once installed, the script remains in the folder
  // for the cases after it.
  const Case cases[] = {
      {"no opener installed", false, "open", file, "", 8, kNoApp},
      {"another verb", true, "print", file, "", 8, kNoApp},
      {"parameters", true, "open", file, "-x", 8, kNoApp},
      {"missing file", true, "open", missing, "", 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.opener) InstallOpener();
    int status = ShellExecuteFile(S(c.verb), S(c.target), S(c.parameters));
    EXPECT_EQ(status, c.status);
    if (c.message != nullptr) {
      BmErrorInfo* error = CurrentErrorFor(status);
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error->message.Text(), c.message);
    } else {
      EXPECT_EQ(FilePathOf(status), c.target);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(opened()));  // nothing was started
}

}  // namespace
