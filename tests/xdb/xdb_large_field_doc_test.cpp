// EXT-DATA values of documents kept in an object type's catalog file, saved
// and fetched through the real SaveDoc and FetchDoc: the row holds the
// field's chain id, never a second copy of the value, so the fetched
// document refers to the chain its save wrote and nothing is left behind.
#include <filesystem>
#include <string>

#include "documents/doc_delete.h"
#include "util/file_path.h"
#include "xdb_memo_fixture.h"

namespace {

class XdbLargeFieldDocTest : public XdbMemoDocTest {
 protected:
  uint64_t UsedBlocks() {
    uint64_t free = 0;
    for (const XdbFreeRange& range : Catalog()->free_list) free += range.count;
    return Catalog()->block_table.count - free;
  }
};

TEST_F(XdbLargeFieldDocTest, AStoredValueKeepsOneChainThatItsDeletionFrees) {
  const uint64_t empty = UsedBlocks();
  DocRef doc = NewDoc("forms/memo.xmd", TextOfStr(MemoUrl().ToText()).c_str());
  SetField(doc.get(), "id", IntValue(1));
  SetField(doc.get(), "body", StrValue(std::string(3000, 'a').c_str()));
  ASSERT_OK(SaveDoc(doc.get()));
  doc.Reset();
  const uint64_t stored = UsedBlocks();
  {
    // Saved again unchanged: the same chain, and no block of it rewritten.
    DocRef same = FetchFresh();
    const uint64_t id = Body(same.get())->LargeFieldId;
    const uint64_t writes = Catalog()->blocks_written;
    ASSERT_OK(SaveDoc(same.get()));
    EXPECT_EQ(Catalog()->blocks_written, writes);
    EXPECT_EQ(Body(FetchFresh().get())->LargeFieldId, id);
  }
  for (char c : std::string("bcde")) {
    DocRef fresh = FetchFresh();
    EXPECT_NE(Body(fresh.get())->LargeFieldId, 0u);  // the document refers to its field
    SetField(fresh.get(), "body", StrValue(std::string(3000, c).c_str()));
    ASSERT_OK(SaveDoc(fresh.get()));
  }
  EXPECT_EQ(UsedBlocks(), stored);  // rewritten over the same chain
  DocRef last = FetchFresh();
  BmStr text;
  Body(last.get())->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), std::string(3000, 'e'));
  last.Reset();
  ASSERT_OK(DeleteDoc(MemoUrl(), true, nullptr, false));
  EXPECT_EQ(UsedBlocks(), empty);  // the record and its field are gone
}

TEST_F(XdbLargeFieldDocTest, ARowWithTheValueInlineLoadsAndItsNextSaveMovesItOut) {
  // Rows written before rows kept field references hold the value itself;
  // a save without large fields writes such a row.
  const uint64_t empty = UsedBlocks();
  const std::string value(3000, 'x');
  LargeFieldsMode = false;
  DocRef doc = NewDoc("forms/memo.xmd", TextOfStr(MemoUrl().ToText()).c_str());
  SetField(doc.get(), "id", IntValue(1));
  SetField(doc.get(), "body", StrValue(value.c_str()));
  ASSERT_OK(SaveDoc(doc.get()));
  doc.Reset();
  LargeFieldsMode = true;
  BmStr text;
  DocRef old = FetchFresh();
  EXPECT_EQ(Body(old.get())->LargeFieldId, 0u);
  Body(old.get())->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), value);
  ASSERT_OK(SaveDoc(old.get()));
  old.Reset();
  DocRef moved = FetchFresh();
  EXPECT_NE(Body(moved.get())->LargeFieldId, 0u);
  Body(moved.get())->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), value);
  moved.Reset();
  ASSERT_OK(DeleteDoc(MemoUrl(), true, nullptr, false));
  EXPECT_EQ(UsedBlocks(), empty);
}

}  // namespace
