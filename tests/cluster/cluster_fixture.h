// Tenants in tests: the program's hooks of the application layer and the
// cluster folder, process-wide settings chosen per test, tenant folders in
// a temporary folder, and the mode switched off again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "base/wide_lower_case_map.h"
#include "cluster/cluster_install.h"
#include "cluster/multi_tenant.h"
#include "host/disk_service_hooks.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_basics.h"
#include "util/global_settings.h"

inline std::string Text(const BmStr& s) { return std::string(s.Text(), s.length); }
inline BmStr Str(const std::string& s) { return BmStr::FromText(s.c_str()); }

#define ASSERT_OK(expr) ASSERT_EQ((expr), 0) << LastError()
#define EXPECT_OK(expr) EXPECT_EQ((expr), 0) << LastError()

class TenantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // tenant keys are lower-cased by the map
    InstallDiskServiceHooks();
    InstallAppHooks();
    InstallCluster();
    ResetMultiTenantForTest();
    GlobalSettings.Clear();
  }
  void TearDown() override {
    ResetMultiTenantForTest();
    GlobalSettings.Clear();
  }

  static void Set(const char* name, const char* value) {
    GlobalSettings.Obtain(name)->value = BmStr::FromText(value);
  }
  // Multi-tenant mode on with a base domain.
  void EnableWith(const char* base) {
    Set("MULTI-TENANT", "1");
    Set("TENANT-BASE-DOMAIN", base);
    ASSERT_OK(EnableMultiTenantMode());
  }
  // A tenant folder holding its settings file; its path.
  std::string TenantFolder(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / name);
    dir_.WriteFile(name + "/Tarvo.ini", "APP-ID: " + name + "\r\n");
    return (dir_.path() / name).string();
  }
  [[nodiscard]] int Register(const std::string& id, const std::string& folder) {
    ClearThreadError();
    return StartTenant(Str(id), Str(folder), BmStr());
  }

  TempDir dir_;
};
