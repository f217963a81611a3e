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
  int MoveItem(const ZqVfsMount&, const BmStr& from, const BmStr& to) override {
    calls.push_back("move " + std::string(from.Text()) + " " + std::string(to.Text()));
    return 0;
  }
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
  // Written beside the target, then moved over it.
  ASSERT_GE(mounted.calls.size(), 2u);
  const std::string& open = mounted.calls[mounted.calls.size() - 2];
  const std::string& move = mounted.calls.back();
  EXPECT_EQ(open.rfind("open /hosted/a/b.bin.", 0), 0u) << open;
  const std::string temp = open.substr(5, open.rfind(' ') - 5);
  EXPECT_EQ(move, "move " + temp + " /hosted/a/b.bin");
  EXPECT_FALSE(std::filesystem::exists("/hosted"));
}

// The rest of the request is read before the new bytes replace the old:
// a request cut after its data (its end missing) or inside it leaves the
// old file and no temporary beside it.
TEST(LdsUrlStoreTest, ACutUploadLeavesTheOldFile) {
  InstallHostHooks();
  (void)RegisterFileUrlScheme();
  const bool saved = ObjectModel;
  ObjectModel = false;
  TempDir dir;
  dir.WriteFile("doc.bin", "old bytes");
  const BmUrl url = FilePathToFileUrl((dir.path() / "doc.bin").string().c_str());
  TReadBufFile cut("new", 3);
  int ended = 0;
  const LdsDataEndCheck missing_end = [](void* count) {
    ++*static_cast<int*>(count);
    return RaiseError("Unexpected end of data");
  };
  EXPECT_NE(LdsStoreUrlData(url, &cut, missing_end, &ended), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(dir.ReadFile("doc.bin"), "old bytes");
  TReadBufFile whole("new bytes", 9);
  const LdsDataEndCheck present_end = [](void* count) {
    ++*static_cast<int*>(count);
    return 0;
  };
  EXPECT_EQ(LdsStoreUrlData(url, &whole, present_end, &ended), 0)
      << GetLastRaisedMessageForTest();
  EXPECT_EQ(ended, 2);
  ObjectModel = saved;
  EXPECT_EQ(dir.ReadFile("doc.bin"), "new bytes");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"doc.bin"});
}

}  // namespace
