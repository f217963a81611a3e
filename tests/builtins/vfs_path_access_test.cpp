// A mounted path of the hosted virtual file system is checked like any
// other path: an application kept to its folders is refused a mount
// outside them before the file system's hosted side is called.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "builtins_fixture.h"
#include "dotnet/dotnet_vfs_file_system.h"
#include "host/dotnet_host.h"
#include "script/js_array.h"
#include "support/temp_dir.h"
#include "util/zq_vfs_file_system.h"

namespace {

// Stands in for the hosted side of the virtual file system with registered functions that count
// their calls. A mapping function offers one mount, DotNetVfsFileSystem reads it on Start, and
// scripts then reach for files below that mount. While the application is kept to another folder,
// the calls must fail with status 21 and the counter must stay at zero. The counter and the mount
// line are globals because the registered functions are plain function pointers.
std::atomic<int> g_hosted_calls{0};

// Succeeds with an undefined result, which IsDirectory later reports as false.
int CountedUndefined(const BmVariant*, int, BmVariant* result) {
  ++g_hosted_calls;
  result->SetUndefined();
  return 0;
}

// GetFileMappings is left out because it has to return a mount and is not counted. SetUp and
// TearDown both walk this list, so a name added here is registered and removed together.
const char* const kStatics[] = {"Init",       "OpenFile",  "GetItemInfo", "ReadMappedDir",
                                "DirExists",  "ItemExists", "CreateDir",  "DeleteItem",
                                "CopyFile",   "MoveItem"};

// Must be set before Start, which fetches the mappings through OneMount.
std::string g_mount_line;

int OneMount(const BmVariant*, int, BmVariant* result) {
  JsArray* array = nullptr;
  // The array holds "0|0|0" and then the mount line. The first entry does not count as a mount,
  // which is why the test expects a MountCount of 1. The result gets the array just when filling
  // it succeeded.
  int status = JsArray::NewFilled(
      [](VariantArray* values) {
        for (const std::string& text : {std::string("0|0|0"), g_mount_line}) {
          BmVariant* value = nullptr;
          if (int failed = AppendNewVariant(values, &value)) return failed;
          value->SetText(text.c_str());
        }
        return 0;
      },
      &array);
  if (status == 0) result->SetObject(array);
  return status;
}

class VfsPathAccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override {
    for (const char* name : kStatics) {
      RegisterDotNetStaticMethod((std::string("Kavro.Core.VFS.Prime.") + name).c_str(),
                                 &CountedUndefined);
    }
    RegisterDotNetStaticMethod("Kavro.Core.VFS.Prime.GetFileMappings", &OneMount);
  }
  void TearDown() override {
    // The registered file system is a local of the test body, so the global pointer to it is
    // cleared before anything else.
    SetVfsFileSystem(nullptr);
    for (const char* name : kStatics) {
      RegisterDotNetStaticMethod((std::string("Kavro.Core.VFS.Prime.") + name).c_str(), nullptr);
    }
    RegisterDotNetStaticMethod("Kavro.Core.VFS.Prime.GetFileMappings", nullptr);
    GetCurrentApplication()->restrictedFileAccess = false;
  }

  TempDir allowed_;
  TempDir outside_;
  ScriptHarness harness_;
};

TEST_F(VfsPathAccessTest, AMountOutsideTheApplicationsFoldersIsRefusedBeforeAnyHostedCall) {
  const std::string mounted = outside_.path().string() + "/mnt";
  g_mount_line = "m|" + mounted + "|root|0";
  DotNetVfsFileSystem vfs(nullptr);
  ASSERT_EQ(vfs.Start("/prog", "", false), 0);
  ASSERT_EQ(vfs.MountCount(), 1u);
  SetVfsFileSystem(&vfs);
  XmApplication* app = GetCurrentApplication();
  app->restrictedFileAccess = true;
  ASSERT_EQ(app->AllowOwnFolder(BmStr::FromText(allowed_.path().c_str())), 0);

  // Start may already have called counted functions such as Init, so counting begins anew after
  // the setup.
  g_hosted_calls = 0;
  const std::string file = "'" + mounted + "/a.txt'";
  // The list mixes reading, writing, listing and plain questions. Even FileExists has to fail with
  // 21 here and may not answer false.
  for (const std::string& call :
       {"IsDirectory('" + mounted + "')", "LoadFileText(" + file + ")", "FileSize(" + file + ")",
        "PutFileText(" + file + ", 'x')", "ReadDirectoryByPath('" + mounted + "')",
        "GetFileModDate(" + file + ")", "FileExists(" + file + ")", "FilePathExists(" + file + ")"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(harness_.Run(call).rfind("!! status 21", 0), 0u);
  }
  EXPECT_EQ(g_hosted_calls.load(), 0);

  // Without the restriction the same call reaches the hosted side.
  app->restrictedFileAccess = false;
  // This shows that the mount and the counter are really connected. Otherwise the zero above would
  // prove nothing.
  EXPECT_EQ(harness_.Run("return IsDirectory('" + mounted + "')"), "=> false\n");
  EXPECT_GT(g_hosted_calls.load(), 0);
}

}  // namespace
