// A fresh folder on disk for each test, with the process host's disk
// services installed, and helpers to look at files and errors.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "host/disk_service_hooks.h"
#include "support/temp_dir.h"

// Gives file tests a temporary folder, short helpers to fill and inspect it, and readers for the
// current error's message and path. SetUp installs the disk services and then fixes the folder's
// path, on which the other helpers depend. Tests name files relative to that folder, run the code
// under test, then compare contents or error texts.
inline BmStr S(const std::string& text) { return BmStr::FromText(text.c_str()); }

// The "FilePath" parameter of the current error for status, or "<none>".
inline std::string FilePathOf(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  if (error == nullptr || error->params == nullptr) return "<none>";
  BmStr path;
  if (GetPropertyStrByName(error->params, "FilePath", &path) != 0) return "<none>";
  return path.Text();
}

inline std::string MessageOf(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->message.Text() : "<none>";
}

class FileTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    dir_ = temp_.path().string();
    // Stops the test before an empty dir_ could turn Path("a") into "/a", at the root of the disk.
    ASSERT_FALSE(dir_.empty());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // missing.
    return lstat(Path(name).c_str(), &st) == 0;
  }
  void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
  }

  TempDir temp_;
  std::string dir_;
};
