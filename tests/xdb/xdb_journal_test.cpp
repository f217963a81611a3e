// The block journal and the transaction log of a catalog: their entries as
// written, the restore of an interrupted flush, the replay of committed
// transactions, and the agent's pass on an injected clock.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/t_read_buf_file.h"
#include "hostile_texts.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "support/log_capture.h"
#include "xdb/internal/xdb_entry.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_index_def.h"
#include "xdb/xdb_key_literal.h"
#include "xdb_rows_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the tests against one catalog opened through OpenXdbCatalog on path_, with its two side
// files next to it: .tlog is the transaction log and .tlog2 the block journal. Tests change
// records through Put, look at or overwrite the side files, then reopen the catalog and see which
// changes survived.
class XdbJournalTest : public XdbRowsTest {
 protected:
  const char* FormName() const override { return "items.xmd"; }
  // The base fixture opens a storage of its own on path_. It is released and its file removed
  // first, so that Open starts from no file and the catalog creates it.
  void SetUp() override {
    XdbRowsTest::SetUp();
    storage_->Release();
    storage_ = nullptr;
    fs::remove(path_);
    ASSERT_OK(url_.Parse(("file://" + path_).c_str(), BmUrl::Empty()));
    ASSERT_OK(Open());
  }
  // The agent's clock is global to the process, so a test's injected functions are dropped here
  // before the next test can run on them.
  void TearDown() override {
    GetXdbAgentClock() = XdbAgentClock();
    if (catalog_ != nullptr) catalog_->Release();
    XdbRowsTest::TearDown();
  }
  // Releases the held catalog before opening, so the new one is loaded from what is on disk, with
  // the side files applied. On failure catalog_ takes whatever the call left in out, which starts
  // as null.
  int Open() {
    if (catalog_ != nullptr) catalog_->Release();
    catalog_ = nullptr;
    XmCatalog* out = nullptr;
    int status = OpenXdbCatalog(nullptr, form_, url_, nullptr, &out);
    catalog_ = static_cast<XdbStorage*>(out);
    return status;
  }
  // Drops the catalog as a killed process would: nothing more is written.
  int Crash() { return Open(); }

  // Stores one record as a transaction of its own. An accepted record is not released here, while
  // the full-disk test releases the one ProcessRecord refused. An ASSERT_OK that fails in here
  // leaves only Put, and the calling test goes on.
  void Put(int64_t id, int64_t num, const char* code = "c", std::vector<const char*> tags = {}) {
    XmElem* record = Instantiate(catalog_->recordElem, nullptr, 1);
    Set(record, "id", IntValue(id));
    Set(record, "num", IntValue(num));
    Set(record, "code", StrValue(code));
    for (const char* tag : tags) {
      XmElem* element = Instantiate(record->FormElem->ChildByName("tag"), record, 1);
      ASSERT_OK(record->AppendChild(element));
      ASSERT_OK(element->SetValue(StrValue(tag)));
    }
    ASSERT_OK(catalog_->ProcessRecord(record, false));
  }
  // Returns -1 both for a record that is absent and for a num that can't be read, so tests that
  // use it to prove absence store other numbers.
  int64_t NumOf(int64_t id) {
    XmElem* record = nullptr;
    if (catalog_->GetRecordById(IntValue(id), &record) != 0) return -1;
    BmVariant num;
    int64_t value = -1;
    if (Child(record, "num")->GetValue(&num) == 0) (void)num.GetInt64(&value);
    record->Release();
    return value;
  }
  // Cuts the last four characters of path_ and appends the suffix, which works only while the path
  // ends in a dot and three letters.
  std::string Side(const char* suffix) const { return path_.substr(0, path_.size() - 4) + suffix; }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // One log entry as the log writes it.
  static std::string Entry(const std::string& type, int id, const std::string& lines = "",
                           const std::string& content = "") {
    // Header lines end in CR LF, and each line passed in lines must bring its own ending, or it
    // would run into the next one.
    std::string out = "EntryType: " + type + "\r\nTransactionID: " + std::to_string(id) +
                      "\r\nDate: 13.12.2026 10:00:00\r\n" + lines;
    // ContentSize is the last header line and is left out when there is no content. The empty line
    // ends the header, and the content follows with no terminator, so only the size tells where
    // the next entry starts. RecordXml(1, 11) gives ContentSize: 36.
    if (!content.empty()) out += "ContentSize: " + std::to_string(content.size()) + "\r\n";
    return out + "\r\n" + content;
  }
  // Entries built from this carry no ContentForm line, and the replay reads their content as XML;
  // the log itself marks its records with ContentForm: Row.
  static std::string RecordXml(int id, int num) {
    return "<item><id>" + std::to_string(id) + "</id><num>" + std::to_string(num) + "</num></item>";
  }
  // Run after a replay or restore, since records that read back correctly by id don't prove that
  // the other indexes agree with them.
  void CheckIndexes() {
    for (XdbIndexDef* def : catalog_->indexes) EXPECT_OK(catalog_->CheckIndex(def));
  }

