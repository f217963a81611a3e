/*
 * Runs folder creation, listing, deletion, copying and temporary naming against real files in the
 * fixture's folder. The calls return a status, 0 for success, and FilePathOf gives the path that
 * went with a failure. The deletion and copy tests plant symbolic links and then look at the
 * targets, to show where the recursion stops. The temporary-name tests use a derived fixture that
 * points TMPDIR into the test folder and puts it back afterwards. There, GetTempDir only settles
 * the path, while MakeTempFileName creates or checks the private subfolder before it gives out a
 * name.
 */
#include "util/directory_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/raise_error.h"
#include "support/file_test_folder.h"
#include "util/file_access.h"
#include "util/temp_file_name.h"

namespace {

using DirectoryTreeTest = FileTestFolder;

TEST_F(DirectoryTreeTest, MakeDirectoryChainCreatesMissingLevels) {
  MakeDir("t");
  ASSERT_EQ(MakeDirectoryChain(S(Path("t/a/b"))), 0);
  EXPECT_TRUE(IsDirectoryPath(Path("t/a/b").c_str()));
  EXPECT_EQ(MakeDirectoryChain(S(Path("t/a/b"))), 0);  // exists: nothing to do
  // Backslashes separate levels too, and the one at the end adds no level.
  ASSERT_EQ(MakeDirectoryChain(S(Path("t\\c\\d\\"))), 0);
  EXPECT_TRUE(IsDirectoryPath(Path("t/c/d").c_str()));

  EXPECT_EQ(MakeDirectoryChain(S("")), 3);
  EXPECT_EQ(MakeDirectoryChain(S("no_such_relative/x")), 12);  // no existing ancestor
  WriteText("file", "");
  EXPECT_EQ(MakeDirectoryChain(S(Path("file/x"))), 9);  // a file is in the way
  // The path reported is the file that blocks the chain, not the deeper folder that was asked for.
  EXPECT_EQ(FilePathOf(9), Path("file"));
}

TEST_F(DirectoryTreeTest, ListingsFilterAndSort) {
  WriteText("b.txt", "1");
  WriteText("B.txt", "22");
  WriteText("a.txt", "333");
  MakeDir("Sub");
  MakeDir("sub2");
  OwnedStrArray names;
  // A listing replaces what the array held: if "stale" stayed, the first count would be 3, not 2.
  ASSERT_EQ(AppendStringCopy(&names, S("stale")), 0);
  ASSERT_EQ(ListDirectory(S(dir_), kListFolders, &names), 0);
  EXPECT_EQ(names.count, 2u);
  ASSERT_EQ(ListDirectory(S(dir_), kListFiles, &names), 0);
  EXPECT_EQ(names.count, 3u);
  // With 7 both kinds are listed: 2 folders and 3 files make 5.
  ASSERT_EQ(ListDirectory(S(dir_), 7, &names), 0);
  EXPECT_EQ(names.count, 5u);
  EXPECT_EQ(ListDirectory(S(Path("none")), kListAll, &names), 20);
  EXPECT_EQ(FilePathOf(20), Path("none"));
  // A failed listing empties the array, so the 5 names from the call before are gone.
  EXPECT_EQ(names.count, 0u);

  TArray<BmFileInfo*> entries;
  ASSERT_EQ(ListDirectoryEntries(S(dir_), &entries), 0);
  ASSERT_EQ(ListDirectoryEntries(S(dir_), &entries), 0);  // the first list is freed
  std::string order;
  for (BmFileInfo* entry : entries) {
    order += std::string(entry->name.Text()) + (entry->isDirectory ? "/" : "") + " ";
  }
  // Names sort by byte value, with files and folders mixed: 'B' (0x42) and 'S' (0x53) come before
  // 'a' (0x61).
  EXPECT_EQ(order, "B.txt Sub/ a.txt b.txt sub2/ ");
  EXPECT_EQ(entries[0]->size, 2u);
  // The array holds plain pointers, so the entries must be released here, after the last read of
  // them.
  FreeFileInfoList(&entries);

  // Null sorts before a string and equals another null. The byte 0xC3 counts as 195, above 'a'
  // (97); as a signed char it would be -61 and sort below it.
  BmStr a = S("a");
  BmStr upper_b = S("B");
  BmStr high = S("\xC3\xA9");
  EXPECT_EQ(CompareDirEntryNames(&upper_b, &a), -1);
  EXPECT_EQ(CompareDirEntryNames(&high, &a), 1);  // unsigned bytes
  EXPECT_EQ(CompareDirEntryNames(nullptr, &a), -1);
  EXPECT_EQ(CompareDirEntryNames(nullptr, nullptr), 0);
}

TEST_F(DirectoryTreeTest, DeleteDirectoryTreeNeverFollowsLinksOut) {
  MakeDir("outside");
  WriteText("outside/keep.txt", "keep");
  WriteText("outside_file", "keep too");
  MakeDir("tree");
  MakeDir("tree/sub");
  WriteText("tree/f", "x");
  WriteText("tree/sub/g", "y");
  // The folder link sits one level down, so the recursion has to tell links from folders at depth
  // as well. The dangling link has no target, so it can be removed only as a link.
  Link(Path("outside"), "tree/sub/dir_link");
  Link(Path("outside_file"), "tree/file_link");
  Link(Path("gone"), "tree/dangling");
  Link(Path("outside"), "top_link");

  ASSERT_EQ(DeleteDirectoryTree(S(Path("tree"))), 0);
  EXPECT_FALSE(Exists("tree"));
  EXPECT_EQ(ReadText("outside/keep.txt"), "keep");
  EXPECT_EQ(ReadText("outside_file"), "keep too");

  // A link given as the tree goes alone.
  ASSERT_EQ(DeleteDirectoryTree(S(Path("top_link"))), 0);
  EXPECT_FALSE(Exists("top_link"));
  EXPECT_EQ(ReadText("outside/keep.txt"), "keep");

  // RemoveFile of a folder deletes the same way.
  MakeDir("tree2");
  Link(Path("outside"), "tree2/link");
  WriteText("tree2/f", "x");
  ASSERT_EQ(RemoveFile(Path("tree2").c_str()), 0);
  EXPECT_FALSE(Exists("tree2"));
  EXPECT_EQ(ReadText("outside/keep.txt"), "keep");

  EXPECT_EQ(DeleteDirectoryTree(S(Path("none"))), 20);
}

TEST_F(DirectoryTreeTest, CopyLeavesFolderLinksOut) {
  MakeDir("outside");
  WriteText("outside/o", "o");
  MakeDir("src");
  WriteText("src/f", "f");
  Link(Path("src"), "src/loop");  // would recurse for ever if followed
  Link(Path("outside/o"), "src/file_link");
  // A file link is read through and becomes a file with the target's contents, while a folder link
  // is skipped. That is what lets the copy of src, which links to itself, come to an end.
  ASSERT_EQ(CopyFileTo(Path("src").c_str(), Path("dst").c_str()), 0);
  EXPECT_EQ(ReadText("dst/f"), "f");
  EXPECT_EQ(ReadText("dst/file_link"), "o");
  EXPECT_FALSE(Exists("dst/loop"));
}

// Sets TMPDIR to a folder that does not exist yet, so that a test can see which call creates what.
class TempFileNameTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    const char* old = getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. The flag
    // keeps an unset variable apart from an empty one, since both leave this string empty.
    old_tmpdir_ = old != nullptr ? old : "";
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", Path("sys_tmp").c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // The base goes last, so TMPDIR no longer points into the test folder when that is torn down.
    FileTestFolder::TearDown();
  }

  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(TempFileNameTest, FolderAndNameForm) {
  BmStr dir;
  ASSERT_EQ(GetTempDir(&dir), 0);
  const std::string folder = "sys_tmp/KavroTemp-" + std::to_string(geteuid());
  EXPECT_EQ(std::string(dir.Text()), Path(folder));
  EXPECT_TRUE(IsDirectoryPath(Path("sys_tmp").c_str()));  // the system's folder is made
  EXPECT_FALSE(Exists(folder));                           // the subfolder is not

  BmStr name;
  ASSERT_EQ(MakeTempFileName(&name, ".tmp"), 0);
  EXPECT_TRUE(IsDirectoryPath(dir.Text()));
  struct stat st {};
  // lstat describes the entry itself, so a link to a private folder would not pass for one.
  ASSERT_EQ(lstat(dir.Text(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string text = name.Text();
  std::string prefix = Path(folder + "/");
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  std::string file = text.substr(prefix.size());
  // At least one character must stand before ".tmp", which also makes digits[0] below valid.
  ASSERT_GT(file.size(), 4u);
  EXPECT_EQ(file.substr(file.size() - 4), ".tmp");
  std::string digits = file.substr(0, file.size() - 4);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(digits[0], '0');
  EXPECT_FALSE(Exists(folder + "/" + file));  // no file is made
}

// Another user could make the folder first, or leave a link in its place:
// such a folder is never used, and a folder of ours is closed to others.
TEST_F(TempFileNameTest, OnlyAPrivateFolderOfThisUserIsUsed) {
  const std::string relative = "sys_tmp/KavroTemp-" + std::to_string(geteuid());
  const std::string folder = Path(relative);
  // Made by hand, so that something can be planted at the subfolder's path before the first call.
  MakeDir("sys_tmp");
  MakeDir("elsewhere");
  enum Plant { kLink, kFile, kForeign, kOpenToAll };
  struct Case {
    Plant plant;
    bool usable;
  };
  // A folder of this user that is open to others is still accepted, but its mode must be brought
  // back to 0700; the other three are refused with status 8.
  const Case cases[] = {{kLink, false}, {kFile, false}, {kForeign, false}, {kOpenToAll, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    // Only root can give a folder away.
    if (c.plant == kForeign && geteuid() != 0) continue;
    switch (c.plant) {
      case kLink:
        Link(Path("elsewhere"), relative);
        break;
      case kFile:
        WriteText(relative, "x");
        break;
      case kForeign:
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0);
        break;
      case kOpenToAll:
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // The umask can take bits away from mkdir's mode but not from chmod's, so 0777 is certain
        // only this way.
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        break;
    }
    BmStr name;
    const int status = MakeTempFileName(&name, ".tmp");
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    if (c.usable) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(status, 8);
      EXPECT_NE(std::string(GetLastRaisedMessageForTest()).find("is not a private folder"),
                std::string::npos);
    }
    // Frees the path for the next case. A planted link is not a directory to lstat, so it is
    // unlinked and its target stays. rmdir needs an empty folder, so it also shows that no file
    // was left there.
    ASSERT_EQ(S_ISDIR(st.st_mode) ? rmdir(folder.c_str()) : unlink(folder.c_str()), 0);
  }
}

TEST_F(TempFileNameTest, NamesAreDistinctAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread touches only its own element of the two vectors, which are sized before the
    // threads start, so no lock is needed. The results are read after the joins.
    threads.emplace_back([t, &names, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        BmStr name;
        if (MakeTempFileName(&name, ".tmp") != 0) ++failures[t];
        names[t].push_back(name.Text());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    all.insert(names[t].begin(), names[t].end());
  }
  // A name given out twice is stored once in the set, which would then hold fewer than 8000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
