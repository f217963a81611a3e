// A catalog storage over a real file in a temporary folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"

#ifndef ASSERT_OK
#define ASSERT_OK(expr) ASSERT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif
#ifndef EXPECT_OK
#define EXPECT_OK(expr) EXPECT_EQ(0, (expr)) << GetLastRaisedMessageForTest()
#endif

inline constexpr uint64_t kB = 4096;
inline constexpr const char* kFormUrl = "x-local://app/forms/orders.xml";

class XdbFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "orders.xdb").string();
    storage_ = NewStorage();
    ASSERT_OK(storage_->CreateNewFile());
  }
  void TearDown() override {
    if (storage_ != nullptr) storage_->Release();
  }

  XdbStorage* NewStorage() const {
    auto* storage = new XdbStorage(nullptr, nullptr);
    storage->file_path = BmStr::FromText(path_.c_str());
    (void)storage->form_url.Parse(kFormUrl, BmUrl::Empty());
    return storage;
  }

  // Flushes, closes and loads the file into a fresh storage object.
  int Reopen() {
    if (int status = storage_->FlushAll()) return status;
    // What the agent does after a flush: the flushed state is the one to
    // open.
    if (int status = storage_->EmptyBlockJournal()) return status;
    if (int status = storage_->TruncateTransactionLog()) return status;
    storage_->Release();
    storage_ = NewStorage();
    return storage_->Load();
  }

  // A stream of n bytes that differ from block to block.
  static BmBlock* FillStream(BmBlock* stream, uint64_t n, uint8_t seed) {
    (void)stream->SetSize(n);
    for (uint64_t i = 0; i < n; ++i)
      stream->data[i] = static_cast<uint8_t>(seed + i * 7 + i / 4096);
    return stream;
  }

  // Raw access to the file beside the storage's own stream.
  std::string ReadRaw(uint64_t offset, uint64_t n) const {
    std::string bytes(n, '\0');
    int fd = open(path_.c_str(), O_RDONLY);
    ssize_t got = pread(fd, bytes.data(), n, static_cast<off_t>(offset));
    close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
  }
  void WriteRaw(uint64_t offset, const std::string& bytes) const {
    int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    close(fd);
  }
  // xxd's plain hex of n bytes at offset: the independent reader.
  std::string Xxd(uint64_t offset, uint64_t n) const {
    std::string out = RunCommand("xxd -p -s " + std::to_string(offset) + " -l " +
                                 std::to_string(n) + " " + ShellQuote(path_));
    std::string hex;
    for (char c : out) {
      if (c != '\n') hex += c;
    }
    return hex;
  }

  TempDir dir_;
  std::string path_;
  XdbStorage* storage_ = nullptr;
};
