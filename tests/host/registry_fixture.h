// A key store of its own for each test, and readers of the raised error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "host/reg_key.h"
#include "platform/atomic_file.h"
#include "platform/registry_store.h"
#include "support/command_peer.h"

// Gives each derived test a key store inside its own temporary folder, so that nothing a test
// writes reaches another test or the user's own settings. SetUp redirects the store and TearDown
// undoes that; a subclass that overrides either one must call the base version too. The error
// readers take the status a call has just returned and look up the raised error that belongs to
// it.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistryFolder(dir_.path().string() + "/registry"); }
  void TearDown() override { platform::ResetRegistryFolders(); }

  // Makes the machine roots unwritable, even for root: their folder lies
  // below a regular file.
  void MachineRootsUnwritable() {
    std::string file = dir_.WriteFile("plain-file", "x");
    for (auto root : {platform::RegistryRoot::kLocalMachine, platform::RegistryRoot::kClassesRoot,
                      platform::RegistryRoot::kUsers}) {
      platform::SetRegistryRootFolder(root, file + "/registry");
    }
  }

  static BmStr S(const std::string& text) { return BmStr::FromText(text.c_str()); }
  static std::string Read(uint32_t root, const std::string& subkey, const std::string& name,
                          uint32_t flags = 0) {
    return GetRegStrValue(root, S(subkey), flags, S(name)).Text();
  }
  static bool KeyExists(uint32_t root, const std::string& subkey, uint32_t flags = 0) {
    RegKey key;
    return OpenRegKey(root, S(subkey), flags, kRegRead, &key) == 0;
  }
  // The placeholder keeps "no error was raised" apart from an error whose message is empty.
  static std::string MessageOf(int status) {
    BmErrorInfo* error = CurrentErrorFor(status);
    return error != nullptr ? error->message.Text() : "<none>";
  }
  static std::string ParamOf(int status, const char* name) {
    BmErrorInfo* error = CurrentErrorFor(status);
    BmStr value;
    // Order matters: the error is checked before its params, and the params before the lookup.
    if (error == nullptr || error->params == nullptr ||
        GetPropertyStrByName(error->params, name, &value) != 0) {
      return "<none>";
    }
    return value.Text();
  }
  // -1 stands for both a missing error and an error without an inner one.
  static int InnerCodeOf(int status) {
    BmErrorInfo* error = CurrentErrorFor(status);
    return error != nullptr && error->inner != nullptr ? error->inner->code : -1;
  }

  // A member, so it outlives TearDown: the folder is still there while the store is being reset.
  TempDir dir_;
};
