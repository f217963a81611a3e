/*
 * Checks loading shared libraries by path and preloading them under a name. The tests compare the
 * returned status, the module that a later lookup by name finds, and the current folder, which has
 * to be the same after a preload whether it worked or failed. A real probe library is taken from
 * the folder that TARVO_BIN names, so that variable must be set.
 */
#include "host/library_loading.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "support/command_peer.h"
#include "support/file_test_folder.h"

namespace {

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

std::string ProbeLibrary() { return std::string(getenv("TARVO_BIN")) + "/libpreload_probe.so"; }

TEST(LibraryLoadingTest, PreloadsOnceUnderAName) {
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // names compare without case as the server's do
  std::string before = CurrentFolder();
  ASSERT_EQ(PreloadDll(S("Probe.dll"), S(ProbeLibrary())), 0) << GetFailureText(8).Text();
  EXPECT_EQ(CurrentFolder(), before);
  void* module = FindPreloadedModule(S("PROBE.DLL"));
  ASSERT_NE(module, nullptr);
  // Calling into the module proves that the handle is a loaded library and not merely a non-null
  // pointer.
  auto fn = reinterpret_cast<int (*)()>(dlsym(module, "tarvo_preload_probe"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);

  // The second preload of the name loads nothing: a bad path still answers 0.
  EXPECT_EQ(PreloadDll(S("probe.dll"), S("/nonexistent/other.so")), 0);
  EXPECT_EQ(FindPreloadedModule(S("probe.dll")), module);
  // One letter short of the name: the lookup compares whole names, not beginnings.
  EXPECT_EQ(FindPreloadedModule(S("probe.dl")), nullptr);
}

TEST(LibraryLoadingTest, FailedPreloadRestoresTheCurrentFolder) {
  TempDir dir;
  std::string not_a_library = dir.WriteFile("fake.so", "not a library");
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {not_a_library, 8},                         // the loader refuses the file
      {dir.path().string() + "/missing.so", 20},  // the folder exists, the file not
      {"/nonexistent/folder/lib.so", 20},         // the folder switch fails
  };
  std::string before = CurrentFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case preloads under its own name, because a name already taken would answer 0 without
    // trying the path.
    int status = PreloadDll(S("failing-" + c.path), S(c.path));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(CurrentFolder(), before);
    EXPECT_EQ(FindPreloadedModule(S("failing-" + c.path)), nullptr);
  }
}

TEST(LibraryLoadingTest, LoadFailureNamesThePath) {
  void* module = nullptr;
  int status = LoadLibraryByPath(S("/nonexistent/lib.so"), &module, true);
  EXPECT_EQ(status, 20);
  EXPECT_EQ(module, nullptr);
  // The error is looked up by the status just returned; its FilePath parameter carries the path as
  // the caller gave it.
  BmErrorInfo* error = CurrentErrorFor(status);
  ASSERT_NE(error, nullptr);
  BmStr path;
  ASSERT_EQ(GetPropertyStrByName(error->params, "FilePath", &path), 0);
  EXPECT_STREQ(path.Text(), "/nonexistent/lib.so");
}

}  // namespace
