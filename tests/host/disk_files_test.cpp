/*
 * Runs the host's disk functions against real files in a test folder and checks the status they
 * return, the error details they leave and what the disk holds afterwards. Files are prepared with
 * the folder helpers or plain system calls, and the outcome is read back without the function
 * under test wherever the content or mode matters. MessageOf and FilePathOf take the status number
 * of a failure, so they are asked straight after the failing call. The temporary file tests also
 * point TMPDIR at the test folder and put the old value back when they end.
 */
#include "host/disk_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/bm_error_info.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "host/dir_enumerator.h"
#include "host/disk_service_hooks.h"
#include "support/file_test_folder.h"

namespace {

class DiskFilesTest : public FileTestFolder {};

// Each row starts from a missing f.txt or one holding "abc", so the content afterwards tells kept,
// emptied and absent files apart.
TEST_F(DiskFilesTest, OpenFlagsOnMissingAndExistingFiles) {
  struct Case {
    const char* label;
    bool exists;
    int mode;
    // The low bits work together: on an existing file 0x1 is refused with 9, 0x3 opens it and
    // keeps "abc", and 0x7 empties it. With 0x5 the refusal wins and "abc" survives.
    uint32_t flags;
    int status;
    bool file_path;       // the error names the file
    const char* content;  // afterwards; null: no file
  };
  const Case cases[] = {
      {"read missing", false, 0, 0x2, 20, true, nullptr},
      {"flags 0 read missing", false, 0, 0, 20, true, nullptr},
      {"flags 0 read existing", true, 0, 0, 0, false, "abc"},
      {"create new on existing", true, 1, 0x1, 9, true, "abc"},
      {"create new on missing", false, 1, 0x1, 0, false, ""},
      {"open or create existing", true, 1, 0x3, 0, false, "abc"},
      {"open or create missing", false, 1, 0x3, 0, false, ""},
      {"create or overwrite", true, 1, 0x7, 0, false, ""},
      {"truncate existing", true, 1, 0x4, 0, false, ""},
      {"truncate missing", false, 1, 0x4, 20, true, nullptr},
      {"create alone ignores truncate", true, 1, 0x5, 9, true, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = Path("f.txt");
    // The rows share one name, so the file left by the previous row has to go first. The result is
    // ignored because there may be none.
    unlink(path.c_str());
    if (c.exists) WriteText("f.txt", "abc");
    // Null before the call, so the check in the failure branch proves that a refused open hands
    // out no stream.
    TFile* stream = nullptr;
    int status = OpenWin32FileStream(S(path), &stream, c.mode, c.flags);
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->Close(), 0);
    } else {
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(FilePathOf(status), c.file_path ? path : "<none>");
    }
    // Null and "" differ here: null expects no file at all, "" expects a file with no bytes in it.
    if (c.content == nullptr) {
      EXPECT_FALSE(Exists("f.txt"));
    } else {
      EXPECT_EQ(ReadText("f.txt"), c.content);
    }
  }
}

// A named pipe without a writer would hold the open for ever, a device
// never ends: neither is opened as a file.
TEST_F(DiskFilesTest, OnlyRegularFilesOpen) {
  // The mode 1 row with 0x3 matters as much as the reading one: being allowed to create a file
  // must not let an existing pipe through.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int mode;
    uint32_t flags;
  };
  const Case cases[] = {{Path("pipe"), 0, 0x2}, {Path("pipe"), 1, 0x3}, {"/dev/zero", 0, 0x2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TFile* stream = nullptr;
    ASSERT_EQ(OpenWin32FileStream(S(c.path), &stream, c.mode, c.flags), 8);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(MessageOf(8), c.path + " is not a regular file");
    EXPECT_EQ(FilePathOf(8), c.path);
  }
}

