/*
 * Runs the ordinary file routines on paths that belong to a mounted in-memory file system and
 * checks which mount gets which call and what comes back. The fixture gives one FakeVfs three
 * mounts and makes it the active file system in SetUp, so a routine such as WriteStringToFile on a
 * path under "/mnt/" ends in the fake's maps and call log, while a path outside the mounts goes to
 * the disk. Written bytes reach the maps when the writer is closed. Reads come from a source whose
 * reported size and end status a test can set apart from its real content.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/runtime_hooks.h"
#include "base/wide_lower_case_map.h"
#include "platform/program_path.h"
#include "support/file_test_folder.h"
#include "support/test_streams.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/lower_case_map_file.h"
#include "util/name_value_list.h"
#include "util/util_hooks.h"
#include "util/zq_vfs_file_system.h"

namespace {

// A source that reports a size of its own choosing.
class SizedSource : public PieceSource {
 public:
  // The reported size and the delivered chunks are independent, so a reader that relies on the
  // size instead of on the bytes it receives is caught.
  SizedSource(std::vector<std::string> chunks, uint64_t size, int end_status)
      : PieceSource(std::move(chunks), end_status), size_(size) {}
  int GetStreamSize(uint64_t* size) override {
    *size = size_;
    return 0;
  }

 private:
  uint64_t size_;
};

// Keeps what is written and stores it in the file system when closed.
class FakeWriter : public TFile {
 public:
  // The old content is kept with or without append; only the start position differs. Overwriting
  // "hello" with "x" gives "xello" unless SetSize cuts the data first. The file pointer goes to a
  // value of a std::map, which stays in place while other entries are added.
  FakeWriter(std::string* file, std::string start, bool append = false)
      : file_(file), data_(std::move(start)), position_(append ? data_.size() : 0) {}
  int ReadRaw(void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 7;
  }
  int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    // Growing first fills a gap left by a seek past the end with zero bytes and keeps replace from
    // throwing. With 3 bytes, position 5 and n 2, the data grows to 7 and bytes 5 and 6 are
    // replaced.
    if (data_.size() < position_ + n) data_.resize(position_ + n);
    data_.replace(position_, n, static_cast<const char*>(bytes), n);
    position_ += n;
    *count = n;
    return 0;
  }
  int SetIOPos(int64_t offset, int origin) override {
    // Positions count from the start only; any other origin is refused with 3.
    if (origin != 0) return 3;
    position_ = static_cast<uint64_t>(offset);
    return 0;
  }
  int SetSize(uint64_t size) override {
    // The position is not moved, so a write after a cut continues where it was and fills the gap
    // with zeros.
    data_.resize(size);
    return 0;
  }
  // Until this runs the map entry keeps its earlier content, so a routine that forgets to close
  // its stream shows up as a file without the new text.
  int Close() override {
    *file_ = data_;
    return TFile::Close();
  }

 private:
  std::string* file_;
  std::string data_;
  uint64_t position_ = 0;
};

// An in-memory file system that logs every call it gets.
class FakeVfs : public ZqVFSFileSystem {
 public:
  // Keys are whole paths, mount prefix included, and compare with case. A file does not imply its
  // folder: a folder exists only when it is listed in dirs.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::vector<std::string> calls;
  // Read streams deliver one byte per read and report this size when set.
  std::map<std::string, std::pair<uint64_t, int>> odd_sizes;

  // The mount name leads the entry, so one comparison of the log covers the choice of the mount,
  // the arguments and the order of calls.
  void Log(const ZqVfsMount& mount, const std::string& call) {
    calls.push_back(std::string(mount.name.Text()) + ": " + call);
  }

  int OpenFile(const ZqVfsMount& mount, const BmStr& path, TFile** out, int mode,
               uint32_t flags) override {
    std::string p = path.Text();
    Log(mount, "OpenFile " + p + " " + std::to_string(mode) + " " + std::to_string(flags));
    // Mode 0 reads and any other mode writes. Opening for writing touches files[p], so the entry
    // exists as an empty file even before the writer is closed.
    if (mode == 0) {
      auto it = files.find(p);
      // 20 is the fake's status for an item that does not exist; the folder test expects it to
      // come back to the caller unchanged.
      if (it == files.end()) return 20;
      std::vector<std::string> chunks;
      // One chunk per byte makes a caller loop over short reads; an empty file has no chunks and
      // ends at once.
      for (char c : it->second) chunks.emplace_back(1, c);
      auto odd = odd_sizes.find(p);
      uint64_t size = odd != odd_sizes.end() ? odd->second.first : it->second.size();
      int end_status = odd != odd_sizes.end() ? odd->second.second : 7;
      *out = new SizedSource(chunks, size, end_status);
      return 0;
    }
    *out = new FakeWriter(&files[p], files[p], (flags & kFileAppend) != 0);
    return 0;
  }
  int GetItemInfo(const ZqVfsMount& mount, const BmStr& path, BmFileInfo* info) override {
    std::string p = path.Text();
    Log(mount, "GetItemInfo " + p);
    bool dir = dirs.count(p) != 0;
    // This test has to come before files[p] below, since operator[] would create the missing file.
    if (!dir && files.count(p) == 0) return 20;
    info->name = GetFileNameText(path);
    info->isDirectory = dir;
    info->size = dir ? 0 : files[p].size();
    return 0;
  }
  int ReadMappedDir(const ZqVfsMount& mount, const BmStr& path, OwnedStrArray* paths) override {
    std::string p = path.Text();
    Log(mount, "ReadMappedDir " + p);
    if (dirs.count(p) == 0) return 20;
    // A set merges files and folders and puts them in byte order, upper case before lower case.
    std::set<std::string> items;
    for (const auto& [name, _] : files) {
      // Only direct children match. For "/mnt/t" the file "/mnt/t/b.txt" is taken, while
      // "/mnt/t/sub/x" has the parent "/mnt/t/sub" and is left out.
      if (GetParentDirOrEmpty(S(name)).Text() == p) items.insert(name);
    }
    for (const std::string& name : dirs) {
      if (GetParentDirOrEmpty(S(name)).Text() == p) items.insert(name);
    }
    for (const std::string& item : items) {
      if (int status = AppendStringCopy(paths, S(item))) return status;
    }
    return 0;
  }
  bool DirExists(const ZqVfsMount& mount, const BmStr& path) override {
    Log(mount, std::string("DirExists ") + path.Text());
    return dirs.count(path.Text()) != 0;
  }
  bool ItemExists(const ZqVfsMount& mount, const BmStr& path) override {
    Log(mount, std::string("ItemExists ") + path.Text());
    return dirs.count(path.Text()) != 0 || files.count(path.Text()) != 0;
  }
  int CreateDir(const ZqVfsMount& mount, const BmStr& path) override {
    Log(mount, std::string("CreateDir ") + path.Text());
    // insert reports false for a folder that is already there, which becomes status 9.
    return dirs.insert(path.Text()).second ? 0 : 9;
  }
  int DeleteItem(const ZqVfsMount& mount, const BmStr& path) override {
    Log(mount, std::string("DeleteItem ") + path.Text());
    // Just this one path is erased, even when a folder still has items, so whether children went
    // first can be seen only in the log.
    return files.erase(path.Text()) + dirs.erase(path.Text()) != 0 ? 0 : 20;
  }
  int CopyFile(const ZqVfsMount& mount, const BmStr& source, const BmStr& target) override {
    // Copies and moves are logged and change nothing in the maps; after MoveItem the source can
    // still be used.
    Log(mount, std::string("CopyFile ") + source.Text() + " " + target.Text());
    return 0;
  }
  int MoveItem(const ZqVfsMount& mount, const BmStr& source, const BmStr& target) override {
    Log(mount, std::string("MoveItem ") + source.Text() + " " + target.Text());
    return 0;
  }
};

class VfsFileSystemTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // mount prefixes compare without case
    // This prefix also covers "/vfs/b" of the next mount. The first match wins, not the longest,
    // so "second" never gets a path.
    ASSERT_EQ(vfs_.AddMount(S("/VFS/"), S("first"), S("r1")), 0);
    ASSERT_EQ(vfs_.AddMount(S("/vfs/b"), S("second"), S("r2")), 0);
    ASSERT_EQ(vfs_.AddMount(S("/mnt/"), S("third"), S("r3")), 0);
    SetVfsFileSystem(&vfs_);
  }
  void TearDown() override {
    // The file system is unregistered before the base cleans up and before vfs_ is destroyed, as
    // the registration holds a plain pointer to it.
    SetVfsFileSystem(nullptr);
    FileTestFolder::TearDown();
  }

  FakeVfs vfs_;
};

TEST_F(VfsFileSystemTest, FirstMountWhosePrefixBeginsThePathWithoutCase) {
  struct Case {
    const char* path;
    const char* mount;  // null: none
  };
  // "/vfs" is one character shorter than the prefix "/VFS/" and finds nothing; "/other/vfs/x"
  // holds the prefix text, but not at its start.
  const Case cases[] = {
      {"/vfs/b/x", "first"}, {"/Vfs/a", "first"}, {"/mnt/x", "third"},
      {"/MNT/x", "third"},   {"/vfs", nullptr},   {"/other/vfs/x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ZqVfsMount* mount = vfs_.FindMapping(S(c.path));
    // EXPECT_STREQ takes two null pointers as equal, which covers the paths without a mount.
    EXPECT_STREQ(mount != nullptr ? mount->name.Text() : nullptr, c.mount);
  }
  // No separator is asked for after a prefix, and an empty prefix takes
  // every path the earlier mounts leave.
  FakeVfs other;
  ASSERT_EQ(other.AddMount(S("/Data"), S("data"), S("r")), 0);
  ASSERT_EQ(other.AddMount(S(""), S("all"), S("r")), 0);
  // "/Database/y" begins with "/Data" and so goes to "data"; "/dat" is too short for it and falls
  // to the empty prefix.
  const Case more[] = {{"/data/x.xml", "data"}, {"/Database/y", "data"}, {"/dat", "all"},
                       {"", "all"}};
  for (const Case& c : more) {
    SCOPED_TRACE(c.path);
    const ZqVfsMount* mount = other.FindMapping(S(c.path));
    EXPECT_STREQ(mount != nullptr ? mount->name.Text() : nullptr, c.mount);
  }
}

TEST_F(VfsFileSystemTest, EveryOperationOfAMountedPathGoesToTheMount) {
  vfs_.dirs = {"/mnt/d"};
  ASSERT_EQ(WriteStringToFile(S("/mnt/d/a.txt"), S("hello")), 0);
  EXPECT_EQ(vfs_.files["/mnt/d/a.txt"], "hello");
  BmStr text;
  ASSERT_EQ(ReadFileToString(S("/mnt/d/a.txt"), &text), 0);
  EXPECT_STREQ(text.Text(), "hello");
  TFile* stream = nullptr;
  // The flags must arrive as given: 0x110 is the 272 in the log below.
  ASSERT_EQ(OpenFileStream(S("/mnt/d/a.txt"), &stream, 0, 0x110), 0);
  EXPECT_EQ(stream->Close(), 0);
  BmFileInfo info;
  ASSERT_EQ(GetFileInfo(S("/mnt/d/a.txt"), &info), 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_TRUE(PathExists("/mnt/d/a.txt"));
  EXPECT_TRUE(IsDirectoryPath("/mnt/d"));
  EXPECT_EQ(MakeDirectory("/mnt/e"), 0);
  // The source path alone picks the mount. The target here is on the disk, and that of the copy
  // below is outside every mount, yet both calls go to "third".
  EXPECT_EQ(MoveFileTo("/mnt/d/a.txt", Path("out").c_str()), 0);
  EXPECT_EQ(CopyFileTo("/mnt/d/a.txt", "/elsewhere/b"), 0);
  EXPECT_EQ(RemoveFile("/mnt/e"), 0);
  const std::vector<std::string> expected = {
      "third: OpenFile /mnt/d/a.txt 1 3",
      "third: OpenFile /mnt/d/a.txt 0 2",
      "third: OpenFile /mnt/d/a.txt 0 272",
      "third: GetItemInfo /mnt/d/a.txt",
      "third: ItemExists /mnt/d/a.txt",
      "third: DirExists /mnt/d",
      "third: CreateDir /mnt/e",
      "third: MoveItem /mnt/d/a.txt " + Path("out"),
      "third: CopyFile /mnt/d/a.txt /elsewhere/b",
      "third: DeleteItem /mnt/e",
  };
  EXPECT_EQ(vfs_.calls, expected);

  // A path outside every mount still reaches the disk.
  ASSERT_EQ(WriteStringToFile(S(Path("disk.txt")), S("disk")), 0);
  EXPECT_EQ(ReadText("disk.txt"), "disk");
  // An unchanged number of calls shows that neither the write nor the read of the disk file asked
  // the fake.
  EXPECT_EQ(vfs_.calls.size(), expected.size());
}

TEST_F(VfsFileSystemTest, ReadsFillOnlyWhatTheStreamDelivers) {
  vfs_.files["/mnt/short"] = "abcd";
  vfs_.odd_sizes["/mnt/short"] = {10, 7};  // says 10 bytes, ends after 4
  vfs_.files["/mnt/broken"] = "abc";
  vfs_.odd_sizes["/mnt/broken"] = {10, 19};  // fails after 3 bytes
  BmStr text;
  // End status 7 before the reported size is reached is no error: the result is cut to the 4 bytes
  // that came.
  ASSERT_EQ(ReadFileToString(S("/mnt/short"), &text), 0);
  EXPECT_EQ(std::string(text.data, text.length), "abcd");
  BmBlock block;
  ASSERT_EQ(ReadFileToBlock(S("/mnt/short"), &block), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data), block.size), "abcd");

  // Another end status is passed on, and the bytes read before the failure stay in the result.
  EXPECT_EQ(ReadFileToString(S("/mnt/broken"), &text), 19);
  EXPECT_EQ(std::string(text.Text(), text.length), "abc");
  EXPECT_EQ(ReadFileToBlock(S("/mnt/broken"), &block), 19);
  EXPECT_EQ(block.size, 3u);
}

TEST_F(VfsFileSystemTest, FolderRoutinesWorkInsideAMount) {
  vfs_.dirs = {"/mnt/t", "/mnt/t/sub", "/mnt/t/Sub2"};
  vfs_.files = {{"/mnt/t/b.txt", "1"}, {"/mnt/t/A.txt", "22"}, {"/mnt/t/sub/x", "3"}};
  OwnedStrArray names;
  ASSERT_EQ(ListDirectory(S("/mnt/t"), kListFiles, &names), 0);
  ASSERT_EQ(names.count, 2u);
  EXPECT_STREQ(names.At(0).Text(), "A.txt");
  ASSERT_EQ(ListDirectory(S("/mnt/t"), kListFolders, &names), 0);
  ASSERT_EQ(names.count, 2u);

  TArray<BmFileInfo*> entries;
  ASSERT_EQ(ListDirectoryEntries(S("/mnt/t"), &entries), 0);
  std::string order;
  for (BmFileInfo* entry : entries) order += std::string(entry->name.Text()) + " ";
  // Files and folders are mixed in byte order: A is 65, S is 83, b is 98 and s is 115.
  EXPECT_EQ(order, "A.txt Sub2 b.txt sub ");
  FreeFileInfoList(&entries);

  ASSERT_EQ(MakeDirectoryChain(S("/mnt/t/n1/n2")), 0);
  // The fake's CreateDir does not ask for the parent, so only the deepest folder is checked.
  EXPECT_EQ(vfs_.dirs.count("/mnt/t/n1/n2"), 1u);

  vfs_.calls.clear();
  ASSERT_EQ(DeleteDirectoryTree(S("/mnt/t/sub")), 0);
  std::vector<std::string> deletes;
  for (const std::string& call : vfs_.calls) {
    if (call.find("DeleteItem") != std::string::npos) deletes.push_back(call);
  }
  // The child has to go before its folder; a real file system refuses to remove a folder that is
  // not empty.
  EXPECT_EQ(deletes, (std::vector<std::string>{"third: DeleteItem /mnt/t/sub/x",
                                               "third: DeleteItem /mnt/t/sub"}));
  EXPECT_EQ(ListDirectory(S("/mnt/none"), kListAll, &names), 20);
}

// Settings files, log lines and the lower-case map are files of the server
// like any other: a mount serves them too.
TEST_F(VfsFileSystemTest, SettingsLogsAndTheCaseMapGoThroughTheMount) {
  NameValueList saved;
  ASSERT_NE(saved.AppendPair("APP-ID", "mounted"), nullptr);
  ASSERT_EQ(saved.SaveFile("/mnt/Tarvo.ini"), 0);
  // Each pair is written as name, colon, blank and value, and an empty line ends the list.
  EXPECT_EQ(vfs_.files["/mnt/Tarvo.ini"], "APP-ID: mounted\r\n\r\n");
  vfs_.files["/mnt/mac.ini"] = "A: 1\rB: 2\r";
  NameValueList loaded;
  ASSERT_EQ(loaded.LoadFile("/mnt/mac.ini", false, false), 0);
  ASSERT_EQ(loaded.pairs.count, 2u);  // a lone CR ends a line of a file
  EXPECT_STREQ(loaded.GetValue("B"), "2");

  InstallUtilHooks();
  auto append = GetRuntimeHooks().append_to_file;
  ASSERT_NE(append, nullptr);
  const BmStr header = S("Date;Amount\r\n");
  ASSERT_EQ(append("/mnt/orders.log", header, "x\r\n", 3), 0);
  ASSERT_EQ(append("/mnt/orders.log", header, "y\r\n", 3), 0);
  // The header is written once, for the new file; the second append finds content and adds only
  // its own line.
  EXPECT_EQ(vfs_.files["/mnt/orders.log"], "Date;Amount\r\nx\r\ny\r\n");
  auto ensure = GetRuntimeHooks().ensure_directory;
  ASSERT_NE(ensure, nullptr);
  ASSERT_EQ(ensure("/mnt/logs"), 0);
  EXPECT_EQ(vfs_.dirs.count("/mnt/logs"), 1u);

  const std::string map_path = platform::GetProgramDirectory() + "/app/qa_lcmapping.bin";
  std::string map(kWideLowerCaseMapBytes, '\0');
  // Entry i takes two bytes, high byte first. Only Q differs from itself: i is 81, so bytes 162
  // and 163 become 00 71, the code of q.
  for (size_t i = 0; i < 65536; ++i) {
    const uint16_t lower = i == 'Q' ? 'q' : static_cast<uint16_t>(i);
    map[2 * i] = static_cast<char>(lower >> 8);
    map[2 * i + 1] = static_cast<char>(lower & 0xFF);
  }
  ASSERT_EQ(vfs_.AddMount(S(platform::GetProgramDirectory().c_str()), S("program"), S("r4")), 0);
  vfs_.files[map_path] = map;
  // A map already in memory has to go first, or the load would not show where its bytes come from.
  UnloadLowerCaseMappingForTest();
  const int status = LoadLowerCaseMappingFile();
  // The results are kept in locals so that the real map is back before they are checked.
  const uint32_t folded = FoldCodePoint('Q');
  const uint32_t other = FoldCodePoint('A');
  UnloadLowerCaseMappingForTest();
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // the real map for the other tests
  EXPECT_EQ(status, 0);
  EXPECT_EQ(folded, static_cast<uint32_t>('q'));
  EXPECT_EQ(other, static_cast<uint32_t>('A'));  // only the mount's map was read
  vfs_.files[map_path] = map.substr(0, 1000);
  UnloadLowerCaseMappingForTest();
  // 1000 bytes cover 500 of the 65536 entries. The load ends with 7 and leaves no map, rather than
  // one filled in part.
  EXPECT_EQ(LoadLowerCaseMappingFile(), 7);
  EXPECT_FALSE(IsWideLowerCaseMapLoaded());
  ASSERT_EQ(LoadLowerCaseMapping(), 0);
}

}  // namespace
