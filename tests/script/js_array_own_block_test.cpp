// An array made by NewHolding keeps a short list of elements in its own
// block, right after the object. No road may reallocate or free that list:
// those that add elements move it to a heap list first, those that remove
// them close it in place, and those that empty the array only forget it.
// The sanitizer's allocator sees a reallocation or a free of a pointer
// into the middle of a block at once; two such arrays made one after the
// other show a write past the first list in the second elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bm_variant.h"
#include "script/js_array.h"
#include "support/alloc_fault.h"
#include "support/variant_values.h"

namespace js_array_own_block_test {

BmVariant Int(int64_t i) {
  BmVariant value;
  value.SetInteger(i);
  return value;
}

// Elements "t<first>" .. as text blocks, then the integers first ..: the
// texts show an element freed twice or never, the integers the order.
std::vector<JsArrayElem> Elems(int64_t first, uint64_t texts, uint64_t integers) {
  std::vector<JsArrayElem> elems(texts + integers);
  for (uint64_t i = 0; i < texts; ++i) {
    const std::string text = "t" + std::to_string(first + static_cast<int64_t>(i));
    char* bytes = JsArrayElem::NewText(text.size(), &elems[i]);
    EXPECT_NE(bytes, nullptr);
    text.copy(bytes, text.size());
  }
  for (uint64_t i = 0; i < integers; ++i)
    EXPECT_TRUE(JsArrayElem::FromInteger(first + static_cast<int64_t>(i), &elems[texts + i]));
  return elems;
}

JsArray* Holding(int64_t first, uint64_t texts, uint64_t integers) {
  std::vector<JsArrayElem> elems = Elems(first, texts, integers);
  JsArray* array = JsArray::NewHolding(elems.data(), elems.size());
  EXPECT_NE(array, nullptr);
  return array;
}

std::string Contents(const JsArray* array) {
  std::string out;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    BmVariant scratch;
    out += (i > 0 ? "," : "") + TextOf(array->View(i, &scratch).ToStr());
  }
  return out;
}

struct Road {
  const char* name;
  std::function<void(JsArray*)> change;
  const char* expected;
};

TEST(JsArrayOwnBlockTest, EveryRoadLeavesTheBlockAndTheNeighbourIntact) {
  const std::vector<Road> roads = {
      {"push of integers (the inline road)",
       [](JsArray* a) {
         for (int64_t i = 3; i < 20; ++i) ASSERT_EQ(a->AppendCopy(Int(i)), 0);
       },
       "t0,0,1,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"},
      {"insertion at the front", [](JsArray* a) { ASSERT_EQ(a->InsertCopy(0, Int(9)), 0); },
       "9,t0,0,1"},
      {"store past the end", [](JsArray* a) { ASSERT_EQ(a->SetElemByIndex(4, Int(4)), 0); },
       "t0,0,1,undefined,4"},
      {"store in place of the text", [](JsArray* a) { ASSERT_EQ(a->SetElemByIndex(0, Int(7)), 0); },
       "7,0,1"},
      {"elements taken into the non-empty array",
       [](JsArray* a) {
         std::vector<JsArrayElem> more = Elems(5, 1, 1);
         ASSERT_EQ(a->AppendElems(more.data(), more.size()), 0);
       },
       "t0,0,1,t5,5"},
      {"removals in the middle and at the end, then a push",
       [](JsArray* a) {
         a->RemoveElem(1);
         a->RemoveElem(1);
         ASSERT_EQ(a->AppendCopy(Int(8)), 0);
       },
       "t0,8"},
      {"every element removed, then filled whole again",
       [](JsArray* a) {
         while (a->Count() != 0) a->RemoveElem(0);
         std::vector<JsArrayElem> more = Elems(5, 1, 1);
         ASSERT_EQ(a->AppendElems(more.data(), more.size()), 0);
       },
       "t5,5"},
      {"emptied, then pushed to",
       [](JsArray* a) {
         a->RemoveAll();
         ASSERT_EQ(a->AppendCopy(Int(6)), 0);
       },
       "6"},
      {"moved out whole, then pushed to",
       [](JsArray* a) {
         VariantArray moved;
         ASSERT_EQ(a->MoveAllTo(&moved), 0);
         ASSERT_EQ(moved.count, 3u);
         EXPECT_EQ(TextOf(moved[0]->ToStr()), "t0");
         FreeVariantArray(&moved);
         ASSERT_EQ(a->AppendCopy(Int(6)), 0);
       },
       "6"},
      {"swapped", [](JsArray* a) { a->Swap(0, 2); }, "1,0,t0"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    JsArray* array = Holding(0, 1, 2);
    JsArray* neighbour = Holding(100, 1, 2);
    road.change(array);
    EXPECT_EQ(Contents(array), road.expected);
    EXPECT_EQ(Contents(neighbour), "t100,100,101");
    array->Release();
    neighbour->Release();
  }
}

TEST(JsArrayOwnBlockTest, EmptyAndLongListsAndALackOfMemory) {
  JsArray* empty = JsArray::NewHolding(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(empty->AppendCopy(Int(1)), 0);
  EXPECT_EQ(Contents(empty), "1");
  empty->Release();

  // Longer than the block takes: a list of its own, which grows as well.
  JsArray* longer = Holding(0, 2, 3000);
  ASSERT_EQ(longer->Count(), 3002u);
  ASSERT_EQ(longer->AppendCopy(Int(-1)), 0);
  BmVariant scratch;
  EXPECT_EQ(TextOf(longer->View(1, &scratch).ToStr()), "t1");
  EXPECT_EQ(TextOf(longer->View(3002, &scratch).ToStr()), "-1");
  longer->Release();

  std::vector<JsArrayElem> elems = Elems(0, 1, 2);
  {
    ScopedAllocFault fault;
    EXPECT_EQ(JsArray::NewHolding(elems.data(), elems.size()), nullptr);
  }
  // Refused, the elements are still the caller's.
  JsArray* array = JsArray::NewHolding(elems.data(), elems.size());
  ASSERT_NE(array, nullptr);
  {
    ScopedAllocFault fault;
    EXPECT_EQ(array->AppendCopy(Int(3)), 5);
    EXPECT_EQ(array->InsertCopy(0, Int(3)), 5);
    EXPECT_EQ(array->GrowTo(5), 5);
  }
  EXPECT_EQ(Contents(array), "t0,0,1");
  ASSERT_EQ(array->AppendCopy(Int(3)), 0);  // leaves the block once memory is back
  EXPECT_EQ(Contents(array), "t0,0,1,3");
  array->Release();
}

}  // namespace js_array_own_block_test
