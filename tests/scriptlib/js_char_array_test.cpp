/*
 * Exercises a character array that gives its elements as text or as numeric codes, and an
 * enumerator that steps over the elements of another object. The mode given to New decides what a
 * read of the array returns, while writes take numbers in both modes. The enumerator tests
 * register its members first, then call Reset, then repeat GetNext and read CurrentElement after
 * it. A source that fails on purpose shows which statuses reach the caller.
 */
#include "scriptlib/js_char_array.h"

#include <gtest/gtest.h>

#include "script/js_array.h"
#include "script/script_value_util.h"
#include "scriptlib/js_enumerator.h"

namespace {

TEST(JsCharArrayTest, ElementsInBothModes) {
  Owned<JsCharArray> text(JsCharArray::New(BmStr::FromText("abc"), false));
  Owned<JsCharArray> codes(JsCharArray::New(BmStr::FromText("abc"), true));
  BmVariant v;
  ASSERT_EQ(text->GetElemByIndex(1, &v), 0);
  EXPECT_EQ(TextOf(v.text), "b");
  ASSERT_EQ(codes->GetElemByIndex(1, &v), 0);
  EXPECT_EQ(v.integer, 98);
  // Index 3 is one past the last of three characters; status 4 is the same end signal that stops
  // an enumerator's walk.
  EXPECT_EQ(codes->GetElemByIndex(3, &v), 4);
  ASSERT_EQ(text->GetProperty(AtomOf("length"), &v), 0);
  EXPECT_EQ(v.integer, 3);
  EXPECT_EQ(text->GetProperty(AtomOf("Length"), &v), 15);
  EXPECT_EQ(text->GetClassName().Text(), std::string("JsCharArray"));

  // A character outside ASCII is one code unit, given back in the process
  // code page.
  Owned<JsCharArray> accented(JsCharArray::New(BmStr::FromText("h\xC3\xA9"), false));
  EXPECT_EQ(accented->length, 2u);
  ASSERT_EQ(accented->GetElemByIndex(1, &v), 0);
  EXPECT_EQ(TextOf(v.text), "\xC3\xA9");
}

TEST(JsCharArrayTest, AssignmentGrowsWithZerosAndTakesNumbersOnly) {
  for (bool mode : {true, false}) {
    SCOPED_TRACE(mode ? "codes" : "text");
    Owned<JsCharArray> array(JsCharArray::New(BmStr::FromText("abc"), mode));
    // Index 5 in a three-character array raises the length to 5 + 1 = 6 and leaves a gap at 3 and
    // 4.
    ASSERT_EQ(array->SetElemByIndex(5, IntValue(120)), 0);
    EXPECT_EQ(array->length, 6u);
    EXPECT_EQ(array->chars[3], 0);
    EXPECT_EQ(array->chars[4], 0);
    EXPECT_EQ(array->chars[5], 120);
    EXPECT_EQ(array->chars[6], 0);  // still terminated
    // The low 16 bits of a number, reals truncated.
    ASSERT_EQ(array->SetElemByIndex(0, IntValue(0x10041)), 0);
    // 0x10041 keeps 0x0041, which is 65, the code of A.
    EXPECT_EQ(array->chars[0], u'A');
    ASSERT_EQ(array->SetElemByIndex(1, RealValue(66.7)), 0);
    // 66.7 becomes 66; rounding would give 67, which is C.
    EXPECT_EQ(array->chars[1], u'B');

    EXPECT_EQ(array->SetElemByIndex(2, StrValue("x")), 8);
    EXPECT_EQ(LastMessage(), "Value is not integer");
    EXPECT_EQ(array->SetElemByIndex(9, StrValue("x")), 8);
    // Index 9 would have grown the array to 10, so the unchanged 6 shows that a refused value
    // causes no growth.
    EXPECT_EQ(array->length, 6u);
  }
}

TEST(JsEnumeratorTest, WalksAnyEnumerableObject) {
  RegisterCoreClassesOnce();
  RegisterEnumeratorMembers();
  Owned<JsCharArray> chars(JsCharArray::New(BmStr::FromText("xy"), true));
  Owned<JsEnumerator> walk(JsEnumerator::New(chars.get()));
  BmVariant current;
  ASSERT_EQ(walk->GetProperty(AtomOf("CurrentElement"), &current), 0);
  EXPECT_EQ(current.kind, kKindUndefined);
  ASSERT_EQ(walk->Reset(), 0);

  std::string seen;
  for (;;) {
    BmVariant more;
    ASSERT_EQ(CallMember(walk.get(), "GetNext", {}, &more), 0);
    ASSERT_EQ(walk->GetProperty(AtomOf("CurrentElement"), &current), 0);
    // CurrentElement is read before this test so that current also holds what the step past the
    // end left, which is checked after the loop.
    if (!more.boolean) break;
    seen += static_cast<char>(current.integer);
  }
  EXPECT_EQ(seen, "xy");
  EXPECT_EQ(current.kind, kKindUndefined);
  BmVariant more;
  ASSERT_EQ(CallMember(walk.get(), "GetNext", {}, &more), 0);
  EXPECT_FALSE(more.boolean);

  // Object elements: the current one holds a reference, dropped on the
  // next step.
  Owned<JsArray> array(JsArray::New());
  Owned<JsObject> element(JsObject::New());
  ASSERT_EQ(array->AppendCopy(ObjectValue(element.get())), 0);
  Owned<JsEnumerator> objects(JsEnumerator::New(array.get()));
  ASSERT_EQ(objects->Reset(), 0);
  ASSERT_EQ(CallMember(objects.get(), "GetNext", {}, &more), 0);
  EXPECT_TRUE(more.boolean);
  EXPECT_EQ(element->RefCount(), 3);  // ours, the array's, the current element's
  ASSERT_EQ(CallMember(objects.get(), "GetNext", {}, &more), 0);
  EXPECT_FALSE(more.boolean);
  EXPECT_EQ(element->RefCount(), 2);
  EXPECT_EQ(objects->SetProperty(AtomOf("CurrentElement"), IntValue(1)), 15);
  EXPECT_EQ(objects->GetClassName().Text(), std::string("BmObject"));
}

// An object whose walk fails with a given status after one element.
class FailingWalk : public BmObject {
 public:
  explicit FailingWalk(int status) : status_(status) {}
  int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override {
    // Position 0 yields one element and moves to 1; from there the status comes back with out and
    // next untouched.
    if (position > 0) return status_;
    out->SetInteger(1);
    *next = 1;
    return 0;
  }

 private:
  int status_;
};

// The end (4) ends the walk; every other status of the walked object, a
// read failure of a lazy result among them, reaches the script.
TEST(JsEnumeratorTest, TheWalkedObjectsFailuresReachTheScript) {
  RegisterEnumeratorMembers();
  for (int status : {3, 4, 5, 8}) {
    SCOPED_TRACE(status);
    auto* source = new FailingWalk(status);
    Owned<JsEnumerator> walk(JsEnumerator::New(source));
    // The enumerator must hold its own reference, because the walk goes on after the test gives up
    // its one.
    source->Release();
    ASSERT_EQ(walk->Reset(), 0);
    BmVariant more;
    ASSERT_EQ(CallMember(walk.get(), "GetNext", {}, &more), 0);
    EXPECT_TRUE(more.boolean);
    more.SetUndefined();
    // Status 4 turns into success with false, while 3, 5 and 8 come back unchanged; the current
    // element is cleared in both cases.
    EXPECT_EQ(CallMember(walk.get(), "GetNext", {}, &more), status == 4 ? 0 : status);
    EXPECT_EQ(walk->current.kind, kKindUndefined);
    if (status == 4) {
      EXPECT_FALSE(more.boolean);
    }
  }
}

}  // namespace
