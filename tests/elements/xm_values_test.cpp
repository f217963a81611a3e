// The integer, real, bool, variant and record values: text in and out,
// NOT-NULL defaults, the sign and zero rules and the Modified mark.
#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "elements/xm_bool.h"
#include "elements/xm_integer.h"
#include "elements/xm_real.h"
#include "elements/xm_variant.h"
#include "elements_fixture.h"
#include "support/fake_ui_texts.h"
#include "util/xml_writer.h"

namespace {

// One value element of the type under a record.
class ValueTest : public ElementsTest {
 protected:
  // Type codes here are the ones the form type names map to: 1 integer, 2 real, 3 bool, 5 variant,
  // 6 record. The name comes from the current number of root children, so a second field in the
  // same test gets a different name and FindChildByName can tell them apart.
  XmFormElem* Field(int32_t type) {
    std::string name = "v" + std::to_string(form_.root()->children.count);
    return form_.Add(nullptr, type, name.c_str());
  }
  // Builds a fresh record from the form and keeps it in top_, which drops the reference to the
  // record of any earlier call. An element returned earlier then lives only through the caller's
  // own reference. Fields must be added to the form before this call, or the record has no child
  // to find.
  Ref<XmElem> Value(XmFormElem* f) {
    top_ = Make(form_.root());
    return Ref<XmElem>::Share(top_->FindChildByName(f->name));
  }
  // Writes into a new block, so earlier output cannot mix in. The string is cut by the block's
  // size and needs no terminator.
  static std::string Written(XmElem* e, bool force_decimal = false) {
    Ref<BmBlock> block = Ref<BmBlock>::Adopt(new BmBlock());
    XmlWriteOptions options;
    options.ForceDecimal = force_decimal ? 1 : 0;
    e->WriteValueText(block.get(), options);
    return std::string(reinterpret_cast<const char*>(block->data), block->size);
  }
  // Turns null into the word "null" so that the case tables can compare a missing value and a text
  // in one column.
  static std::string Read(XmElem* e) {
    BmVariant v;
    EXPECT_EQ(e->GetValue(&v), 0);
    return v.kind == kKindNull ? "null" : Text(v.ToStr());
  }

