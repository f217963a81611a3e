// Large fields of a catalog file belong to the document they were stored
// under: the chain carries its owner after the bytes, another document
// neither loads, stores, deletes nor names it in a save, and a field of a
// file written before owners were recorded goes to the first stored
// document loaded that names it, its bytes and id unchanged.
#include <string>
#include <vector>

#include "base/t_read_buf_file.h"
#include "documents/large_field_binding.h"
#include "xdb/xdb_format.h"
#include "xdb_memo_fixture.h"

namespace {

class XdbLargeFieldOwnerTest : public XdbMemoDocTest {
 protected:
  // Memo id saved with its body as a large field; the field's id.
  uint64_t SaveMemo(int64_t id, const std::string& body) {
    DocRef doc = NewDoc("forms/memo.xmd", TextOfStr(MemoUrl(id).ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    SetField(doc.get(), "body", StrValue(body.c_str()));
    EXPECT_OK(SaveDoc(doc.get()));
    return Body(doc.get())->LargeFieldId;
  }
  // A new memo id whose body names field (as EXT-OBJECT-ID does).
  DocRef MemoNaming(int64_t id, uint64_t field, uint64_t size) {
    DocRef doc = NewDoc("forms/memo.xmd", TextOfStr(MemoUrl(id).ToText()).c_str());
    SetField(doc.get(), "id", IntValue(id));
    Body(doc.get())->LargeFieldId = field;
    Body(doc.get())->ValueSize = size;
    return doc;
  }
  LargeFieldOwner OwnerFrom(int64_t doc, uint64_t field) {
    LargeFieldOwner owner = LargeFieldOwner::kNotKept;
    EXPECT_OK(Catalog()->GetLargeFieldOwner(MemoUrl(doc), field, &owner));
    return owner;
  }
  std::string Load(int64_t doc, uint64_t field, int* status) {
    BmBlock out;
    *status = Catalog()->LoadLargeField(MemoUrl(doc), field, BmStr(), 0, &out);
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
  }
  // The field as a file without owner records holds it: its bytes alone.
  void DropOwnerRecord(uint64_t field) {
    std::lock_guard<std::recursive_mutex> hold(Catalog()->CatalogLock());
    BmBlock value;
    ASSERT_OK(Catalog()->ReadChain(field, &value));
    bool moved = false;
    uint64_t same = 0;
    ASSERT_OK(Catalog()->WriteChain(field, value, &moved, &same));
    ASSERT_EQ(same, field);
  }
};

TEST_F(XdbLargeFieldOwnerTest, AFieldIsReachedOnlyThroughItsDocument) {
  const std::string body(3000, 'w');
  const uint64_t field = SaveMemo(1, body);
  ASSERT_NE(field, 0u);
  EXPECT_EQ(OwnerFrom(1, field), LargeFieldOwner::kThisDoc);
  EXPECT_EQ(OwnerFrom(2, field), LargeFieldOwner::kOtherDoc);
  EXPECT_EQ(OwnerFrom(1, field ^ (uint64_t{1} << 40)), LargeFieldOwner::kMissing);  // stamp off

  // Through memo 2 the field is none to load, and neither stored nor
  // deleted: the bytes stay memo 1's.
  int status = 0;
  EXPECT_EQ(Load(2, field, &status), "");
  EXPECT_EQ(status, 4);
  TReadBufFile pwned("PWNED", 5);
  uint64_t out = 0;
  EXPECT_EQ(Catalog()->PutLargeField(MemoUrl(2), BmStr(), field, &pwned, BmStr(), &out), 8);
  EXPECT_NE(LastError().find("does not belong to this document"), std::string::npos) << LastError();
  EXPECT_EQ(Catalog()->DeleteLargeField(MemoUrl(2), field), 8);
  const struct {
    LargeFieldUse use;
    int expected;
  } uses[] = {{LargeFieldUse::kLoad, 4}, {LargeFieldUse::kPut, 4}, {LargeFieldUse::kDelete, 4}};
  for (const auto& u : uses) {
    EXPECT_EQ(CheckLargeFieldBinding(MemoUrl(2), Catalog(), field, u.use), u.expected);
    EXPECT_EQ(CheckLargeFieldBinding(MemoUrl(1), Catalog(), field, u.use), 0);
  }

  // A save of memo 2 naming it is refused before anything is stored.
  DocRef thief = MemoNaming(2, field, body.size());
  EXPECT_EQ(SaveDoc(thief.get()), 8);
  EXPECT_NE(LastError().find("does not belong to this document"), std::string::npos);
  thief.Reset();
  XmDoc* none = nullptr;
  EXPECT_EQ(Fetch(MemoUrl(2), &none), 4);
  ClearThreadError();
  EXPECT_EQ(Load(1, field, &status), body);
  EXPECT_OK(status);

  // An id no field has is left to a saved copy (its field may follow).
  DocRef early = MemoNaming(3, field ^ (uint64_t{1} << 40), 10);
  EXPECT_OK(SaveDoc(early.get()));
}

TEST_F(XdbLargeFieldOwnerTest, TheOwnerRecordFollowsTheBytesThatOlderReadersRead) {
  // Sizes whose record fits the last block, needs one more block, and one
  // that ends the first block exactly.
  int64_t memo = 0;
  for (const size_t size : {size_t{300}, size_t{4080}, size_t{4080 + 4086 - 4}}) {
    SCOPED_TRACE(size);
    const uint64_t field = SaveMemo(++memo, std::string(size, 'v'));
    ASSERT_NE(field, 0u);
    std::vector<uint8_t> block(Catalog()->block_size);
    ASSERT_OK(Catalog()->ReadBlock(XdbChainFirstBlock(field), kXdbChainFirst, block.data()));
    EXPECT_EQ(GetBE32(block.data() + 6), size);  // what a reader without owners reads
    EXPECT_EQ(GetBE32(block.data() + 11), size + kXdbOwnerRecordSize);
    int status = 0;
    EXPECT_EQ(Load(memo, field, &status), std::string(size, 'v'));
    EXPECT_EQ(OwnerFrom(memo, field), LargeFieldOwner::kThisDoc);
  }
}

TEST_F(XdbLargeFieldOwnerTest, AFieldWithoutOwnerGoesToTheFirstDocumentLoadedThatNamesIt) {
  const std::string body(3000, 'o');
  const uint64_t field = SaveMemo(1, body);
  DropOwnerRecord(field);
  // A document stored naming it before owners were kept.
  DocRef naming = MemoNaming(2, field, body.size());
  ASSERT_OK(Catalog()->PutDoc(naming.get()));
  naming.Reset();
  EXPECT_EQ(OwnerFrom(1, field), LargeFieldOwner::kUnrecorded);
  EXPECT_EQ(OwnerFrom(2, field), LargeFieldOwner::kUnrecorded);

  // Memo 1 is loaded first: the field is its own from then on, under the
  // same id and with the same bytes, and memo 2 names a field it cannot read.
  DocRef first = FetchFresh(1);
  EXPECT_EQ(Body(first.get())->LargeFieldId, field);
  first.Reset();
  EXPECT_EQ(OwnerFrom(1, field), LargeFieldOwner::kThisDoc);
  DocRef second = FetchFresh(2);
  second.Reset();
  EXPECT_EQ(OwnerFrom(2, field), LargeFieldOwner::kOtherDoc);
  int status = 0;
  EXPECT_EQ(Load(1, field, &status), body);
  EXPECT_EQ(Load(2, field, &status), "");
  EXPECT_EQ(status, 4);
  EXPECT_EQ(CheckLargeFieldBinding(MemoUrl(2), Catalog(), field, LargeFieldUse::kPut), 4);
}

TEST_F(XdbLargeFieldOwnerTest, AFieldWithoutOwnerWhoseChainWouldMoveStaysUnclaimed) {
  // 4080 bytes fill one block; the record needs a second, which another
  // field takes once the record is gone: the chain would move and its id
  // change, so nothing is written.
  const std::string body(4080, 'm');
  const uint64_t field = SaveMemo(1, body);
  DropOwnerRecord(field);
  const uint64_t next = SaveMemo(5, std::string(300, 'n'));
  ASSERT_EQ(XdbChainFirstBlock(next), XdbChainFirstBlock(field) + 1);
  const uint64_t writes = Catalog()->blocks_written;
  ASSERT_OK(Catalog()->ClaimLargeField(MemoUrl(1), field));
  EXPECT_EQ(Catalog()->blocks_written, writes);
  EXPECT_EQ(OwnerFrom(1, field), LargeFieldOwner::kUnrecorded);
  // The stored document decides for it still: its own, nobody else's.
  EXPECT_EQ(CheckLargeFieldBinding(MemoUrl(1), Catalog(), field, LargeFieldUse::kLoad), 0);
  EXPECT_EQ(CheckLargeFieldBinding(MemoUrl(2), Catalog(), field, LargeFieldUse::kLoad), 4);
  DocRef thief = MemoNaming(2, field, body.size());
  EXPECT_EQ(SaveDoc(thief.get()), 8);
  ClearThreadError();
}

}  // namespace
