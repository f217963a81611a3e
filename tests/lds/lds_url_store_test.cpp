// PutUrl's store outside the object model: on disk with the missing
// folders made, or into a mounted folder of the hosted file system.
#include "lds/lds_url_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/raise_error.h"
#include "base/t_read_buf_file.h"
#include "base/t_write_buf_file.h"
#include "forms/form_settings.h"
#include "host/host_hooks.h"
#include "support/temp_dir.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/zq_vfs_file_system.h"

namespace {

// A mounted folder that records its calls and keeps one written file.
class MountedFolder : public ZqVFSFileSystem {
 public:
  std::vector<std::string> calls;
  char written[64] = {};
  TWriteBufFile* writer = nullptr;

  int OpenFile(const ZqVfsMount&, const BmStr& path, TFile** out, int mode,
               uint32_t) override {
    calls.push_back("open " + std::string(path.Text()) + " " + std::to_string(mode));
    writer = new TWriteBufFile(written, sizeof(written));
    *out = writer;
    return 0;
  }
  int GetItemInfo(const ZqVfsMount&, const BmStr&, BmFileInfo*) override { return 20; }
  int ReadMappedDir(const ZqVfsMount&, const BmStr&, OwnedStrArray*) override { return 20; }
  bool DirExists(const ZqVfsMount&, const BmStr&) override { return true; }
  bool ItemExists(const ZqVfsMount&, const BmStr&) override { return false; }
  int CreateDir(const ZqVfsMount&, const BmStr& path) override {
    calls.push_back("mkdir " + std::string(path.Text()));
    return 0;
  }
  int DeleteItem(const ZqVfsMount&, const BmStr&) override { return 20; }
  int CopyFile(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 20; }
  int MoveItem(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 20; }
};

TEST(LdsUrlStoreTest, WritesOnDiskOrIntoTheMountedFolder) {
  InstallHostHooks();
  (void)RegisterFileUrlScheme();  // already there when another test made it
  const bool saved = ObjectModel;
  ObjectModel = false;
  TempDir dir;
  const std::string target = (dir.path() / "one/two/data.bin").string();
  TReadBufFile disk_data("disk bytes", 10);
  ASSERT_EQ(LdsStoreUrlData(FilePathToFileUrl(target.c_str()), &disk_data), 0)
      << GetLastRaisedMessageForTest();
  EXPECT_EQ(dir.ReadFile("one/two/data.bin"), "disk bytes");

  MountedFolder mounted;
  ASSERT_EQ(mounted.AddMount(BmStr::FromText("/hosted/"), BmStr::FromText("h"),
                             BmStr::FromText("root")),
            0);
  SetVfsFileSystem(&mounted);
  TReadBufFile hosted_data("hosted", 6);
  const int status = LdsStoreUrlData(FilePathToFileUrl("/hosted/a/b.bin"), &hosted_data);
  SetVfsFileSystem(nullptr);
  ObjectModel = saved;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(mounted.written), "hosted");
  ASSERT_FALSE(mounted.calls.empty());
  EXPECT_EQ(mounted.calls.back(), "open /hosted/a/b.bin 1");
  EXPECT_FALSE(std::filesystem::exists("/hosted"));
}

}  // namespace
