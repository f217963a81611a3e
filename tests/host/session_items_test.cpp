/*
 * Checks how temporary items are recorded in the key store and how a later registration removes
 * those whose session has ended, both from disk and from the list. Forked children play the other
 * runs of the program: they inherit the redirected key store, so parent and child work on the same
 * records. Items reads the list back, and the tests compare it with the files that are left.
 */
#include "host/session_items.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/unique_id.h"
#include "platform/thread_random.h"
#include "registry_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kItemsKey = "SOFTWARE\\Kavro\\SessionItemsToDelete";

class SessionItemsTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // This run draws its number before any fork: a child starts from a copy
    // of the same generator and would otherwise draw the number this run
    // draws after it.
    (void)GetSessionNumber();
  }
  // Item path -> SessionID of every recorded item.
  std::map<std::string, std::string> Items() {
    std::map<std::string, std::string> items;
    RegKey key;
    // A list that was never written has no key, which counts as no items.
    if (OpenRegKey(kHkeyCurrentUser, S(kItemsKey), 0, kRegRead, &key) != 0) return items;
    BmStr name;
    for (uint32_t i = 0; EnumRegSubKey(key, i, &name) == 0; ++i) {
      std::string sub = std::string(kItemsKey) + "\\" + name.Text();
      // The map is keyed by path, so two records with the same path would count as one.
      items[Read(kHkeyCurrentUser, sub, "ItemPath")] = Read(kHkeyCurrentUser, sub, "SessionID");
    }
    return items;
  }
  std::string File(const std::string& name) { return dir_.WriteFile(name, "data"); }
  // The folder holds a nested file, so removing it takes a recursive delete.
  std::string Tree(const std::string& name) {
    fs::path root = dir_.path() / name;
    fs::create_directories(root / "inner");
    std::ofstream(root / "inner" / "f") << "x";
    return root.string();
  }

  // Runs body in a child process, which then ends.
  template <typename Body>
  static void InChild(Body body) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers, so the child neither tears down its copy of the
    // fixture nor flushes output buffered by the parent.
    if (child == 0) _exit(body());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
};

TEST_F(SessionItemsTest, ItemsOfAnEndedRunAreDeletedByTheNextRun) {
  std::string file = File("a.tmp");
  std::string tree = Tree("dir.tmp");
  // An earlier run registers two items and ends.
  InChild([&] {
    return RegisterSessionTempItem(S(file)) == 0 && RegisterSessionTempItem(S(tree)) == 0 ? 0 : 1;
  });
  auto items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[file], items[tree]);
  // The child was forked after this run had its number, yet it must have recorded a different one.
  EXPECT_NE(items[file], std::to_string(GetSessionNumber()));

  // This run's first registration removes them from disk and the list.
  std::string mine = File("mine.tmp");
  ASSERT_EQ(RegisterSessionTempItem(S(mine)), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(tree));
  items = Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[mine], std::to_string(GetSessionNumber()));
  // Its own items survive its own registrations.
  ASSERT_EQ(RegisterSessionTempItem(S(File("mine2.tmp"))), 0);
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_TRUE(fs::exists(mine));
}

TEST_F(SessionItemsTest, ItemsOfARunningDaemonSurviveUntilItEnds) {
  std::string theirs = File("theirs.tmp");
  // One pipe reports that the child has registered its item; the other keeps the child alive until
  // the parent writes to it.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = RegisterSessionTempItem(S(theirs)) == 0 ? 'r' : 'f';
    if (write(from_child[1], &c, 1) != 1) _exit(2);
    (void)!read(to_child[0], &c, 1);  // runs until told to end
    _exit(0);
  }
  char reply = 0;
  // Blocks until the child has registered; without this the parent's registration could come first
  // and prove nothing.
  ASSERT_EQ(read(from_child[0], &reply, 1), 1);
  ASSERT_EQ(reply, 'r');

  ASSERT_EQ(RegisterSessionTempItem(S(File("mine.tmp"))), 0);
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_EQ(Items().count(theirs), 1u);

  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  // The child must be reaped here, so that the next registration finds its session ended.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);

  ASSERT_EQ(RegisterSessionTempItem(S(File("mine2.tmp"))), 0);
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_EQ(Items().count(theirs), 0u);
}

TEST_F(SessionItemsTest, ItemsWithoutAUsableSessionAreSwept) {
  std::string missing = File("missing.tmp");
  std::string garbled = File("garbled.tmp");
  std::string key = std::string(kItemsKey) + "\\";
  // Three unusable records: 17 has a path but no session, 18 has a session that is not a number,
  // and 19 has a session but no path.
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key + "17"), 0, S("ItemPath"), S(missing)), 0);
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key + "18"), 0, S("ItemPath"), S(garbled)), 0);
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key + "18"), 0, S("SessionID"), S("12a")), 0);
  ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(key + "19"), 0, S("SessionID"), S("5")), 0);
  ASSERT_EQ(RegisterSessionTempItem(S(File("mine.tmp"))), 0);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(garbled));
  // Only this run's item is left, so record 19, which has no file to check, is gone as well.
  EXPECT_EQ(Items().size(), 1u);
}

// The numbers the generator will draw next are taken already: the new
// item goes elsewhere and no record is overwritten.
TEST_F(SessionItemsTest, NewItemNeverReusesATakenNumber) {
  // The taken records carry this run's own session; otherwise the registration would sweep them
  // away as leftovers and free their numbers.
  const std::string own_session = std::to_string(GetSessionNumber());
  const std::string key = std::string(kItemsKey) + "\\";
  platform::SeedThreadRand(4242);
  std::vector<uint64_t> next_draws;
  for (int i = 0; i < 16; ++i) next_draws.push_back(RandomInRangeCoarse(1, 10000));
  for (uint64_t n : next_draws) {
    std::string sub = key + std::to_string(n);
    ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(sub), 0, S("ItemPath"), S("/old/" + sub)), 0);
    ASSERT_EQ(WriteRegValue(kHkeyCurrentUser, S(sub), 0, S("SessionID"), S(own_session)), 0);
  }
  // The same seed replays the sequence, so the registration starts from the numbers that were just
  // taken.
  platform::SeedThreadRand(4242);
  // The path does not exist on disk; registering it succeeds all the same.
  ASSERT_EQ(RegisterSessionTempItem(S("/nonexistent/new")), 0);
  auto items = Items();
  // This count relies on the 16 draws being distinct: a repeated number would write the same
  // record twice and leave one item fewer. Keep that in mind when changing the seed or the range.
  EXPECT_EQ(items.size(), next_draws.size() + 1);
  EXPECT_EQ(items.count("/nonexistent/new"), 1u);
  for (uint64_t n : next_draws) {
    std::string sub = key + std::to_string(n);
    EXPECT_EQ(Read(kHkeyCurrentUser, sub, "ItemPath"), "/old/" + sub);
  }
}

}  // namespace
