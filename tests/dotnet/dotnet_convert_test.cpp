// Script values as boundary records and records as script values, without a
// runtime: which kind each value becomes, what is lent rather than copied,
// and what a result record turns into.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/xm_doc_def_object.h"
#include "dotnet/dotnet_callbacks.h"
#include "dotnet/dotnet_convert.h"
#include "dotnet/dotnet_object.h"
#include "script/js_array.h"
#include "script/js_binary.h"

namespace {

// A native object that answers a chosen class name and, when given one, an
// own value.
class StandIn : public BmObject {
 public:
  // Only the pointer to the name is kept, so the text must outlive the object; the tests pass
  // literals. The value is copied, and null means that the object has none.
  StandIn(const char* name, const BmVariant* value) : name_(name) {
    if (value != nullptr) {
      value_ = *value;
      has_value_ = true;
    }
  }
  BmStr GetClassName() const override { return BmStr::FromText(name_); }
  // The status 15 says that there is no own value. The conversion then has to treat the object as
  // an object instead of using a value in its place.
  int GetValue(BmVariant* out) override {
    if (!has_value_) return 15;
    *out = value_;
    return 0;
  }

 private:
  const char* name_;
  BmVariant value_;
  bool has_value_ = false;
};

BmVariant ObjectValue(BmObject* object) {
  BmVariant value;
  value.SetObject(object);
  return value;
}

int64_t Address(const void* object) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(object)); }

}  // namespace

TEST(DotNetConvertTest, ArgumentsTakeTheirKindsByType) {
  BmVariant text;
  text.SetText("lent text");
  JsBinary* binary = JsBinary::New();
  uint64_t written = 0;
  ASSERT_EQ(binary->block.Write("ab", 2, &written), 0);
  DotNetCoreObject* wrapper = nullptr;
  // The handle is just a number to this test. It is compared further down and nothing here reads
  // through it.
  ASSERT_EQ(DotNetCoreObject::Wrap(nullptr, reinterpret_cast<void*>(0x1234), &wrapper), 0);
  // It bears the same class name as the wrapper but is expected as kKindObject, not
  // kDotNetKindObject. The conversion therefore cannot go by the class name alone.
  StandIn* stand_in = new StandIn("DotNetObject", nullptr);  // a native look-alike
  JsArray* array = JsArray::New();
  BmVariant five;
  five.SetInteger(5);
  // This one answers 5 as its own value and is expected to arrive as the integer 5. The plain one
  // beside it has no value and arrives as itself.
  StandIn* valued = new StandIn("Valued", &five);
  StandIn* plain = new StandIn("Plain", nullptr);
  BmVariant integer;
  integer.SetInteger(-3);
  BmVariant null;
  null.SetNull();

  BmVariant values[] = {text,        ObjectValue(binary), ObjectValue(wrapper),
                        ObjectValue(stand_in), ObjectValue(array), ObjectValue(valued),
                        ObjectValue(plain), integer, null};
  // The address is taken from the array's element and not from the variable text, because the
  // element is what gets converted and its bytes are the ones lent.
  const char* script_bytes = values[0].text.data;
  const BmVariant* pointers[std::size(values)];
  for (size_t i = 0; i < std::size(values); ++i) pointers[i] = &values[i];
  // A payload of -1 means that it is not compared. That serves the text, whose temporary binary
  // has an address not known beforehand, and null. The integer -3 is still compared.
  struct Expected {
    int32_t kind;
    int64_t payload;
  };
  {
    // The inner block ends the life of args before the text is looked at again. The checks after
    // it would otherwise run while the bytes were still lent.
    DotNetArgs args;
    ASSERT_EQ(ConvertArgsForDotNet(pointers, std::size(values), &args), 0);
    ASSERT_EQ(args.Count(), std::size(values));
    const Expected expected[] = {
        {kDotNetKindBorrowedText, -1}, {kDotNetKindBinary, Address(binary)},
        {kDotNetKindObject, Address(wrapper)}, {kKindObject, Address(stand_in)},
        {kDotNetKindArray, Address(array)}, {kKindInteger, 5}, {kKindObject, Address(plain)},
        {kKindInteger, -3}, {kKindNull, -1}};
    for (size_t i = 0; i < std::size(expected); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(args.At(i).kind, expected[i].kind);
      if (expected[i].payload != -1) {
        EXPECT_EQ(args.At(i).payload, expected[i].payload);
      }
    }
    // The text goes through a temporary binary over the script's own bytes.
    const DotNetValue& lent = args.At(0);
    auto* temporary = reinterpret_cast<JsBinary*>(static_cast<intptr_t>(lent.payload));
    // Equal addresses show that nothing was copied. A change to the script's text while args lives
    // would therefore reach the record as well.
    EXPECT_EQ(temporary->block.data, reinterpret_cast<const uint8_t*>(script_bytes));
    EXPECT_EQ(temporary->block.size, 9u);
    EXPECT_EQ(lent.text, script_bytes);
    EXPECT_EQ(args.At(1).length, 2);
    EXPECT_EQ(args.At(2).length, 0x1234);  // the managed handle beside the wrapper
  }
  // The temporary binary let go of the bytes: the script's text is intact.
  EXPECT_EQ(values[0].text.data, script_bytes);
  EXPECT_EQ(std::string(values[0].text.Text()), "lent text");

  // Each object has one reference from its making, given back here. It has to come after the
  // block, since the records in args hold bare addresses of these objects.
  for (BmObject* object : {static_cast<BmObject*>(binary), static_cast<BmObject*>(wrapper),
                           static_cast<BmObject*>(stand_in), static_cast<BmObject*>(array),
                           static_cast<BmObject*>(valued), static_cast<BmObject*>(plain)}) {
    object->Release();
  }
}

