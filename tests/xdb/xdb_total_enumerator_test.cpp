// Walking every record of a catalog, block by block.
#include "xdb/xdb_total_enumerator.h"

#include <string>

#include "script/script_harness.h"
#include "xdb_rows_fixture.h"

namespace {

class XdbTotalEnumeratorTest : public XdbRowsTest {
 protected:
  // Three data blocks holding 2, 1 and 4 records (ids 1 to 7).
  void FillThreeBlocks() {
    // With blocks of 4096 bytes, 2000 + 2000 fit together, 3500 does not fit after them, 900 does
    // not fit after 3500 (4400), and four rows of 900 take 3600. That gives 2, 1 and 4 rows.
    uint64_t sizes[] = {2000, 2000, 3500, 900, 900, 900, 900};
    for (int64_t id = 1; id <= 7; ++id) refs_.push_back(Insert(RecordOfRowSize(id, sizes[id - 1])));
    ASSERT_EQ(storage_->data_blocks.count, 3u);
  }
  // The caller gets a reference and has to release the enumerator. The cast relies on the storage
  // returning an XdbEnumeratorBase.
  XdbEnumeratorBase* NewEnumerator() {
    BmObject* object = nullptr;
    EXPECT_OK(storage_->GetEnumerator(&object));
    return static_cast<XdbEnumeratorBase*>(object);
  }
  // The ids and blocks handed out from position on until the end.
  static std::vector<std::pair<int64_t, uint64_t>> Walk(XdbEnumeratorBase* e, uint64_t position,
                                                        int* end_status, size_t limit = 100) {
    std::vector<std::pair<int64_t, uint64_t>> seen;
    for (;;) {
      BmVariant value;
      uint64_t next = 0;
      IndexEntry ref;
      // The position for the next call is the one this call hands back. A status other than 0 ends
      // the walk and goes to the caller, which expects 4 at the normal end.
      int status = e->NextRecord(position, &value, &next, &ref);
      if (status != 0) {
        *end_status = status;
        return seen;
      }
      auto* record = static_cast<XmElem*>(value.object);
      BmVariant id;
      EXPECT_OK(Child(record, "id")->GetValue(&id));
      EXPECT_EQ(static_cast<uint64_t>(id.integer), ref.id);
      seen.emplace_back(id.integer, ref.block);
      // Each record comes with a reference of its own, which is given back once its id is read.
      record->Release();
      position = next;
      if (seen.size() == limit) {
        *end_status = 0;
        return seen;
      }
    }
  }

  // Entries in order of insertion. As the rows fill the blocks one after another, this is also the
  // order a walk should give.
  std::vector<IndexEntry> refs_;
};

TEST_F(XdbTotalEnumeratorTest, RecordsComeInBlockOrderWithTheirBlocks) {
  FillThreeBlocks();
  // After loading afresh the blocks have to come from the file; the count of cached blocks below
  // shows that the walk brought in all three.
  ASSERT_OK(Reopen());
  XdbEnumeratorBase* e = NewEnumerator();
  int end = 0;
  auto seen = Walk(e, 0, &end);
  EXPECT_EQ(end, 4);
  std::vector<std::pair<int64_t, uint64_t>> expected;
  for (const IndexEntry& ref : refs_)
    expected.emplace_back(static_cast<int64_t>(ref.id), ref.block);
  EXPECT_EQ(seen, expected);
  uint64_t size = 0;
  ASSERT_OK(e->GetSize(&size));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(storage_->cached_blocks.count, 3u);

  // Position 0 starts over in the middle of a walk; Terminate changes
  // nothing.
  seen = Walk(e, 0, &end, 3);
  ASSERT_EQ(seen.size(), 3u);
  BmVariant result;
  EXPECT_OK(e->CallMethod(AtomOf("Terminate"), nullptr, nullptr, JsSourcePos(), &result));
  seen = Walk(e, 0, &end, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 1);
  // Position 1 continues after the first record, so 6 of the 7 remain.
  auto rest = Walk(e, 1, &end);
  EXPECT_EQ(rest.size(), 6u);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(e->GetClassName().Text(), std::string("XdbTotalEnumerator"));
  e->Release();
}

// The file made by SetUp has no records, so the first NextRecord call already returns 4.
TEST_F(XdbTotalEnumeratorTest, AnEmptyCatalogEndsAtOnce) {
  XdbEnumeratorBase* e = NewEnumerator();
  int end = 0;
  EXPECT_TRUE(Walk(e, 0, &end).empty());
  EXPECT_EQ(end, 4);
  e->Release();
}

TEST_F(XdbTotalEnumeratorTest, FieldListsHandOutCopies) {
  FillThreeBlocks();
  // The field list is a member of the derived class, hence the second cast. With a list set, the
  // record handed out is a new element holding the listed fields, and the cached one stays
  // untouched.
  auto* e = static_cast<XdbTotalEnumerator*>(NewEnumerator());
  ASSERT_OK(e->fields.Append(AtomOf("id")));
  BmVariant value;
  uint64_t next = 0;
  IndexEntry ref;
  ASSERT_OK(e->NextRecord(0, &value, &next, &ref));
  auto* copy = static_cast<XmElem*>(value.object);
  EXPECT_NE(copy, storage_->block_table[ref.block].cached->rows[0].record);
  EXPECT_NE(Child(copy, "id"), nullptr);
  EXPECT_EQ(Child(copy, "name"), nullptr);
  copy->Release();
  e->Release();
}

TEST_F(XdbTotalEnumeratorTest, ScriptsWalkTheCatalog) {
  FillThreeBlocks();
  ScriptHarness harness;
  BmVariant catalog;
  // The storage itself is the script's catalog object, so the for-in loop gets its enumerator from
  // it and counts the 7 records.
  catalog.SetObject(storage_);
  ASSERT_OK(harness.env.AddVariable(AtomOf("cat"), catalog, 0));
  EXPECT_EQ(harness.Run("var n = 0; var r; for (r in cat) n++; return n;"), "=> 7\n");
}

}  // namespace
