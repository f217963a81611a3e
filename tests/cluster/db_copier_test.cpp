// The copier's refusals before any storage is touched: its member table
// (no getters, a method without its argument) and the steps taken out of
// order.
#include <gtest/gtest.h>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "base/ref.h"
#include "cluster/db_copier.h"
#include "storage/xm_db.h"
#include "util/bm_url.h"

namespace {

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

class DbCopierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterDbCopierClass(), 0); }
  void SetUp() override {
    copier_ = Ref<DbCopier>::Adopt(new DbCopier());
    ClearThreadError();
  }
  Ref<DbCopier> copier_;
};

TEST_F(DbCopierTest, PropertiesAreWriteOnlyAndMethodsWantTheirArgument) {
  BmVariant value;
  value.SetText("copy");
  EXPECT_EQ(copier_->SetProperty(Atom("LogName"), value), 0);
  EXPECT_STREQ(copier_->logName.Text(), "copy");
  EXPECT_EQ(copier_->SetProperty(Atom("CopyPointFilePath"), value), 0);
  EXPECT_STREQ(copier_->copyPointFilePath.Text(), "copy");
  for (const char* name : {"LogName", "CopyPointFilePath", "Run"}) {
    BmVariant out;
    EXPECT_EQ(copier_->GetProperty(Atom(name), &out), 15) << name;
  }
  EXPECT_EQ(copier_->SetProperty(Atom("Source"), value), 15);
  for (const char* name : {"SetSourceDbName", "LoadDestinationStorageConfigFile"}) {
    VariantArray args;
    BmVariant result;
    EXPECT_EQ(copier_->CallMethod(Atom(name), &args, nullptr, JsSourcePos(), &result), 16)
        << name;
  }
}

TEST_F(DbCopierTest, StepsOutOfOrderAreRefused) {
  EXPECT_EQ(copier_->Run(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Source database has not been set");
  BmUrl url;
  ASSERT_EQ(url.Parse("file:///nowhere/dest.xml", BmUrl::Empty()), 0);
  EXPECT_EQ(copier_->LoadDestinationStorageConfig(url), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Database has not been set");
  copier_->sourceDb = new XmDb("src");  // the copier releases it
  EXPECT_EQ(copier_->Run(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Destination storage has not been set");
}

// The copier works on the main application's data: a tenant's caller may
// not pick its source, whatever thread it runs on, and a run is kept to the
// main application's folders.
TEST_F(DbCopierTest, ATenantsCallerIsProhibited) {
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  copier_->sourceDb = new XmDb("src");  // the copier releases it
  XmDb* db = copier_->sourceDb;
  {
    ScopedCaller caller(ApplicationCaller(tenant.get()));
    EXPECT_EQ(copier_->SetSourceDbName(BmStr::FromText("data")), 8);
    EXPECT_STREQ(GetLastRaisedMessageForTest(), "Prohibited");
    EXPECT_EQ(copier_->sourceDb, db);
  }
  // The main application's own code may.
  ClearThreadError();
  EXPECT_EQ(copier_->SetSourceDbName(BmStr::FromText("data")), 0);
  EXPECT_NE(copier_->sourceDb, db);
  // A run works as the main application, whose "RESTRICTED-SYS-ACCESS"
  // keeps the copy points to its folders, whoever calls it.
  GlobalApplication()->restrictedFileAccess = true;
  copier_->copyPointFilePath = BmStr::FromText("/nowhere/copy-points.txt");
  EXPECT_EQ(copier_->Run(), 21);
  GlobalApplication()->restrictedFileAccess = false;
  EXPECT_EQ(copier_->Run(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Destination storage has not been set");
}

}  // namespace
