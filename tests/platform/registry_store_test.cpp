/*
 * Tests the file-backed registry, from a tree in memory up to several processes sharing one store.
 * RegistryTree is checked alone for its text form, its views and its key rules. The stored roots
 * are reached through Put, which edits a tree inside UpdateRegistryRoot, and Get, which loads the
 * root into a new tree. The last two tests fork writers to show that updates neither overwrite one
 * another nor leave a half-written file when the process is killed.
 */
#include "platform/registry_store.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/atomic_file.h"
#include "support/command_peer.h"

namespace {

using platform::RegistryNode;
using platform::RegistryRoot;
using platform::RegistryTree;

// Each test gets a temporary folder of its own. The folder setting is global to the process, so
// TearDown resets it before the next test.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryFolder(dir_.path().string() + "/reg"); }
  void TearDown() override { platform::ResetRegistryFolders(); }

  // Returns 0 or an errno value, which may come from the callback's Create or from loading and
  // saving the root.
  static int Put(RegistryRoot root, const std::string& path, const std::string& name,
                 const std::string& data) {
    return platform::UpdateRegistryRoot(root, [&](RegistryTree& tree) {
      RegistryNode* node = nullptr;
      int error = tree.Create(false, path, false, false, &node);
      // The comma keeps both actions under the if, so a failed Create neither sets a value nor
      // marks the tree changed.
      if (error == 0) node->SetValue(name, data), tree.changed = true;
      return error;
    });
  }
  // Loads the root anew, so it sees what was saved and not a tree left over from Put. The two
  // marker texts keep a failed load apart from a missing key or value.
  static std::string Get(RegistryRoot root, const std::string& path, const std::string& name) {
    RegistryTree tree;
    if (platform::LoadRegistryRoot(root, &tree) != 0) return "<load failed>";
    RegistryNode* node = tree.Find(false, path);
    const std::string* data = node != nullptr ? node->FindValue(name) : nullptr;
    return data != nullptr ? *data : "<none>";
  }

  TempDir dir_;
};

TEST_F(RegistryStoreTest, FileFormRoundTripsAwkwardNamesViewsAndVolatileKeys) {
  RegistryTree tree;
  tree.boot_id = "boot-1";
  RegistryNode* node = nullptr;
  // The first flag of Create selects the 32-bit view, the one after the path makes the key
  // volatile, and the next refuses an existing key.
  ASSERT_EQ(tree.Create(false, "Software\\Odd key %41=\\Ünïcode", false, false, &node), 0);
  node->SetValue("", "default value");
  // These characters have a meaning in the file form, where = opens a field, % an escape and a
  // newline ends the record, so they survive only if escaped.
  node->SetValue("name with = and %", "line one\nline two\ttab \\ back\\slash");
  ASSERT_EQ(tree.Create(true, "SOFTWARE\\Only32", false, false, &node), 0);
  node->SetValue("v", "32-bit");
  ASSERT_EQ(tree.Create(false, "Volatile\\Child", true, false, &node), 0);
  // The empty path names the root key itself, which can hold values too.
  ASSERT_EQ(tree.Create(false, "", false, false, &node), 0);
  node->SetValue("at root", "x");

  std::string bytes = tree.Serialize();
  RegistryTree again;
  ASSERT_EQ(again.Parse(bytes, "boot-1"), 0);
  // Equal bytes also cover what the lookups below do not compare, such as the view and volatile
  // marks.
  EXPECT_EQ(again.Serialize(), bytes);
  // Lookup ignores case beyond ASCII as well: üNÏCODE must find Ünïcode.
  EXPECT_EQ(*again.Find(false, "software\\ODD KEY %41=\\üNÏCODE")->FindValue("NAME WITH = AND %"),
            "line one\nline two\ttab \\ back\\slash");
  EXPECT_EQ(*again.Find(true, "Software\\only32")->FindValue("V"), "32-bit");
  EXPECT_EQ(again.Find(false, "Software\\Only32"), nullptr);
  EXPECT_NE(again.Find(false, "Volatile\\Child"), nullptr);

  // After a restart of the machine the volatile key and its subkeys are gone.
  ASSERT_EQ(again.Parse(bytes, "boot-2"), 0);
  // Create made the parent Volatile on the way to Child, and the parent has to be volatile too or
  // it would survive here.
  EXPECT_EQ(again.Find(false, "Volatile"), nullptr);
  EXPECT_NE(again.Find(false, "Software\\Odd key %41="), nullptr);
}