  BmUrl url_;
  XdbStorage* catalog_ = nullptr;
};

// The id sequence is part of the check: Put takes transaction 1, the delete by code 2, the delete
// that finds nothing takes none, and the large field takes 3. Had the empty delete used up an id,
// TransactionID: 4 would appear.
TEST_F(XdbJournalTest, TheLogHoldsEachChangeAsATransaction) {
  Put(1, 10, "it's");
  ASSERT_OK(catalog_->DeleteRecordsByKey(StrValue("it's"), AtomOf("code")));
  ASSERT_OK(catalog_->DeleteRecordsByKey(IntValue(99), AtomOf("id")));  // nothing: no entry
  BmUrl doc;
  // The hexadecimal number in the URL comes back in the log in decimal: 0x0A is written as DocID:
  // 10.
  ASSERT_OK(doc.Parse("x-db-obj://db/item/0x000000000000000A.xml", BmUrl::Empty()));
  std::string bytes(5000, 'L');
  auto* in = new TReadBufFile(bytes.data(), bytes.size());
  uint64_t field = 0;
  ASSERT_OK(catalog_->PutLargeField(doc, BmStr(), 0, in, BmStr(), &field));
  in->Release();
  const std::string log = ReadFile(Side(".tlog"));
  // Cut at the first commit, so the begin, the record and its content form are looked for in
  // transaction 1 alone.
  const std::string record = log.substr(0, log.find("EntryType: TransactionCommit"));
  EXPECT_NE(record.find("EntryType: TransactionBegin\r\nTransactionID: 1\r\nDate: "),
            std::string::npos);
  EXPECT_NE(record.find("EntryType: ProcessRecord\r\nTransactionID: 1\r\nDate: "),
            std::string::npos);
  EXPECT_NE(record.find("\r\nContentSize: "), std::string::npos);
  EXPECT_NE(record.find("\r\nContentForm: Row\r\n"), std::string::npos);
  EXPECT_NE(log.find("EntryType: RemoveRecordsByKey\r\nTransactionID: 2\r\n"), std::string::npos);
  // The key is logged as a quoted literal with its inner quote doubled, so it's becomes 'it''s'.
  // The empty line straight after it shows that the entry ends there.
  const size_t remove = log.find("KeyName: code\r\nKeyValue: 'it''s'\r\n\r\n");
  EXPECT_NE(remove, std::string::npos);  // no content, no ContentSize
  EXPECT_EQ(log.find("TransactionID: 4"), std::string::npos);
  EXPECT_NE(log.find("DocID: 10\r\nNewFieldID: " + std::to_string(field) +
                     "\r\nContentSize: 5000\r\n\r\n" + bytes),
            std::string::npos);
  // Replacing the field names the id it had.
  in = new TReadBufFile(bytes.data(), 100);
  uint64_t again = 0;
  ASSERT_OK(catalog_->PutLargeField(doc, BmStr(), field, in, BmStr(), &again));
  in->Release();
  // The first store's entry also contains this number after NewFieldID, but ContentSize follows it
  // there. Requiring NewFieldID as the next line makes only the replacing entry match.
  EXPECT_NE(ReadFile(Side(".tlog")).find("FieldID: " + std::to_string(field) + "\r\nNewFieldID: "),
            std::string::npos);
  // After a clean commit neither journal is left.
  ASSERT_OK(catalog_->Commit());
  EXPECT_FALSE(fs::exists(Side(".tlog")));
  EXPECT_FALSE(fs::exists(Side(".tlog2")));
}

