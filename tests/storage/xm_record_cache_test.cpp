// The record cache: replacement, eviction, key order, linear mode and the
// full-load protocol.
#include "storage/xm_record_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/name_atom_table.h"
#include "base/ref.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "storage_fixture.h"
#include "support/variant_values.h"

namespace {

// The clock for the timeout test. Its hook moves it forward on every reading, so no real time has
// to pass.
uint64_t fake_cache_ticks = 0;

// Builds a record form with "id" as its only child. Record makes elements from it and Cache makes
// the cache under test; both hand out Refs that own a single reference.
class RecordCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = XmFormElem::New(kFormElemRecord, nullptr);
    record_->name = MemberNameTable().InternText("rec");
    XmFormElem* id = XmFormElem::New(kFormElemVariant, record_);
    id->name = MemberNameTable().InternText("id");
    ASSERT_EQ(record_->AppendChild(id), 0);
  }
  void TearDown() override {
    // The hook is static and would otherwise carry the fake clock into later tests.
    XmRecordCache::tickCount = nullptr;
    record_->Release();
  }
  // A new record (one reference for the caller) whose "id" holds id.
  Ref<XmElem> Record(const BmVariant& id) {
    Ref<XmElem> r = Ref<XmElem>::Adopt(Instantiate(record_, nullptr, 0));
    EXPECT_TRUE(r);
    // Index 0 is the "id", the only child that the form has.
    EXPECT_EQ(r->Children.data[0]->SetValue(id), 0);
    return r;
  }
  Ref<XmRecordCache> Cache(bool linear, uint32_t maximum) {
    return Ref<XmRecordCache>::Adopt(new XmRecordCache(linear, maximum));
  }
  XmFormElem* record_ = nullptr;
};

TEST_F(RecordCacheTest, CachedIdIsReplacedAndCountKept) {
  Ref<XmRecordCache> cache = Cache(false, 0);
  Ref<XmElem> a = Record(IntValue(7));
  Ref<XmElem> b = Record(IntValue(7));
  ASSERT_OK(cache->AddRecord(a.get(), false));
  ASSERT_OK(cache->AddRecord(b.get(), false));
  EXPECT_EQ(cache->entries.count, 1u);
  // Only the test's own reference to a is left, while b has one from the test and one from the
  // cache.
  EXPECT_EQ(a->RefCount(), 1);  // the old record was released
  EXPECT_EQ(b->RefCount(), 2);
  // Entries found by id belong to the cache, so the lock is held while they are looked at. It is
  // recursive, so the forced add below can take it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(cache->Lock());
  ASSERT_NE(cache->FindById(IntValue(7)), nullptr);
  EXPECT_EQ(cache->FindById(IntValue(7))->record, b.get());
  // A forced add never looks: two cells.
  ASSERT_OK(cache->AddRecord(a.get(), true));
  EXPECT_EQ(cache->entries.count, 2u);
}

TEST_F(RecordCacheTest, EvictsTheOldestPastTheMaximum) {
  Ref<XmRecordCache> cache = Cache(false, 4000);
  // The Ref from Record is gone at the end of each statement, so the cache's own reference keeps
  // the record alive.
  for (int64_t i = 1; i <= 4002; ++i) ASSERT_OK(cache->AddRecord(Record(IntValue(i)).get(), false));
  // The cache settles at one above its maximum: with 4000 allowed it holds 4001, so the record
  // with id 4002 pushes out only id 1.
  EXPECT_EQ(cache->entries.count, 4001u);
  std::lock_guard<std::recursive_mutex> guard(cache->Lock());
  EXPECT_EQ(cache->FindById(IntValue(1)), nullptr);
  EXPECT_NE(cache->FindById(IntValue(2)), nullptr);
  EXPECT_NE(cache->FindById(IntValue(4002)), nullptr);
}

