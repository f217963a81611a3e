/*
 * Drives JsArray both by method name, as a script call would, and through its C++ members, then
 * checks texts, counts and object reference counts. The fixture owns one array per test; Fill
 * stores copies in it, Call runs a named method and Contents reads the elements back. Failures
 * come back as status numbers: 8 carries a message, 16 answers a wrong number of arguments, 15 a
 * property that is unknown or cannot be set, 5 a lack of memory and 4 an index past the end. A
 * separate test at the end checks JsPlainSeq, whose integers an array can copy by enumeration.
 */
#include "script/js_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "base/thread_error.h"
#include "script/script_value_util.h"
#include "support/alloc_fault.h"

namespace {

// Holds one reference to array_ from SetUp to TearDown. The core classes are registered before the
// array is made, and a test that swaps the array through Reset must leave a live one behind,
// because TearDown releases it without a check.
class JsArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreClassesOnce();
    array_ = JsArray::New();
  }
  void TearDown() override { array_->Release(); }
  // Gives the old array up and starts with an empty one, so pointers or views taken from the old
  // array must not be used afterwards.
  void Reset() {
    array_->Release();
    array_ = JsArray::New();
  }

  // The ASSERT leaves Fill alone on a failure, not the calling test, which would go on with a
  // shorter array.
  void Fill(std::initializer_list<BmVariant> values) {
    for (const BmVariant& v : values) ASSERT_EQ(array_->AppendCopy(v), 0);
  }

  // The elements as text joined by '|'.
  std::string Contents() const {
    std::string out;
    for (uint64_t i = 0; i < array_->Count(); ++i) {
      if (i > 0) out += '|';
      // A fresh scratch value for each element: View may build the value there instead of pointing
      // into the array, so it has to outlive the ToStr call.
      BmVariant element;
      out += TextOf(array_->View(i, &element).ToStr());
    }
    return out;
  }

  // The method's result as text, or "#<status> <message>".
  std::string Call(const char* method, std::initializer_list<BmVariant> args) {
    HeldValue result;
    int status = CallMember(array_, method, args, &result.value);
    // Status 8 is the one whose message is compared as well. Other failures become a bare number
    // such as "#16", and success gives the result's text, "undefined" for a method that returns
    // nothing.
    if (status == 8) return "#8 " + LastMessage();
    if (status != 0) return "#" + std::to_string(status);
    return TextOf(result.value.ToStr());
  }

  JsArray* array_ = nullptr;
};

// Null joins as an empty text while undefined joins as its name, so 1, null, undefined with "-"
// gives "1--undefined". With no argument the separator is a comma.
TEST_F(JsArrayTest, Join) {
  Fill({IntValue(1), NullValue(), BmVariant()});
  EXPECT_EQ(Call("join", {}), "1,,undefined");
  EXPECT_EQ(Call("join", {StrValue("-")}), "1--undefined");
  EXPECT_EQ(Call("join", {StrValue("")}), "1undefined");
}