// Each case plants a handmade log beside a new, empty catalog file and loads it, so whatever
// record is found afterwards can only have come from the replay.
TEST_F(XdbJournalTest, ReplayAppliesCommittedTransactionsOnly) {
  struct Case {
    const char* name;
    std::string log;
    int status;
    std::vector<std::pair<int, int>> expected;  // id, num (-1 absent)
    // Whether the load reports reapplied data. It does so once per load, and not when the log held
    // no committed transaction.
    bool message;
  };
  const std::string committed = Entry("TransactionBegin", 1) +
                                Entry("ProcessRecord", 1, "", RecordXml(1, 11)) +
                                Entry("TransactionCommit", 1);
  const std::string open_two =
      Entry("TransactionBegin", 2) + Entry("ProcessRecord", 2, "", RecordXml(2, 22));
  // Cutting its last 10 bytes leaves an entry whose ContentSize promises more than the file holds.
  // The load must still succeed and keep transaction 1.
  const std::string cut =
      Entry("TransactionBegin", 3) + Entry("ProcessRecord", 3, "", RecordXml(3, 33));
  // In the two key cases transaction 2 stores record 2 and transaction 3 deletes it by its code,
  // so -1 for id 2 proves that the key was decoded to the stored string: 'x''y' to x'y, and the
  // content 'a\nb' to the text that &#10; gave the record. An unknown entry type inside a
  // committed transaction fails the load with 3.
  const Case cases[] = {
      {"committed and open", committed + open_two, 0, {{1, 11}, {2, -1}}, true},
      {"rollback only",
       Entry("TransactionBegin", 1) + Entry("ProcessRecord", 1, "", RecordXml(1, 11)) +
           Entry("TransactionRollback", 1),
       0,
       {{1, -1}},
       false},
      {"cut inside a content",
       committed + cut.substr(0, cut.size() - 10),
       0,
       {{1, 11}, {3, -1}},
       true},
      {"empty", "", 0, {{1, -1}}, false},
      {"unknown type committed",
       Entry("TransactionBegin", 1) + Entry("Frobnicate", 1) + Entry("TransactionCommit", 1),
       3,
       {},
       false},
      {"key with a line break in the content",
       committed + Entry("TransactionBegin", 2) +
           Entry("ProcessRecord", 2, "",
                 "<item><id>2</id><num>5</num><code>a&#10;b</code></item>") +
           Entry("TransactionCommit", 2) + Entry("TransactionBegin", 3) +
           Entry("RemoveRecordsByKey", 3, "KeyName: code\r\nKeyValueInContent: 1\r\n", "'a\nb'") +
           Entry("TransactionCommit", 3),
       0,
       {{1, 11}, {2, -1}},
       true},
      {"string key removed",
       committed + Entry("TransactionBegin", 2) +
           Entry("ProcessRecord", 2, "", "<item><id>2</id><num>5</num><code>x'y</code></item>") +
           Entry("TransactionCommit", 2) + Entry("TransactionBegin", 3) +
           Entry("RemoveRecordsByKey", 3, "KeyName: code\r\nKeyValue: 'x''y'\r\n") +
           Entry("TransactionCommit", 3),
       0,
       {{1, 11}, {2, -1}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Commit removes the side files of the previous case. A log left over would otherwise be
    // replayed into the new file.
    ASSERT_OK(catalog_->Commit());
    catalog_->Release();
    catalog_ = nullptr;
    fs::remove(path_);
    ASSERT_OK(Open());  // a new empty file
    ASSERT_OK(catalog_->Commit());
    // Written only after the commit, which would have deleted it. The Release below writes
    // nothing, so the planted log reaches the load unchanged.
    WriteFile(Side(".tlog"), c.log);
    ScopedLogCapture log;
    catalog_->Release();
    catalog_ = nullptr;
    // A storage set up by hand lets the test see the status of Load itself. The URLs, the path and
    // the schema check have to come before it.
    XdbStorage* probe = new XdbStorage(nullptr, form_);
    probe->catalog_url = url_;
    probe->form_url = form_->url;
    probe->file_path = BmStr::FromText(path_.c_str());
    ASSERT_OK(probe->CheckSchema());
    EXPECT_EQ(probe->Load(), c.status);
    probe->Release();
    if (c.status != 0) {
      EXPECT_TRUE(fs::exists(Side(".tlog")));  // kept for a look
      // The log that failed is still there and would be met again by the next Open, so it is
      // removed first. Open must then succeed, because the next round starts by calling
      // catalog_->Commit().
      fs::remove(Side(".tlog"));
      ASSERT_OK(Open());
      continue;
    }
    EXPECT_FALSE(fs::exists(Side(".tlog")));
    std::vector<std::string> lines = log.TextsOf("");
    EXPECT_EQ(lines.size(), c.message ? 1u : 0u);
    if (c.message && !lines.empty()) {
      EXPECT_EQ(lines[0], "file://" + path_ + ": transaction data reapplied");
    }
    ASSERT_OK(Open());
    for (const auto& [id, num] : c.expected) EXPECT_EQ(NumOf(id), num) << "id " << id;
    CheckIndexes();
  }
}

// Both the name and the value of a header line are refused with 3 if they hold a CR or an LF
// anywhere, the end included; otherwise one value could pass for several lines.
TEST_F(XdbJournalTest, NoHeaderLineHoldsALineBreak) {
  std::string out;
  for (const char* bad : {"a\rb", "a\nb", "\r\n", "end\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ComposeXdbEntry({{"Name", bad}}, &out), 3);
    EXPECT_EQ(ComposeXdbEntry({{bad, "value"}}, &out), 3);
  }
  // An empty value is allowed and keeps its line. The same string went through eight refused calls
  // before this, and nothing of them may show in the result.
  ASSERT_OK(ComposeXdbEntry({{"Name", "v"}, {"Other", ""}}, &out));
  EXPECT_EQ(out, "Name: v\r\nOther: \r\n\r\n");
  // The log refuses such a line and writes nothing of the entry.
  Put(1, 10);
  const std::string before = ReadFile(Side(".tlog"));
  EXPECT_EQ(catalog_->WriteLogEntry("ProcessRecord", {{"KeyName", "a\nb"}}, nullptr, 0), 3);
  EXPECT_EQ(ReadFile(Side(".tlog")), before);
}

// Each round uses four ids: the record with the awkward code, a neighbour stored before the
// delete, and two stored after it. The last two show that the replay finds the entries behind the
// one whose key travels as content.
TEST_F(XdbJournalTest, AKeyWithALineBreakTravelsAsContentAndReplays) {
  // The last would forge a commit of transaction 9 if it became lines.
  const char* codes[] = {"line1\nline2", "cr\r",
                         "x\r\n\r\nEntryType: TransactionCommit\r\nTransactionID: 9"};
  int64_t id = 0;
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    Put(++id, 10, code);
    Put(++id, 20);
    // Flushed first: a logged record's XML keeps no CR before an LF, the
    // row does.
    ASSERT_OK(catalog_->FlushAll());
    ASSERT_OK(catalog_->EmptyBlockJournal());
    ASSERT_OK(catalog_->TruncateTransactionLog());
    ASSERT_OK(catalog_->DeleteRecordsByKey(StrValue(code), AtomOf("code")));
    EXPECT_EQ(NumOf(id - 1), -1);
    Put(++id, 30);
    Put(++id, 40);
    const std::string log = ReadFile(Side(".tlog"));
    const size_t entry = log.rfind("EntryType: RemoveRecordsByKey");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_NE(log.find("KeyName: code\r\nKeyValueInContent: 1\r\nContentSize: ", entry),
              std::string::npos);
    ASSERT_OK(Crash());
    EXPECT_EQ(NumOf(id - 3), -1);
    EXPECT_EQ(NumOf(id - 2), 20);
    EXPECT_EQ(NumOf(id - 1), 30);
    EXPECT_EQ(NumOf(id), 40);
    CheckIndexes();
  }
}

// Record 1 has the tag x twice, so the key leads to it twice. It must count as one deletion, both
// when made and when replayed: three records less two leaves a record_count of 1, which a double
// deduction would miss.
TEST_F(XdbJournalTest, ARecordHoldingAKeyTwiceIsDeletedOnceAndStaysDeleted) {
  Put(1, 10, "a", {"x", "x"});
  Put(2, 20, "b", {"x", "y"});
  Put(3, 30, "c", {"y"});
  ASSERT_OK(catalog_->DeleteRecordsByKey(StrValue("x"), AtomOf("tag")));
  EXPECT_EQ(NumOf(1), -1);
  EXPECT_EQ(NumOf(2), -1);
  EXPECT_EQ(NumOf(3), 30);
  ASSERT_OK(Crash());
  EXPECT_EQ(NumOf(1), -1);
  EXPECT_EQ(NumOf(2), -1);
  EXPECT_EQ(NumOf(3), 30);
  EXPECT_EQ(catalog_->record_count, 1u);
  CheckIndexes();
}

// The process's files stop growing at a limit, as on a full disk; a write
// past it fails (EFBIG) instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since its default action ends the process. Only
  // the soft limit is lowered, because a lowered hard limit could not be raised again without
  // privileges.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~ScopedFileSizeLimit() { Lift(); }
  // Can be called early and again by the destructor; only the first call acts. The limit is
  // restored before the handler, so no write in between can raise the signal with its old action.
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old_), 0);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_ = SIG_DFL;
  bool lifted_ = false;
};