TEST_F(RecordCacheTest, KeysOrderUnsignedAndStringsNeedLinearMode) {
  Ref<XmRecordCache> cache = Cache(false, 0);
  for (int64_t id : {int64_t{5}, int64_t{-1}, int64_t{0}, int64_t{3}}) {
    ASSERT_OK(cache->AddRecord(Record(IntValue(id)).get(), false));
  }
  // Without linear mode a record needs a numeric key, so a text or null id is refused with 3 and
  // nothing is added.
  EXPECT_EQ(cache->AddRecord(Record(StrValue("x")).get(), false), 3);
  EXPECT_EQ(cache->AddRecord(Record(NullValue()).get(), false), 3);
  {
    std::lock_guard<std::recursive_mutex> guard(cache->Lock());
    for (int64_t id : {int64_t{5}, int64_t{-1}, int64_t{0}, int64_t{3}}) {
      EXPECT_NE(cache->FindById(IntValue(id)), nullptr) << id;
    }
    EXPECT_NE(cache->FindById(RealValue(3.7)), nullptr);  // a real truncates
    EXPECT_EQ(cache->FindById(IntValue(4)), nullptr);
    // A text is not converted for the search, even though the number 5 is cached.
    EXPECT_EQ(cache->FindById(StrValue("5")), nullptr);
  }
  // -1 is the largest key: the last of every walk in key order.
  uint64_t minus_one = UINT64_MAX, five = 5;
  // The comparison gets the addresses of the keys as integers, not the keys themselves.
  EXPECT_EQ(CompareRecordKeys(nullptr, reinterpret_cast<uintptr_t>(&minus_one),
                              reinterpret_cast<uintptr_t>(&five)),
            1);

  Ref<XmRecordCache> linear = Cache(true, 1);
  ASSERT_OK(linear->AddRecord(Record(StrValue("ab")).get(), false));
  ASSERT_OK(linear->AddRecord(Record(IntValue(2)).get(), false));
  ASSERT_OK(linear->AddRecord(Record(IntValue(3)).get(), false));
  EXPECT_EQ(linear->entries.count, 3u);  // no eviction in linear mode
  std::lock_guard<std::recursive_mutex> guard(linear->Lock());
  ASSERT_NE(linear->FindById(StrValue("ab")), nullptr);
  // Entry 0 is the record "ab". Its key stays 0 in linear mode, so the search has to compare the
  // ids and cannot rely on keys.
  EXPECT_EQ(linear->entries[0]->key, 0u);
}

TEST_F(RecordCacheTest, ScriptArrayFace) {
  Ref<XmRecordCache> cache = Cache(false, 0);
  Ref<XmElem> a = Record(IntValue(1));
  ASSERT_OK(cache->AddRecord(a.get(), false));
  uint64_t size = 0;
  ASSERT_OK(cache->GetSize(&size));
  EXPECT_EQ(size, 1u);
  BmVariant value;
  ASSERT_OK(cache->GetElemByIndex(0, &value));
  EXPECT_EQ(value.object, a.get());
  EXPECT_EQ(a->RefCount(), 2);  // borrowed
  uint64_t next = 0;
  ASSERT_OK(cache->GetNext(0, &value, &next));
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(a->RefCount(), 3);  // one for the receiver
  // Gives back the reference that GetNext handed over. The one from GetElemByIndex was borrowed
  // and must not be released.
  a->Release();
  // The position 1 that the first GetNext returned is already past the only entry, so the walk
  // ends with 4.
  EXPECT_EQ(cache->GetNext(1, &value, &next), 4);
  EXPECT_EQ(cache->GetElemByIndex(1, &value), 4);
}

TEST_F(RecordCacheTest, FullLoadProtocol) {
  Ref<XmRecordCache> cache = Cache(false, 0);
  bool need = false;
  // A true need makes the caller the loader: it fills the cache and must finish with EndFullLoad,
  // or others keep waiting.
  ASSERT_OK(cache->LockFull(&need));
  EXPECT_TRUE(need);
  ASSERT_OK(cache->AddRecord(Record(IntValue(1)).get(), true));
  cache->NoteChange();  // during the load: stale
  EXPECT_EQ(cache->entries.count, 1u);
  // The load reports success, but the change noted in the middle keeps the cache from being marked
  // complete.
  cache->EndFullLoad(true);
  EXPECT_FALSE(cache->complete);
  ASSERT_OK(cache->LockFull(&need));
  EXPECT_TRUE(need);  // loads again, from empty
  EXPECT_EQ(cache->entries.count, 0u);
  cache->EndFullLoad(true);
  ASSERT_OK(cache->LockFull(&need));
  // The second load saw no change, so the cache counts as complete even though it is empty, and no
  // load is owed here.
  EXPECT_FALSE(need);
  ASSERT_OK(cache->AddRecord(Record(IntValue(2)).get(), false));
  cache->NoteChange();  // outside a load: emptied and incomplete
  EXPECT_FALSE(cache->complete);
  EXPECT_EQ(cache->entries.count, 0u);
}

TEST_F(RecordCacheTest, WaitsForAnotherLoadAndGivesUpAfterTenSeconds) {
  Ref<XmRecordCache> cache = Cache(false, 0);
  bool need = false;
  ASSERT_OK(cache->LockFull(&need));
  // A second thread waits until the first load ends, then finds it done.
  bool other_need = true;
  std::thread other([&] { ASSERT_OK(cache->LockFull(&other_need)); });
  // Gives the other thread time to reach its wait. If it comes later it finds the load already
  // finished, and the checks still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cache->EndFullLoad(true);
  other.join();
  EXPECT_FALSE(other_need);

  // Makes a new load necessary. This thread then takes it on and never ends it, so the next
  // LockFull has something to wait for.
  cache->complete = false;
  ASSERT_OK(cache->LockFull(&need));
  fake_cache_ticks = 1000;
  // The readings run 3500, 6000, 8500, 11000 and 13500, so the fifth lies 10000 ticks after the
  // first and the wait soon gives up.
  XmRecordCache::tickCount = [] { return fake_cache_ticks += 2500; };
  EXPECT_EQ(cache->LockFull(&need), 8);
  EXPECT_EQ(LastError(), "Full cache locked");
}

}  // namespace
