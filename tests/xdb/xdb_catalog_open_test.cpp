// The life of a catalog file: the open (new, loaded, damaged, refused), the
// end of a rebuild, the commit, and removing a record through an index
// entry.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "storage/record_id.h"
#include "storage/xm_db.h"
#include "support/log_capture.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_index_def.h"
#include "xdb_rows_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a catalog path in a temporary folder and helpers to open, fill and inspect it.
// catalog_ holds the one reference to the open catalog: Open drops the old one before it takes the
// next, and TearDown drops the last, so a test that releases it by hand must set it to null.
class XdbCatalogOpenTest : public XdbRowsTest {
 protected:
  const char* FormName() const override { return "items.xmd"; }
  void SetUp() override {
    XdbRowsTest::SetUp();
    storage_->Release();  // each test opens its own
    storage_ = nullptr;
    logs_ = dir_.path() / "Logs";
    // Copies of damaged files go below the test's own folder, where Incidents looks for them.
    SetXdbLogsFolderForTest(BmStr::FromText(logs_.string().c_str()));
    // The db folder is not made here, so a first open has to create it.
    catalog_path_ = (dir_.path() / "db" / "items.xdb").string();
  }
  void TearDown() override {
    if (catalog_ != nullptr) catalog_->Release();
    SetXdbLogsFolderForTest(BmStr());
    XdbRowsTest::TearDown();
  }

  // Releases the current catalog before the new open, so the helper does not hold two on one file.
  // After a refused open catalog_ is null, which the tests check. A type entry opens the file as
  // an object store; without one it is a plain catalog. An empty path means catalog_path_.
  int Open(XmForm* form, ObjectTypeEntry* type = nullptr, const std::string& path = "") {
    if (catalog_ != nullptr) catalog_->Release();
    catalog_ = nullptr;
    BmUrl url;
    std::string file = path.empty() ? catalog_path_ : path;
    EXPECT_OK(url.Parse(("file://" + file).c_str(), BmUrl::Empty()));
    XmCatalog* out = nullptr;
    int status = OpenXdbCatalog(nullptr, form, url, type, &out);
    catalog_ = static_cast<XdbStorage*>(out);
    return status;
  }
  // Commits and opens the file again.
  int Reopen(XmForm* form = nullptr) {
    // A failed commit returns before the open, and the old catalog stays in catalog_.
    if (int status = catalog_->Commit()) return status;
    return Open(form != nullptr ? form : form_);
  }

