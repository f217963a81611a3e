// A database's own index from its open to the stop's flush: new, damaged,
// old and busy files, restores, and processes killed amid updates.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ft_db_fixture.h"
#include "storage/store_lock.h"
#include "support/command_peer.h"
#include "util/global_settings.h"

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

// The independent reader's check of the file's content: "ok" or the
// faults it found.
std::string CheckFile(const std::string& path) {
  const char* fixtures = getenv("TARVO_FIXTURES");
  const std::string reader = std::string(fixtures != nullptr ? fixtures : "tests/fixtures") +
                             "/fulltext/ft_index_reader.py";
  return RunCommand("python3 " + ShellQuote(reader) + " " + ShellQuote(path) + " check 2>&1");
}

// Runs body in a child process that ends with _exit(0) right after it,
// as a power cut would end it: no flush, no close.
template <typename Body>
void InAChildThatDies(Body body) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    body();
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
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

// Another process's index is refused untouched with its holder named; a
// second opener in this process keeps its quiet 10.
TEST_F(FtOpenTest, AnIndexHeldByAnotherProcessIsRefusedWithItsHolder) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_OK(Index()->UpdateDoc(1, {"word"}));
  other_ = NewDb();
  EXPECT_EQ(OpenFtIndex(other_.get()), 10);
  EXPECT_FALSE(IsStoreInUseRefusal(10));
  ASSERT_OK(FlushFtIndex(db_.get()));
  const std::string before = FileBytes();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(DataPath().c_str(), O_RDWR);
    const char done = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
    (void)!write(ready[1], &done, 1);
    for (;;) pause();
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(done, '1');
  EXPECT_EQ(OpenFtIndex(db_.get()), 10);
  EXPECT_TRUE(IsStoreInUseRefusal(10));
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            DataPath() + " is in use by process " + std::to_string(holder));
  EXPECT_EQ(Index(), nullptr);
  EXPECT_EQ(FileBytes(), before);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_EQ(Search("word"), std::vector<uint64_t>{1});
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
  EXPECT_EQ(tasks, (std::vector<std::string>{"start Restoring the full-text index", "finish"}));
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(Search(queries[i]), before[i]) << i;
  EXPECT_EQ(FileBytes()[36], 1);
  // The restored directory was written: the next open reads it.
  tasks.clear();
  ASSERT_OK(Reopen());
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(Search("shared"), before[0]);
}

// Pairs in two blocks (a split stopped between its writes) are merged,
// and the restored file is compact.
TEST_F(FtOpenTest, PairsHeldInTwoBlocksAreMergedByTheRestore) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  Fill(Index(), 50);
  const std::vector<uint64_t> shared = Search("shared");
  const uint32_t posting = Index()->postingChunks.blocks.front();
  ASSERT_OK(FlushFtIndex(db_.get()));
  std::string bytes = FileBytes();
  bytes += bytes.substr(posting * kB, kB);  // a second copy of the same pairs
  WriteFileBytes(bytes);

  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_FALSE(Index()->needsRebuild);
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(Search("shared"), shared);
  EXPECT_EQ(CheckFile(DataPath()), "ok");
  EXPECT_LT(std::filesystem::file_size(DataPath()), bytes.size());
}

// Planted damage that no restore can mend, an id naming two words: a new
// index is made and marked for the rebuild.
TEST_F(FtOpenTest, AnIdNamingTwoWordsGivesANewIndexMarkedForRebuild) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_OK(Index()->UpdateDoc(1, {"alpha", "beta"}));
  ASSERT_OK(FlushFtIndex(db_.get()));
  std::string bytes = FileBytes();
  // The two words sit in one chunk: beta's id becomes alpha's.
  const size_t alpha = bytes.find(std::string("alpha\0", 6));
  const size_t beta = bytes.find(std::string("beta\0", 5));
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(beta, std::string::npos);
  bytes.replace(beta + 5, 4, bytes.substr(alpha + 6, 4));
  WriteFileLeftOpen(bytes);

  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_TRUE(Index()->needsRebuild);
  EXPECT_TRUE(Search("alpha").empty());
}