TEST_F(RegistryStoreTest, ViewSeparatesOnlySoftwareKeys) {
  RegistryTree tree;
  RegistryNode* node = nullptr;
  ASSERT_EQ(tree.Create(true, "software\\Vendor", false, false, &node), 0);
  // Outside Software the view flag has no effect: this key is made through the 32-bit view and
  // found through the other.
  ASSERT_EQ(tree.Create(true, "System\\Shared", false, false, &node), 0);
  EXPECT_EQ(tree.Find(false, "SOFTWARE\\Vendor"), nullptr);
  EXPECT_NE(tree.Find(true, "SOFTWARE\\Vendor"), nullptr);
  EXPECT_NE(tree.Find(false, "System\\Shared"), nullptr);
}

TEST_F(RegistryStoreTest, CreateAndDeleteRules) {
  RegistryTree tree;
  RegistryNode* node = nullptr;
  bool created = false;
  ASSERT_EQ(tree.Create(false, "A\\B", false, false, &node, &created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(tree.Create(false, "a\\b", false, false, &node, &created), 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(node->name, "B");  // keeps the case it was made with
  EXPECT_EQ(tree.Create(false, "A\\B", false, true, &node), EEXIST);
  // Delete removes leaf keys only and never the root, so a tree has to be taken down from the
  // bottom, as the last two calls do.
  EXPECT_EQ(tree.Delete(false, "A"), EACCES);  // has a subkey
  EXPECT_EQ(tree.Delete(false, "A\\C"), ENOENT);
  EXPECT_EQ(tree.Delete(false, ""), EACCES);
  EXPECT_EQ(tree.Delete(false, "A\\B"), 0);
  EXPECT_EQ(tree.Delete(false, "A"), 0);
}

TEST_F(RegistryStoreTest, DamagedFilesAreRejectedAndNeverOverwritten) {
  // A whole file starts with the version line and finishes with an end line, which is how a cut is
  // noticed. Even an empty file counts as damaged, unlike a missing one. Among the others, %4 is
  // half an escape, 99 is no view, and A and a are the same key.
  const char* cases[] = {
      "",
      "tarvo-registry 1\n",                             // no end line
      "tarvo-registry 1\nkey 64 =A\nend",               // cut inside the last line
      "tarvo-registry 2\nend\n",                        // unknown version
      "tarvo-registry 1\nkey 64 =A\\B\nend\n",          // child before parent
      "tarvo-registry 1\nkey 64 =A\nkey 64 =a\nend\n",  // a key twice
      "tarvo-registry 1\nvalue =x =y\nend\n",           // value without key
      "tarvo-registry 1\nkey 64 =A\nvalue =x =%4\nend\n",
      "tarvo-registry 1\nkey 99 =A\nend\n",
      "tarvo-registry 1\nend\nkey 64 =A\n",
  };
  ASSERT_EQ(platform::MakeFolderPath(dir_.path().string() + "/reg", 0755), 0);
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string file = dir_.WriteFile("reg/HKEY_USERS.reg", text);
    RegistryTree tree;
    EXPECT_EQ(platform::LoadRegistryRoot(RegistryRoot::kUsers, &tree), EIO);
    // An update has to load the root first, so the damage stops it with EIO before anything is
    // written, and the bytes stay available for repair.
    EXPECT_EQ(Put(RegistryRoot::kUsers, "K", "v", "d"), EIO);
    std::string after;
    ASSERT_EQ(platform::ReadWholeFile(file, &after), 0);
    EXPECT_EQ(after, text);
  }
}

TEST_F(RegistryStoreTest, RootsAreSeparateFilesAndWritesPersist) {
  ASSERT_EQ(platform::MakeFolderPath(dir_.path().string() + "/reg", 0755), 0);
  ASSERT_EQ(Put(RegistryRoot::kLocalMachine, "Software\\Kavro", "CurTask", "machine"), 0);
  ASSERT_EQ(Put(RegistryRoot::kCurrentUser, "Software\\Kavro", "CurTask", "user"), 0);
  EXPECT_EQ(Get(RegistryRoot::kLocalMachine, "software\\kavro", "curtask"), "machine");
  EXPECT_EQ(Get(RegistryRoot::kCurrentUser, "Software\\Kavro", "CurTask"), "user");
  EXPECT_EQ(Get(RegistryRoot::kClassesRoot, "Software\\Kavro", "CurTask"), "<none>");
  // Two roots were written, so two files exist; reading the classes root must not create a third.
  EXPECT_EQ(RunCommand("ls " + ShellQuote(dir_.path().string() + "/reg") + " | grep -c reg$"), "2");
}

// Nothing can exist below a regular file, so a read treats the store as not yet made, while a
// write has to create the folder and fails with ENOTDIR.
TEST_F(RegistryStoreTest, FolderUnderARegularFileRefusesWrites) {
  std::string file = dir_.WriteFile("plain", "x");
  platform::SetRegistryRootFolder(RegistryRoot::kLocalMachine, file + "/registry");
  EXPECT_EQ(Put(RegistryRoot::kLocalMachine, "K", "v", "d"), ENOTDIR);
  RegistryTree tree;
  EXPECT_EQ(platform::LoadRegistryRoot(RegistryRoot::kLocalMachine, &tree), 0);  // reads empty
}

// Writers in several processes: every increment survives.
TEST_F(RegistryStoreTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      for (int i = 0; i < kRounds; ++i) {
        // The old value is read and the new one stored within one callback, so the update must
        // hold off other writers from load to save. Otherwise two processes could both read 7 and
        // both store 8.
        int error = platform::UpdateRegistryRoot(RegistryRoot::kLocalMachine, [](RegistryTree& t) {
          RegistryNode* node = nullptr;
          int e = t.Create(false, "Counter", false, false, &node);
          if (e != 0) return e;
          const std::string* old = node->FindValue("n");
          node->SetValue("n", std::to_string(old != nullptr ? std::stoi(*old) + 1 : 1));
          t.changed = true;
          return 0;
        });
        if (error != 0) _exit(1);
      }
      // _exit skips the destructors and exit handlers inherited from the parent, which would
      // otherwise run in the child as well.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 4 writers with 40 rounds each must give exactly 160; a lower number means that an increment
  // was overwritten.
  EXPECT_EQ(Get(RegistryRoot::kLocalMachine, "Counter", "n"), std::to_string(kWriters * kRounds));
}

// A writer killed at any moment leaves a readable store holding at least
// every update it finished.
TEST_F(RegistryStoreTest, WriterKilledAtAnyPointLeavesACompleteStore) {
  // The delay before the kill grows from 1 ms in round 0 to 32.2 ms in round 24, and the payload
  // from 2000 to 4328 bytes, so the signal lands at different moments of an update.
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // A key for each round starts the done counter afresh, although the rounds share one store.
    const std::string run = "Run" + std::to_string(round);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      std::string payload(2000 + round * 97, 'p');
      for (int i = 1;; ++i) {
        int error = platform::UpdateRegistryRoot(RegistryRoot::kCurrentUser, [&](RegistryTree& t) {
          RegistryNode* node = nullptr;
          // Cycling through seven keys replaces old payloads instead of growing the file with
          // every update.
          int e = t.Create(false, run + "\\Key" + std::to_string(i % 7), false, false, &node);
          if (e != 0) return e;
          node->SetValue("payload", payload);
          RegistryNode* counter = nullptr;
          e = t.Create(false, run, false, false, &counter);
          // Counter and payload belong to the same update, so a counter that was stored vouches
          // for the payload saved with it.
          counter->SetValue("done", std::to_string(i));
          t.changed = true;
          return e;
        });
        if (error != 0) _exit(1);
        // The number is reported only after the update returned. A writer killed between the two
        // has stored 5 but reported 4, hence the allowance of one below.
        if (write(pipe_fds[1], &i, sizeof i) != sizeof i) _exit(2);
      }
    }
    // The parent must close its copy of the write end, or the reading loop would never see the end
    // of the pipe and would hang.
    close(pipe_fds[1]);
    usleep(static_cast<useconds_t>(1000 + round * 1300));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The writer's loop has no normal end, so an exit status means a failure: 1 for the update, 2
    // for the pipe.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    int last = 0;
    int value = 0;
    while (read(pipe_fds[0], &value, sizeof value) == sizeof value) last = value;
    close(pipe_fds[0]);

    std::string done = Get(RegistryRoot::kCurrentUser, run, "done");
    ASSERT_NE(done, "<load failed>");
    int stored = done == "<none>" ? 0 : std::stoi(done);
    EXPECT_GE(stored, last);
    EXPECT_LE(stored, last + 1);  // the update in flight may have landed
    // The store accepts writes again (a killed writer's lock and temporary
    // file are no obstacle).
    ASSERT_EQ(Put(RegistryRoot::kCurrentUser, run, "after", "ok"), 0);
  }
}

}  // namespace