TEST_F(XdbJournalTest, AFullDiskTearsNoEntryAndLaterChangesWork) {
  Put(1, 10);
  const std::string before = ReadFile(Side(".tlog"));
  const std::string big(20000, 'b');
  {
    // 300 bytes leave room for the short begin entry but not for a record with 20000 bytes of
    // text, so the write fails after part of the transaction is already in the log.
    ScopedFileSizeLimit limit(before.size() + 300);
    ScopedLogCapture log;
    XmElem* record = Instantiate(catalog_->recordElem, nullptr, 1);
    Set(record, "id", IntValue(2));
    Set(record, "num", IntValue(20));
    Set(record, "pad", StrValue(big.c_str()));
    EXPECT_EQ(catalog_->ProcessRecord(record, false), 8);
    record->Release();
    const std::string message = GetLastRaisedMessageForTest();
    EXPECT_NE(message.find("Transaction log of catalog file://" + path_), std::string::npos)
        << message;
    EXPECT_FALSE(log.TextsOf("").empty());
    EXPECT_EQ(catalog_->transaction_open, 0);
    // The begin and the change were cut off again together: nothing of
    // the transaction is left, so no rollback is written or owed.
    EXPECT_EQ(ReadFile(Side(".tlog")), before);
    EXPECT_EQ(catalog_->rollback_pending, 0);
    limit.Lift();
  }
  // The refused record must not be in the open catalog either, and its id must stay usable: it is
  // stored below with 21 and has to come back from the log with that number.
  EXPECT_EQ(NumOf(2), -1);
  Put(3, 30);
  Put(2, 21);
  // The flush thread's truncation works again once nothing is open.
  ASSERT_OK(Crash());
  EXPECT_EQ(NumOf(1), 10);
  EXPECT_EQ(NumOf(2), 21);
  EXPECT_EQ(NumOf(3), 30);
  EXPECT_OK(catalog_->TruncateTransactionLog());
  CheckIndexes();
}