// The restore streams: however many chunks the file holds, it keeps only
// the few that overlap at the merge's key and its small lookup cache, and
// the content comes through whole.
TEST_F(FtOpenTest, RestoreHoldsAFewChunksOfALargeIndexAtOnce) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  Fill(Index(), 6000);
  const size_t chunks = Index()->postingChunks.blocks.size() + Index()->docChunks.blocks.size();
  ASSERT_GT(chunks, 100u);
  ASSERT_OK(FlushFtIndex(db_.get()));
  WriteFileLeftOpen(FileBytes());

  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_EQ(tasks.size(), 2u) << "restored";
  EXPECT_FALSE(Index()->needsRebuild);
  EXPECT_GT(Index()->stats.restoreChunksPeak, 0u);
  // The lookup cache's 32 chunks and the few of the merge.
  EXPECT_LE(Index()->stats.restoreChunksPeak, 40u) << "of " << chunks;
  EXPECT_EQ(Search("shared").size(), 6000u);
  EXPECT_EQ(Search("odd").size(), 3000u);
  EXPECT_EQ(Search(Word("own", 4321).c_str()), std::vector<uint64_t>{4321});
  EXPECT_LE(Index()->postingChunks.blocks.size() + Index()->docChunks.blocks.size(), chunks)
      << "written compactly";
  EXPECT_EQ(CheckFile(DataPath()), "ok");
}

// The setting "FTI-VERSION" 3 gives new files compact pairs in 1 KB
// blocks; their restore (the opener found the header's block size) keeps
// them so.
TEST_F(FtOpenTest, SettingVersionThreeMakesCompactFilesThatRestore) {
  struct ClearedAtEnd {
    ~ClearedAtEnd() { GlobalSettings.Clear(); }
  } cleared;
  (void)GlobalSettings.AppendPair("FTI-VERSION", "3");
  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_EQ(Index()->version, 3u);
  EXPECT_EQ(Index()->blockSize, 1024u);
  Fill(Index(), 300);
  const std::vector<uint64_t> shared = Search("shared");
  const std::vector<uint64_t> odd = Search("odd");
  ASSERT_OK(FlushFtIndex(db_.get()));
  EXPECT_EQ(FileBytes().substr(4, 8), std::string("\0\0\0\3\0\0\4\0", 8));
  EXPECT_EQ(CheckFile(DataPath()), "ok");
  WriteFileLeftOpen(FileBytes());

  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_EQ(tasks.size(), 2u) << "restored";
  EXPECT_FALSE(Index()->needsRebuild);
  EXPECT_EQ(Index()->version, 3u);
  EXPECT_EQ(Search("shared"), shared);
  EXPECT_EQ(Search("odd"), odd);
  EXPECT_EQ(CheckFile(DataPath()), "ok");
}

TEST_F(FtOpenTest, RestoreOfAFileShorterThanOneBlockFails) {
  std::filesystem::create_directories(dir_.path() / "ft");
  WriteFileBytes(std::string(100, '\x04'));
  FtIndex index;
  EXPECT_EQ(index.Restore(BmStr::FromText(DataPath().c_str())), 13);
  EXPECT_EQ(index.file, nullptr);
  EXPECT_EQ(tasks, (std::vector<std::string>{"start Restoring the full-text index", "finish"}));
}

