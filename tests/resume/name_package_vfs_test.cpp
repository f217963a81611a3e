// The name packages through the layered file access: a missing required
// package fails every parse until it appears, optional and foreign-mode
// packages are passed over, and a package under a virtual-file-system mount
// is read from there. Runs alone in its own process (resume_packages):
// the first fill of the lists happens here.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/disk_files.h"
#include "resume/cv_names.h"
#include "resume/cv_text.h"
#include "resume_mode.h"
#include "support/test_streams.h"
#include "util/file_path.h"
#include "util/key_xor.h"
#include "util/zq_vfs_file_system.h"

namespace {

class StringSource : public PieceSource {
 public:
  explicit StringSource(const std::string& bytes) : PieceSource({bytes}), size_(bytes.size()) {}
  int GetStreamSize(uint64_t* size) override {
    *size = size_;
    return 0;
  }
  int SetIOPos(int64_t offset, int) override { return offset == 0 ? 0 : 3; }

 private:
  uint64_t size_;
};

// Serves the files it holds; records every file asked for.
class PackageVfs : public ZqVFSFileSystem {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> opened;

  int OpenFile(const ZqVfsMount&, const BmStr& path, TFile** out, int, uint32_t) override {
    const std::string name = GetFileNameText(path).Text();
    opened.push_back(name);
    auto it = files.find(name);
    if (it == files.end()) return 20;
    *out = new StringSource(it->second);
    return 0;
  }
  int GetItemInfo(const ZqVfsMount&, const BmStr&, BmFileInfo*) override { return 20; }
  int ReadMappedDir(const ZqVfsMount&, const BmStr&, OwnedStrArray*) override { return 20; }
  bool DirExists(const ZqVfsMount&, const BmStr&) override { return false; }
  bool ItemExists(const ZqVfsMount&, const BmStr&) override { return false; }
  int CreateDir(const ZqVfsMount&, const BmStr&) override { return 3; }
  int DeleteItem(const ZqVfsMount&, const BmStr&) override { return 3; }
  int CopyFile(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 3; }
  int MoveItem(const ZqVfsMount&, const BmStr&, const BmStr&) override { return 3; }
};

std::string Scrambled(std::string text) {
  XorBufferWithKey(text.data(), text.data(), text.size(), BmStr::FromText(kCvNamePackageKeyDefault));
  return text;
}

bool WasOpened(const PackageVfs& vfs, const char* name) {
  for (const std::string& file : vfs.opened) {
    if (file == name) return true;
  }
  return false;
}

TEST(NamePackageVfsTest, MissingRequiredPackageFailsUntilItAppears) {
  if (strcmp(testing::internal::GetArgvs()[1].c_str(), "resume_packages") != 0) {
    GTEST_SKIP() << "the first fill belongs to the resume_packages process";
  }
  PackageVfs vfs;
  const BmStr folder = JoinPath(GetAppDirectoryPath(), BmStr::FromText("RParse"));
  ASSERT_EQ(0, vfs.AddMount(folder, BmStr::FromText("names"), folder));
  SetVfsFileSystem(&vfs);

  // Loading a text fills the lists too.
  CvText cv;
  const BmStr text = BmStr::FromText("Resume\nZelda Smith\n");
  EXPECT_EQ(20, cv.LoadPlainText(text));
  EXPECT_EQ(20, cv.LoadPlainText(text));
  EXPECT_FALSE(CvKeywordListsFilled());

  // A line without a gender field and an overlong name are passed over.
  vfs.files["p_names_int.pkg"] = Scrambled("zelda\t0\r\nnogender\n" + std::string(100, 'q') + "\t1\n");
  EXPECT_EQ(20, cv.LoadPlainText(text));  // the Cyrillic package is still missing
  vfs.files["p_names_rus.pkg"] = Scrambled(Win1251("богдан") + "\t1\n");
  ASSERT_EQ(0, cv.LoadPlainText(text));
  EXPECT_EQ(0, cv.RunPasses());
  // A package past the size bound is refused before any line is read.
  vfs.files["p_names_big.pkg"] = std::string(kMaxNamePackageBytes + 1, 'a');
  SortedPairArray dict(nullptr);
  EXPECT_EQ(8, LoadCvNamePackage("p_names_big.pkg", &dict));
  EXPECT_EQ(0u, dict.count);
  SetVfsFileSystem(nullptr);

  EXPECT_TRUE(CvKeywordListsFilled());
  EXPECT_EQ("Zelda", std::string(cv.FirstName.Text()));
  EXPECT_EQ("Smith", std::string(cv.LastName.Text()));
  EXPECT_FALSE(FindInNameList(BmStr::FromText("nogender"), nullptr));
  EXPECT_TRUE(FindInSecondNameList(CvKeywordText("богдан"), nullptr));
  EXPECT_TRUE(WasOpened(vfs, "p_names_pl.pkg"));
  EXPECT_TRUE(WasOpened(vfs, "p_names_kz.pkg"));
  EXPECT_FALSE(WasOpened(vfs, "p_names_est.pkg"));
  EXPECT_FALSE(WasOpened(vfs, "p_names_ind.pkg"));
}

}  // namespace