// Nothing is flushed here, so all three changes exist only as log entries. They must be replayed
// in their order, or record 1 would come back.
TEST_F(XdbJournalTest, AnUnflushedChangeComesBackFromTheLog) {
  Put(1, 10);
  Put(2, 20);
  ASSERT_OK(catalog_->DeleteRecordsByKey(IntValue(1), AtomOf("id")));
  ASSERT_OK(Crash());
  EXPECT_EQ(NumOf(1), -1);
  EXPECT_EQ(NumOf(2), 20);
  CheckIndexes();
}

// Records replayed from the log are the rows a flush of the same changes
// writes, whatever bytes their strings hold.
TEST_F(XdbJournalTest, ReplayedRecordsKeepEveryByte) {
  const std::vector<std::string> texts = HostileTexts();
  // Returns the bytes of the record as the catalog would write them in a row, so one comparison
  // covers all its fields. A missing record gives the text "absent", which no longer equals the
  // saved row.
  auto row_of = [&](int64_t id) {
    XmElem* record = nullptr;
    EXPECT_OK(catalog_->GetRecordById(IntValue(id), &record));
    if (record == nullptr) return std::string("absent");
    BmBlock row;
    EXPECT_OK(catalog_->WriteRowFields(&row, record, nullptr));
    record->Release();
    return std::string(reinterpret_cast<const char*>(row.data), row.size);
  };
  std::vector<std::string> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t id = static_cast<int64_t>(i) + 1;
    // Index keys are bounded: the long text goes to the field without one.
    const std::string& text = texts[i];
    // Tags are taken from the other end of the list: with n texts, record i gets text i as its
    // code and text n - 1 - i as its tag, so each text passes through both indexes unless it is
    // too long.
    const std::string& tag = texts[texts.size() - 1 - i];
    Put(id, -static_cast<int64_t>(i), text.size() < 1000 ? text.c_str() : "long",
        {tag.size() < 1000 ? tag.c_str() : "long"});
    // The record is stored a second time with its pad set, so the log holds two versions of it and
    // the replay must end with the later one.
    XmElem* record = nullptr;
    ASSERT_OK(catalog_->GetRecordById(IntValue(id), &record));
    Set(record, "pad", StrValue(text.c_str()));
    ASSERT_OK(catalog_->ProcessRecord(record, false));
    rows.push_back(row_of(id));
  }
  ASSERT_OK(Crash());
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t id = static_cast<int64_t>(i) + 1;
    EXPECT_TRUE(row_of(id) == rows[i]) << i;
    XmElem* record = nullptr;
    ASSERT_OK(catalog_->GetRecordById(IntValue(id), &record));
    // Holds the pad, not the field named code. The values were passed as C strings, so the
    // comparison relies on texts without a zero byte inside.
    BmStr code;
    Child(record, "pad")->GetValueText(&code);
    EXPECT_TRUE(std::string(code.data, code.length) == texts[i]) << i;
    record->Release();
  }
  CheckIndexes();
}

