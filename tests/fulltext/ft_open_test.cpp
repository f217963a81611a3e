// A database's own index from its open to the stop's flush: new, damaged,
// old and busy files, restores, and processes killed amid updates.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ft_db_fixture.h"

namespace {

using FtOpenTest = FtDbTest;

std::string Word(const char* prefix, int n) { return prefix + std::to_string(1000 + n); }

// Documents 1..count, each with its own word and the shared ones, enough
// to fill several chunks of each kind.
void Fill(FtIndex* index, int count) {
  for (int doc = 1; doc <= count; ++doc) {
    ASSERT_OK(index->UpdateDoc(doc, {Word("own", doc), "shared", doc % 2 ? "odd" : "even"}));
  }
}

uint32_t HeaderField(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

TEST_F(FtOpenTest, NoFileGivesANewEmptyIndexMarkedForRebuild) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_NE(Index(), nullptr);
  EXPECT_TRUE(Index()->needsRebuild);
  EXPECT_EQ(Index()->database, db_.get());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "ft" / "queue"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "ft" / "del_queue"));
  EXPECT_EQ(std::filesystem::file_size(DataPath()), 0u);  // nothing written before a change
  EXPECT_TRUE(tasks.empty());
}

TEST_F(FtOpenTest, UnreadableFilesAreMadeAnewOrRestored) {
  const std::string version1 = std::string("XMFT\0\0\0\1\0\0\x10\0", 12) + std::string(kB - 12, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool rebuild;  // made anew; else restored (a header block of garbage holds no chunk)
    uint64_t size;
  } cases[] = {{"zero length", "", true, 0},
               {"version 1", version1, true, 0},
               {"no magic", "garbage" + std::string(kB, 'x'), false, 2 * kB}};
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir_.path() / "ft");
    WriteFileBytes(c.bytes);
    ASSERT_OK(OpenFtIndex(db_.get())) << c.name;
    EXPECT_EQ(Index()->needsRebuild, c.rebuild) << c.name;
    EXPECT_EQ(std::filesystem::file_size(DataPath()), c.size) << c.name;
    EXPECT_EQ(tasks.size(), 2u) << c.name;  // a restore was tried first
    tasks.clear();
    ASSERT_OK(FlushFtIndex(db_.get()));
    EXPECT_EQ(Index(), nullptr);
  }
}

TEST_F(FtOpenTest, FlushWritesAClosedHeaderAndTheNextOpenNeedsNoRestore) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  Fill(Index(), 300);
  const std::vector<uint64_t> shared = Search("shared");
  ASSERT_EQ(shared.size(), 300u);
  ASSERT_OK(FlushFtIndex(db_.get()));
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes[36], 0) << "open flag";
  EXPECT_NE(HeaderField(bytes, 32), 0u) << "directory chain";
  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_FALSE(Index()->needsRebuild);
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(FileBytes()[36], 1);  // open again
  EXPECT_EQ(Search("shared"), shared);
  EXPECT_EQ(Search("own1007"), std::vector<uint64_t>{7});
}

TEST_F(FtOpenTest, SecondOpenerOfTheSameFileGets10AndNoIndex) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_OK(Index()->UpdateDoc(1, {"word"}));
  other_ = NewDb();
  EXPECT_EQ(OpenFtIndex(other_.get()), 10);
  EXPECT_EQ(OwnFtIndex(other_.get()), nullptr);
  // The holder's file is untouched and it goes on.
  EXPECT_EQ(Search("word"), std::vector<uint64_t>{1});
  ASSERT_OK(FlushFtIndex(db_.get()));
  ASSERT_OK(OpenFtIndex(other_.get()));  // free once the holder closed
  EXPECT_FALSE(OwnFtIndex(other_.get())->needsRebuild);
}

TEST_F(FtOpenTest, DamagedDirectoryIsRestoredAndAnswersAsBefore) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  Fill(Index(), 400);
  // Many deletions free chunks whose bytes stay behind in the file.
  for (int doc = 1; doc <= 300; ++doc) ASSERT_OK(Index()->DeleteDoc(doc));
  ASSERT_GT(Index()->stats.blocksFreed, 0u);
  const char* queries[] = {"shared", "odd", "own10", "\"own1200\"", "even|own1001"};
  std::vector<std::vector<uint64_t>> before;
  for (const char* query : queries) before.push_back(Search(query));
  ASSERT_OK(FlushFtIndex(db_.get()));
  std::string bytes = FileBytes();
  const uint32_t chain = HeaderField(bytes, 32);
  bytes[chain * kB] = 9;  // the directory's first block is no chain block any more
  WriteFileBytes(bytes);

  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_FALSE(Index()->needsRebuild);
  EXPECT_EQ(tasks, (std::vector<std::string>{"start ", "finish"}));
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(Search(queries[i]), before[i]) << i;
  EXPECT_EQ(FileBytes()[36], 1);
  // The restored directory was written: the next open reads it.
  tasks.clear();
  ASSERT_OK(Reopen());
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(Search("shared"), before[0]);
}

TEST_F(FtOpenTest, OverlappingPostingChunksFailTheRestoreAndANewIndexIsMade) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  Fill(Index(), 50);
  const uint32_t posting = Index()->postingChunks.blocks.front();
  ASSERT_OK(FlushFtIndex(db_.get()));
  std::string bytes = FileBytes();
  bytes += bytes.substr(posting * kB, kB);  // a second copy of the same pairs
  WriteFileBytes(bytes);

  EXPECT_EQ(FtIndex().Restore(BmStr::FromText(DataPath().c_str())), 3);
  tasks.clear();
  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_TRUE(Index()->needsRebuild);
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(DataPath()), 0u);
  EXPECT_TRUE(Search("shared").empty());
}

TEST_F(FtOpenTest, RestoreOfAFileShorterThanOneBlockFails) {
  std::filesystem::create_directories(dir_.path() / "ft");
  WriteFileBytes(std::string(100, '\x04'));
  FtIndex index;
  EXPECT_EQ(index.Restore(BmStr::FromText(DataPath().c_str())), 13);
  EXPECT_EQ(index.file, nullptr);
  EXPECT_EQ(tasks, (std::vector<std::string>{"start ", "finish"}));
}

// A child process updates the index until it is killed; whatever it left,
// the next open succeeds and the index takes updates.
TEST_F(FtOpenTest, OpenAfterAWriterWasKilledNeverFails) {
  for (int round = 0; round < 4; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OpenFtIndex(db_.get()) != 0) _exit(1);
      for (int doc = 1;; ++doc) {
        if (Index()->UpdateDoc(doc % 700, {Word("w", doc % 500), "shared"}) != 0) _exit(2);
        if (doc % 97 == 0) (void)Index()->DeleteDoc((doc * 7) % 700);
      }
    }
    // Wait (generously) until the child has written a few blocks more.
    const uint64_t start_size =
        std::filesystem::exists(DataPath()) ? std::filesystem::file_size(DataPath()) : 0;
    for (int i = 0; i < 6000; ++i) {
      std::error_code ignored;
      if (std::filesystem::file_size(DataPath(), ignored) > start_size + (round + 2) * kB) break;
      usleep(5000);
    }
    usleep(1000 * round);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child stopped by itself: " << wstatus;

    ASSERT_OK(OpenFtIndex(db_.get())) << round;
    ASSERT_OK(Index()->UpdateDoc(9999, {"after", "shared"}));
    EXPECT_EQ(Search("after"), std::vector<uint64_t>{9999});
    ASSERT_OK(FlushFtIndex(db_.get()));
  }
}

}  // namespace
