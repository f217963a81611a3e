// A database whose storage folder is a temporary folder, the index that
// OpenFtIndex gives it, and the long-task reports of restores.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/raise_error.h"
#include "base/ref.h"
#include "ft_test_basics.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_open.h"
#include "host/disk_service_hooks.h"
#include "storage/catalog_rebuild.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "support/temp_dir.h"

class FtDbTest : public ::testing::Test {
 protected:
  static inline std::vector<std::string> tasks;  // "start <title>", "finish"

  void SetUp() override {
    InstallDiskServiceHooks();
    saved_progress_ = GetTaskProgressHooks();
    tasks.clear();
    GetTaskProgressHooks().start = [](const BmStr& title) {
      tasks.push_back("start " + std::string(title.Text(), title.length));
    };
    GetTaskProgressHooks().finish = [] { tasks.push_back("finish"); };
    db_ = NewDb();
  }
  void TearDown() override {
    for (XmDb* db : {db_.get(), other_.get()}) {
      if (db != nullptr) (void)FlushFtIndex(db);
    }
    GetTaskProgressHooks() = saved_progress_;
  }

  Ref<XmDb> NewDb() {
    XmDbSpec* spec = registry_.ObtainDbSpec(BmStr::FromText("db"));
    spec->storageDir = BmStr::FromText(dir_.path().c_str());
    return Ref<XmDb>::Adopt(new XmDb(&registry_, BmStr::FromText("db"), spec));
  }

  FtIndex* Index() const { return OwnFtIndex(db_.get()); }
  std::string DataPath() const { return (dir_.path() / "ft" / "data.xft").string(); }
  std::string FileBytes() const { return dir_.ReadFile("ft/data.xft"); }
  void WriteFileBytes(const std::string& bytes) const { dir_.WriteFile("ft/data.xft", bytes); }
  // Writes bytes back with the header's open mark set, as a writer killed
  // amid an update leaves the file.
  void WriteFileLeftOpen(std::string bytes) const {
    bytes[36] = 1;
    WriteFileBytes(bytes);
  }

  // The stop's flush, then an open as at the next start.
  int Reopen() {
    if (int status = FlushFtIndex(db_.get())) return status;
    return OpenFtIndex(db_.get());
  }

  std::vector<uint64_t> Search(const char* query) {
    std::vector<uint64_t> ids;
    EXPECT_OK(Index()->Search(BmStr::FromText(query), &ids)) << query;
    return ids;
  }

  TempDir dir_;
  XmDbRegistry registry_;
  Ref<XmDb> db_;
  Ref<XmDb> other_;

 private:
  TaskProgressHooks saved_progress_;
};
