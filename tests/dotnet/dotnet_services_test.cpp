// The core assembly's service hooks without a loaded core: set for the
// whole process, each takes the road of its unset form.
#include "dotnet/dotnet_services.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/log_registry.h"
#include "base/owned_str_array.h"
#include "base/runtime_hooks.h"
#include "dotnet/dotnet_core_host.h"
#include "host/console.h"
#include "host/dotnet_host.h"
#include "host/zip_archive.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

TEST(DotNetServicesTest, WithoutACoreEveryHookTakesTheProgramsOwnRoad) {
  // Everything below rests on this. With a core loaded in the process the hooks could answer for
  // themselves and the fallbacks would not be reached.
  ASSERT_EQ(GetDotNetCoreAssembly(), nullptr);
  InstallDotNetServices();
  RuntimeHooks& hooks = GetRuntimeHooks();
  ASSERT_NE(hooks.dotnet_write_log, nullptr);
  TempDir dir;

  LogParams params;
  params.directory = BmStr::FromText(dir.path().c_str());
  params.rotation = kLogSingleFile;
  ASSERT_EQ(RegisterLog("standin", true, params), 0);
  // Called directly, the hook declines the line. The next call goes through the registered log,
  // which has to write the file itself although the hook is set.
  EXPECT_EQ(hooks.dotnet_write_log("standin", "standin.log", "x", 255), kDotNetLogNotTaken);
  EXPECT_EQ(WriteRegisteredLogLine("standin", "kept", 255), 0);
  std::string log = dir.ReadFile("standin.log");
  // What stands before the first tab is cut off. Without a tab, npos + 1 wraps round to 0 and the
  // whole line is compared.
  EXPECT_EQ(log.substr(log.find('\t') + 1), "kept\r\n");
  (void)RegisterLog("standin", false, params);

  EXPECT_EQ(hooks.dotnet_collect_memory(2, 1, false, true, false), 0);

  StdoutCapture captured;
  HostConsoleMessage("to the console");
  EXPECT_EQ(captured.Text(), "to the console\r\n");

  BmVariant result;
  EXPECT_EQ(GetDotNetHostHooks().zip("Merrow.Zip.Zip.ZipCreate", nullptr, 0, &result),
            kDotNetZipUnavailable);
  dir.WriteFile("a.txt", "alpha");
  OwnedStrArray files;
  ASSERT_EQ(AppendStringCopy(&files, BmStr::FromText((dir.path() / "a.txt").c_str())), 0);
  std::string zip = (dir.path() / "a.zip").string();
  // The hook has just answered that it is unavailable, so the archive must come from the program's
  // own code. The list is moved in and not used again.
  EXPECT_EQ(CreateZipViaDotNet(BmStr::FromText(zip.c_str()), std::move(files), BmStr()), 0);
  EXPECT_TRUE(std::filesystem::exists(zip));
}