// A start equal to the length is allowed as long as nothing is to be removed: on a two-element
// array, start 2 with count 0 passes, but start 2 with count 1 reaches past the end. A refused
// call leaves the elements as they were.
TEST_F(JsArrayTest, Splice) {
  struct Case {
    int64_t start;
    int64_t count;
    bool insert;
    const char* expected;
    const char* contents;
  } cases[] = {
      {1, 0, true, "undefined", "a|x|b"},
      {2, 0, false, "undefined", "a|b"},
      {0, 2, true, "undefined", "x"},
      {2, 1, false, "#8 Index is out of range", "a|b"},
      {3, 0, false, "#8 Index is out of range", "a|b"},
      {-1, 0, false, "#8 Index is out of range", "a|b"},
      // start + count wraps to 0 as unsigned numbers: still out of range.
      {1, -1, false, "#8 Index is out of range", "a|b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Splice changes the array, so each case needs its own "a", "b" to start from.
    Reset();
    Fill({StrValue("a"), StrValue("b")});
    std::string result = c.insert
                             ? Call("splice", {IntValue(c.start), IntValue(c.count), StrValue("x")})
                             : Call("splice", {IntValue(c.start), IntValue(c.count)});
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(Contents(), c.contents);
  }
  EXPECT_EQ(Call("splice", {IntValue(0)}), "#16");
  EXPECT_EQ(Call("splice", {StrValue("x"), IntValue(0)}), "#8 Value is not integer");
}

// Storing at index 5 of a two-element array makes the length 6 and fills indexes 2 to 4 with
// undefined. The object at index 5 joins as an empty text, hence the trailing comma.
TEST_F(JsArrayTest, SetElemByIndexGrowsAndReleases) {
  Fill({IntValue(0), IntValue(1)});
  JsObject* held = JsObject::New();
  ASSERT_EQ(array_->SetElemByIndex(5, ObjectValue(held)), 0);
  EXPECT_EQ(Call("join", {}), "0,1,undefined,undefined,undefined,");
  EXPECT_EQ(array_->Count(), 6u);
  BmVariant length;
  ASSERT_EQ(array_->GetProperty(AtomOf("length"), &length), 0);
  EXPECT_EQ(length.integer, 6);
  // One reference is the test's, the other the array's. Overwriting the element must drop the
  // array's, which brings the count back to 1.
  EXPECT_EQ(held->RefCount(), 2);
  ASSERT_EQ(array_->SetElemByIndex(5, IntValue(5)), 0);
  EXPECT_EQ(held->RefCount(), 1);
  held->Release();
  EXPECT_EQ(array_->SetProperty(AtomOf("length"), IntValue(1)), 15);
  EXPECT_EQ(array_->GetProperty(AtomOf("size"), &length), 15);
  {
    // Index 100 needs more room than the array has; the refusal must come before the length
    // changes, so the count stays 6.
    ScopedAllocFault fault;
    EXPECT_EQ(array_->SetElemByIndex(100, IntValue(1)), 5);
  }
  EXPECT_EQ(array_->Count(), 6u);
}

// Numbers match across kinds, so real 1.0 finds integer 1 at index 0, but integer 1 does not match
// the text "1". Value objects compare by what they hold, plain objects by identity.
TEST_F(JsArrayTest, IndexOfAndObtainByValue) {
  BmVariant day;
  day.SetDate(DateTime::Make(2024, 3, 15));
  Owned<ValueObject> date1(new ValueObject(day));
  Owned<ValueObject> date2(new ValueObject(day));
  Owned<JsObject> plain1(JsObject::New());
  Owned<JsObject> plain2(JsObject::New());
  Fill({IntValue(1), StrValue("1"), ObjectValue(date1.get()), ObjectValue(plain1.get())});
  struct Case {
    BmVariant value;
    BmVariant start;
    const char* expected;
  } cases[] = {
      {StrValue("1"), BmVariant(), "1"},
      {RealValue(1.0), BmVariant(), "0"},
      {IntValue(1), IntValue(1), "-1"},
      {StrValue("1"), IntValue(4), "-1"},              // start at the count
      {StrValue("1"), IntValue(-1), "-1"},             // negative start
      {ObjectValue(date2.get()), BmVariant(), "2"},    // equal through their values
      {ObjectValue(plain2.get()), BmVariant(), "-1"},  // only itself
      {ObjectValue(plain1.get()), BmVariant(), "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // An undefined start marks a case that leaves the second argument out altogether.
    std::string got = c.start.kind == kKindUndefined ? Call("indexOf", {c.value})
                                                     : Call("indexOf", {c.value, c.start});
    EXPECT_EQ(got, c.expected);
  }
  std::string bad_start = Call("indexOf", {IntValue(1), StrValue("x")});
  EXPECT_EQ(bad_start, "#8 Invalid argument #2");
  EXPECT_EQ(Call("indexOf", {}), "#16");

  // ObtainByValue returns the index of an equal element, or appends the value and returns its new
  // index: "1" is found at 1 and the count stays 4, while "new" lands at 4 and makes it 5.
  EXPECT_EQ(Call("ObtainByValue", {StrValue("1")}), "1");
  EXPECT_EQ(array_->Count(), 4u);
  EXPECT_EQ(Call("ObtainByValue", {StrValue("new")}), "4");
  EXPECT_EQ(array_->Count(), 5u);
}

// Push returns the new length. InsertElem accepts an index equal to the length, which appends,
// while Remove needs an existing element: with five elements, inserting at 6 is refused, and with
// four, removing at 4 is.
TEST_F(JsArrayTest, PushInsertElemAndRemove) {
  EXPECT_EQ(Call("push", {IntValue(1), IntValue(2), IntValue(3)}), "3");
  EXPECT_EQ(Call("push", {}), "#16");
  EXPECT_EQ(Call("InsertElem", {IntValue(3), StrValue("end")}), "undefined");
  EXPECT_EQ(Call("InsertElem", {IntValue(0), StrValue("first")}), "undefined");
  EXPECT_EQ(Contents(), "first|1|2|3|end");
  EXPECT_EQ(Call("InsertElem", {IntValue(6), IntValue(0)}), "#8 Index is out of range");
  EXPECT_EQ(Call("InsertElem", {StrValue("x"), IntValue(0)}), "#8 Invalid argument #1");
  EXPECT_EQ(Call("InsertElem", {IntValue(0)}), "#16");
  EXPECT_EQ(Call("Remove", {IntValue(1)}), "undefined");
  EXPECT_EQ(Contents(), "first|2|3|end");
  EXPECT_EQ(Call("Remove", {IntValue(4)}), "#8 Index is out of range");
  EXPECT_EQ(Call("Remove", {IntValue(-1)}), "#8 Index is out of range");
  EXPECT_EQ(Call("Remove", {IntValue(0), IntValue(1)}), "#16");
  EXPECT_EQ(Contents(), "first|2|3|end");
  // The arguments and the atom are prepared before the fault is switched on, so that inside its
  // scope the push itself is what meets the lack of memory.
  VariantArray args;
  ASSERT_EQ(AppendVariantCopy(&args, StrValue("nine")), 0);
  ASSERT_EQ(AppendVariantCopy(&args, IntValue(9)), 0);
  uint64_t push = AtomOf("push");
  BmVariant result;
  int status = 0;
  {
    // A value that cannot be stored (a text needs memory) is dropped; an
    // integer takes only its word, which the block has room for.
    ScopedAllocFault fault;
    status = array_->CallMethod(push, &args, nullptr, JsSourcePos(), &result);
  }
  FreeVariantArray(&args);
  // The push reports success even though "nine" was lost: four elements plus the integer 9 give
  // the returned length 5.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result.integer, 5);
  EXPECT_EQ(Contents(), "first|2|3|end|9");
}

// The searches rely on elements in ascending order. A key between two elements, below the first or
// above the last gives -1.
TEST_F(JsArrayTest, FindIndexBySortedValue) {
  EXPECT_EQ(Call("FindIndexBySortedValue", {IntValue(1)}), "-1");  // empty
  Fill({IntValue(1), IntValue(3), IntValue(5)});
  struct Case {
    int64_t key;
    const char* expected;
  } cases[] = {{5, "2"}, {1, "0"}, {3, "1"}, {4, "-1"}, {6, "-1"}, {0, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Call("FindIndexBySortedValue", {IntValue(c.key)}), c.expected);
  }
  Reset();
  for (int i = 0; i < 1000; i += 2) ASSERT_EQ(array_->AppendCopy(IntValue(i)), 0);
  // The 500 even numbers 0 to 998 are searched for every key from -1 to 1000, so hits and gaps are
  // tried at each position: key 6 is at index 3, key 7 is absent.
  for (int key = -1; key <= 1000; ++key) {
    std::string expected = key >= 0 && key < 1000 && key % 2 == 0 ? std::to_string(key / 2) : "-1";
    ASSERT_EQ(Call("FindIndexBySortedValue", {IntValue(key)}), expected) << key;
  }
}

TEST_F(JsArrayTest, KeyedSearchesOverObjects) {
  for (int id : {10, 20, 30}) {
    // The array's own reference keeps the row alive once this handle goes out of scope at the end
    // of the loop body.
    Owned<JsObject> row(JsObject::New());
    ASSERT_EQ(row->SetProperty(AtomOf("id"), IntValue(id)), 0);
    ASSERT_EQ(array_->AppendCopy(ObjectValue(row.get())), 0);
  }
  EXPECT_EQ(Call("FindIndexByKey", {IntValue(20), StrValue("id")}), "1");
  EXPECT_EQ(Call("FindIndexByKey", {IntValue(25), StrValue("id")}), "-1");
  EXPECT_EQ(Call("FindIndexBySortedKey", {IntValue(30), StrValue("id")}), "2");
  EXPECT_EQ(Call("FindIndexBySortedKey", {IntValue(15), StrValue("id")}), "-1");
  // The two searches report an absent member differently: the plain one fails with a message, the
  // sorted one passes on the bare property status 15.
  EXPECT_EQ(Call("FindIndexByKey", {IntValue(20), StrValue("name")}),
            "#8 Unknown object property: name");
  EXPECT_EQ(Call("FindIndexBySortedKey", {IntValue(20), StrValue("name")}), "#15");
  EXPECT_EQ(Call("FindIndexByKey", {IntValue(20)}), "#16");
  // The integer goes last, so a search for 40 passes the three rows and then stops at it with an
  // error, whereas the search for 10 below ends at index 0 before reaching it.
  ASSERT_EQ(array_->AppendCopy(IntValue(7)), 0);
  EXPECT_EQ(Call("FindIndexByKey", {IntValue(40), StrValue("id")}),
            "#8 Array element is not an object");
  uint64_t index = 0;
  EXPECT_EQ(array_->FindByMemberValue(IntValue(10), AtomOf("id"), &index), 0);
  EXPECT_EQ(index, 0u);
}

TEST_F(JsArrayTest, AddArrayAndEnumeration) {
  Fill({IntValue(1), IntValue(2)});
  Owned<JsArray> other(JsArray::New());
  ASSERT_EQ(other->AppendCopy(StrValue("x")), 0);
  EXPECT_EQ(Call("AddArray", {ObjectValue(other.get())}), "undefined");
  // Adding the array to itself must stop at the length it had before the call: three elements
  // become six, rather than the copy chasing its own growing end.
  EXPECT_EQ(Call("AddArray", {ObjectValue(array_)}), "undefined");  // itself: once
  EXPECT_EQ(Contents(), "1|2|x|1|2|x");
  EXPECT_EQ(Call("AddArray", {IntValue(1)}), "#8 Value is not an object");
  EXPECT_EQ(Call("AddArray", {}), "#16");

  BmVariant value;
  uint64_t next = 0;
  // GetNext hands back the index to continue from, so reading index 5 of six gives 6, and asking
  // for 6 ends the walk with status 4.
  ASSERT_EQ(array_->GetNext(5, &value, &next), 0);
  EXPECT_EQ(next, 6u);
  EXPECT_EQ(array_->GetNext(6, &value, &next), 4);
  EXPECT_EQ(array_->GetElemByIndex(6, &value), 4);
  EXPECT_TRUE(array_->IsArray());

  Owned<JsArray> single(JsArray::CreateWithElement(StrValue("only")));
  EXPECT_EQ(single->Count(), 1u);
}

// Every kind round-trips through an element, whether it lives in the word
// (undefined, integers of 63 bits, objects) or on the heap (the rest, and
// the integers past 63 bits); objects hold exactly one reference however
// they move, and lending adds none.
TEST_F(JsArrayTest, ElementsKeepEveryValueAndOneReferenceEach) {
  JsObject* held = JsObject::New();
  BmVariant null_object;
  null_object.SetObject(nullptr);
  BmVariant null_value;
  null_value.SetNull();
  BmVariant real;
  real.SetReal(2.5);
  // With the sign, 63 bits span -2^62 to 2^62 - 1. The list therefore has kTop and -kTop - 1 just
  // inside the range, and kTop + 1 and -kTop - 2 just outside it.
  const int64_t kTop = (int64_t{1} << 62) - 1;  // the largest integer of 63 bits
  const BmVariant values[] = {BmVariant(),         IntValue(0),         IntValue(-1),
                              IntValue(kTop),      IntValue(kTop + 1),  IntValue(-kTop - 1),
                              IntValue(-kTop - 2), IntValue(INT64_MAX), IntValue(INT64_MIN),
                              StrValue("text"),    null_value,          real,
                              null_object,         ObjectValue(held)};
  for (const BmVariant& value : values) ASSERT_EQ(array_->AppendCopy(value), 0);
  // ObjectValue adds no reference of its own: the two counted are the test's and the array's,
  // although the values list also points at the object.
  EXPECT_EQ(held->RefCount(), 2);
  for (uint64_t i = 0; i < array_->Count(); ++i) {
    BmVariant lent;
    array_->Lend(i, &lent);
    EXPECT_EQ(lent.kind, values[i].kind) << i;
    BmVariant scratch;
    const BmVariant& view = array_->View(i, &scratch);
    if (values[i].kind == kKindObject) {
      EXPECT_EQ(lent.object, values[i].object) << i;
      EXPECT_EQ(view.object, values[i].object) << i;
    } else {
      EXPECT_EQ(BmVariant::Compare(lent, values[i], false), 0) << i;
      EXPECT_EQ(BmVariant::Compare(view, values[i], false), 0) << i;
    }
  }
  const uint64_t last = array_->Count() - 1;
  EXPECT_EQ(array_->ObjectAt(last), held);
  EXPECT_EQ(array_->ObjectAt(0), nullptr);
  EXPECT_EQ(array_->ObjectAt(last - 1), nullptr);  // the null object
  EXPECT_EQ(held->RefCount(), 2);

  // The swap moves the object to index 0 without touching its count. Read then adds a reference,
  // making 3; the Release below gives that one back, and RemoveElem drops the array's, leaving the
  // test's.
  array_->Swap(0, last);
  BmVariant read;
  array_->Read(0, &read);
  EXPECT_EQ(read.object, held);
  EXPECT_EQ(held->RefCount(), 3);
  held->Release();
  array_->RemoveElem(0);
  EXPECT_EQ(held->RefCount(), 1);

  // Taken values keep the reference they held; a list of them moves in and
  // out whole.
  held->AddRef();
  // AppendHeld takes over the reference just added instead of adding another. One value was
  // removed and one appended, so the list moved out is as long as values again.
  ASSERT_EQ(array_->AppendHeld(ObjectValue(held)), 0);
  VariantArray moved;
  ASSERT_EQ(array_->MoveAllTo(&moved), 0);
  EXPECT_EQ(array_->Count(), 0u);
  EXPECT_EQ(moved.count, std::size(values));
  EXPECT_EQ(held->RefCount(), 2);
  JsArray* again = nullptr;
  // One reference travels from array_ through moved into the new array, so releasing that array
  // brings the count back to 1.
  ASSERT_EQ(JsArray::NewFilled([&](VariantArray* list) { return AssignVariantArray(list, moved); },
                               &again),
            0);
  FreeVariantArray(&moved);  // its object went to again
  EXPECT_EQ(again->Count(), std::size(values));
  EXPECT_EQ(again->ObjectAt(again->Count() - 1), held);
  again->Release();
  EXPECT_EQ(held->RefCount(), 1);

  // A filler's failure or a lack of memory leaves no value behind.
  held->AddRef();
  JsArray* none = nullptr;
  EXPECT_EQ(JsArray::NewFilled(
                [&](VariantArray* list) {
                  // The list now carries the reference added above, so when the filler fails
                  // NewFilled has to release it; a count of 2 afterwards would be a leak.
                  EXPECT_EQ(AppendVariantCopy(list, ObjectValue(held)), 0);
                  return 13;
                },
                &none),
            13);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(held->RefCount(), 1);
  // Made before the fault, because building the text needs memory too; what fails below is then
  // the array's own allocation.
  const BmVariant boxed = StrValue("boxed");
  {
    ScopedAllocFault fault;
    EXPECT_EQ(array_->GrowTo(1000), 5);
    EXPECT_EQ(array_->AppendCopy(boxed), 5);
  }
  EXPECT_EQ(array_->Count(), 0u);
  // The array is still usable after the refusals, and growing it fills the new places with
  // undefined.
  ASSERT_EQ(array_->GrowTo(3), 0);
  EXPECT_EQ(Contents(), "undefined|undefined|undefined");
  held->Release();
}

}  // namespace

#include "script/js_plain_seq.h"

namespace {

// A sequence of length n reads as the integers 0 to n - 1, so with 3 the last valid index is 2 and
// index 3 gives the end status 4.
TEST(JsPlainSeqTest, StandsForItsIntegers) {
  RegisterCoreClassesOnce();
  Owned<JsPlainSeq> seq(JsPlainSeq::New(3));
  BmVariant value;
  ASSERT_EQ(seq->GetProperty(AtomOf("length"), &value), 0);
  EXPECT_EQ(value.integer, 3);
  EXPECT_EQ(seq->GetProperty(AtomOf("size"), &value), 15);
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(seq->GetElemByIndex(i, &value), 0);
    EXPECT_EQ(value.integer, static_cast<int64_t>(i));
  }
  EXPECT_EQ(seq->GetElemByIndex(3, &value), 4);
  // Enumerable like any array: AddArray copies its integers.
  Owned<JsArray> array(JsArray::New());
  // AppendFromEnumerable stores the integers in the array as elements of its own.
  ASSERT_EQ(array->AppendFromEnumerable(seq.get()), 0);
  EXPECT_EQ(array->Count(), 3u);
  BmVariant third;
  EXPECT_EQ(array->View(2, &third).integer, 2);
}

}  // namespace
