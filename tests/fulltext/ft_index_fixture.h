// An index over a real file in a temporary folder, with the disk services
// installed, and helpers to look at the file beside the index.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/raise_error.h"
#include "ft_test_basics.h"
#include "fulltext/ft_index.h"
#include "host/disk_service_hooks.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

class FtIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    path_ = (dir_.path() / "data.xft").string();
    index_ = std::make_unique<FtIndex>();
    ASSERT_OK(index_->CreateEmptyFile(Path()));
  }

  BmStr Path() const { return BmStr::FromText(path_.c_str()); }
  std::string FileBytes() const { return dir_.ReadFile("data.xft"); }
  void WriteFileBytes(const std::string& bytes) const { dir_.WriteFile("data.xft", bytes); }
  uint64_t FileSize() const { return std::filesystem::file_size(path_); }

  // The stop's flush and close, then an open of the file as it is.
  int Reopen() {
    if (int status = index_->FlushAndCloseFile()) return status;
    index_ = std::make_unique<FtIndex>();
    return index_->ReadIndexFile(Path());
  }

  // The values of one key, sorted.
  std::vector<uint64_t> Values(const FtChunkList& list, uint64_t key) {
    std::vector<uint64_t> values;
    EXPECT_OK(index_->CollectPairValues(list, key, &values));
    std::sort(values.begin(), values.end());
    return values;
  }

  uint32_t WordId(const std::string& word) {
    uint32_t id = 0;
    EXPECT_OK(index_->FindOrAddWord(word, &id));
    return id;
  }

  // The independent reader's output for the current file.
  std::string PythonDump(const char* mode = "") const {
    const char* fixtures = getenv("TARVO_FIXTURES");
    const std::string reader = std::string(fixtures != nullptr ? fixtures : "tests/fixtures") +
                               "/fulltext/ft_index_reader.py";
    return RunCommand("python3 " + ShellQuote(reader) + " " + ShellQuote(path_) + " " + mode +
                      " 2>&1");
  }

  // What must hold between operations, from memory and the file's size.
  void ExpectConsistent() const {
    const FtIndex& x = *index_;
    uint64_t used = 0;
    for (const FtBlockRec& rec : x.blocks) used += rec.kind != kFtFreeBlock ? 1 : 0;
    EXPECT_EQ(used, x.usedBlockCount);
    // A new index writes nothing before its first change.
    const bool never_written = FileSize() == 0 && x.blocks.size() == 1 && x.directoryDirty;
    if (!never_written) {
      EXPECT_EQ(FileSize(), x.blocks.size() * kB);
    }
    for (const FtChunkList* list : {&x.wordChunks, &x.postingChunks, &x.docChunks}) {
      for (size_t i = 0; i < list->blocks.size(); ++i) {
        const FtBlockRec& rec = x.blocks[list->blocks[i]];
        EXPECT_EQ(rec.kind, list->kind);
        if (i == 0) continue;
        const FtBlockRec& before = x.blocks[list->blocks[i - 1]];
        if (list->kind == kFtWordChunk) {
          EXPECT_LE(before.lastWord, rec.firstWord);
        } else {
          EXPECT_LE(before.maxKey, rec.minKey);
        }
      }
    }
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<FtIndex> index_;
};
