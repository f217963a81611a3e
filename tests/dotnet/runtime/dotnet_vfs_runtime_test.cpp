// The hosted virtual file system on the real runtime: "Kavro.VFS.dll" over
// a temporary folder through the layered file access, the file stream over
// a counting managed file, and global mappings added from managed code.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_global_mappings.h"
#include "dotnet/dotnet_install.h"
#include "dotnet/dotnet_object.h"
#include "dotnet/dotnet_vfs_file_system.h"
#include "dotnet/tzq_vfs_file.h"
#include "host/disk_service_hooks.h"
#include "host/dotnet_host.h"
#include "script/js_standard_environments.h"
#include "support/dotnet_runtime_check.h"
#include "support/temp_dir.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/global_settings.h"
#include "util/lower_case_map_file.h"
#include "util/zq_global_mapping_file_system.h"

namespace fs = std::filesystem;

namespace {

// Checks the hosted file system from both sides: native file functions that end in managed code,
// and managed code that changes a native table. The runtime is started once for the process; the
// static status is computed on the first call and handed to each later SetUp. The mount test
// installs a DotNetVfsFileSystem, works through the ordinary file functions and compares with the
// backing folders on the real disk. The stream tests wrap a managed test file in a TZQVFSFile and
// read that class's static counters through TestStatic. What a test installs globally has to be
// taken out before it is deleted or released.
int StartRuntimeOnce() {
  static int status = [] {
    if (GlobalSettings.Find("DOTNETCORE-DEBUG") == nullptr) {
      GlobalSettings.AppendPair("DOTNETCORE-DEBUG", "");  // as the runtime tests start it
    }
    InstallDotNet();
    return StartDotNetHost();
  }();
  return status;
}

std::string MessageOf(int status) {
  BmErrorInfo* error = GetThreadError(status);
  return error != nullptr ? error->message.Text() : "<none>";
}

BmStr S(const std::string& text) { return BmStr::FromText(text.c_str()); }

// Reads through the standard stream and not the layered file functions, so it shows what is really
// on disk behind a mount. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls a static method without arguments and returns its integer. The assembly is loaded on the
// first call and kept in a static pointer for the rest of the process. TARVO_BIN must be set,
// because a std::string cannot be built from a null pointer.
int64_t TestStatic(const char* method) {
  static DotNetLoadedAssembly* assembly = nullptr;
  if (assembly == nullptr) {
    std::string path = std::string(getenv("TARVO_BIN")) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
    EXPECT_EQ(GetDotNetCoreHost()->GetAssembly(path.c_str(), &assembly), 0);
  }
  BmVariant result;
  EXPECT_EQ(assembly->InvokeStatic(method, nullptr, 0, &result), 0) << method;
  int64_t value = -1;
  EXPECT_EQ(result.GetInt64(&value), 0) << method;
  return value;
}

class DotNetVfsRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_DOTNET_RUNTIME();
    int status = StartRuntimeOnce();
    ASSERT_EQ(status, 0) << MessageOf(status);
    ASSERT_NE(GetDotNetCoreHost(), nullptr);
    InstallDiskServiceHooks();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  // A failed ASSERT leaves a test body early, before its own clean-up; this still takes the
  // mounted file system out.
  void TearDown() override { SetVfsFileSystem(nullptr); }

  // A new managed test file behind a stream (the stream owns it).
  TZQVFSFile* TestFile() {
    DotNetLoadedAssembly* tests = nullptr;
    std::string path = std::string(getenv("TARVO_BIN")) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
    EXPECT_EQ(GetDotNetCoreHost()->GetAssembly(path.c_str(), &tests), 0);
    DotNetCoreObject* object = nullptr;
    EXPECT_EQ(tests->CreateObject("Kavro.DotNetTests.VfsTestFile", &object), 0);
    // The reference to the assembly is given back at once, as the created object is used on
    // without it.
    tests->Release();
    // Null when the object could not be created, which callers can test before using the stream.
    return object != nullptr ? new TZQVFSFile(object) : nullptr;
  }
};