TEST_F(DiskFilesTest, AppendCachesAndDirectories) {
  WriteText("log.txt", "abc");
  TFile* stream = nullptr;
  // 0x20B contains the 0x3 of the table above, so the existing log is opened and kept, and "XY"
  // has to land behind "abc".
  ASSERT_EQ(OpenWin32FileStream(S(Path("log.txt")), &stream, 1, 0x20B), 0);
  uint64_t n = 0;
  ASSERT_EQ(stream->Write("XY", 2, &n), 0);
  char byte;
  EXPECT_NE(stream->Read(&byte, 1, &n), 0);  // append only: no reading
  ASSERT_EQ(stream->Close(), 0);
  EXPECT_EQ(ReadText("log.txt"), "abcXY");

  // Through the write cache: nothing is lost at Close.
  std::string big(40000, 'z');
  // 0x227 contains 0x7, create or overwrite. The content is compared only after Close, because
  // until then bytes may still wait in the cache.
  ASSERT_EQ(OpenWin32FileStream(S(Path("big.txt")), &stream, 1, 0x227), 0);
  ASSERT_EQ(stream->Write(big.data(), big.size(), &n), 0);
  ASSERT_EQ(stream->Close(), 0);
  EXPECT_EQ(ReadText("big.txt"), big);

  ASSERT_EQ(OpenWin32FileStream(S(Path("big.txt")), &stream, 0, 0x10), 0);
  BmStr text;
  ASSERT_EQ(stream->ReadAllToStr(&text, false), 0);
  // The length is enough at this point, since ReadText has already compared the bytes of the same
  // file.
  EXPECT_EQ(text.length, big.size());
  ASSERT_EQ(stream->Close(), 0);

  // A directory is not a file; '\' reads as '/'.
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // A directory has a status of its own, 19, apart from the 20 of a missing file.
  EXPECT_EQ(OpenWin32FileStream(S(Path("sub")), &stream, 0, 0x2), 19);
  WriteText("sub/in.txt", "in");
  ASSERT_EQ(OpenWin32FileStream(S(dir_ + "\\sub\\in.txt"), &stream, 0, 0x2), 0);
  ASSERT_EQ(stream->Close(), 0);
}

// Every refused path is tried twice, by CheckFilePath alone and by an open that could create the
// file, and both must answer 8.
TEST_F(DiskFilesTest, PathChecksComeBeforeTheDisk) {
  struct Case {
    const char* path;
    const char* message;
    bool file_path;
  };
  const Case cases[] = {
      {"", "Empty file path", false},           {"x.", "Invalid file name", true},
      {"dir/name ", "Invalid file name", true}, {"data:$stream", "Invalid file name", false},
      {"/tmp/ok.txt", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int status = CheckFilePath(S(c.path));
    // A null message marks a valid path. Only the check runs for it, so /tmp/ok.txt is never
    // created.
    if (c.message == nullptr) {
      EXPECT_EQ(status, 0);
      continue;
    }
    ASSERT_EQ(status, 8);
    EXPECT_EQ(MessageOf(8), c.message);
    EXPECT_EQ(FilePathOf(8), c.file_path ? c.path : "<none>");
    TFile* stream = nullptr;
    EXPECT_EQ(OpenWin32FileStream(S(c.path), &stream, 1, 0x3), 8);
  }
  EXPECT_FALSE(Exists("x."));
}

TEST_F(DiskFilesTest, ListingsAndFileInfo) {
  ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
  DirEnumerator listing;
  BmStr full;
  BmFileInfo info;
  ASSERT_EQ(listing.Open(S(Path("empty"))), 0);
  // 4 is the end of a listing. An empty folder answers it on the first read, so "." and ".." are
  // not reported as entries.
  EXPECT_EQ(listing.ReadNext(&full, &info), 4);
  listing.Close();

  // The same enumerator is opened again after Close, and once more below after this failed Open.
  EXPECT_EQ(listing.Open(S(Path("missing"))), 20);
  EXPECT_EQ(FilePathOf(20), Path("missing"));

  WriteText("a.txt", "12345");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  int fd = open(Path("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5 GB is 5,368,709,120 bytes, more than 32 bits can hold: a size cut to 32 bits would come back
  // as 1,073,741,824. ftruncate sets the length without writing the data.
  const uint64_t five_gb = uint64_t{5} << 30;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(five_gb)), 0);
  close(fd);

  ASSERT_EQ(listing.Open(S(dir_)), 0);
  // A set, because the order in which a folder lists its entries is not fixed.
  std::set<std::string> names;
  while (listing.ReadNext(&full, &info) == 0) {
    std::string name = info.name.Text();
    names.insert(name);
    EXPECT_EQ(std::string(full.Text()), Path(name));
    if (name == "sparse.bin") {
      EXPECT_EQ(info.size, five_gb);
    }
    if (name == "a.txt") {
      EXPECT_EQ(info.size, 5u);
    }
    EXPECT_EQ(info.isDirectory, name == "d" || name == "empty");
    // A loose bound is enough to catch a time left at zero or counted from the wrong epoch.
    EXPECT_GE(info.modified.year, 2020);
    EXPECT_EQ(info.modified.flags >> 3, 0);  // no zone
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "d", "empty", "sparse.bin"}));

  ASSERT_EQ(GetWin32FileInfo(S(Path("sparse.bin")), &info), 0);
  EXPECT_STREQ(info.name.Text(), "sparse.bin");
  EXPECT_EQ(info.size, five_gb);
  EXPECT_FALSE(info.isDirectory);
  // The trailing slash must not end up in the name or leave it empty: "d/" still answers "d".
  ASSERT_EQ(GetWin32FileInfo(S(Path("d") + "/"), &info), 0);
  EXPECT_STREQ(info.name.Text(), "d");
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(GetWin32FileInfo(S(Path("nope")), &info), 20);
  EXPECT_EQ(FilePathOf(20), Path("nope"));

  EXPECT_TRUE(IsDirectoryOnDisk(S(Path("d"))));
  EXPECT_FALSE(IsDirectoryOnDisk(S(Path("a.txt"))));
  // A missing path is simply no directory: the answer is false, with no status to look at.
  EXPECT_FALSE(IsDirectoryOnDisk(S(Path("nope"))));
}