TEST_F(XdbJournalTest, ALargeFieldLoggedTwiceIsWrittenOnce) {
  BmUrl doc;
  ASSERT_OK(doc.Parse("x-db-obj://db/item/0x0000000000000003.xml", BmUrl::Empty()));
  const std::string bytes(9000, 'q');
  // Stores the first n bytes under the document and returns the field's id; an old_id of 0 stores
  // a new field, any other replaces the one named.
  auto put = [&](uint64_t old_id, size_t n) {
    auto* in = new TReadBufFile(bytes.data(), n);
    uint64_t id = 0;
    EXPECT_OK(catalog_->PutLargeField(doc, BmStr(), old_id, in, BmStr(), &id));
    in->Release();
    return id;
  };
  const uint64_t first = put(0, 9000);
  // With blocks of 4096 bytes the 9000 bytes need three and the 5000 two, so the replay later
  // meets an entry for a field whose blocks now hold other data.
  const uint64_t grown = put(first, 5000);  // rewritten: the old chain's blocks are reused
  // Flushed and the journal emptied, but the process dies before the log
  // is emptied: the next open replays a log the file already holds.
  {
    // Held over both steps, so no other thread can work on the catalog between the flush and the
    // emptying of the journal.
    std::lock_guard<std::recursive_mutex> hold(catalog_->CatalogLock());
    ASSERT_OK(catalog_->FlushAll());
    // Makes the flush final. With the journal still filled, the next open would restore the
    // earlier blocks and there would be nothing to recognise as already written.
    ASSERT_OK(catalog_->EmptyBlockJournal());
  }
  const uint64_t size = fs::file_size(path_);
  ASSERT_OK(Crash());
  EXPECT_EQ(fs::file_size(path_), size);  // no second copy of either field
  BmBlock stored;
  // The id returned before the crash must still lead to the field, with the 5000 bytes of the
  // second store and not the 9000 of the first.
  ASSERT_OK(catalog_->ReadChain(grown, &stored));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data), stored.size),
            bytes.substr(0, 5000));
  CheckIndexes();
}