TEST(DotNetConvertTest, TheApplicationObjectBringsThreeMoreValues) {
  // The instance is shared by the whole process, so the test takes no reference and releases none.
  XmDocDefObject* application = XmDocDefObject::Instance();
  BmVariant first;
  first.SetInteger(1);
  BmVariant values[] = {first, ObjectValue(application), first};
  const BmVariant* pointers[] = {&values[0], &values[1], &values[2]};
  DotNetArgs args;
  ASSERT_EQ(ConvertArgsForDotNet(pointers, 3, &args), 0);
  // Three values went in and six records come out. The callback address takes the application's
  // place at 1, the third value stays at 2, the two release functions follow at 3 and 4, and the
  // application itself comes last at 5.
  ASSERT_EQ(args.Count(), 6u);
  const DotNetCallbacks& callbacks = GetDotNetCallbacks();
  EXPECT_EQ(args.At(1).kind, kKindInteger);
  // This payload is the address of the table's field, so the receiver has to read the function
  // pointer out of it. The two release entries below are the function pointers themselves.
  EXPECT_EQ(args.At(1).payload, Address(&callbacks.invoke_by_name));
  EXPECT_EQ(args.At(2).kind, kKindInteger);  // the third argument keeps its place
  EXPECT_EQ(args.At(3).payload, Address(callbacks.release_result));
  EXPECT_EQ(args.At(4).payload, Address(callbacks.release_native));
  EXPECT_EQ(args.At(5).kind, kKindObject);
  EXPECT_EQ(args.At(5).payload, Address(application));
}

TEST(DotNetConvertTest, APropertyValueNeverGoesAsAPlainObject) {
  BmVariant five;
  five.SetInteger(5);
  StandIn* valued = new StandIn("Valued", &five);
  StandIn* plain = new StandIn("Plain", nullptr);
  DotNetArgs holder;
  DotNetValue* record = nullptr;
  // The same holder serves both conversions, so the first record is checked before the second call
  // is made.
  ASSERT_EQ(ConvertValueForDotNet(ObjectValue(valued), &holder, &record), 0);
  EXPECT_EQ(record->kind, kKindInteger);
  EXPECT_EQ(record->payload, 5);
  ASSERT_EQ(ConvertValueForDotNet(ObjectValue(plain), &holder, &record), 0);
  // As an argument the plain object would travel as kKindObject. As a property value it becomes
  // undefined, while an object with an own value is replaced by that value in both cases.
  EXPECT_EQ(record->kind, kKindUndefined);
  valued->Release();
  plain->Release();
}

TEST(DotNetConvertTest, ResultsBecomeNewScriptValues) {
  // A list of a managed object and a text.
  DotNetValue object_record{};
  object_record.kind = kDotNetKindObject;
  object_record.payload = 0x5678;
  DotNetValue text_record{};
  text_record.kind = kKindString;
  text_record.text = "text";
  text_record.length = 4;
  DotNetValue* items[] = {&object_record, &text_record};
  DotNetValueList list;
  // The list is pointed at an array on the stack, which it does not own.
  list.data = items;
  list.count = 2;
  DotNetValue list_record{};
  list_record.kind = kDotNetKindArray;
  list_record.payload = Address(&list);
  BmVariant result;
  ASSERT_EQ(ConvertDotNetResult(nullptr, &list_record, &result), 0);
  // The stack array is taken out again before the list's destructor can see it. Since the elements
  // are read only after this, they also show that the script array does not lean on the list.
  list.data = nullptr;
  list.count = 0;
  ASSERT_EQ(result.kind, kKindObject);
  // The cast checks the real type and not only the kind, as arrays, binaries and wrappers are all
  // kKindObject on the script's side.
  auto* array = dynamic_cast<JsArray*>(result.object);
  ASSERT_NE(array, nullptr);
  BmVariant element;
  ASSERT_EQ(array->GetElemByIndex(0, &element), 0);
  auto* wrapper = dynamic_cast<DotNetCoreObject*>(element.object);
  ASSERT_NE(wrapper, nullptr);
  // The record's payload has become the wrapper's handle unchanged.
  EXPECT_EQ(wrapper->Handle(), reinterpret_cast<void*>(0x5678));
  EXPECT_EQ(std::string(wrapper->GetClassName().Text()), "DotNetObject");
  ASSERT_EQ(array->GetElemByIndex(1, &element), 0);
  EXPECT_EQ(std::string(element.text.Text()), "text");
  array->Release();

  // Bytes are copied into a new binary.
  char bytes[] = {1, 0, 2};
  DotNetValue binary_record{};
  binary_record.kind = kDotNetKindBinary;
  binary_record.text = bytes;
  binary_record.length = 3;
  ASSERT_EQ(ConvertDotNetResult(nullptr, &binary_record, &result), 0);
  auto* binary = dynamic_cast<JsBinary*>(result.object);
  ASSERT_NE(binary, nullptr);
  ASSERT_EQ(binary->block.size, 3u);
  EXPECT_NE(binary->block.data, reinterpret_cast<uint8_t*>(bytes));
  EXPECT_EQ(memcmp(binary->block.data, bytes, 3), 0);
  binary->Release();

  // No record at all is a valid result, status 0 with the value null, and not a failure.
  ASSERT_EQ(ConvertDotNetResult(nullptr, nullptr, &result), 0);
  EXPECT_EQ(result.kind, kKindNull);

  // A kind managed code does not hand back: its payload is no address.
  DotNetValue unknown{};
  unknown.kind = 55;
  unknown.payload = 0x10;
  // The refusal must come from the kind alone, before the payload is used: reading through 0x10
  // would crash the test.
  EXPECT_EQ(ConvertDotNetResult(nullptr, &unknown, &result), 3);
}
