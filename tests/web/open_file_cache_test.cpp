// The open-file cache of static files against real files in a temporary
// folder: a descriptor is reused only while the path still names the very
// file it was opened on, unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "web/open_file_cache.h"

namespace {

std::string ReadAll(const OpenStaticFile& file) {
  std::string bytes(file.size, '\0');
  EXPECT_EQ(pread(file.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(file.size));
  return bytes;
}

void SetModified(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class OpenFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearOpenFileCache(); }
  void TearDown() override { ClearOpenFileCache(); }
  TempDir dir_;
};

TEST_F(OpenFileCacheTest, ReusesTheDescriptorOnlyWhileTheFileIsUnchanged) {
  const std::string path = dir_.WriteFile("a.bin", "first");
  SetModified(path, 1000000);
  const BmStr name = BmStr::FromText(path.c_str());
  OpenStaticFileRef one, two;
  ASSERT_EQ(OpenCachedFile(name, &one), 0);
  ASSERT_EQ(OpenCachedFile(name, &two), 0);
  EXPECT_EQ(one.get(), two.get());
  EXPECT_EQ(ReadAll(*two), "first");
  ASSERT_NE(two->Kept(), nullptr);  // small and long unchanged: its bytes stay with it
  EXPECT_EQ(*two->Kept(), "first");

  struct Change {
    const char* what;
    void (*apply)(const TempDir& dir, const std::string& path);
    const char* bytes;
  } changes[] = {
      {"replaced by rename",
       [](const TempDir& dir, const std::string& path) {
         const std::string fresh = dir.WriteFile("new.bin", "other");
         SetModified(fresh, 1000000);  // same size and time: only the inode differs
         ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
       },
       "other"},
      {"written in place",
       [](const TempDir&, const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "again", 5, 0), 5);
         close(fd);
         SetModified(path, 2000000);
       },
       "again"},
      {"grown", [](const TempDir& dir, const std::string&) { dir.WriteFile("a.bin", "longer"); },
       "longer"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    OpenStaticFileRef before;
    ASSERT_EQ(OpenCachedFile(name, &before), 0);
    change.apply(dir_, path);
    OpenStaticFileRef after;
    ASSERT_EQ(OpenCachedFile(name, &after), 0);
    EXPECT_EQ(ReadAll(*after), change.bytes);
    if (after->Kept() != nullptr) {
      EXPECT_EQ(*after->Kept(), change.bytes);
    }
    EXPECT_NE(before.get(), after.get());
  }
  ASSERT_EQ(unlink(path.c_str()), 0);
  OpenStaticFileRef gone;
  EXPECT_EQ(OpenCachedFile(name, &gone), ENOENT);
}

// A second write in the file system's clock tick would leave the time as
// it was: the bytes of a file written just now are read for every answer.
TEST_F(OpenFileCacheTest, KeepsNoBytesOfAFileWrittenJustNow) {
  const BmStr name = BmStr::FromText(dir_.WriteFile("new.bin", "fresh").c_str());
  OpenStaticFileRef file;
  ASSERT_EQ(OpenCachedFile(name, &file), 0);
  ASSERT_EQ(OpenCachedFile(name, &file), 0);
  EXPECT_EQ(file->Kept(), nullptr);
  EXPECT_EQ(ReadAll(*file), "fresh");
}

TEST_F(OpenFileCacheTest, KeepsABoundedNumberAndRefusesFolders) {
  for (uint64_t i = 0; i < kOpenFileCacheSize + 10; ++i) {
    const std::string path = dir_.WriteFile("f" + std::to_string(i), "x");
    OpenStaticFileRef file;
    ASSERT_EQ(OpenCachedFile(BmStr::FromText(path.c_str()), &file), 0);
  }
  EXPECT_EQ(OpenFileCacheCount(), kOpenFileCacheSize);
  OpenStaticFileRef folder;
  EXPECT_NE(OpenCachedFile(BmStr::FromText(dir_.path().string().c_str()), &folder), 0);
}

}  // namespace
