/*
 * Checks how BmVariant converts between kinds, compares values, refers to objects and is stored in
 * arrays. Conversions report trouble in two ways: a plain status such as 3 or 13, or a raised
 * error with a message, which ExpectRaised checks; the tables state which applies. Objects in
 * variants are borrowed, so each test holds its objects in local Ref variables declared before the
 * values that point to them. Date parsing and formatting go through process-wide hooks, which the
 * tests set and then clear. Case-insensitive comparison likewise relies on a loaded mapping and
 * the code page, both put back at the end.
 */
#include "base/bm_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/runtime_hooks.h"
#include "base/wide_lower_case_map.h"
#include "object_fakes.h"
#include "support/alloc_fault.h"

namespace {

// Names the conversion to run, so that one table can cover six methods with different signatures.
enum class IntOp { kGetInt64, kParseInt64, kToInt32, kToInt64, kParseDigits, kToInt64OrNull };

// Brings the six conversions to one shape: a status and a 64-bit result. The two that differ are
// adapted here, the 32-bit one by widening and the nullable one by a marker value.
int RunIntOp(IntOp op, const BmVariant& v, int64_t* out) {
  switch (op) {
    case IntOp::kGetInt64:
      return v.GetInt64(out);
    case IntOp::kParseInt64:
      return v.ParseInt64(out);
    case IntOp::kToInt32: {
      // ToInt32 needs a 32-bit target. Starting at 0 keeps the widened result defined even when
      // the conversion fails without writing.
      int32_t x = 0;
      int status = v.ToInt32(&x);
      *out = x;
      return status;
    }
    case IntOp::kToInt64:
      return v.ToInt64(out);
    case IntOp::kParseDigits:
      return v.ParseDigits(out);
    case IntOp::kToInt64OrNull: {
      bool is_null = false;
      int status = v.ToInt64OrNull(out, &is_null);
      // Null succeeds without a number, so it is shown as -999, a value that no other row expects.
      // The flag is read only after success.
      if (status == 0 && is_null) *out = -999;
      return status;
    }
  }
  // Reached only for a value outside the enum; no table row expects -1.
  return -1;
}

TEST(BmVariantTest, IntegerConversions) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The variant in the table only points to this object, so the object has to outlive the table.
  Ref<CountedObject> seven = NewWithValue(IntValue(7));
  // Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text may have a leading minus but
  // no plus, blank or trailing letter; such text gives 13, and a wrong kind gives 3. ToInt32 keeps
  // the low 32 bits: 0x100000005 becomes 5. ParseDigits also takes the low 32 bits of an integer
  // but extends their sign, so 0x1FFFFFFFF becomes -1.
  struct Case {
    const char* label;
    IntOp op;
    BmVariant value;
    int status;
    int64_t expected;  // with status 0
  } cases[] = {
      {"parse -12", IntOp::kParseInt64, StrValue("-12"), 0, -12},
      {"parse 12a", IntOp::kParseInt64, StrValue("12a"), 13, 0},
      {"parse empty", IntOp::kParseInt64, StrValue(""), 13, 0},
      {"parse lone minus", IntOp::kParseInt64, StrValue("-"), 13, 0},
      {"parse leading blank", IntOp::kParseInt64, StrValue(" 1"), 13, 0},
      {"parse plus", IntOp::kParseInt64, StrValue("+1"), 13, 0},
      {"parse 2.9", IntOp::kParseInt64, RealValue(2.9), 0, 2},
      {"parse -2.9", IntOp::kParseInt64, RealValue(-2.9), 0, -2},
      {"parse bool", IntOp::kParseInt64, BoolValue(true), 3, 0},
      {"parse object value", IntOp::kParseInt64, ObjectValue(seven.get()), 0, 7},
      {"get string", IntOp::kGetInt64, StrValue("5"), 3, 0},
      {"get null", IntOp::kGetInt64, NullValue(), 3, 0},
      {"get huge real", IntOp::kGetInt64, RealValue(1e300), 3, 0},
      {"get -2.9", IntOp::kGetInt64, RealValue(-2.9), 0, -2},
      {"to64 -2.9", IntOp::kToInt64, RealValue(-2.9), 0, -2},
      {"to64 -2^63", IntOp::kToInt64, RealValue(-9223372036854775808.0), 0,
       std::numeric_limits<int64_t>::min()},
      {"to32 low word", IntOp::kToInt32, IntValue(0x100000005), 0, 5},
      {"to32 -2.9", IntOp::kToInt32, RealValue(-2.9), 0, -2},
      {"digits", IntOp::kParseDigits, StrValue("0123"), 0, 123},
      {"digits sign", IntOp::kParseDigits, StrValue("-1"), 13, 0},
      {"digits empty", IntOp::kParseDigits, StrValue(""), 13, 0},
      {"digits sign-extends", IntOp::kParseDigits, IntValue(0x1FFFFFFFF), 0, -1},
      {"or-null null", IntOp::kToInt64OrNull, NullValue(), 0, -999},
      {"or-null real", IntOp::kToInt64OrNull, RealValue(3.5), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int64_t out = 0;
    int status = RunIntOp(c.op, c.value, &out);
    EXPECT_EQ(status, c.status);
    // The result is compared only after success; the table makes no promise about it after an
    // error.
    if (c.status == 0) { EXPECT_EQ(out, c.expected); }
  }

  // These conversions raise an error where GetInt64 and ParseInt64 return a plain status. The real
  // -2^63 still fits and is in the table above, while 1e19 exceeds the top of about 9.22e18. NaN
  // has its own row because it compares false with both limits. ParseDigits appears in both
  // tables: bad text gives 13, but a boolean raises.
  struct Raised {
    const char* label;
    IntOp op;
    BmVariant value;
  } raised[] = {
      {"to32 text", IntOp::kToInt32, StrValue("5")},
      {"to32 null", IntOp::kToInt32, NullValue()},
      {"to64 undefined", IntOp::kToInt64, BmVariant()},
      {"to64 beyond range", IntOp::kToInt64, RealValue(1e19)},
      {"to64 below range", IntOp::kToInt64, RealValue(-1e19)},
      {"to64 NaN", IntOp::kToInt64, RealValue(kNaN)},
      {"to64 bool", IntOp::kToInt64, BoolValue(true)},
      {"or-null text", IntOp::kToInt64OrNull, StrValue("1")},
      {"digits bool", IntOp::kParseDigits, BoolValue(false)},
  };
  for (const Raised& c : raised) {
    SCOPED_TRACE(c.label);
    int64_t out = 0;
    ExpectRaised(RunIntOp(c.op, c.value, &out), "Value is not integer");
  }
}

TEST(BmVariantTest, BoolAndDateConversions) {
  // The three methods accept different inputs. ToBool takes the texts "1" and "0", ParseBool takes
  // "true" and "false" in lower case only, and ToBoolStrict refuses text altogether. ToBool and
  // ParseBool read undefined as false, but ToBool refuses null.
  enum Op { kToBool, kParseBool, kStrict };
  struct Case {
    const char* label;
    Op op;
    BmVariant value;
    int status;
    bool expected;
  } cases[] = {
      {"1", kToBool, StrValue("1"), 0, true},
      {"0", kToBool, StrValue("0"), 0, false},
      {"true text", kToBool, StrValue("true"), 3, false},
      {"undefined", kToBool, BmVariant(), 0, false},
      {"null", kToBool, NullValue(), 8, false},
      {"integer", kToBool, IntValue(1), 8, false},
      {"parse true", kParseBool, StrValue("true"), 0, true},
      {"parse false", kParseBool, StrValue("false"), 0, false},
      {"parse True", kParseBool, StrValue("True"), 8, false},
      {"parse undefined", kParseBool, BmVariant(), 0, false},
      {"strict text", kStrict, StrValue("1"), 8, false},
      {"strict bool", kStrict, BoolValue(true), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts as the opposite of the expected value, so a conversion that reports success without
    // writing its result fails the check.
    bool out = !c.expected;
    int status = c.op == kToBool      ? c.value.ToBool(&out)
                 : c.op == kParseBool ? c.value.ParseBool(&out)
                                      : c.value.ToBoolStrict(&out);
    // Status 8 marks the rows that raise, which need their message checked too. Status 3, as for
    // ToBool on "true", comes without that check.
    if (c.status == 8) {
      ExpectRaised(status, "Value is not boolean");
    } else {
      EXPECT_EQ(status, c.status);
    }
    if (c.status == 0) { EXPECT_EQ(out, c.expected); }
  }

  DateTime date = DateTime::Make(2024, 3, 15);
  BmVariant d;
  d.SetDate(date);
  DateTime out;
  ASSERT_EQ(d.ToDate(&out), 0);
  EXPECT_EQ(out.ToWord(), date.ToWord());
  // ToDate wants a value that is already a date and does not parse text; ParseDate does, but
  // refuses an integer in the same way.
  ExpectRaised(StrValue("15.03.2024").ToDate(&out), "Value is not a date");
  ExpectRaised(IntValue(1).ParseDate(&out), "Value is not a date");
  bool is_null = false;
  // Null is a success that is told apart by the flag, so a caller has to look at the flag before
  // using the date.
  EXPECT_EQ(NullValue().ToDateOrNull(&out, &is_null), 0);
  EXPECT_TRUE(is_null);
  // A wrong kind gives a plain 3 here, where ToDate raises.
  EXPECT_EQ(IntValue(1).ToDateOrNull(&out, &is_null), 3);

  // Date texts are parsed by the date utilities through their hook.
  EXPECT_EQ(StrValue("x").ParseDate(&out), 3);
  // Stands in for src/util, which sets the real hook in the program.
  GetRuntimeHooks().parse_date = [](const BmStr& text, DateTime* value) {
    // The hook's own status comes back from ParseDate unchanged, as the "junk" line below shows.
    // With no hook set, the same call gave 3.
    if (TextOf(text) != "15.03.2024") return 13;
    *value = DateTime::Make(2024, 3, 15);
    return 0;
  };
  EXPECT_EQ(StrValue("15.03.2024").ParseDate(&out), 0);
  EXPECT_EQ(out.day, 15);
  EXPECT_EQ(StrValue("junk").ParseDate(&out), 13);
  // The hook table is shared by the process, so a leftover hook would change the results of later
  // tests.
  GetRuntimeHooks().parse_date = nullptr;
}

TEST(BmVariantTest, ToStr) {
  // One object without a value and one that holds text: the first turns into an empty string, the
  // second into the text of its value.
  Ref<CountedObject> without_value = NewCounted();
  Ref<CountedObject> with_value = NewWithValue(StrValue("inner"));
  BmVariant date;
  date.SetDate(DateTime::Make(2024, 3, 15));
  // Stands in for src/util, which sets the real hook in the program.
  GetRuntimeHooks().format_date = [](DateTime) { return BmStr::FromText("a date"); };
  // Null and undefined differ here: null is an empty text, undefined the word itself. A whole real
  // loses its fraction, so 1.0 gives "1".
  struct Case {
    BmVariant value;
    const char* text;
  } cases[] = {
      {IntValue(-5), "-5"},
      {BmVariant(), "undefined"},
      {NullValue(), ""},
      {RealValue(1.0), "1"},
      {RealValue(-2.5), "-2.5"},
      {BoolValue(false), "false"},
      {StrValue("abc"), "abc"},
      {ObjectValue(without_value.get()), ""},
      {ObjectValue(with_value.get()), "inner"},
      {date, "a date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(c.value.ToStr()), c.text);
  }
  // Cleared for the same reason as the parsing hook: the table outlives this test.
  GetRuntimeHooks().format_date = nullptr;
}

TEST(BmVariantTest, ObjectsAreBorrowedAndClassChecked) {
  Ref<CountedObject> array = NewCounted();
  array->class_name = "JsArray";
  BmVariant v = ObjectValue(array.get());
  BmVariant copy(v);
  BmVariant assigned;
  assigned = v;
  // One initialisation, one copy and one assignment have run, and the count is still that of the
  // Ref alone. A variant therefore must not be used after the last Ref to its object is gone.
  EXPECT_EQ(array->RefCount(), 1);  // values never count references

  BmObject* out = nullptr;
  // The pointer handed out carries no reference of its own either, so the caller must not release
  // it.
  ASSERT_EQ(v.ToObjectOfClass("JsArray", &out), 0);
  EXPECT_EQ(out, array.get());
  EXPECT_EQ(array->RefCount(), 1);
  // For an object of another class the message names the class that was asked for.
  ExpectRaised(v.ToObjectOfClass("XmElem", &out), "XmElem object expected");
  ExpectRaised(IntValue(1).ToObject(&out), "Value is not an object");
  // The kind is checked before the class, so a text gets the general message and not the one that
  // names JsArray.
  ExpectRaised(StrValue("x").ToObjectOfClass("JsArray", &out), "Value is not an object");
}

TEST(BmVariantTest, Equals) {
  // The objects cover a number, no value at all, null, undefined and text, so that the rows can
  // set each against a plain value or another object.
  Ref<CountedObject> five = NewWithValue(IntValue(5));
  Ref<CountedObject> bare = NewCounted();
  Ref<CountedObject> bare2 = NewCounted();
  Ref<CountedObject> five_real = NewWithValue(RealValue(5.0));
  Ref<CountedObject> of_null = NewWithValue(NullValue());
  Ref<CountedObject> of_undefined = NewWithValue(BmVariant());
  Ref<CountedObject> of_text = NewWithValue(StrValue("ab"));
  // Integers and reals compare as numbers with some tolerance: 0.1 + 0.2 is 0.30000000000000004 in
  // binary and still equals 0.3. Text and numbers never match, so 2 differs from "2". An object is
  // replaced by its value before comparing; without a value it equals only itself. An object that
  // holds undefined does not equal undefined, though two undefined values are equal.
  struct Case {
    const char* label;
    BmVariant a;
    BmVariant b;
    bool equal;
  } cases[] = {
      {"1 and 1.0", IntValue(1), RealValue(1.0), true},
      {"empty string and null", StrValue(""), NullValue(), false},
      {"null and null", NullValue(), NullValue(), true},
      {"0.1 + 0.2 and 0.3", RealValue(0.1 + 0.2), RealValue(0.3), true},
      {"undefined twice", BmVariant(), BmVariant(), true},
      {"undefined and null", BmVariant(), NullValue(), false},
      {"null and undefined", NullValue(), BmVariant(), false},
      {"same bytes", StrValue("ab"), StrValue("ab"), true},
      {"other bytes", StrValue("ab"), StrValue("aB"), false},
      {"object value", ObjectValue(five.get()), IntValue(5), true},
      {"same object", ObjectValue(bare.get()), ObjectValue(bare.get()), true},
      {"objects without values", ObjectValue(bare.get()), ObjectValue(bare2.get()), false},
      {"2 and text 2", IntValue(2), StrValue("2"), false},
      // One side an object: its value against the other, on either side.
      {"5 and object value", IntValue(5), ObjectValue(five.get()), true},
      {"object of text and text", ObjectValue(of_text.get()), StrValue("ab"), true},
      {"text and object of other text", StrValue("aB"), ObjectValue(of_text.get()), false},
      {"object of null and null", ObjectValue(of_null.get()), NullValue(), true},
      {"null and object of null", NullValue(), ObjectValue(of_null.get()), true},
      {"object without value and null", ObjectValue(bare.get()), NullValue(), false},
      {"null and object without value", NullValue(), ObjectValue(bare.get()), false},
      {"null object and null", ObjectValue(nullptr), NullValue(), false},
      {"object of undefined and undefined", ObjectValue(of_undefined.get()), BmVariant(), false},
      {"undefined and object of undefined", BmVariant(), ObjectValue(of_undefined.get()), false},
      {"objects of 5 and 5.0", ObjectValue(five.get()), ObjectValue(five_real.get()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a.Equals(c.b), c.equal);
  }
}

TEST(BmVariantTest, Compare) {
  Ref<CountedObject> bare = NewCounted();
  // The result is not limited to -1, 0 and 1: undefined against 5 gives -3, and an object against
  // undefined gives 7. Callers that need only the order should look at the sign. Swapping the
  // sides does not always flip it, as an empty string against null gives 0 but null against an
  // empty string gives -1. Numbers again have a tolerance, which a difference of 0.00000000001
  // falls within.
  struct Case {
    const char* label;
    BmVariant a;
    BmVariant b;
    int32_t expected;
  } cases[] = {
      {"undefined and 5", BmVariant(), IntValue(5), -3},
      {"5 and undefined", IntValue(5), BmVariant(), 3},
      {"empty string and null", StrValue(""), NullValue(), 0},
      {"null and empty string", NullValue(), StrValue(""), -1},
      {"true and false", BoolValue(true), BoolValue(false), 1},
      {"1 and 1.00000000001", IntValue(1), RealValue(1.00000000001), 0},
      {"2 and text 2", IntValue(2), StrValue("2"), 1},
      {"object and undefined", ObjectValue(bare.get()), BmVariant(), 7},
      {"same object", ObjectValue(bare.get()), ObjectValue(bare.get()), 0},
      {"text and shorter text", StrValue("ab"), StrValue("a"), 1},
      {"bytes compare unsigned", StrValue("a"), StrValue("\xC3\xA9"), -1},
      {"integers", IntValue(-3), IntValue(2), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The last argument is false, so letters compare by their bytes. These count as unsigned: "a"
    // is 0x61 and sorts before 0xC3, which would be negative as a signed char.
    EXPECT_EQ(BmVariant::Compare(c.a, c.b, false), c.expected);
  }
}

TEST(BmVariantTest, CompareIgnoringCase) {
  // By bytes, small "a" (0x61) comes after capital "A" (0x41), so the first letter decides.
  // Ignoring case the first two letters are equal and "c" before "d" turns the order round.
  EXPECT_GT(BmVariant::Compare(StrValue("abc"), StrValue("ABD"), false), 0);

  // Loaded before the comparisons that ignore case, and asserted, since their results would mean
  // little without it.
  ASSERT_EQ(LoadLowerCaseMapping(), 0);
  EXPECT_LT(BmVariant::Compare(StrValue("abc"), StrValue("ABD"), true), 0);
  // C3 89 and C3 A9 are the capital and small form of one accented letter, so the two texts differ
  // in case only, outside ASCII as well.
  EXPECT_EQ(BmVariant::Compare(StrValue("\xC3\x89t\xC3\xA9"), StrValue("\xC3\xA9T\xC3\x89"), true),
            0);

  // The same order must hold in a single-byte code page, where the text is not UTF-8.
  SetProcessCodePage(1251);
  EXPECT_LT(BmVariant::Compare(StrValue("abc"), StrValue("ABD"), true), 0);
  EXPECT_EQ(BmVariant::Compare(StrValue("Abc"), StrValue("aBC"), true), 0);
  // Both the code page and the mapping belong to the process, so they go back to what the other
  // tests start from.
  SetProcessCodePage(65001);
  UnloadLowerCaseMappingForTest();
}

// A copy has no way to return a status, so running out of memory shows only in the result: still a
// string, but an empty one.
TEST(BmVariantTest, StringCopyFailureGivesEmptyString) {
  BmVariant source = StrValue("some text");
  BmVariant target = StrValue("old");
  {
    ScopedAllocFault fail;
    BmVariant copy(source);
    EXPECT_EQ(copy.kind, kKindString);
    EXPECT_EQ(copy.text.length, 0u);
    // The old text is lost as well: the target ends up empty and does not keep "old".
    target.Assign(source);
  }
  EXPECT_EQ(target.kind, kKindString);
  EXPECT_EQ(TextOf(target.text), "");
}

TEST(BmVariantTest, VariantArrays) {
  VariantArray a;
  ASSERT_EQ(AppendVariantCopy(&a, IntValue(1)), 0);
  ASSERT_EQ(AppendVariantCopy(&a, StrValue("two")), 0);
  BmVariant* fresh = nullptr;
  // The new element stays in the array, and the pointer gives access to it in place. The real set
  // through it below is what the copied arrays are later checked for.
  ASSERT_EQ(AppendNewVariant(&a, &fresh), 0);
  EXPECT_EQ(fresh->kind, kKindUndefined);
  fresh->SetReal(3.5);

  VariantArray copy;
  ASSERT_EQ(CopyVariantArray(&copy, a), 0);
  ASSERT_EQ(copy.count, 3u);
  EXPECT_EQ(TextOf(copy[1]->ToStr()), "two");
  // The text was duplicated, so changing or freeing one array leaves the other's text intact.
  EXPECT_NE(copy[1]->text.data, a[1]->text.data);

  VariantArray target;
  ASSERT_EQ(AppendVariantCopy(&target, StrValue("old")), 0);
  // Assignment replaces what was there: "old" is overwritten by the first element of the source
  // and two more are added. The later assignment from a one-element array drops the surplus again.
  ASSERT_EQ(AssignVariantArray(&target, a), 0);  // grows
  ASSERT_EQ(target.count, 3u);
  EXPECT_EQ(TextOf(target[0]->ToStr()), "1");
  EXPECT_EQ(target[2]->real, 3.5);
  VariantArray one;
  ASSERT_EQ(AppendVariantCopy(&one, BoolValue(true)), 0);
  ASSERT_EQ(AssignVariantArray(&target, one), 0);  // shrinks
  ASSERT_EQ(target.count, 1u);
  EXPECT_EQ(TextOf(target[0]->ToStr()), "true");

  {
    ScopedAllocFault fail;
    // Both ways of appending give 5 without memory, and the count stays at 1, so no half-made
    // element is left in the array.
    EXPECT_EQ(AppendVariantCopy(&one, IntValue(9)), 5);
    EXPECT_EQ(AppendNewVariant(&one, &fresh), 5);
  }
  EXPECT_EQ(one.count, 1u);

  // The elements are released by this call. Since each array has its own copies, freeing all four
  // touches no element twice.
  for (VariantArray* v : {&a, &copy, &target, &one}) FreeVariantArray(v);
}

}  // namespace