  // Stores a record (its row placement indexes it).
  IndexEntry Store(int64_t id, int64_t num, const char* code, const char* pad = "") {
    // Goes straight to the row insert, without the lookup by id that ProcessRecord can make, so an
    // id used twice would give two rows. code and cs get the same text. The returned entry holds
    // the id and the block of the row, which lets a test tell whether two records share a block.
    XmElem* record = NewRecord(id);
    Set(record, "pad", StrValue(pad));
    Set(record, "num", IntValue(num));
    Set(record, "code", StrValue(code));
    Set(record, "cs", StrValue(code));
    IndexEntry ref;
    EXPECT_OK(catalog_->InsertRecordRow(record, nullptr, false, &ref));
    record->Release();
    return ref;
  }
  XdbIndexDef* Index(const char* name) { return catalog_->FindSingleFieldIndex(AtomOf(name)); }
  // The catalog's journal of that suffix.
  std::string Side(const char* suffix) const {
    // Cuts the four characters of ".xdb": items.xdb with ".tlog" gives items.tlog.
    return catalog_path_.substr(0, catalog_path_.size() - 4) + suffix;
  }
  uint64_t FileSize() const { return fs::file_size(catalog_path_); }
  // The folders of the damaged files' incidents, in name order.
  std::vector<fs::path> Incidents() const {
    std::vector<fs::path> found;
    std::error_code ignored;
    // With an error code the iterator of a missing folder is simply at its end, so no incident yet
    // gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(logs_ / "damaged", ignored)) {
      found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    // A test may write the file before any open has made its folder.
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so the bytes are flushed and the file closed when the statement
    // ends, before a following open reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path logs_;
  std::string catalog_path_;
  XdbStorage* catalog_ = nullptr;
};

TEST_F(XdbCatalogOpenTest, AMissingFileStartsActiveWithItsChainsWritten) {
  ASSERT_OK(Open(form_));  // its folder is missing too
  // This form lists no documents to rebuild from, so the catalog can serve at once.
  EXPECT_EQ(catalog_->active, 1);
  EXPECT_FALSE(catalog_->needsRebuild);
  EXPECT_EQ(catalog_->file_path.Text(), catalog_path_);
  EXPECT_NE(catalog_->names_id, 0u);
  EXPECT_NE(catalog_->names_copy_id, 0u);
  EXPECT_NE(catalog_->index_directory_id, 0u);
  // More than the header block: the name and index chains are on disk too, and the clean header
  // below shows that their ids were stored with it.
  EXPECT_GT(FileSize(), kBlock);
  EXPECT_EQ(catalog_->header_dirty, 0);
}

TEST_F(XdbCatalogOpenTest, ADocumentListWaitsForTheRebuild) {
  XmForm* listed = LoadForm("listed.xmd");
  ASSERT_NE(listed, nullptr);
  ASSERT_TRUE(listed->docList);
  ASSERT_OK(Open(listed));
  EXPECT_TRUE(catalog_->needsRebuild);
  EXPECT_EQ(catalog_->active, 0);
  // Until the rebuild ends the file exists but has no content, not even a header. A stop in this
  // state leaves the empty file that the second half of the test opens.
  EXPECT_EQ(FileSize(), 0u);
  ASSERT_OK(catalog_->EndRebuild());
  EXPECT_EQ(catalog_->active, 1);
  EXPECT_GT(FileSize(), kBlock);

  // A server that stopped before the first flush left 0 bytes: the next
  // open replaces the file like any damaged one.
  ASSERT_OK(catalog_->Commit());
  // Written after the commit has closed the file, so nothing of the old catalog lands on top of
  // it.
  WriteFile(catalog_path_, "");
  ScopedLogCapture log;
  ASSERT_OK(Open(listed));
  EXPECT_TRUE(catalog_->needsRebuild);
  EXPECT_EQ(log.TextsOf("").size(), 1u);
}

TEST_F(XdbCatalogOpenTest, SchemaAndPathFaultsRefuseTheOpen) {
  struct Case {
    const char* form;
    const char* file;
    int status;
    const char* message;
  };
  // The first two forms are refused for their id element, with 8 and a message. The last two use a
  // good form with a bad path: the suffix has to be .xdb in lower case, else 3.
  const Case cases[] = {
      {"unindexed_id.xmd", "a.xdb", 8, "Primary key in a catalog must be indexed."},
      {"string_id.xmd", "b.xdb", 8, "ID element in binary catalog must be integer."},
      {"items.xmd", "c.XDB", 3, nullptr},
      {"items.xmd", "d.db", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form + std::string(" ") + c.file);
    XmForm* form = LoadForm(c.form);
    ASSERT_NE(form, nullptr);
    std::string path = (dir_.path() / c.file).string();
    // A new entry for each case, so a provider found in it could come from this open alone.
    ObjectTypeEntry type;
    EXPECT_EQ(Open(form, &type, path), c.status);
    EXPECT_EQ(catalog_, nullptr);
    EXPECT_EQ(type.provider, nullptr);
    // The checks come before the file is created; a refused open leaves nothing on disk.
    EXPECT_FALSE(fs::exists(path));
    if (c.message != nullptr) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
    }
  }
}