TEST_F(DotNetVfsRuntimeTest, AMountedFolderServesEveryFileOperation) {
  TempDir work;
  const fs::path base = work.path();
  fs::create_directories(base / "backing");
  fs::create_directories(base / "frozen");
  // Written straight to the disk, since the mount over this folder will refuse to create it.
  std::ofstream(base / "frozen/kept.txt") << "kept";
  // The folders are given relative and resolve against the folder of the configuration file, so
  // "backing" means base/backing. One prefix ends with a slash and the other does not, which
  // covers both spellings.
  std::ofstream(base / "vfs_config.json")
      << R"({"mappings": [{"name": "docs", "prefix": ")" << (base / "mnt").string()
      << R"(", "folder": "backing"}, {"name": "ro", "prefix": ")" << (base / "ro/").string()
      << R"(", "folder": "frozen", "readOnly": true}]})";
  DotNetLoadedAssembly* assembly = nullptr;
  int status = GetDotNetCoreHost()->GetAssembly("Kavro.VFS.dll", &assembly);
  ASSERT_EQ(status, 0) << MessageOf(status);
  auto* vfs = new DotNetVfsFileSystem(assembly);
  // The file system goes on using the assembly after this, so it has to hold a reference of its
  // own.
  assembly->Release();
  status = vfs->Start("/unused", (base / "vfs_config.json").string(), false);
  ASSERT_EQ(status, 0) << MessageOf(status);
  ASSERT_EQ(vfs->MountCount(), 2u);
  // "RO" finds the mount declared as "ro/", so the lookup ignores case; flag carries the mount's
  // readOnly setting.
  EXPECT_TRUE(vfs->FindMapping(S((base / "RO/x").string()))->flag);
  // From here on the ordinary file functions below go through the mounts.
  SetVfsFileSystem(vfs);

  const std::string mnt = (base / "mnt").string();
  ASSERT_EQ(WriteStringToFile(S(mnt + "/a.txt"), S("first")), 0);
  EXPECT_EQ(Slurp(base / "backing/a.txt"), "first");
  ASSERT_EQ(ReplaceFileWithString(S(mnt + "/a.txt"), S("second, longer")), 0);
  EXPECT_EQ(Slurp(base / "backing/a.txt"), "second, longer");
  ASSERT_EQ(AppendToFile(S(mnt + "/a.txt"), BmStr(), "!", 1), 0);
  BmStr text;
  ASSERT_EQ(ReadFileToString(S(mnt + "/a.txt"), &text), 0);
  EXPECT_STREQ(text.Text(), "second, longer!");
  // The end of the range is exclusive. In "second, longer!" the letter l is at 8 and the
  // exclamation mark at 14, so 8 to 14 gives "longer".
  ASSERT_EQ(ReadFileRange(S(mnt + "/a.txt"), 8, 14, &text), 0);
  EXPECT_STREQ(text.Text(), "longer");

  BmFileInfo info;
  ASSERT_EQ(GetFileInfo(S(mnt + "/a.txt"), &info), 0);
  EXPECT_STREQ(info.name.Text(), "a.txt");
  // Fourteen bytes from the replacement and one appended.
  EXPECT_EQ(info.size, 15u);
  EXPECT_GE(info.modified.year, 2024);
  EXPECT_TRUE(PathExists((mnt + "/a.txt").c_str()));
  EXPECT_FALSE(PathExists((mnt + "/none.txt").c_str()));
  ASSERT_EQ(MakeDirectory((mnt + "/sub").c_str()), 0);
  EXPECT_TRUE(IsDirectoryPath((mnt + "/sub").c_str()));
  EXPECT_FALSE(IsDirectoryPath((mnt + "/a.txt").c_str()));
  ASSERT_EQ(CopyFileTo((mnt + "/a.txt").c_str(), (mnt + "/sub/b.txt").c_str()), 0);
  EXPECT_EQ(Slurp(base / "backing/sub/b.txt"), "second, longer!");

  DirEnumeration listing;
  ASSERT_EQ(OpenDirEnumeration(&listing, S(mnt)), 0);
  std::string names;
  BmStr path;
  // ReadNext returns 0 for each entry and something else at the end. Only direct children are
  // expected: sub/b.txt exists by now but must not appear.
  while (listing.ReadNext(&path, &info) == 0) {
    names += std::string(info.name.Text()) + (info.isDirectory ? "/ " : " ");
  }
  EXPECT_EQ(names, "a.txt sub/ ");

  ASSERT_EQ(MoveFileTo((mnt + "/sub/b.txt").c_str(), (mnt + "/c.txt").c_str()), 0);
  EXPECT_TRUE(fs::exists(base / "backing/c.txt"));
  ASSERT_EQ(RemoveFile((mnt + "/c.txt").c_str()), 0);
  EXPECT_FALSE(fs::exists(base / "backing/c.txt"));
  // Deleting and reading a missing file both answer 20, so a caller can tell absence from other
  // failures.
  EXPECT_EQ(RemoveFile((mnt + "/c.txt").c_str()), 20);
  EXPECT_EQ(ReadFileToString(S(mnt + "/c.txt"), &text), 20);

  // A path never leaves its folder; a read-only mount reads but refuses
  // every change.
  std::ofstream(base / "outside.txt") << "outside";
  // outside.txt really exists at the place both paths lead to, so a failure here means refusal and
  // not a missing file.
  EXPECT_NE(ReadFileToString(S(mnt + "/../outside.txt"), &text), 0);
  EXPECT_NE(ReadFileToString(S(mnt + "/sub/../../outside.txt"), &text), 0);
  // This file exists on disk, and its path begins with the text of the prefix "mnt". The mount
  // claims it by that text, so the read must fail and not fall through to the real file.
  std::ofstream(base / "mntx") << "beside";
  EXPECT_NE(ReadFileToString(S(mnt + "x"), &text), 0);  // claimed, but not under the folder
  const std::string ro = (base / "ro").string();
  ASSERT_EQ(ReadFileToString(S(ro + "/kept.txt"), &text), 0);
  EXPECT_STREQ(text.Text(), "kept");
  EXPECT_NE(WriteStringToFile(S(ro + "/kept.txt"), S("changed")), 0);
  EXPECT_NE(RemoveFile((ro + "/kept.txt").c_str()), 0);
  // The source is writable and the target is not. The move must fail as a whole, and the check on
  // frozen/a.txt below shows that no copy was left there.
  EXPECT_NE(MoveFileTo((mnt + "/a.txt").c_str(), (ro + "/a.txt").c_str()), 0);
  EXPECT_EQ(Slurp(base / "frozen/kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(base / "frozen/a.txt"));
  // The file layer must let go of the pointer before the object is deleted, or the next file call
  // would use freed memory.
  SetVfsFileSystem(nullptr);
  delete vfs;
}

TEST_F(DotNetVfsRuntimeTest, TheStreamCallsTheManagedFile) {
  TZQVFSFile* stream = TestFile();
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(stream->GetClassName().Text(), "TZQVFSFile");
  // Twenty bytes: ten left after the seek.
  ASSERT_EQ(stream->SetIOPos(10, 0), 0);
  uint8_t buffer[4096];
  uint64_t count = 0;
  // Asking for 4096 bytes with ten left is a success with a short count. The byte at offset 10
  // holds 11, which shows that the seek reached the managed file.
  ASSERT_EQ(stream->ReadRaw(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(buffer[0], 11);
  // At the end of the data the read answers 7 with a count of 0, so the end is told apart from a
  // short read.
  EXPECT_EQ(stream->ReadRaw(buffer, sizeof buffer, &count), 7);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(stream->SetIOPos(0, 2), 0);
  uint64_t size = 0;
  ASSERT_EQ(stream->GetStreamSize(&size), 0);
  EXPECT_EQ(size, 20u);
  ASSERT_EQ(stream->SetSize64(12), 0);
  ASSERT_EQ(stream->GetSize64(&size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(stream->FlushOutput(), 0);

  // The managed side scribbles over what it got: the caller's bytes stay.
  char bytes[] = "abc";
  ASSERT_EQ(stream->Write(bytes, 3, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(bytes, "abc");
  // The managed side must receive exactly the three bytes, without the terminating zero of the C
  // string.
  EXPECT_EQ(TestStatic("Kavro.DotNetTests.VfsTestFile.LastWriteLength"), 3);

  // Close, then the last reference: "Close" once.
  const int64_t closes = TestStatic("Kavro.DotNetTests.VfsTestFile.Closes");
  // The extra reference keeps the stream alive past Close, so that a read on a closed stream can
  // be tried.
  stream->AddRef();
  ASSERT_EQ(stream->Close(), 0);
  EXPECT_EQ(TestStatic("Kavro.DotNetTests.VfsTestFile.Closes"), closes + 1);
  EXPECT_NE(stream->ReadRaw(buffer, 1, &count), 0);  // closed: nothing reaches managed code
  stream->Release();
  EXPECT_EQ(TestStatic("Kavro.DotNetTests.VfsTestFile.Closes"), closes + 1);
  // A stream that is only released closes its file too.
  TestFile()->Release();
  // The counter is read right after Release, so the file must be closed by the release itself and
  // not at some later garbage collection.
  EXPECT_EQ(TestStatic("Kavro.DotNetTests.VfsTestFile.Closes"), closes + 2);
}

TEST_F(DotNetVfsRuntimeTest, ASizeThatIsNoNumberFails) {
  DotNetLoadedAssembly* tests = nullptr;
  std::string path = std::string(getenv("TARVO_BIN")) + "/dotnetcore/tests/Kavro.DotNetTests.dll";
  ASSERT_EQ(GetDotNetCoreHost()->GetAssembly(path.c_str(), &tests), 0);
  DotNetCoreObject* object = nullptr;
  ASSERT_EQ(tests->CreateObject("Kavro.DotNetTests.VfsTestFile", &object), 0);
  tests->Release();
  VariantArray none;
  BmVariant ignored;
  // Switches the managed file to answer its size as text, before the stream takes the object over.
  ASSERT_EQ(object->InvokeMethod("AnswerSizeAsText", &none, &GlobalEnvironment(), JsSourcePos{},
                                 &ignored),
            0);
  // The stream owns the object from here, so the test releases just the stream.
  auto* stream = new TZQVFSFile(object);
  uint64_t size = 0;
  const int status = stream->GetStreamSize(&size);
  EXPECT_NE(status, 0);
  EXPECT_EQ(MessageOf(status), "Value is not integer");
  stream->Release();
}

TEST_F(DotNetVfsRuntimeTest, ManagedCodeAddsGlobalMappings) {
  // The table must be in place and the callback set before managed code adds a mapping, since the
  // callback is its way to the native table.
  auto* table = new ZQGlobalMappingFileSystem;
  SetGlobalMappingFileSystem(table);
  SetDotNetVfsMappingCallback();
  TempDir work;
  const std::string base = work.path().string();
  std::ofstream(base + "/d.xml") << "mapped bytes";
  BmVariant text;
  // The pair reads "name:target". b.xml is never created on disk, so the read below succeeds only
  // if the mapping leads it to d.xml.
  const std::string pairs = base + "/b.xml:" + base + "/d.xml";
  text.SetText(pairs.c_str());
  BmVariant result;
  ASSERT_EQ(DotNetCoreAssembly::Invoke("Kavro.Core.StaticPrime.AddGlobalMappings", &text, 1, &result),
            0);
  int64_t answer = 0;
  ASSERT_EQ(result.GetInt64(&answer), 0);
  EXPECT_EQ(answer, 1);
  BmStr read;
  ASSERT_EQ(ReadFileToString(S(base + "/b.xml"), &read), 0);
  EXPECT_STREQ(read.Text(), "mapped bytes");
  // The global pointer is cleared before the test gives up its reference, so nothing global leads
  // to a freed table.
  SetGlobalMappingFileSystem(nullptr);
  table->Release();
}

}  // namespace