// A flush whose journal is never emptied looks to the next open like one that was interrupted. The
// open must put the preserved blocks back and drop what the file gained.
TEST_F(XdbJournalTest, AnInterruptedFlushIsUndoneByTheJournal) {
  for (int id = 1; id <= 60; ++id) Put(id, id);
  ASSERT_OK(catalog_->Commit());
  // Reopened after the commit, so the changes below start from the same state as the bytes kept in
  // flushed.
  ASSERT_OK(Open());
  const std::string flushed = ReadFile(path_);
  for (int id = 1; id <= 60; ++id) Put(id, id * 100);
  for (int id = 61; id <= 120; ++id) Put(id, id);  // the file grows
  {
    std::lock_guard<std::recursive_mutex> hold(catalog_->CatalogLock());
    ASSERT_OK(catalog_->FlushAll());
  }
  const std::string journal = ReadFile(Side(".tlog2"));
  // rfind with position 0 can match only at the start, so this requires the Init entry to come
  // first.
  EXPECT_EQ(journal.rfind("EntryType: Init\r\nBlockSize: 4096\r\nBlocksNum: ", 0), 0u);
  EXPECT_NE(journal.find("EntryType: PreserveBlock\r\nDate: "), std::string::npos);
  EXPECT_NE(ReadFile(path_), flushed);
  // The log is lost: what the journal restores is the last complete flush.
  catalog_->Release();
  catalog_ = nullptr;
  // With the log still present, the replay would bring the changes back after the restore and hide
  // whether the journal worked.
  fs::remove(Side(".tlog"));
  ScopedLogCapture log;
  ASSERT_OK(Open());
  ASSERT_EQ(log.TextsOf("").size(), 1u);
  EXPECT_EQ(log.TextsOf("")[0], "file://" + path_ + ": transaction state restored");
  EXPECT_FALSE(fs::exists(Side(".tlog2")));
  // 5 and not 500 shows that an overwritten record was restored; the missing id 100 and the count
  // of 60 show that the growth was undone.
  EXPECT_EQ(NumOf(5), 5);
  EXPECT_EQ(NumOf(100), -1);
  EXPECT_EQ(catalog_->record_count, 60u);
  CheckIndexes();
}