TEST_F(XdbCatalogOpenTest, ADamagedFileIsLoggedKeptAndReplaced) {
  const std::string bad = "not a catalog";
  WriteFile(catalog_path_, bad);
  WriteFile(Side(".tlog"), "journal");
  ScopedLogCapture log;
  // The 13 bytes are shorter than a header, so no records can be lost and the open succeeds with a
  // new file. A file whose header was once written fails the open instead, as a later test shows.
  ASSERT_OK(Open(form_));
  std::vector<std::string> lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 1u);
  std::string head = "Unable to load XDB catalog " + catalog_path_ + ". ";
  EXPECT_EQ(lines[0].substr(0, head.size()), head);
  EXPECT_NE(lines[0].find("Its header is damaged"), std::string::npos) << lines[0];
  std::vector<fs::path> kept = Incidents();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(lines[0].find("Copies of the file and its journals are in " + kept[0].string() + "/"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(ReadFile(kept[0] / "items.xdb"), bad);
  EXPECT_EQ(ReadFile(kept[0] / "items.tlog"), "journal");
  // The journal belongs to the replaced file. It is kept with the copies but must not lie beside
  // the new file, where a later open could apply it.
  EXPECT_FALSE(fs::exists(Side(".tlog")));
  EXPECT_EQ(catalog_->active, 1);
  EXPECT_GT(FileSize(), kBlock);
}

TEST_F(XdbCatalogOpenTest, AnObjectStoreNeverLosesItsFile) {
  ObjectTypeEntry type;
  ASSERT_OK(Open(form_, &type));
  // Opening with a type entry makes the catalog the provider of that type. The cast matters: the
  // entry holds a pointer to the provider base of the object.
  EXPECT_EQ(type.provider, static_cast<XmStorageProvider*>(catalog_));
  Store(1, 10, "abc");
  ASSERT_OK(catalog_->Commit());
  // The committed bytes, to compare with after each refused open.
  std::string kept = ReadFile(catalog_path_);

  // The file names another form: the open fails and the file stays.
  XmForm* other = LoadForm("listed.xmd");
  ASSERT_NE(other, nullptr);
  ObjectTypeEntry other_type;
  ScopedLogCapture log;
  EXPECT_NE(Open(other, &other_type), 0);
  EXPECT_EQ(catalog_, nullptr);
  // A type must not be left with a provider whose open failed.
  EXPECT_EQ(other_type.provider, nullptr);
  EXPECT_EQ(ReadFile(catalog_path_), kept);
  EXPECT_EQ(log.TextsOf("").size(), 1u);
  // A second incident keeps its copies beside the first one's.
  EXPECT_NE(Open(other, &other_type), 0);
  std::vector<fs::path> incidents = Incidents();
  // Two failed opens of the same file give two folders, so the second copy does not overwrite the
  // first.
  ASSERT_EQ(incidents.size(), 2u);
  for (const fs::path& folder : incidents) EXPECT_EQ(ReadFile(folder / "items.xdb"), kept);

  // A file that never got its header holds nothing to lose: one shorter
  // than a header, and one whose first flush wrote blocks and was cut off
  // before its header (the header's bytes still zero).
  WriteFile(catalog_path_, std::string(100, '\0'));
  ASSERT_OK(Open(form_, &type));
  EXPECT_EQ(catalog_->active, 1);
  WriteFile(catalog_path_, std::string(kBlock, '\0') + std::string(3 * kBlock, 'x'));
  ASSERT_OK(Open(form_, &type));
  EXPECT_EQ(catalog_->active, 1);
  EXPECT_EQ(catalog_->record_count, 0u);
  // A header of other bytes was written once: the file stays for repair.
  const std::string written = std::string(kBlock, 'z') + std::string(3 * kBlock, 'x');
  // Differs from the file before it just in the header's bytes, 'z' for zero. That alone decides
  // between a new file and a refused open.
  WriteFile(catalog_path_, written);
  EXPECT_NE(Open(form_, &type), 0);
  EXPECT_EQ(ReadFile(catalog_path_), written);
}

TEST_F(XdbCatalogOpenTest, CommitKeepsRecordsAndIndexesAndDropsTheJournals) {
  ASSERT_OK(Open(form_));
  // Odd ids get "odd" and even ids "even", 150 records each.
  for (int64_t id = 1; id <= 300; ++id) Store(id, id * 10, id % 2 ? "odd" : "even");
  // Written while the catalog is open, so no open tries to replay them; the commit has to delete
  // both whatever they hold.
  WriteFile(Side(".tlog"), "x");
  WriteFile(Side(".tlog2"), "x");
  ASSERT_OK(Reopen());
  EXPECT_FALSE(fs::exists(Side(".tlog")));
  EXPECT_FALSE(fs::exists(Side(".tlog2")));
  EXPECT_EQ(catalog_->active, 1);
  EXPECT_EQ(catalog_->record_count, 300u);
  for (XdbIndexDef* def : catalog_->indexes) {
    SCOPED_TRACE(def->KeyPathText().Text());
    // The indexes come from the file as they were saved, and each is then checked against the
    // catalog.
    EXPECT_EQ(def->needs_rebuild, 0);
    EXPECT_OK(catalog_->CheckIndex(def));
  }
  // The script method's road: the index of an element by its name.
  EXPECT_OK(catalog_->CheckNamedIndex(MemberNameTable().InternText("code")));
  EXPECT_EQ(catalog_->CheckNamedIndex(MemberNameTable().InternText("no_such_field")), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unknown index");
  // Atom 0 names no element and gets the same answer as an unknown name.
  EXPECT_EQ(catalog_->CheckNamedIndex(0), 8);
  IndexEntryArray refs;
  // The stored text is "even": the index on code ignores case.
  ASSERT_OK(catalog_->LookupIndexKey(Index("code"), StrValue("EVEN"), &refs));
  EXPECT_EQ(refs.count, 150u);
  // Nothing changed since the load: a flush writes no block.
  uint64_t written = catalog_->blocks_written;
  ASSERT_OK(catalog_->FlushAll());
  EXPECT_EQ(catalog_->blocks_written, written);
  // A second commit finds the file closed and does nothing.
  ASSERT_OK(catalog_->Commit());
  EXPECT_OK(catalog_->Commit());
}

// Commit closes the file, yet the catalog object stays in use: records
// whose blocks left the cache are read back, and a change after the commit
// is stored, journaled and committed like any other.
TEST_F(XdbCatalogOpenTest, LookupsAndChangesAfterCommitOpenTheFileAgain) {
  // Four cached blocks against forty data blocks, so at least 36 of the lookups below have to read
  // from the file that the commit closed.
  XdbMaxCachedDataBlocks = 4;
  ASSERT_OK(Open(form_));
  const std::string pad(3000, 'p');  // one data block per record
  for (int64_t id = 1; id <= 40; ++id) Store(id, id * 10, "abc", pad.c_str());
  ASSERT_OK(catalog_->Commit());
  // A null file is the sign that the commit closed it; the catalog object itself stays valid.
  ASSERT_EQ(catalog_->file, nullptr);
  const uint64_t id_atom = AtomOf("id");
  for (int64_t id = 1; id <= 40; ++id) {
    BmObject* found = nullptr;
    ASSERT_OK(catalog_->FindByKey(IntValue(id), id_atom, &found)) << id;
    auto* record = static_cast<XmElem*>(found);
    uint64_t stored_id = 0;
    EXPECT_TRUE(GetRecordId(record, &stored_id));
    EXPECT_EQ(stored_id, static_cast<uint64_t>(id));
    BmVariant num;
    ASSERT_OK(Child(record, "num")->GetValue(&num));
    EXPECT_EQ(num.integer, id * 10);
    found->Release();
  }
  XmElem* late = NewRecord(41);
  Set(late, "num", IntValue(410));
  // On success the catalog takes over the record, so the test does not release it. The true skips
  // the lookup by id, since 41 is new.
  ASSERT_OK(catalog_->ProcessRecord(late, true));
  // The change opened the file again and was journaled; the journal stays until the next commit.
  EXPECT_TRUE(fs::exists(Side(".tlog")));
  ASSERT_OK(Reopen());
  EXPECT_FALSE(fs::exists(Side(".tlog")));
  EXPECT_FALSE(fs::exists(Side(".tlog2")));
  EXPECT_EQ(catalog_->record_count, 41u);
  XmElem* stored = nullptr;
  ASSERT_OK(catalog_->GetRecordById(IntValue(41), &stored));
  stored->Release();
  for (XdbIndexDef* def : catalog_->indexes) EXPECT_OK(catalog_->CheckIndex(def));

  // A file changed behind the committed catalog is not read as if it were
  // the same: the lookup refuses with a message.
  ASSERT_OK(catalog_->Commit());
  // One more block makes the file longer than the commit left it. Block numbers held in memory may
  // no longer fit such a file, so the lookup must not use them.
  std::ofstream(catalog_path_, std::ios::binary | std::ios::app) << std::string(kBlock, '\0');
  BmObject* found = nullptr;
  EXPECT_EQ(catalog_->FindByKey(IntValue(1), id_atom, &found), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(),
               ("Catalog file changed since it was committed: " + catalog_path_).c_str());
  // The refused lookup does not leave the file open.
  EXPECT_EQ(catalog_->file, nullptr);
}

TEST_F(XdbCatalogOpenTest, RemoveRecordByIdFollowsTheIdIndexPastAStaleEntry) {
  ASSERT_OK(Open(form_));
  // Rows of 3000 bytes: one data block each.
  const std::string pad(3000, 'p');
  IndexEntry refs[3];
  for (int64_t id = 1; id <= 3; ++id) refs[id - 1] = Store(id, id * 10, "abc", pad.c_str());
  // Needed for the test: if two records shared a block, an entry with the other's block would be
  // right and not stale.
  ASSERT_NE(refs[0].block, refs[1].block);
  ASSERT_NE(refs[1].block, refs[2].block);

  // An entry of the num index that names record 2 in record 1's block.
  ASSERT_OK(catalog_->RemoveRecordById(IndexEntry{2, refs[0].block}, Index("num")));
  EXPECT_EQ(catalog_->record_count, 2u);
  IndexEntry found;
  // 4 means not found: the id index has lost its entry as well.
  EXPECT_EQ(catalog_->FindIndexEntry(Index("id"), IntValue(2), &found), 4);

  // The same through the id index: nothing to follow.
  EXPECT_EQ(catalog_->RemoveRecordById(IndexEntry{3, refs[0].block}, Index("id")), 3);
  // An id the id index lacks.
  EXPECT_EQ(catalog_->RemoveRecordById(IndexEntry{9, refs[0].block}, Index("num")), 4);
  // Neither of the two failed calls removed anything; records 1 and 3 remain.
  EXPECT_EQ(catalog_->record_count, 2u);
  for (XdbIndexDef* def : catalog_->indexes) EXPECT_OK(catalog_->CheckIndex(def));
  ASSERT_OK(Reopen());
  EXPECT_EQ(catalog_->record_count, 2u);
  EXPECT_EQ(catalog_->FindIndexEntry(Index("id"), IntValue(3), &found), 0);
}

TEST_F(XdbCatalogOpenTest, ProcessRecordInsertsReplacesAndRefusesBadIds) {
  ASSERT_OK(Open(form_));
  // "id" 12.7 is record 12.
  XmElem* real = NewRecord(1);
  // The fraction is dropped, not rounded: 12.7 is found below as 12.
  ASSERT_OK(Child(real, "id")->SetValue(RealValue(12.7)));
  ASSERT_OK(catalog_->ProcessRecord(real, false));
  XmElem* found = nullptr;
  ASSERT_OK(catalog_->GetRecordById(IntValue(12), &found));
  found->Release();
  // Leaves the catalog empty, so the counts below start from zero.
  ASSERT_OK(catalog_->DeleteRecordsByKey(IntValue(12), AtomOf("id")));

  XmElem* first = NewRecord(5);
  Set(first, "num", IntValue(1));
  ASSERT_OK(catalog_->ProcessRecord(first, false));  // not stored yet: inserted
  XmElem* second = NewRecord(5);
  Set(second, "num", IntValue(2));
  ASSERT_OK(catalog_->ProcessRecord(second, false));  // replaces
  EXPECT_EQ(catalog_->record_count, 1u);
  ASSERT_OK(catalog_->GetRecordById(IntValue(5), &found));
  // The lookup gives back the very object that was stored, not a copy made from its row.
  EXPECT_EQ(found, second);
  found->Release();
  XmElem* twin = NewRecord(5);
  ASSERT_OK(catalog_->ProcessRecord(twin, true));  // no lookup: a second row
  EXPECT_EQ(catalog_->record_count, 2u);
  // A missing id answers 4; a key that is no number, as in the next line, is refused with 3.
  EXPECT_EQ(catalog_->GetRecordById(IntValue(6), &found), 4);
  EXPECT_EQ(catalog_->GetRecordById(StrValue("x"), &found), 3);
}

TEST_F(XdbCatalogOpenTest, FindAndDeleteByKey) {
  ASSERT_OK(Open(form_));
  // num is 1 for ids 1 and 3, and 0 for ids 2 and 4.
  for (int64_t id = 1; id <= 4; ++id) Store(id, id % 2, "k");
  BmObject* object = nullptr;
  // Atom 0 stands for no field, which is an error with a message; a null key on a real field
  // simply finds nothing.
  EXPECT_EQ(catalog_->FindByKey(IntValue(1), 0, &object), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No primary key defined");
  EXPECT_EQ(catalog_->FindByKey(NullValue(), AtomOf("id"), &object), 4);
  ASSERT_OK(catalog_->FindByKey(IntValue(3), AtomOf("id"), &object));
  object->Release();

  JsArray* found = JsArray::New();
  ASSERT_NE(found, nullptr);
  ASSERT_OK(catalog_->FindRecords(IntValue(1), AtomOf("num"), found));
  uint64_t count = 0;
  ASSERT_OK(found->GetSize(&count));
  EXPECT_EQ(count, 2u);
  // A search by pad is refused with 3 and not answered by reading every record.
  EXPECT_EQ(catalog_->FindRecords(IntValue(1), AtomOf("pad"), found), 3);
  found->Release();

  // No record has num 7. Deleting nothing counts as success and leaves the count alone.
  EXPECT_OK(catalog_->DeleteRecordsByKey(IntValue(7), AtomOf("num")));
  EXPECT_EQ(catalog_->record_count, 4u);
  ASSERT_OK(catalog_->DeleteRecordsByKey(IntValue(1), AtomOf("num")));
  EXPECT_EQ(catalog_->record_count, 2u);
  // One call removed two records, and their entries must be gone from every index, not just from
  // num.
  for (XdbIndexDef* def : catalog_->indexes) EXPECT_OK(catalog_->CheckIndex(def));
}

TEST_F(XdbCatalogOpenTest, ADamagedPlainCatalogKeepsItsFileAndFailsTheOpen) {
  ASSERT_OK(Open(form_));
  for (int64_t id = 1; id <= 200; ++id) Store(id, id, "k", "padding padding padding");
  ASSERT_OK(catalog_->Commit());
  const std::string good = ReadFile(catalog_path_);
  // Makes sure that the cuts below really remove part of the file: three blocks, or about half, of
  // more than eight.
  ASSERT_GT(good.size(), 8 * kBlock);
  std::string other_format = good;
  // One letter changes and the length stays at 12 characters, so everything after it keeps its
  // offset and the format name is the one difference.
  other_format.replace(other_format.find("FORMAT: XMDB"), 12, "FORMAT: XMDC");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut to three blocks", good.substr(0, 3 * kBlock)},
      {"cut inside a block", good.substr(0, good.size() / 2 + 100)},
      {"header of another format", other_format},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(catalog_path_, c.bytes);
    ScopedLogCapture log;
    // The header was written once, so records may be at stake: the open fails with 8 and makes no
    // new file, even without a type entry.
    EXPECT_EQ(Open(form_), 8);
    EXPECT_EQ(catalog_, nullptr);
    const std::string head = "Unable to load XDB catalog " + catalog_path_ + ". ";
    EXPECT_EQ(std::string(GetLastRaisedMessageForTest()).substr(0, head.size()), head);
    EXPECT_EQ(log.TextsOf("").size(), 1u);
    EXPECT_EQ(ReadFile(catalog_path_), c.bytes);  // left for repair
  }
  // The same path opens again with the good bytes, so the three refused opens left nothing behind
  // that stops a later one.
  WriteFile(catalog_path_, good);
  ASSERT_OK(Open(form_));
  EXPECT_EQ(catalog_->record_count, 200u);
}

TEST_F(XdbCatalogOpenTest, ANewFileNeedsARecordElementWithAnIntegerId) {
  // The record as the form's top element: rows would read back into "id".
  XmForm* form = XmForm::New();
  // The form is built by hand with the record as its top element.
  XmFormElem* top = XmFormElem::New(kFormElemRecord, form);
  top->name = AtomOf("rec");
  ASSERT_OK(form->AppendChild(top));
  form->topElem = top;
  XmFormElem* id = XmFormElem::New(kFormElemInteger, top);
  id->name = AtomOf("id");
  ASSERT_OK(top->AppendChild(id));
  // Made directly, not through OpenXdbCatalog, so that CreateNewFile has to refuse the form by its
  // own check.
  auto* storage = new XdbStorage(nullptr, form);
  storage->file_path = BmStr::FromText(catalog_path_.c_str());
  EXPECT_EQ(storage->CreateNewFile(), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "ID element in binary catalog must be integer.");
  // The refusal comes before the file is created.
  EXPECT_FALSE(fs::exists(catalog_path_));
  // The storage was given the form, so it is released first.
  storage->Release();
  form->Release();
}

TEST_F(XdbCatalogOpenTest, TheHasChildrenFlagIsHceInModuleMode) {
  XmForm* hier = LoadForm("hier_module.xmd");
  ASSERT_NE(hier, nullptr);
  ASSERT_OK(Open(hier));
  XmElem* child = NewRecord(2, hier);
  Set(child, "parent_id", IntValue(1));
  // The child names parent 1, which is not stored; the flag below depends on the child alone.
  ASSERT_OK(catalog_->ProcessRecord(child, true));
  const bool saved = ApplicationModuleMode;
  // One open catalog serves both modes, so the element is chosen at each call and not fixed at the
  // open.
  for (bool module : {true, false}) {
    SCOPED_TRACE(module ? "module mode" : "plain");
    ApplicationModuleMode = module;
    XmElem* parent = NewRecord(1, hier);
    ASSERT_OK(catalog_->UpdateHasChildrenFlag(parent, 1));
    // Just one of the two elements may get a value in each mode.
    EXPECT_EQ(Child(parent, "hce")->HasValue(), module);
    EXPECT_EQ(Child(parent, "__hcc")->HasValue(), !module);
    parent->Release();
  }
  ApplicationModuleMode = saved;
}

TEST_F(XdbCatalogOpenTest, HierarchyWalksParentsAndStopsAtLoops) {
  XmForm* hier = LoadForm("hier.xmd");
  ASSERT_NE(hier, nullptr);
  ASSERT_OK(Open(hier));
  // A parent of 0 leaves parent_id unset, which makes the record a root. The insert skips the
  // lookup by id, so each id is passed once.
  auto node = [&](int64_t id, int64_t parent) {
    XmElem* record = NewRecord(id, hier);
    if (parent != 0) Set(record, "parent_id", IntValue(parent));
    ASSERT_OK(catalog_->ProcessRecord(record, true));
  };
  node(1, 0);
  node(2, 1);
  node(3, 2);
  // A stored child marks its ancestors; the leaf has none.
  for (int64_t id : {1, 2, 3}) {
    XmElem* record = nullptr;
    ASSERT_OK(catalog_->GetRecordById(IntValue(id), &record));
    // Records 1 and 2 were marked when their child was stored, after they were stored themselves.
    // Record 3 has no child.
    EXPECT_EQ(Child(record, "__hcc")->HasValue(), id != 3) << id;
    record->Release();
  }
  for (XdbIndexDef* def : catalog_->indexes) EXPECT_OK(catalog_->CheckIndex(def));
  bool is = true;
  // The first id is the possible ancestor, the second the record where the walk starts: from 3 it
  // goes to 2 and then to 1.
  ASSERT_OK(catalog_->IsHierAncestor(1, 3, &is));
  EXPECT_TRUE(is);
  ASSERT_OK(catalog_->IsHierAncestor(3, 1, &is));
  EXPECT_FALSE(is);
  // The walk starts at the parent, so a record is not its own ancestor.
  ASSERT_OK(catalog_->IsHierAncestor(1, 1, &is));
  EXPECT_FALSE(is);
  // An id that is not stored has no ancestors; this is an answer, not an error.
  ASSERT_OK(catalog_->IsHierAncestor(1, 99, &is));
  EXPECT_FALSE(is);
  // The parent 11 does not exist yet, and the insert allows that. The next line closes the loop.
  node(10, 11);  // a loop of two
  node(11, 10);
  // From 10 the walk goes to 11 and back to 10, and meets neither 1 nor a root. It has to notice
  // this and fail with 3, or it would run forever.
  EXPECT_EQ(catalog_->IsHierAncestor(1, 10, &is), 3);
}

TEST_F(XdbCatalogOpenTest, TheResetSparesAnObjectStore) {
  ObjectTypeEntry type;
  ASSERT_OK(Open(form_, &type));
  Store(1, 1, "a");
  ScopedLogCapture log;
  // Reports success but drops nothing: an object store has no other source for its records. The
  // one log line tells of the skipped reset.
  ASSERT_OK(catalog_->Invalidate(true));
  EXPECT_EQ(catalog_->record_count, 1u);
  EXPECT_EQ(log.TextsOf("").size(), 1u);

  ASSERT_OK(Open(form_));
  // Opened without a type entry, the same file may be emptied. The catalog then stays inactive
  // until EndRebuild.
  ASSERT_OK(catalog_->Invalidate(true));
  EXPECT_EQ(catalog_->record_count, 0u);
  EXPECT_EQ(catalog_->active, 0);
  ASSERT_OK(catalog_->EndRebuild());
  EXPECT_EQ(catalog_->active, 1);
}

}  // namespace

namespace {

TEST_F(XdbCatalogOpenTest, LargeFieldsAreChainsThatKeepTheirIdWhereTheyFit) {
  ObjectTypeEntry type;
  ASSERT_OK(Open(form_, &type));
  BmUrl doc;  // the logged change names the document
  ASSERT_OK(doc.Parse("x-db-obj://db/item/0x0000000000000007.xml", BmUrl::Empty()));
  // Id 0 asks for a new field; any other id replaces the field stored there. The result is the id
  // that holds the bytes now, which tells whether the field had to move.
  auto put = [&](uint64_t id, size_t n, char fill) {
    std::string bytes(n, fill);
    auto* in = new TReadBufFile(bytes.data(), bytes.size());
    uint64_t new_id = 0;
    EXPECT_OK(catalog_->PutLargeField(doc, BmStr(), id, in, BmStr(), &new_id));
    in->Release();
    return new_id;
  };
  auto get = [&](uint64_t id) {
    BmBlock out;
    EXPECT_OK(catalog_->LoadLargeField(doc, id, BmStr(), 0, &out));
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
  };
  // With blocks of 4096 bytes, 10000 bytes need three, and so do the 9000 that replace them; the
  // old blocks are reused in place.
  uint64_t a = put(0, 10000, 'a');
  ASSERT_NE(a, 0u);
  EXPECT_EQ(get(a), std::string(10000, 'a'));
  EXPECT_EQ(put(a, 9000, 'b'), a);  // the same block count
  EXPECT_EQ(get(a), std::string(9000, 'b'));
  uint64_t blocks = catalog_->block_table.count;
  uint64_t b = put(0, 100, 'c');  // at the file's end
  EXPECT_GT(catalog_->block_table.count, blocks);
  ASSERT_OK(catalog_->DeleteLargeField(doc, b));
  // The field was the last thing in the file, so deleting it cuts the file back to its former
  // length.
  EXPECT_EQ(catalog_->block_table.count, blocks);
  // Grown into the free block right after it: the id stays.
  uint64_t after = put(0, 100, 'c');
  uint64_t last = put(0, 100, 'd');  // keeps the freed block off the end
  ASSERT_OK(catalog_->DeleteLargeField(doc, after));
  // 13000 bytes need a fourth block. The one just freed lies right behind the first three, so the
  // chain grows into it and does not move.
  EXPECT_EQ(put(a, 13000, 'e'), a);
  // The growth must stop before the next field, whose block follows directly.
  EXPECT_EQ(get(last), std::string(100, 'd'));
  EXPECT_EQ(get(a), std::string(13000, 'e'));
  ASSERT_OK(Reopen());
  EXPECT_EQ(get(a), std::string(13000, 'e'));
}

// Another process holds the file: the open is refused before anything of
// the file or its journals is read, replayed or deleted.
TEST_F(XdbCatalogOpenTest, AFileHeldByAnotherProcessIsRefusedUntouched) {
  ASSERT_OK(Open(form_));
  Store(1, 10, "abc");
  ASSERT_OK(catalog_->Commit());
  // This process has to let go of the file first, so that the child can take the lock.
  catalog_->Release();
  catalog_ = nullptr;
  WriteFile(Side(".tlog"), "journal of the other process");
  const std::string kept = ReadFile(catalog_path_);

  // The child reports through the pipe once it holds the lock. Without this wait the open below
  // could come first and succeed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Opened after the fork: a flock lock belongs to the open file, so the child needs one of its
    // own to count as another holder.
    const int fd = open(catalog_path_.c_str(), O_RDWR);
    const char done = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
    (void)!write(ready[1], &done, 1);
    // The child must not return into the test runner; it sleeps with the lock until it is killed.
    for (;;) pause();
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(done, '1');

  ScopedLogCapture log;
  // 10 means in use, apart from the 8 of a damaged file.
  EXPECT_EQ(Open(form_), 10);
  EXPECT_EQ(catalog_, nullptr);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()),
            catalog_path_ + " is in use by process " + std::to_string(holder));
  EXPECT_EQ(ReadFile(catalog_path_), kept);
  EXPECT_EQ(ReadFile(Side(".tlog")), "journal of the other process");
  // A busy file is not a damaged one: no log line and no copies.
  EXPECT_TRUE(log.TextsOf("").empty());
  EXPECT_FALSE(fs::exists(logs_ / "damaged"));

  kill(holder, SIGKILL);
  // Waits until the child is gone; the system drops its lock when it closes the dead process's
  // files.
  waitpid(holder, nullptr, 0);
  // The text is no real journal and must not meet the open that follows.
  fs::remove(Side(".tlog"));
  ASSERT_OK(Open(form_));  // free again once the holder is gone
  EXPECT_EQ(catalog_->record_count, 1u);
}

}  // namespace
