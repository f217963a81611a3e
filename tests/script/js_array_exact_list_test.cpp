// An array filled whole by AppendElems keeps its elements in a list of
// exactly their size; every road that adds elements afterwards must first
// give the list its usual room. Two such arrays made one after the other
// lie side by side, so a write past the first list would show in the
// second even where the sanitizer does not watch the allocator.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "script/js_array.h"
#include "support/alloc_fault.h"
#include "support/variant_values.h"

namespace js_array_exact_list_test {

BmVariant Int(int64_t i) {
  BmVariant value;
  value.SetInteger(i);
  return value;
}

BmVariant Text(const std::string& text) {
  BmVariant value;
  value.kind = kKindString;
  EXPECT_EQ(value.text.AssignBytes(text.data(), text.size()), 0);
  return value;
}

// An array of the integers first .. first + count - 1, taken in one step.
JsArray* Filled(int64_t first, uint64_t count) {
  std::vector<JsArrayElem> elems(count);
  for (uint64_t i = 0; i < count; ++i)
    EXPECT_TRUE(JsArrayElem::FromInteger(first + static_cast<int64_t>(i), &elems[i]));
  JsArray* array = JsArray::New();
  EXPECT_EQ(array->AppendElems(elems.data(), count), 0);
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
  std::function<void(JsArray*)> grow;
  const char* expected;
};

TEST(JsArrayExactListTest, EveryGrowingRoadLeavesTheNeighbourIntact) {
  const std::vector<Road> roads = {
      {"push of integers (the inline road)",
       [](JsArray* a) {
         for (int64_t i = 3; i < 20; ++i) ASSERT_EQ(a->AppendCopy(Int(i)), 0);
       },
       "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"},
      {"push of a text", [](JsArray* a) { ASSERT_EQ(a->AppendCopy(Text("t")), 0); }, "0,1,2,t"},
      {"append of a held value", [](JsArray* a) { ASSERT_EQ(a->AppendHeld(Int(7)), 0); },
       "0,1,2,7"},
      {"insertion at the front", [](JsArray* a) { ASSERT_EQ(a->InsertCopy(0, Int(9)), 0); },
       "9,0,1,2"},
      {"store past the end",
       [](JsArray* a) { ASSERT_EQ(a->SetElemByIndex(3, Int(3)), 0); }, "0,1,2,3"},
      {"elements taken into a non-empty array",
       [](JsArray* a) {
         std::vector<JsArrayElem> elems(2);
         ASSERT_TRUE(JsArrayElem::FromInteger(3, &elems[0]));
         ASSERT_TRUE(JsArrayElem::FromInteger(4, &elems[1]));
         ASSERT_EQ(a->AppendElems(elems.data(), 2), 0);
       },
       "0,1,2,3,4"},
      {"removal, then pushes past the old size",
       [](JsArray* a) {
         a->RemoveElem(0);
         for (int64_t i = 3; i < 6; ++i) ASSERT_EQ(a->AppendCopy(Int(i)), 0);
       },
       "1,2,3,4,5"},
      {"emptied, then refilled whole",
       [](JsArray* a) {
         a->RemoveAll();
         JsArrayElem one;
         ASSERT_TRUE(JsArrayElem::FromInteger(5, &one));
         ASSERT_EQ(a->AppendElems(&one, 1), 0);
         ASSERT_EQ(a->AppendCopy(Int(6)), 0);
       },
       "5,6"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    JsArray* array = Filled(0, 3);
    JsArray* neighbour = Filled(100, 3);
    road.grow(array);
    EXPECT_EQ(Contents(array), road.expected);
    EXPECT_EQ(Contents(neighbour), "100,101,102");
    array->Release();
    neighbour->Release();
  }
}

TEST(JsArrayExactListTest, AGrowthRefusedForMemoryLeavesTheArrayAsItWas) {
  JsArray* array = Filled(0, 3);
  {
    ScopedAllocFault fault;
    EXPECT_EQ(array->AppendCopy(Int(3)), 5);
    EXPECT_EQ(array->InsertCopy(0, Int(3)), 5);
    EXPECT_EQ(array->GrowTo(5), 5);
  }
  EXPECT_EQ(Contents(array), "0,1,2");
  ASSERT_EQ(array->AppendCopy(Int(3)), 0);  // still widens once memory is back
  EXPECT_EQ(Contents(array), "0,1,2,3");
  array->Release();
}

}  // namespace js_array_exact_list_test
