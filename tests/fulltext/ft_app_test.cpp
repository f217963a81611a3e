// The own index through the application: opened when an "FTI" database is
// first obtained, searched through the query engine's hook, flushed by the
// application's stop.
#include <filesystem>

#include "app/app_fixture.h"
#include "fulltext/ft_index.h"
#include "fulltext/fulltext_install.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "support/log_capture.h"

namespace {

class FtAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_search_ = GetOwnFtSearchHooks();
    InstallFullText();
  }
  void TearDown() override {
    GetOwnFtSearchHooks() = saved_search_;
    AppTest::TearDown();
  }
  // The "FTI" database "ftdb" of app, stored in the test's folder.
  void Configure(XmApplication* app) {
    ASSERT_EQ(app->settings.ReadHeaderText("FTI: ftdb\r\n", true, false), 0);
    ASSERT_OK(app->ReadDbSettings());
    app->ObtainDbSpec(Str("ftdb"))->storageDir = Str(Path("ftdb"));
  }
  std::string Header() const { return std::string(dir_.ReadFile("ftdb/ft/data.xft"), 0, 37); }

 private:
  OwnFtSearchHooks saved_search_;
};

TEST_F(FtAppTest, FtiDatabaseOpensItsIndexAndTheStopFlushesIt) {
  Configure(app_.get());
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("ftdb"), &db));
  auto* index = static_cast<FtIndex*>(app_->FindDbFtIndex(Str("ftdb")));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, db->ownFtIndex);
  EXPECT_TRUE(index->needsRebuild);
  {
    std::lock_guard<std::mutex> guard(index->lock);
    ASSERT_OK(index->UpdateDoc(0x20, {"invoice", "paid"}));
    ASSERT_OK(index->UpdateDoc(0x10, {"invoice"}));
  }
  std::vector<uint64_t> ids;
  ASSERT_OK(SearchOwnFtIndex(db->ownFtIndex, Str("invoice"), &ids));
  EXPECT_EQ(ids, (std::vector<uint64_t>{0x10, 0x20}));
  ASSERT_OK(SearchOwnFtIndex(db->ownFtIndex, Str("invoice paid"), &ids));
  EXPECT_EQ(ids, std::vector<uint64_t>{0x20});

  // A second application over the same folder cannot have the file: no
  // index there, and nothing logged.
  {
    ScopedLogCapture log;
    Ref<XmApplication> other = Ref<XmApplication>::Adopt(new XmApplication());
    Configure(other.get());
    XmDb* other_db = nullptr;
    ASSERT_OK(other->ObtainDb(Str("ftdb"), &other_db));
    EXPECT_EQ(other->FindDbFtIndex(Str("ftdb")), nullptr);
    EXPECT_TRUE(log.TextsOf("").empty());
  }

  EXPECT_EQ(Header()[36], 1);
  app_->FlushAll();
  EXPECT_EQ(app_->FindDbFtIndex(Str("ftdb")), nullptr);
  EXPECT_EQ(Header()[36], 0);
  EXPECT_EQ(Header().substr(0, 4), "XMFT");
}

TEST_F(FtAppTest, DatabaseWithoutTheKeyHasNoIndex) {
  Configure(app_.get());
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("plain"), &db));
  EXPECT_EQ(db->ownFtIndex, nullptr);
  std::vector<uint64_t> ids{1};
  GetOwnFtSearchHooks().search = nullptr;
  EXPECT_EQ(SearchOwnFtIndex(db, Str("x"), &ids), 4);
  EXPECT_TRUE(ids.empty());
}

}  // namespace