// A writer stopped after a new word reached its chunk but before the
// header carried the next word id, or after a posting pair but before its
// document pair: the next open restores, so no id names two words and no
// pair is held twice.
TEST_F(FtOpenTest, AWriterStoppedAmidAnUpdateLeavesNoSharedIdAndNoSecondPair) {
  InAChildThatDies([&] {
    if (OpenFtIndex(db_.get()) != 0 || Index()->UpdateDoc(1, {"alpha"}) != 0) _exit(1);
    uint32_t id = 0;
    if (Index()->FindOrAddWord("beta", &id) != 0) _exit(2);
  });
  ASSERT_OK(OpenFtIndex(db_.get()));
  EXPECT_EQ(tasks.size(), 2u) << "restored";
  EXPECT_FALSE(Index()->needsRebuild);
  ASSERT_OK(Index()->UpdateDoc(3, {"gamma"}));
  EXPECT_TRUE(Search("beta").empty());
  EXPECT_EQ(Search("gamma"), std::vector<uint64_t>{3});
  EXPECT_EQ(Search("alpha"), std::vector<uint64_t>{1});
  EXPECT_EQ(CheckFile(DataPath()), "ok");
  ASSERT_OK(FlushFtIndex(db_.get()));

  InAChildThatDies([&] {
    if (OpenFtIndex(db_.get()) != 0 || Index()->UpdateDoc(1, {"delta"}) != 0) _exit(1);
    uint32_t id = 0;
    if (Index()->FindOrAddWord("delta", &id) != 0) _exit(2);
    if (Index()->InsertPair(&Index()->postingChunks, id, 5) != 0) _exit(3);
  });
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_OK(Index()->UpdateDoc(5, {"delta"}));  // the queue entry applied again
  EXPECT_EQ(CheckFile(DataPath()), "ok");
  ASSERT_OK(Index()->DeleteDoc(5));
  EXPECT_EQ(Search("delta"), std::vector<uint64_t>{1});
  EXPECT_EQ(CheckFile(DataPath()), "ok");
}

// The same pair inserted twice is held once, also without a restore.
TEST_F(FtOpenTest, APairIsNeverHeldTwice) {
  ASSERT_OK(OpenFtIndex(db_.get()));
  ASSERT_OK(Index()->UpdateDoc(1, {"delta"}));
  uint32_t id = 0;
  ASSERT_OK(Index()->FindOrAddWord("delta", &id));
  ASSERT_OK(Index()->InsertPair(&Index()->postingChunks, id, 5));
  ASSERT_OK(Index()->UpdateDoc(5, {"delta"}));
  ASSERT_OK(Index()->DeleteDoc(5));
  EXPECT_EQ(Search("delta"), std::vector<uint64_t>{1});
  EXPECT_EQ(CheckFile(DataPath()), "ok");
}