TEST_F(DiskFilesTest, CopyMoveAndDelete) {
  WriteText("src.txt", "new");
  WriteText("old.txt", "old");
  // Copying replaces an existing target, while the move further down refuses one with 9.
  ASSERT_EQ(CopyFileOnDisk(S(Path("src.txt")), S(Path("old.txt"))), 0);
  EXPECT_EQ(ReadText("old.txt"), "new");

  EXPECT_EQ(CopyFileOnDisk(S(Path("src.txt")), S(Path("nodir/t.txt"))), 20);
  // When the target's folder is missing, the error names that folder and not the file. A missing
  // source is named itself.
  EXPECT_EQ(FilePathOf(20), Path("nodir"));
  EXPECT_EQ(CopyFileOnDisk(S(Path("gone.txt")), S(Path("t.txt"))), 20);
  EXPECT_EQ(FilePathOf(20), Path("gone.txt"));

  EXPECT_EQ(MoveFileOnDisk(S(Path("src.txt")), S(Path("old.txt"))), 9);
  EXPECT_EQ(FilePathOf(9), "<none>");
  EXPECT_EQ(ReadText("old.txt"), "new");
  ASSERT_EQ(MoveFileOnDisk(S(Path("src.txt")), S(Path("moved.txt"))), 0);
  EXPECT_FALSE(Exists("src.txt"));
  EXPECT_EQ(ReadText("moved.txt"), "new");
  EXPECT_EQ(MoveFileOnDisk(S(Path("moved.txt")), S(Path("nodir/m.txt"))), 20);
  EXPECT_EQ(FilePathOf(20), Path("nodir"));

  // Read-only files can be deleted too: on Linux, removing a name needs write permission on the
  // folder, not on the file.
  ASSERT_EQ(chmod(Path("moved.txt").c_str(), 0444), 0);
  EXPECT_EQ(DeleteFileOnDisk(S(Path("moved.txt"))), 0);
  EXPECT_FALSE(Exists("moved.txt"));
  EXPECT_EQ(DeleteFileOnDisk(S(Path("moved.txt"))), 20);
  EXPECT_EQ(FilePathOf(20), Path("moved.txt"));

  ASSERT_EQ(CreateDirectoryPath(S(Path("full"))), 0);
  WriteText("full/x", "x");
  // DeleteFileOnDisk also removes directories, but only empty ones, so the file inside has to go
  // before the last call can succeed.
  EXPECT_EQ(DeleteFileOnDisk(S(Path("full"))), 8);  // not empty: the system's text
  EXPECT_FALSE(MessageOf(8).empty());
  ASSERT_EQ(DeleteFileOnDisk(S(Path("full/x"))), 0);
  EXPECT_EQ(DeleteFileOnDisk(S(Path("full"))), 0);
}

