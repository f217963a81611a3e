/*
 * Checks the table that redirects one file path to another, first alone and then behind the file
 * functions. The table is kept ordered by source, so that a look-up can search it and tell where a
 * new pair belongs. The fixture installs one table as the process-wide mapping; after that, plain
 * reads, file information and existence checks go through it, while writes reach the named file
 * itself. The last test adds pairs from several threads while others read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/t_file.h"
#include "support/file_test_folder.h"
#include "util/file_access.h"
#include "util/zq_global_mapping_file_system.h"

namespace {

TEST(ZQGlobalMappingsArrayTest, FindGivesEntryOrInsertionIndex) {
  ZQGlobalMappingsArray array;
  for (const char* source : {"e", "a", "c"}) {
    uint64_t position = 0;
    ASSERT_EQ(array.Find(S(source), &position), nullptr);
    // Find's miss index is where the new entry keeps the order: "e" goes in at 0, "a" at 0 before
    // it, then "c" at 1 between them.
    ASSERT_EQ(array.InsertAt(position, new ZQGlobalMapping{S(source), S(std::string("to-") + source)}), 0);
  }
  struct Case {
    const char* path;
    bool found;
    uint64_t index;
  };
  // The order is by character code with case: "A" sorts before "a" and would go in at 0, and "c "
  // sorts after "c", at 2.
  const Case cases[] = {
      {"a", true, 0},  {"c", true, 1},  {"e", true, 2},  {"d", false, 2},
      {"f", false, 3}, {"A", false, 0}, {"b", false, 1}, {"c ", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // 99 is no possible index here, so the check below also proves that Find sets the index on a
    // miss.
    uint64_t index = 99;
    ZQGlobalMapping* found = array.Find(S(c.path), &index);
    EXPECT_EQ(found != nullptr, c.found);
    EXPECT_EQ(index, c.index);
    if (found != nullptr) { EXPECT_EQ(std::string(found->target.Text()), std::string("to-") + c.path); }
  }
  // The entries were made with new above, and the call takes the index of the last one, here 3 - 1
  // = 2. The cast comes before the subtraction, so that it is done in signed numbers.
  FreeStringPairList(&array, static_cast<int64_t>(array.count) - 1);
  ZQGlobalMappingsArray empty;
  uint64_t index = 99;
  EXPECT_EQ(empty.Find(S("a"), &index), nullptr);
  EXPECT_EQ(index, 0u);
}

// The target of path, "<none>" when unmapped.
std::string TargetOf(const ZQGlobalMappingFileSystem& table, const char* path) {
  BmStr target;
  bool found = false;
  // An unmapped path is no error: the status is still 0 and only found tells the two outcomes
  // apart.
  EXPECT_EQ(table.FindTarget(S(path), &target, &found), 0);
  return found ? std::string(target.Text(), target.length) : "<none>";
}

TEST(ZQGlobalMappingsArrayTest, AddReplacesAppendKeepsEveryPairOfASource) {
  auto* table = new ZQGlobalMappingFileSystem;
  ASSERT_EQ(table->AddMapping(S("m"), S("one")), 0);
  ASSERT_EQ(table->AddMapping(S("m"), S("two")), 0);
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_EQ(TargetOf(*table, "m"), "two");

  const ZQGlobalMapping first[] = {{S("z"), S("z1")}, {S("b"), S("b1")}};
  const ZQGlobalMapping second[] = {{S("z"), S("z2")}, {S("a"), S("a1")}};
  ASSERT_EQ(table->AppendMappings(first, 2), 0);
  ASSERT_EQ(table->AppendMappings(second, 2), 0);
  ASSERT_EQ(table->AppendMappings(nullptr, 0), 0);
  // One pair for "m", which AddMapping replaced, and two from each append: 1 + 2 + 2. The pairs of
  // "z" are both counted.
  EXPECT_EQ(table->Count(), 5u);
  // Kept in order after appends, so every source is still found.
  for (const char* path : {"a", "b", "m"}) EXPECT_NE(TargetOf(*table, path), "<none>") << path;
  const std::string z = TargetOf(*table, "z");
  // No order is promised between pairs of the same source, so either target is right.
  EXPECT_TRUE(z == "z1" || z == "z2") << z;
  EXPECT_EQ(TargetOf(*table, "y"), "<none>");
  table->Release();
}

class GlobalMappingTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    MakeDir("app");
    MakeDir("data");
    table_ = new ZQGlobalMappingFileSystem;
    SetGlobalMappingFileSystem(table_);
  }
  void TearDown() override {
    // The process-wide pointer is cleared before the table is released, so that no later file call
    // follows it to a table this test has given up.
    SetGlobalMappingFileSystem(nullptr);
    table_->Release();
    FileTestFolder::TearDown();
  }
  void Map(const std::string& source, const std::string& target) {
    // Both sides are stored as full paths because a look-up compares the whole path. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(table_->AddMapping(S(Path(source)), S(Path(target))), 0);
  }
  std::string Read(const std::string& name) {
    BmStr text;
    // This reads through the mapping, whereas the ReadText used by the tests shows what the named
    // file itself holds.
    int status = ReadFileToString(S(Path(name)), &text);
    return status == 0 ? text.Text() : "status " + std::to_string(status);
  }

  ZQGlobalMappingFileSystem* table_ = nullptr;
};

TEST_F(GlobalMappingTest, ReadsGoToTheTargetWritesToTheSource) {
  Map("app/a.txt", "data/b.txt");
  WriteText("data/b.txt", "target");
  EXPECT_EQ(Read("app/a.txt"), "target");
  // Nothing has been written at app/a.txt yet, so it exists only by way of its target.
  EXPECT_TRUE(PathExists(Path("app/a.txt").c_str()));
  BmFileInfo info;
  ASSERT_EQ(GetFileInfo(S(Path("app/a.txt")), &info), 0);
  EXPECT_STREQ(info.name.Text(), "b.txt");

  ASSERT_EQ(WriteStringToFile(S(Path("app/a.txt")), S("source")), 0);
  EXPECT_EQ(ReadText("app/a.txt"), "source");
  EXPECT_EQ(ReadText("data/b.txt"), "target");
  EXPECT_EQ(Read("app/a.txt"), "target");  // reading still follows the mapping

  // Only mode 0 opens follow it.
  TFile* stream = nullptr;
  ASSERT_EQ(OpenFileStream(S(Path("app/a.txt")), &stream, 1, 0x2), 0);
  BmStr text;
  EXPECT_EQ(stream->ReadAllToStr(&text, false), 0);
  EXPECT_STREQ(text.Text(), "source");
  EXPECT_EQ(stream->Close(), 0);
}

TEST_F(GlobalMappingTest, MatchingIsOnTheWholePathWithCase) {
  Map("app/a.txt", "data/b.txt");
  // A pair that points to itself counts as no redirection. Followed like the others, it would go
  // round until the hop limit and fail with 8.
  Map("app/self.txt", "app/self.txt");
  WriteText("data/b.txt", "target");
  MakeDir("APP");
  WriteText("APP/a.txt", "upper");
  WriteText("app/a.txt.bak", "backup");
  WriteText("app/self.txt", "self");
  EXPECT_EQ(Read("APP/a.txt"), "upper");
  EXPECT_EQ(Read("app/a.txt.bak"), "backup");
  EXPECT_EQ(Read("app/self.txt"), "self");
  EXPECT_EQ(Read("app/a.txt"), "target");
}

TEST_F(GlobalMappingTest, ChainsAreFollowedAndCyclesFail) {
  Map("app/1", "app/2");
  Map("app/2", "data/3");
  WriteText("data/3", "end of chain");
  EXPECT_EQ(Read("app/1"), "end of chain");

  Map("app/x", "app/y");
  Map("app/y", "app/x");
  EXPECT_EQ(Read("app/x"), "status 8");
  EXPECT_EQ(MessageOf(8), "Too many global file mapping redirections");
  // The error names the path that was asked for, not the one where the search gave up.
  EXPECT_EQ(FilePathOf(8), Path("app/x"));
  BmFileInfo info;
  EXPECT_EQ(GetFileInfo(S(Path("app/y")), &info), 8);
  EXPECT_FALSE(PathExists(Path("app/x").c_str()));

  // A chain of the longest length allowed still reads.
  for (int i = 0; i < kMaxMappingHops; ++i) {
    Map("app/c" + std::to_string(i), "app/c" + std::to_string(i + 1));
  }
  WriteText("app/c" + std::to_string(kMaxMappingHops), "far");
  EXPECT_EQ(Read("app/c0"), "far");
  // One pair more makes the same chain fail although it has no cycle: the limit counts hops and
  // does not look for repeated paths.
  Map("app/c" + std::to_string(kMaxMappingHops), "app/beyond");
  EXPECT_EQ(Read("app/c0"), "status 8");
}

// Pairs are added while other threads follow them: a look-up must never
// read a record or a target that an add has moved or freed.
TEST_F(GlobalMappingTest, AddsWhileReadersFollowMappings) {
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) {
    WriteText("data/t" + std::to_string(i), "bytes of " + std::to_string(i));
    Map("app/s" + std::to_string(i), "data/t" + std::to_string(i));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      // The count of 100 makes a reader do some work even if the writers finish before it starts.
      for (int n = 0; !stop.load() || n < 100; ++n) {
        const int i = (n + r) % kFiles;
        if (Read("app/s" + std::to_string(i)) != "bytes of " + std::to_string(i)) ++wrong;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < 100; ++n) {
        // Sources before and after the read ones, so that the table moves
        // under every look-up; the second pair names a read source again
        // with the same target.
        const int i = n % kFiles;
        const ZQGlobalMapping pairs[] = {
            {S(Path("app/n" + std::to_string(w) + "-" + std::to_string(n))), S(Path("x"))},
            {S(Path("app/s" + std::to_string(i))), S(Path("data/t" + std::to_string(i)))}};
        if (table_->AppendMappings(pairs, 2) != 0) ++wrong;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  // The readers are stopped only after the writers have been joined, so that reading overlaps the
  // adds up to the last one.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Appending keeps repeated sources: 8 pairs from the setup and 4 writers with 100 rounds of 2
  // pairs give 808.
  EXPECT_EQ(table_->Count(), kFiles + 4u * 100u * 2u);
}

}  // namespace
