// A block-file catalog's key deletion by a date: the transaction log holds
// the key as the literal writer gives it, and the replay after a crash
// reads it back through the query parser.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "xdb/xdb_rows_fixture.h"
#include "xquery/xquery_install.h"

namespace {

namespace fs = std::filesystem;

class XdbDateKeyLogTest : public XdbRowsTest {
 protected:
  void SetUp() override {
    XdbRowsTest::SetUp();
    InstallXQuery();
    storage_->Release();
    storage_ = nullptr;
    fs::remove(path_);
    dir_.WriteFile("dated.xmd",
                   "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><events>"
                   "<event MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
                   "<id TYPE=\"integer\" INDEXED=\"1\"/>"
                   "<at TYPE=\"date\" TIME=\"1\" INDEXED=\"1\"/></event></events></QARSO-FORM>");
    BmUrl form_url;
    ASSERT_OK(
        form_url.Parse(("file://" + (dir_.path() / "dated.xmd").string()).c_str(), BmUrl::Empty()));
    ASSERT_OK(FetchFormByUrl(form_url, nullptr, &form_));
    ASSERT_OK(url_.Parse(("file://" + path_).c_str(), BmUrl::Empty()));
    ASSERT_OK(Open());
  }
  void TearDown() override {
    if (catalog_ != nullptr) catalog_->Release();
    XdbRowsTest::TearDown();
  }
  int Open() {
    if (catalog_ != nullptr) catalog_->Release();
    catalog_ = nullptr;
    XmCatalog* out = nullptr;
    int status = OpenXdbCatalog(nullptr, form_, url_, nullptr, &out);
    catalog_ = static_cast<XdbStorage*>(out);
    return status;
  }
  void Put(int64_t id, const BmVariant& at) {
    XmElem* record = Instantiate(catalog_->recordElem, nullptr, 1);
    Set(record, "id", IntValue(id));
    Set(record, "at", at);
    ASSERT_OK(catalog_->ProcessRecord(record, false));
  }
  bool Has(int64_t id) {
    XmElem* record = nullptr;
    if (catalog_->GetRecordById(IntValue(id), &record) != 0) return false;
    record->Release();
    return true;
  }
  std::string Log() const {
    std::ifstream in(path_.substr(0, path_.size() - 4) + ".tlog", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  BmUrl url_;
  XdbStorage* catalog_ = nullptr;
};

TEST_F(XdbDateKeyLogTest, ADeletedDateKeyIsLoggedAsALiteralAndReplayed) {
  BmVariant at;
  at.SetDate(DateTime::Make(2024, 1, 5, 10, 30, 0));
  BmVariant other;
  other.SetDate(DateTime::Make(2024, 1, 6, 10, 30, 0));
  Put(1, at);
  Put(2, other);
  ASSERT_OK(catalog_->Commit());
  ASSERT_OK(catalog_->DeleteRecordsByKey(at, AtomOf("at")));
  EXPECT_NE(Log().find("KeyName: at\r\nKeyValue: date( '2024-01-05T10:30:00' )\r\n"),
            std::string::npos)
      << Log();
  ASSERT_OK(Open());  // as after a crash: the log is replayed
  EXPECT_FALSE(Has(1));
  EXPECT_TRUE(Has(2));
}

// A negative key is logged as the literal writer gives it now, and a log
// written by an older writer (-5) replays as well.
TEST_F(XdbDateKeyLogTest, ANegativeKeyIsReplayedInTheNewAndTheOldForm) {
  BmVariant at;
  at.SetDate(DateTime::Make(2024, 1, 5, 10, 30, 0));
  for (const char* form : {"18446744073709551611", "-5"}) {
    SCOPED_TRACE(form);
    Put(-5, at);
    Put(7, at);
    ASSERT_OK(catalog_->Commit());
    ASSERT_OK(catalog_->DeleteRecordsByKey(IntValue(-5), AtomOf("id")));
    const std::string logged = "KeyName: id\r\nKeyValue: 18446744073709551611\r\n";
    std::string log = Log();
    const size_t at_key = log.find(logged);
    ASSERT_NE(at_key, std::string::npos) << log;
    log.replace(at_key, logged.size(), std::string("KeyName: id\r\nKeyValue: ") + form + "\r\n");
    const std::string log_path = path_.substr(0, path_.size() - 4) + ".tlog";
    std::ofstream(log_path, std::ios::binary | std::ios::trunc) << log;
    ASSERT_OK(Open());  // as after a crash: the log is replayed
    EXPECT_FALSE(Has(-5));
    EXPECT_TRUE(Has(7));
  }
}

}  // namespace