TEST_F(XdbJournalTest, JournalsThatRestoreNothingOrFail) {
  ASSERT_OK(catalog_->Commit());
  const std::string before = ReadFile(path_);
  // The number N of blocks named in Init. Preserved ids must lie below it, so N itself is the
  // first one refused.
  const uint64_t blocks = before.size() / 4096;
  const std::string init =
      "EntryType: Init\r\nBlockSize: 4096\r\nBlocksNum: " + std::to_string(blocks) +
      "\r\nDate: x\r\n\r\n";
  auto preserve = [](uint64_t k, char fill) {
    return "EntryType: PreserveBlock\r\nDate: x\r\nBlockID: " + std::to_string(k) +
           "\r\nContentSize: 4096\r\n\r\n" + std::string(4096, fill);
  };
  struct Case {
    const char* name;
    std::string journal;
    int status;
  };
  // The torn entry names block N + 5, which would be refused if it were read as complete. Its
  // first 100 bytes hold the whole header but only some 30 of the 4096 content bytes, so the load
  // has to pass over it.
  const Case cases[] = {
      {"zero length", "", 0},
      {"first entry not Init", preserve(1, 'z'), 0},
      {"torn last entry", init + preserve(blocks + 5, 'z').substr(0, 100), 0},
      {"a block past N", init + preserve(blocks, 'z'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same file, whatever the load before it did.
    WriteFile(path_, before);
    WriteFile(Side(".tlog2"), c.journal);
    ScopedLogCapture log;
    XdbStorage* probe = new XdbStorage(nullptr, form_);
    probe->catalog_url = url_;
    probe->form_url = form_->url;
    probe->file_path = BmStr::FromText(path_.c_str());
    ASSERT_OK(probe->CheckSchema());
    EXPECT_EQ(probe->Load(), c.status);
    probe->Release();
    EXPECT_TRUE(log.TextsOf("").empty());
    if (c.status == 0) {
      EXPECT_FALSE(fs::exists(Side(".tlog2")));
      // Catches a block of z bytes written from a journal that doesn't begin with Init.
      EXPECT_EQ(ReadFile(path_), before);
    }
  }
}

TEST_F(XdbJournalTest, TheAgentFlushesQuietCatalogsOnce) {
  static int64_t now = 1000;
  // Set before the first Put, so the time of the change and the time of the check come from the
  // same clock. The variable is static, so the function can read it without a capture.
  GetXdbAgentClock().now_seconds = [] { return now; };
  GetXdbAgentClock().sleep_ms = [](uint64_t) { return true; };
  Put(1, 10);
  now += 30;
  EXPECT_FALSE(FlushQuietCatalog(catalog_));  // not quiet for more than 30 s yet
  // The wait must exceed 30 seconds: at 1030 the change made at 1000 is still too fresh, at 1031
  // it is flushed.
  now += 1;
  EXPECT_TRUE(FlushQuietCatalog(catalog_));
  // The agent empties the side files but leaves them in place, whereas Commit deletes them.
  EXPECT_EQ(fs::file_size(Side(".tlog")), 0u);
  EXPECT_EQ(fs::file_size(Side(".tlog2")), 0u);
  EXPECT_EQ(catalog_->last_journal_truncation, now);
  const uint64_t written = catalog_->blocks_written;
  now += 100;
  EXPECT_FALSE(FlushQuietCatalog(catalog_));  // nothing new
  EXPECT_EQ(catalog_->blocks_written, written);
  // A change every 10 s keeps it from being flushed.
  for (int i = 0; i < 5; ++i) {
    Put(2, i);
    now += 10;
    EXPECT_FALSE(FlushQuietCatalog(catalog_));
  }
  // Inactive catalogs are left to their rebuild.
  catalog_->active = 0;
  now += 100;
  EXPECT_FALSE(FlushQuietCatalog(catalog_));
  catalog_->active = 1;
}

TEST_F(XdbJournalTest, TheAgentPassesOverStoreHookDatabasesAndEndsOnAStop) {
  static int64_t now = 5000;
  GetXdbAgentClock().now_seconds = [] { return now; };
  XmDbRegistry registry;
  XmDb* plain = nullptr;
  XmDb* hooked = nullptr;
  ASSERT_OK(registry.ObtainDb(BmStr::FromText("plain"), &plain));
  ASSERT_OK(registry.ObtainDb(BmStr::FromText("hooked"), &hooked));
  hooked->spec->hookDeclared = true;
  Put(1, 10);
  // The listing takes over one reference, so one is added before each of the two calls; both are
  // given back after the second pass.
  catalog_->AddRef();
  ASSERT_OK(hooked->ListCatalog(catalog_));
  now += 60;
  GetXdbAgentClock().sleep_ms = [](uint64_t) { return true; };
  EXPECT_TRUE(RunXdbAgentPass(registry));
  // Transactions still counted here mean that the catalog was not flushed. After the listing in
  // the plain database the same call brings the count to 0.
  EXPECT_GT(catalog_->committed_transactions, 0u);  // the hooked database was not visited
  catalog_->AddRef();
  ASSERT_OK(plain->ListCatalog(catalog_));
  EXPECT_TRUE(RunXdbAgentPass(registry));
  EXPECT_EQ(catalog_->committed_transactions, 0u);
  for (XmDb* db : {plain, hooked}) db->catalogs.At(0)->Release();

  // The real clock: a stop while the agent waits for its first pass (12 s
  // away) ends it long before that pass, however busy the machine.
  GetXdbAgentClock() = XdbAgentClock();
  XdbAgent* agent = nullptr;
  ASSERT_OK(StartXdbAgent(&registry, &agent));
  // Gives the agent's thread time to start and reach its wait, so the stop meets it there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  agent->RequestStop();
  // The agent counts as ended once it is gone from the thread list, which is read under its lock.
  // The test's own reference keeps the object alive until the Release at the end.
  auto listed = [agent] {
    std::lock_guard<std::recursive_mutex> guard(ThreadListLock());
    for (BmThread* thread : ThreadList()) {
      if (thread == agent) return true;
    }
    return false;
  };
  while (listed()) {
    // Ends the loop after 15 seconds if the agent never stops, so the check below fails instead of
    // the test hanging. Its bound of 10 seconds lies below the 12 of the first pass.
    if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(15)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  agent->Release();
}

TEST(XdbKeyLiteralTest, ReadsTheLiteralsTheLogWrites) {
  struct Case {
    const char* text;
    int status;
    const char* value;
  };
  // A quote inside a string is doubled, for either kind of quote. null() is accepted and gives an
  // empty text, while no text at all is refused, as are a variable and anything following a
  // complete literal.
  const Case cases[] = {
      {"12", 0, "12"},
      {"-3", 0, "-3"},
      {"2.5", 0, "2.5"},
      {"'it''s'", 0, "it's"},
      {"\"a\"\"b\"", 0, "a\"b"},
      {"true()", 0, "true"},
      {"null()", 0, ""},
      {"'a' or 1", 3, ""},
      {"$x", 3, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BmVariant value;
    EXPECT_EQ(ParseXQueryLiteral(c.text, &value), c.status);
    // A refused text leaves no value to compare, so the third column counts only for status 0.
    if (c.status == 0) {
      BmStr text = value.ToStr();
      EXPECT_EQ(std::string(text.Text(), text.length), c.value);
    }
  }
}

}  // namespace