  // Declared before top_, so the elements are released before the form they were built from.
  TestForm form_{6};
  Ref<XmElem> top_;
  FakeUiTexts texts_{{{"errors.zero_value_prohibited", "Zero is not allowed"},
                      {"errors.negative_value_prohibited", "Negative is not allowed"}}};
  // Holds a pointer to texts_, so it has to be declared after it and be destroyed first.
  ScopedUiTexts ui_{&texts_};
};

// Text given to SetValue is read loosely: spaces are dropped, and a fraction after a dot or a
// comma is cut off, so "12,7" gives 12. A minus sign is refused here, though the strict reader
// takes it. The range is unsigned 64-bit and the bits are kept as they are, so
// 18446744073709551615 (2^64 - 1) is stored as -1, while the 40-digit number is refused with 13.
TEST_F(ValueTest, IntegerLenientText) {
  const struct {
    const char* text;
    int status;
    const char* value;
  } cases[] = {{"1 000", 0, "1000"},
               {"12.7", 0, "12"},
               {"12,7", 0, "12"},
               {"0x1F", 0, "31"},
               {"-5", 13, "null"},
               {"abc", 13, "null"},
               {"", 0, "null"},
               {"0x", 13, "null"},
               {"1234567890123456789012345678901234567890", 13, "null"},
               {"18446744073709551615", 0, "-1"}};
  Ref<XmElem> n = Value(Field(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing first keeps the value of one row from passing as the result of the next; after a
    // refusal the element must still be null.
    ASSERT_EQ(n->SetValue(NullValue()), 0);
    EXPECT_EQ(n->SetValue(StrValue(c.text)), c.status);
    EXPECT_EQ(Read(n.get()), c.value);
  }
  // Starts from a held 4 to show that empty text clears the value and is not merely ignored.
  ASSERT_EQ(n->SetValue(IntValue(4)), 0);
  EXPECT_EQ(n->SetValue(StrValue("")), 0);
  EXPECT_FALSE(n->HasValue());
}

// SetValueFromText takes no stray characters: "12 " fails here and passes through SetValue. Range
// is judged by value and not by digit count, so 0x10000000000000000 (2^64) is refused while a
// longer run of leading zeros before a 1 still reads as 1.
TEST_F(ValueTest, IntegerXmlTextIsStrict) {
  Ref<XmElem> n = Value(Field(1));
  EXPECT_EQ(n->SetValueFromText(BmStr::FromText("12 ")), 13);
  EXPECT_FALSE(n->HasValue());
  EXPECT_EQ(n->SetValue(StrValue("12 ")), 0);
  EXPECT_EQ(Read(n.get()), "12");
  EXPECT_EQ(n->SetValueFromText(BmStr::FromText("99999999999999999999")), 13);
  EXPECT_EQ(n->SetValueFromText(BmStr::FromText("0x10000000000000000")), 13);
  EXPECT_EQ(n->SetValueFromText(BmStr::FromText("0x00000000000000001")), 0);
  EXPECT_EQ(Read(n.get()), "1");
}

TEST_F(ValueTest, IntegerTextRoundTrip) {
  // Negative values are written in signed decimal; the forms earlier
  // writers used (hexadecimal, unsigned decimal) still read back.
  const struct {
    int64_t value;
    // The default output, which turns from decimal to 16-digit hexadecimal above 4294967295 (2^32
    // - 1). Negative values stay decimal whatever their size.
    const char* text;
    const char* decimal;
    // Accepted on input only where it differs from the other two. An unsigned decimal wraps to the
    // signed value: 18446744073709551611 is 2^64 - 5 and reads as -5.
    const char* older;
  } cases[] = {{-1, "-1", "-1", "0xFFFFFFFFFFFFFFFF"},
               {-5, "-5", "-5", "18446744073709551611"},
               {INT64_MIN, "-9223372036854775808", "-9223372036854775808", "0x8000000000000000"},
               {4294967295, "4294967295", "4294967295", "0x00000000FFFFFFFF"},
               {4294967296, "0x0000000100000000", "4294967296", "4294967296"}};
  Ref<XmElem> n = Value(Field(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(n->SetValue(IntValue(c.value)), 0);
    EXPECT_EQ(Written(n.get()), c.text);
    EXPECT_EQ(Written(n.get(), true), c.decimal);
    // Each spelling is read into a cleared element, so the value can only come from that text.
    for (const char* text : {c.text, c.decimal, c.older}) {
      ASSERT_EQ(n->SetValue(NullValue()), 0);
      ASSERT_EQ(n->SetValueFromText(BmStr::FromText(text)), 0);
      EXPECT_EQ(static_cast<XmInteger*>(n.get())->Value, c.value);
    }
  }
  ASSERT_EQ(n->SetValue(NullValue()), 0);
  EXPECT_EQ(Written(n.get()), "");
  // A minus must be followed directly by decimal digits, which rules out "-0x5" and "- 5". The
  // long number is one below INT64_MIN.
  for (const char* bad : {"-", "--5", "-0x5", "- 5", "-9223372036854775809", "-5 "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(n->SetValueFromText(BmStr::FromText(bad)), 13);
    EXPECT_FALSE(n->HasValue());
  }
}

TEST_F(ValueTest, IdsKeepTheirWrittenForm) {
  // An id with its top bit set is still written as the data service and
  // stored files always had it.
  XmFormElem* id = form_.Add(nullptr, 1, "id");
  // An integer counts as an id in two ways, by the field name "id" or by the autoId setting, and
  // both must give the unsigned form: -5 is written as 2^64 - 5.
  XmFormElem* auto_id = Field(1);
  auto_id->settings.num.autoId = true;
  for (XmFormElem* f : {id, auto_id}) {
    Ref<XmElem> n = Value(f);
    ASSERT_EQ(n->SetValue(IntValue(-5)), 0);
    EXPECT_EQ(Written(n.get()), "0xFFFFFFFFFFFFFFFB");
    EXPECT_EQ(Written(n.get(), true), "18446744073709551611");
  }
}

TEST_F(ValueTest, IntegerForceDecimalReadsHexBack) {
  Ref<XmElem> n = Value(Field(1));
  // This is a global switch for reading, apart from the write option of the same name. It has to
  // be reset at the end or later tests would read under it; the loop uses only EXPECT, so a failed
  // check still reaches the reset.
  ForceDecimal = true;
  // Top-bit values come back non-negative: 0x8000000000000007 gives 7 and all ones gives
  // INT64_MAX. Clearing the top bit does not explain the first row, where a high half of
  // 0xAAAAAAAA comes back as 1, giving 2^32 + 5.
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {{"0xAAAAAAAA00000005", (int64_t{1} << 32) + 5},
               {"0x8000000000000007", 7},
               {"0xFFFFFFFFFFFFFFFF", INT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(n->SetValueFromText(BmStr::FromText(c.text)), 0);
    EXPECT_EQ(static_cast<XmInteger*>(n.get())->Value, c.value);
  }
  ForceDecimal = false;
}

TEST_F(ValueTest, IntegerAssignments) {
  XmFormElem* f = Field(1);
  Ref<XmElem> n = Value(f);
  ASSERT_EQ(n->SetValue(RealValue(3.99)), 0);
  EXPECT_EQ(Read(n.get()), "3");
  ASSERT_EQ(n->SetValue(RealValue(-3.99)), 0);
  EXPECT_EQ(Read(n.get()), "-3");
  // The largest double below 2^64, which is 2^64 - 2048. It fits only as unsigned, so the stored
  // number is negative and is compared after a cast.
  ASSERT_EQ(n->SetValue(RealValue(18446744073709549568.0)), 0);
  EXPECT_EQ(static_cast<uint64_t>(static_cast<XmInteger*>(n.get())->Value), 18446744073709549568u);
  BmVariant flag;
  flag.SetBool(true);
  EXPECT_EQ(n->SetValue(flag), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unable to assign value to an integer element");
  // A default-built variant is not a null one: null clears the element, this is refused.
  EXPECT_EQ(n->SetValue(BmVariant()), 8);
  EXPECT_EQ(n->SetValue(RealValue(1e30)), 8);

  // Set after the element was made, so the field's rules are looked up at assignment. Null and
  // empty text then both store the default 5.
  f->notNull = true;
  f->defaultValue = BmStr::FromText("5");
  ASSERT_EQ(n->SetValue(NullValue()), 0);
  EXPECT_EQ(Read(n.get()), "5");
  ASSERT_EQ(n->SetValue(StrValue("")), 0);
  EXPECT_EQ(Read(n.get()), "5");
}

// A refused zero returns 8, takes its message from the fake texts and leaves the earlier 2 in
// place.
TEST_F(ValueTest, PositiveIntegerRefusesZero) {
  XmFormElem* f = Field(1);
  f->settings.num.zeroAllowed = false;
  Ref<XmElem> n = Value(f);
  ASSERT_EQ(n->SetValue(IntValue(2)), 0);
  EXPECT_EQ(n->SetValue(IntValue(0)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Zero is not allowed");
  EXPECT_EQ(Read(n.get()), "2");
}

TEST_F(ValueTest, ModifiedMarks) {
  Ref<XmElem> n = Value(Field(1));
  n->Modified = 0;
  ASSERT_EQ(n->SetValue(IntValue(0)), 0);
  EXPECT_EQ(n->Modified, 1);
  // A refused assignment still marks the integer.
  n->Modified = 0;
  EXPECT_EQ(n->SetValue(StrValue("x")), 13);
  EXPECT_EQ(n->Modified, 1);

  // A real is marked only when the value changes, unlike the integer above.
  Ref<XmElem> r = Value(Field(2));
  ASSERT_EQ(r->SetValue(RealValue(2.5)), 0);
  EXPECT_EQ(r->Modified, 1);
  // The same value again keeps the pending mark.
  ASSERT_EQ(r->SetValue(RealValue(2.5)), 0);
  EXPECT_EQ(r->Modified, 1);
  // With the mark cleared, a repeated 2.5 must leave it at 0; the check before could not tell a
  // kept mark from one set again.
  r->Modified = 0;
  ASSERT_EQ(r->SetValue(RealValue(2.5)), 0);
  EXPECT_EQ(r->Modified, 0);
}

TEST_F(ValueTest, RealText) {
  const struct {
    const char* text;
    int status;
    const char* value;
  } cases[] = {{"(12,5)", 0, "-12.5"}, {"1,234.5", 0, "1.234"}, {"12abc", 0, "12"},
               {" 7 5", 0, "75"},      {"abc", 3, "null"},      {"inf", 3, "null"},
               {"nan", 3, "null"},     {"0x1p3", 0, "0"},       {"-.5e1", 0, "-5"},
               {"()", 3, "null"},      {"", 0, "null"}};
  XmFormElem* f = Field(2);
  // Without this the rows that give -12.5 and -5 would be refused for their sign.
  f->settings.num.negativeAllowed = true;
  Ref<XmElem> r = Value(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(r->SetValue(NullValue()), 0);
    EXPECT_EQ(r->SetValueFromText(BmStr::FromText(c.text)), c.status);
    EXPECT_EQ(Read(r.get()), c.value);
  }
}

// Precision 2 rounds 2.456 to 2.46 but does not pad, so 3.10 is written as "3.1" and 3.0 as "3".
// The settings are changed on a live element to show that both sign rules apply at the next
// assignment.
TEST_F(ValueTest, RealPrecisionAndSigns) {
  XmFormElem* f = Field(2);
  f->settings.num.precision = 2;
  Ref<XmElem> r = Value(f);
  ASSERT_EQ(r->SetValue(RealValue(3.10)), 0);
  EXPECT_EQ(Written(r.get()), "3.1");
  ASSERT_EQ(r->SetValue(RealValue(3.0)), 0);
  EXPECT_EQ(Written(r.get()), "3");
  ASSERT_EQ(r->SetValue(RealValue(2.456)), 0);
  BmStr text;
  ASSERT_EQ(r->GetValueStr(&text), 0);
  EXPECT_EQ(Text(text), "2.46");
  EXPECT_EQ(r->SetValue(BmVariant()), 3);
  EXPECT_EQ(r->SetValue(RealValue(-1)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Negative is not allowed");
  f->settings.num.negativeAllowed = true;
  f->settings.num.zeroAllowed = false;
  ASSERT_EQ(r->SetValue(RealValue(-1)), 0);
  EXPECT_EQ(r->SetValue(IntValue(0)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Zero is not allowed");
}

// Matching is exact, with no trimming and no case folding. Integers other than 0 and 1 fail with
// 3, and the earlier true survives them.
TEST_F(ValueTest, BoolTexts) {
  Ref<XmElem> b = Value(Field(3));
  const struct {
    const char* text;
    int status;
    const char* value;
  } cases[] = {{"1", 0, "true"},    {"true", 0, "true"}, {"0", 0, "false"}, {"false", 0, "false"},
               {"TRUE", 3, "null"}, {" 1", 3, "null"},   {"", 0, "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(b->SetValue(NullValue()), 0);
    EXPECT_EQ(b->SetValueFromText(BmStr::FromText(c.text)), c.status);
    EXPECT_EQ(Read(b.get()), c.value);
  }
  ASSERT_EQ(b->SetValue(IntValue(1)), 0);
  EXPECT_EQ(Written(b.get()), "1");
  EXPECT_EQ(b->SetValue(IntValue(2)), 3);
  EXPECT_EQ(b->SetValue(IntValue(-1)), 3);
  EXPECT_EQ(Read(b.get()), "true");
}

// With nullFalse, a missing value reads as false, and assigning false removes the stored value, so
// HasValue is false and nothing is written.
TEST_F(ValueTest, BoolNullFalse) {
  XmFormElem* f = Field(3);
  f->settings.boolean.nullFalse = true;
  Ref<XmElem> b = Value(f);
  EXPECT_EQ(Read(b.get()), "false");
  EXPECT_FALSE(b->HasValue());
  ASSERT_EQ(b->SetValue(StrValue("true")), 0);
  EXPECT_EQ(Written(b.get()), "1");
  BmVariant no;
  no.SetBool(false);
  ASSERT_EQ(b->SetValue(no), 0);
  EXPECT_FALSE(b->HasValue());
  EXPECT_EQ(Written(b.get()), "");
  EXPECT_EQ(Read(b.get()), "false");
}

TEST_F(ValueTest, VariantAndRecord) {
  XmFormElem* f = Field(5);
  Ref<XmElem> v = Value(f);
  EXPECT_FALSE(v->HasValue());
  // For a variant, null is a value of its own: HasValue turns true, where an integer would be
  // cleared.
  ASSERT_EQ(v->SetValue(NullValue()), 0);
  EXPECT_TRUE(v->HasValue());
  // This replaces top_, so the variant now lives only through v, and the record counted below is
  // the one holding this new integer.
  Ref<XmElem> held = Value(Field(1));  // any object will do
  BmVariant object;
  object.SetObject(held.get());
  ASSERT_EQ(v->SetValue(object), 0);
  EXPECT_EQ(held->RefCount(), 3);  // the test, its record and the variant
  // Assigning the object already held must balance taking and releasing, so the count stays at 3.
  ASSERT_EQ(v->SetValue(object), 0);
  EXPECT_EQ(held->RefCount(), 3);
  BmVariant out;
  ASSERT_EQ(v->GetProperty(Atom("Object"), &out), 0);
  EXPECT_EQ(out.object, held.get());
  // GetProperty handed out its own reference; unless it is released, the count checked after the
  // next assignment would be 3.
  ReleaseValueObject(out);
  ASSERT_EQ(v->SetValue(IntValue(1)), 0);
  EXPECT_EQ(held->RefCount(), 2);
  // Object raises an error for a non-object value, while OptObject succeeds with undefined.
  EXPECT_EQ(v->GetProperty(Atom("Object"), &out), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Value is not an object");
  ASSERT_EQ(v->GetProperty(Atom("OptObject"), &out), 0);
  EXPECT_EQ(out.kind, kKindUndefined);
  EXPECT_EQ(Written(v.get()), "");

  // A record refuses an assigned value, yet accepts text with status 0 and stays without a value.
  EXPECT_EQ(top_->SetValue(IntValue(1)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Unable to assign value to a record");
  EXPECT_EQ(top_->SetValueFromText(BmStr::FromText("x")), 0);
  BmVariant none;
  EXPECT_EQ(top_->GetValue(&none), 15);
  EXPECT_FALSE(top_->HasValue());
}

}  // namespace
