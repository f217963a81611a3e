// The query engine's doc-contains over a database's own full-text index:
// the index the "FTI" database opened answers, through the hook the
// full-text install sets.
#include <filesystem>

#include "app/app_fixture.h"
#include "base/bm_error_info.h"
#include "base/wide_lower_case_map.h"
#include "base/thread_error.h"
#include "fulltext/ft_index.h"
#include "fulltext/fulltext_install.h"
#include "storage/own_ft_search.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "xquery/xq_entry.h"

namespace {

class FtXQueryTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);  // as the program loads it at start
  }
  void SetUp() override {
    AppTest::SetUp();
    saved_search_ = GetOwnFtSearchHooks();
    InstallFullText();
  }
  void TearDown() override {
    GetOwnFtSearchHooks() = saved_search_;
    AppTest::TearDown();
  }
  // The values of query joined by ',', or "!" and the status.
  static std::string Query(const char* query) {
    BmVariant out;
    if (int status = ExecXQueryLocal(Str(query), XqQueryOptions(), &out)) {
      BmErrorInfo* error = CurrentErrorFor(status);
      while (error != nullptr && error->inner != nullptr) error = error->inner;
      return "!" + std::to_string(status) + (error != nullptr ? " " + std::string(error->message.Text()) : "");
    }
    std::string text;
    BmVariant value;
    uint64_t position = 0;
    uint64_t next = 0;
    while (out.object->GetNext(position, &value, &next) == 0) {
      position = next;
      text += (text.empty() ? "" : ",") + std::string(value.ToStr().Text());
      ReleaseValueObject(value);
      value.SetUndefined();
    }
    ReleaseValueObject(out);
    return text;
  }

 private:
  OwnFtSearchHooks saved_search_;
};

TEST_F(FtXQueryTest, DocContainsAnswersTheOwnIndexsIds) {
  ASSERT_EQ(app_->settings.ReadHeaderText("FTI: ftdb\r\n", true, false), 0);
  ASSERT_OK(app_->ReadDbSettings());
  app_->ObtainDbSpec(Str("ftdb"))->storageDir = Str(Path("ftdb"));
  XmDb* db = nullptr;
  ASSERT_OK(app_->ObtainDb(Str("ftdb"), &db));
  auto* index = static_cast<FtIndex*>(db->ownFtIndex);
  ASSERT_NE(index, nullptr);
  {
    std::lock_guard<std::mutex> guard(index->lock);
    ASSERT_OK(index->UpdateDoc(20000001, {"invoice", "paid"}));
    ASSERT_OK(index->UpdateDoc(20000003, {"invoice"}));
  }
  EXPECT_EQ(Query("for $i in (20000001, 20000002, 20000003) "
                  "where doc-contains($i, 'ftdb', 'invoice') return $i"),
            "20000001,20000003");
  EXPECT_EQ(Query("for $i in (20000001, 20000002, 20000003) "
                  "where doc-contains($i, 'ftdb', 'paid') return $i"),
            "20000001");
  app_->FlushAll();  // the stop's flush ends the index
  EXPECT_EQ(db->ownFtIndex, nullptr);
}

// A database without an index of its own: the stored documents' texts
// are searched, both sides lower-cased, markup included.
TEST_F(FtXQueryTest, WithoutAnOwnIndexTheStoredTextIsSearched) {
  ASSERT_EQ(RegisterUrlScheme("x-local", &TestAppScheme::Load, &TestAppScheme::ToPath, nullptr,
                              nullptr, nullptr),
            0);
  app_->ObtainDbSpec(Str("plain"))->storageDir = Str(Path("plain"));
  std::filesystem::create_directories(Path("plain/objects/0000"));
  dir_.WriteFile("plain/objects/0000/42.xml", "<doc><note>Paid INVOICE</note></doc>");
  dir_.WriteFile("plain/objects/0000/43.xml", "<doc><note>draft</note></doc>");
  EXPECT_EQ(Query("for $i in (42, 43) where doc-contains($i, 'plain', 'invoice') return $i"), "42");
  EXPECT_EQ(Query("for $i in (42, 43) where doc-contains($i, 'plain', '<NOTE>') return $i"),
            "42,43");
}

}  // namespace