TEST_F(DiskFilesTest, DirectoryCreation) {
  ASSERT_EQ(CreateDirectoryPath(S(Path("one"))), 0);
  EXPECT_TRUE(IsDirectoryOnDisk(S(Path("one"))));
  EXPECT_EQ(CreateDirectoryPath(S(Path("one"))), 9);
  EXPECT_EQ(FilePathOf(9), Path("one"));
  // Only the last part of a path is created. With "no" missing, "no/two" fails and the error names
  // the missing parent.
  EXPECT_EQ(CreateDirectoryPath(S(Path("no/two"))), 20);
  EXPECT_EQ(FilePathOf(20), Path("no"));

  ASSERT_EQ(CreateDirectoryWithUsersAccess(S(Path("shared")), true), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("shared").c_str(), &st), 0);
  // mkdir alone would lose the bits masked by the umask, for example 0755 under 022, so the full
  // mode has to be set explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  WriteText("mine.txt", "m");
  // Starting at 0600 makes the grant visible: group and others gain read and write, and no execute
  // bit appears.
  ASSERT_EQ(chmod(Path("mine.txt").c_str(), 0600), 0);
  ASSERT_EQ(GrantUsersFileAccess(S(Path("mine.txt"))), 0);
  ASSERT_EQ(stat(Path("mine.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(GrantUsersFileAccess(S(Path("nope"))), 20);
}

TEST(AppDirectoryTest, IsTheTestProgramsFolder) {
  // Whoever starts the tests must set this variable; without it the test fails instead of being
  // skipped. realpath resolves links, so the program's answer must be a resolved path too.
  const char* bin = getenv("TARVO_BIN");
  ASSERT_NE(bin, nullptr);
  char real[4096];
  ASSERT_NE(realpath(bin, real), nullptr);
  EXPECT_STREQ(GetAppDirectoryPath().Text(), real);
}

// Temporary files under the folder named by TMPDIR for the test's length.
class TempFileTest : public DiskFilesTest {
 protected:
  void SetUp() override {
    DiskFilesTest::SetUp();
    InstallDiskServiceHooks();
    const char* saved = getenv("TMPDIR");
    // Unset and empty are kept apart so that TearDown can restore either. The value is copied into
    // a string because setenv may invalidate the pointer from getenv.
    had_tmpdir_ = saved != nullptr;
    if (had_tmpdir_) saved_tmpdir_ = saved;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    DiskFilesTest::TearDown();
  }
  bool had_tmpdir_ = false;
  std::string saved_tmpdir_;
};

TEST_F(TempFileTest, NewFilesAreUniquePrivateAndWritable) {
  std::set<std::string> paths;
  for (uint32_t flags : {0u, 0x20u}) {
    SCOPED_TRACE(flags);
    BmStr path;
    TFile* stream = nullptr;
    ASSERT_EQ(CreateNewFileStream(&path, &stream, flags, ".xlsx"), 0);
    std::string text = path.Text();
    // rfind with position 0 is a prefix test. The effective user id is part of the folder name, so
    // user 1000 gets KavroTemp-1000.
    EXPECT_EQ(text.rfind(dir_ + "/KavroTemp-" + std::to_string(geteuid()) + "/", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 5), ".xlsx");
    paths.insert(text);
    struct stat st;
    ASSERT_EQ(stat(path.Text(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint64_t n = 0;
    ASSERT_EQ(stream->Write("data", 4, &n), 0);
    ASSERT_EQ(stream->Close(), 0);
    std::ifstream in(text, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "data");  // the write cache is flushed at Close
  }
  // Two passes must leave two entries, as a repeated name would collapse into one.
  EXPECT_EQ(paths.size(), 2u);

  // A temporary folder that cannot be made: the failure, no stream.
  WriteText("plain", "");
  // No folder can be made beneath a regular file. The test relies on TMPDIR being read at each
  // call, and TearDown still restores the value saved at the start.
  setenv("TMPDIR", Path("plain").c_str(), 1);
  BmStr path;
  TFile* stream = nullptr;
  EXPECT_NE(CreateNewFileStream(&path, &stream, 0, ""), 0);
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