// A child process updates the index until it is killed; whatever it left,
// the next open succeeds, the content keeps its invariants and the index
// takes updates. The child reports each update through a pipe, so the
// kill falls after a known amount of work whatever the machine's load.
TEST_F(FtOpenTest, OpenAfterAWriterWasKilledNeverFails) {
  for (int round = 0; round < 6; ++round) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      if (OpenFtIndex(db_.get()) != 0) _exit(1);
      for (int doc = 1;; ++doc) {
        if (Index()->UpdateDoc(doc % 700, {Word("w", doc % 500), "shared"}) != 0) _exit(2);
        if (doc % 97 == 0 && Index()->DeleteDoc((doc * 7) % 700) > 4) _exit(3);
        const char tick = 1;
        if (write(progress[1], &tick, 1) != 1) _exit(4);
      }
    }
    close(progress[1]);
    // Later rounds let the child go further, into splits and frees.
    const int updates = 40 + 150 * round;
    char ticks[256];
    for (int seen = 0; seen < updates;) {
      const ssize_t n = read(progress[0], ticks, std::min<size_t>(sizeof(ticks), updates - seen));
      ASSERT_GT(n, 0) << "the child stopped by itself after " << seen;
      seen += static_cast<int>(n);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    close(progress[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child stopped by itself: " << wstatus;

    ASSERT_OK(OpenFtIndex(db_.get())) << round;
    EXPECT_EQ(CheckFile(DataPath()), "ok") << round;
    ASSERT_OK(Index()->UpdateDoc(9999, {"after", "shared"}));
    EXPECT_EQ(Search("after"), std::vector<uint64_t>{9999});
    EXPECT_EQ(CheckFile(DataPath()), "ok") << round;
    ASSERT_OK(FlushFtIndex(db_.get()));
  }
}

// Batches with a cache of a few blocks, so that it is written out many
// times within each batch, in a child killed at a varying point: every
// document of a batch that ended before the kill is found by each of its
// words after the restore, none by a word it never held, and the file
// passes the reader's check, also after a batch ended without a kill.
TEST_F(FtOpenTest, AWriterKilledAmidABatchKeepsEveryEndedBatch) {
  constexpr int kPerBatch = 40;
  auto batch_docs = [](int batch) {
    std::vector<uint64_t> ids;
    for (int doc = batch * kPerBatch + 1; doc <= (batch + 1) * kPerBatch; ++doc) ids.push_back(doc);
    return ids;
  };
  for (int round = 0; round < 4; ++round) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      if (OpenFtIndex(db_.get()) != 0) _exit(1);
      FtIndex* index = Index();
      for (int batch = 0;; ++batch) {
        if (index->BeginBatch(8 * kB) != 0) _exit(2);
        for (uint64_t doc : batch_docs(batch)) {
          // The first document of the batch changes its words once more:
          // pairs go, and chunks are emptied and freed.
          const int times = doc % kPerBatch == 1 ? 2 : 1;
          for (int t = 0; t < times; ++t) {
            const std::vector<std::string> words = {
                Word("b", batch), Word("w", static_cast<int>(doc % 53) + t), "shared",
                t == 0 ? Word("gone", static_cast<int>(doc)) : Word("kept", batch)};
            if (index->UpdateDoc(doc, words) != 0) _exit(3);
          }
        }
        if (index->EndBatch() != 0) _exit(4);
        const char tick = 1;
        if (write(progress[1], &tick, 1) != 1) _exit(5);
      }
    }
    close(progress[1]);
    const int ended = 2 + 3 * round;
    char ticks[64];
    for (int seen = 0; seen < ended;) {
      const ssize_t n = read(progress[0], ticks, std::min<size_t>(sizeof(ticks), ended - seen));
      ASSERT_GT(n, 0) << "the child stopped by itself after " << seen;
      seen += static_cast<int>(n);
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    close(progress[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child stopped by itself: " << wstatus;

    ASSERT_OK(OpenFtIndex(db_.get())) << round;
    EXPECT_EQ(CheckFile(DataPath()), "ok") << round;
    const std::vector<uint64_t> shared = Search("shared");
    for (int batch = 0; batch < ended; ++batch) {
      const std::vector<uint64_t> docs = batch_docs(batch);
      EXPECT_EQ(Search(Word("b", batch).c_str()), docs) << round << " batch " << batch;
      EXPECT_TRUE(std::includes(shared.begin(), shared.end(), docs.begin(), docs.end())) << round;
      EXPECT_EQ(Search(Word("kept", batch).c_str()), std::vector<uint64_t>{docs.front()});
      EXPECT_TRUE(Search(Word("gone", static_cast<int>(docs.front())).c_str()).empty());
    }
    // A batch that ends leaves a file the reader accepts while it is open.
    ASSERT_OK(Index()->BeginBatch(8 * kB));
    ASSERT_OK(Index()->UpdateDoc(99999, {"after", "shared"}));
    EXPECT_EQ(Search("after"), std::vector<uint64_t>{99999});  // seen within the batch
    ASSERT_OK(Index()->EndBatch());
    EXPECT_EQ(CheckFile(DataPath()), "ok") << round;
    ASSERT_OK(Index()->DeleteDoc(99999));
    ASSERT_OK(FlushFtIndex(db_.get()));
  }
}

}  // namespace
