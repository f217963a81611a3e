/*
 * Drives script objects the way an automation client does, through QueryInterface, GetIDsOfNames,
 * Invoke and enumerators, and converts values to VARIANTs and back. A call looks up the member's
 * name with IdOf, and Call then passes the arguments to Invoke, which reaches the fake Calculator
 * and turns its result or failure into COM terms. Reference counts and the number of live objects
 * show who owns a result. The closing tests cover the value conversions and the resizing of
 * argument arrays without any object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_class_factory.h"
#include "base/bm_ole_enum.h"
#include "base/local_time.h"
#include "base/ole_value.h"
#include "base/t_file.h"
#include "object_fakes.h"
#include "support/log_capture.h"

namespace {

// Widens char by char, so it suits ASCII text only.
std::u16string W(const char* ascii) { return std::u16string(ascii, ascii + strlen(ascii)); }

// Accepts null as an empty text and keeps just the low byte of each unit, which is enough for the
// ASCII texts here.
std::string Narrow(const char16_t* text) {
  std::string s;
  for (; text != nullptr && *text != 0; ++text) s.push_back(static_cast<char>(*text));
  return s;
}

// A byte object as the binary class of scripts presents itself.
class FakeBinary : public CountedObject {
 public:
  std::string bytes;
  FakeBinary() { class_name = "JsBinary"; }
  bool IsBinary() override { return true; }
  // The status of the stream's write is passed on; the number of bytes written is not looked at.
  int WriteBinaryTo(TFile* stream) override {
    uint64_t n = 0;
    return stream->Write(bytes.data(), bytes.size(), &n);
  }
};

// Members: Sub(a, b) = a - b; Args() lists its arguments' texts; Fail()
// raises; Bytes() a binary of three bytes; Child() a new object; Name, a
// property.
class Calculator : public CountedObject {
 public:
  // Argument texts in the order the method received them, which shows whether Invoke restored the
  // script order.
  std::vector<std::string> seen;

  // is_method is written even for a name the object lacks, so it means something only when the
  // result is true.
  bool HasMember(uint64_t atom, bool* is_method) override {
    *is_method = atom != AtomOf("Name");
    return atom == AtomOf("Sub") || atom == AtomOf("Args") || atom == AtomOf("Fail") ||
           atom == AtomOf("Bytes") || atom == AtomOf("Child") || atom == AtomOf("Name");
  }
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom != AtomOf("Name")) return 15;
    out->SetText("calc");
    return 0;
  }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    if (atom == AtomOf("Sub")) {
      // Reads the integers directly, without checking argument count or kinds; callers must pass
      // two integers.
      result->SetInteger((*args)[0]->integer - (*args)[1]->integer);
    } else if (atom == AtomOf("Args")) {
      for (BmVariant* a : *args) seen.push_back(TextOf(a->ToStr()));
    } else if (atom == AtomOf("Fail")) {
      return RaiseError("Division by zero in the calculator");
    } else if (atom == AtomOf("Bytes")) {
      auto* binary = new FakeBinary();
      // The explicit length keeps the zero byte; built from the literal alone, the string would
      // end after "a".
      binary->bytes = std::string("a\0b", 3);
      result->SetObject(binary);
    } else if (atom == AtomOf("Child")) {
      // The reference that new creates goes to the result, and nothing is released here.
      // ObjectResults checks that it is given up later.
      result->SetObject(new CountedObject());
    } else {
      return 15;
    }
    return 0;
  }
};

// Also checks on every lookup that S_OK and a real id go together: a failure must come with
// DISPID_UNKNOWN, and a success must not.
DISPID IdOf(BmObject* object, const char* name) {
  std::u16string wide = W(name);
  char16_t* names[] = {wide.data()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
  EXPECT_EQ(hr == S_OK, id != DISPID_UNKNOWN);
  return id;
}

VARIANT I4(int32_t v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// DISPPARAMS lists arguments last to first, so callers write them reversed: Sub(10, 3) is passed
// as {3, 10}. The vector is a by-value parameter and keeps the array alive during Invoke.
// Arguments that own memory, such as a BSTR, stay the caller's to clear.
HRESULT Call(BmObject* object, const char* name, std::vector<VARIANT> reversed, VARIANT* result,
             EXCEPINFO* exception = nullptr, uint16_t flags = DISPATCH_METHOD) {
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
  return object->Invoke(IdOf(object, name), IID_NULL, 0, flags, &params, result, exception,
                        nullptr);
}

TEST(BmObjectOleTest, QueryInterface) {
  Ref<CountedObject> object = NewCounted();
  void* out = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, &out), S_OK);
  // Compared after the cast, because an interface pointer may differ from the address of the
  // object it belongs to.
  EXPECT_EQ(out, static_cast<IDispatch*>(object.get()));
  EXPECT_EQ(object->RefCount(), 2);
  object->Release();
  // Any non-null value will do; it shows that a failed query sets the pointer to null.
  out = &out;
  EXPECT_EQ(object->QueryInterface(IID_IEnumVARIANT, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  uint32_t count = 7;
  EXPECT_EQ(object->GetTypeInfoCount(&count), E_NOTIMPL);
}

TEST(BmObjectOleTest, ClassFactoryHoldsOnlyElements) {
  Ref<CountedObject> element = NewCounted();
  element->class_name = "XmElem";
  IClassFactory* factory = nullptr;
  ASSERT_EQ(element->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(element->RefCount(), 2);  // the factory holds the element
  void* made = nullptr;
  // The factory makes nothing new: it hands out the element it holds, with one more reference,
  // which the Release below gives back.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &made), S_OK);
  EXPECT_EQ(made, static_cast<IDispatch*>(element.get()));
  element->Release();
  EXPECT_EQ(factory->LockServer(1), E_NOTIMPL);
  factory->Release();
  EXPECT_EQ(element->RefCount(), 1);

  Ref<CountedObject> plain = NewCounted();
  ASSERT_EQ(plain->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(static_cast<BmClassFactory*>(factory)->class_name().Text(),
            std::string("CountedObject"));
  // For an object of another class the factory knows only the class name, so there is nothing to
  // hand out. The count of 1 below shows that it holds no reference to the object either.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &made), E_FAIL);
  EXPECT_EQ(plain->RefCount(), 1);
  factory->Release();
}

TEST(BmObjectOleTest, NamesMapToAtomsOfMembersOnly) {
  Ref<Calculator> calc = Ref<Calculator>::Adopt(new Calculator());
  // The dispatch id is the atom itself, so Invoke can pass it on as the member's atom.
  EXPECT_EQ(IdOf(calc.get(), "Sub"), static_cast<DISPID>(AtomOf("Sub")));
  AtomOf("Unused");  // has an atom, but the object lacks the member
  EXPECT_EQ(IdOf(calc.get(), "Unused"), DISPID_UNKNOWN);
  EXPECT_EQ(IdOf(calc.get(), "NeverInternedName_x9"), DISPID_UNKNOWN);
  // Looking a name up never interns it.
  uint64_t atom = 0;
  // 20 is the length of the name without its terminator.
  EXPECT_FALSE(MemberNameTable().FindAtom("NeverInternedName_x9", 20, &atom));
}

TEST(BmObjectOleTest, InvokeReversesArgumentsAndReadsProperties) {
  Ref<Calculator> calc = Ref<Calculator>::Adopt(new Calculator());
  VARIANT result;
  VariantInit(&result);
  // The client passes (10, 3) as the vector {3, 10}.
  ASSERT_EQ(Call(calc.get(), "Sub", {I4(3), I4(10)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  // 10 - 3 is 7; in the client's order it would have been -7.
  EXPECT_EQ(result.lVal, 7);

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  std::u16string a = W("a");
  // The BSTR belongs to the test: Invoke only reads the argument, and the VariantClear after the
  // call frees it.
  text.bstrVal = SysAllocString(a.data());
  ASSERT_EQ(Call(calc.get(), "Args", {I4(2), text}, nullptr), S_OK);
  // Sent as {2, "a"}, received as "a" and then 2. The null result pointer shows that a caller may
  // ignore the result.
  EXPECT_EQ(calc->seen, (std::vector<std::string>{"a", "2"}));
  VariantClear(&text);

  // A put still reads: assignment is not offered.
  ASSERT_EQ(Call(calc.get(), "Name", {}, &result, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Narrow(result.bstrVal), "calc");
  // The text was returned as a BSTR that the caller owns.
  VariantClear(&result);
}

TEST(BmObjectOleTest, FailureBecomesAnException) {
  Ref<Calculator> calc = Ref<Calculator>::Adopt(new Calculator());
  EXCEPINFO info;
  // Given an EXCEPINFO, the failure travels in it: the code is status 8 plus 1000, and the
  // description holds the raised message. Without one, only E_FAIL remains.
  ASSERT_EQ(Call(calc.get(), "Fail", {}, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.wCode, 1008);
  EXPECT_NE(Narrow(info.bstrDescription).find("Division by zero in the calculator"),
            std::string::npos);
  // Frees the strings that Invoke stored for the caller.
  ClearExcepInfo(&info);
  EXPECT_EQ(Call(calc.get(), "Fail", {}, nullptr, nullptr), E_FAIL);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // The object answers 15 for this atom, which becomes E_NOTIMPL and not an exception.
  EXPECT_EQ(calc->Invoke(static_cast<DISPID>(AtomOf("Unused")), IID_NULL, 0, 1, &none, nullptr,
                         nullptr, nullptr),
            E_NOTIMPL);
}

TEST(BmObjectOleTest, ObjectResults) {
  Ref<Calculator> calc = Ref<Calculator>::Adopt(new Calculator());
  // Taken after the calculator exists, so that differences count result objects only.
  int live = CountedObject::live;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(calc.get(), "Bytes", {}, &result), S_OK);
  // A binary object arrives as a copy of its bytes, not as an object. That is why it can be gone
  // again while the array is still in use.
  ASSERT_EQ(result.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(SafeArrayElementCount(result.parray), 3u);
  EXPECT_EQ(std::string(static_cast<char*>(result.parray->pvData), 3), std::string("a\0b", 3));
  VariantClear(&result);
  EXPECT_EQ(CountedObject::live, live);  // the binary was released

  ASSERT_EQ(Call(calc.get(), "Child", {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(CountedObject::live, live + 1);
  VariantClear(&result);
  EXPECT_EQ(CountedObject::live, live);
  ASSERT_EQ(Call(calc.get(), "Child", {}, nullptr), S_OK);
  // With no place for the result, Invoke has to release the child itself, or it would stay alive
  // here.
  EXPECT_EQ(CountedObject::live, live);
}

// Collects elements until S_FALSE, which may still bring a last partial batch: with step 3 and two
// elements left, one call returns both. With step 1 a further, empty call ends the loop. The step
// must not exceed the four slots of items. The elements are not cleared, so this suits plain
// integers.
std::vector<int64_t> Drain(IEnumVARIANT* e, uint32_t step) {
  std::vector<int64_t> seen;
  for (;;) {
    VARIANT items[4];
    // Starts out wrong so that a Next that fails to write the count is noticed.
    uint32_t fetched = 99;
    HRESULT hr = e->Next(step, items, &fetched);
    for (uint32_t i = 0; i < fetched; ++i) seen.push_back(items[i].lVal);
    if (hr == S_FALSE) {
      EXPECT_LT(fetched, step);
      return seen;
    }
  }
}

TEST(BmObjectOleTest, EnumeratorWalksAnArray) {
  Ref<CountedObject> plain = NewCounted();
  VARIANT result;
  // An object without elements refuses to enumerate.
  EXPECT_EQ(plain->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result,
                          nullptr, nullptr),
            E_NOTIMPL);

  auto array = Ref<TestArray>::Adopt(new TestArray());
  for (int i = 1; i <= 4; ++i) array->Add(IntValue(i * 10));
  ASSERT_EQ(array->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result,
                          nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  IEnumVARIANT* e = nullptr;
  ASSERT_EQ(result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
  // Drops the reference held by the result; e has its own from QueryInterface and remains valid.
  VariantClear(&result);

  VARIANT one;
  uint32_t fetched = 0;
  ASSERT_EQ(e->Next(1, &one, &fetched), S_OK);
  ASSERT_EQ(e->Next(1, &one, &fetched), S_OK);
  EXPECT_EQ(one.lVal, 20);
  IEnumVARIANT* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // The clone starts at the position of the original, after 10 and 20, and then moves on its own:
  // draining it leaves e where it was.
  EXPECT_EQ(Drain(clone, 1), (std::vector<int64_t>{30, 40}));
  EXPECT_EQ(Drain(e, 3), (std::vector<int64_t>{30, 40}));
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Skip(3), S_OK);
  // Reset goes back to the start and Skip(3) passes 10, 20 and 30.
  EXPECT_EQ(Drain(e, 1), (std::vector<int64_t>{40}));
  clone->Release();
  e->Release();
  EXPECT_EQ(array->RefCount(), 1);  // every enumerator let go of the array
}

// The value is hi * 2^64 + lo, divided by 10 to the power of scale, and negative when sign is 1.
// Decimal(1, 0, 0, 125) is 12.5.
VARIANT Decimal(uint8_t scale, uint8_t sign, uint32_t hi, uint64_t lo) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DECIMAL;
  v.decVal = {scale, sign, hi, lo};
  return v;
}

TEST(OleValueTest, ScalarsToVariants) {
  struct Case {
    BmVariant value;
    VARTYPE vt;
  };
  // Integers from 0 to 2147483647 are sent as VT_I4; a negative one or a larger one takes VT_I8,
  // even -1, which would fit into 32 bits.
  const Case cases[] = {
      {IntValue(-1), VT_I8},         {IntValue(0), VT_I4},    {IntValue(2147483647), VT_I4},
      {IntValue(2147483648), VT_I8}, {RealValue(1.5), VT_R8}, {BoolValue(true), VT_BOOL},
      {NullValue(), VT_EMPTY},       {BmVariant(), VT_EMPTY}, {StrValue("x"), VT_BSTR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextOf(c.value.ToStr()));
    VARIANT v;
    ValueToVariant(c.value, &v);
    EXPECT_EQ(v.vt, c.vt);
    BmVariant back;
    VariantToValue(v, &back);
    // Null and undefined both become VT_EMPTY, so null does not come back as itself and is left
    // out of the comparison.
    if (c.value.kind != kKindNull) { EXPECT_TRUE(back.Equals(c.value)); }
    VariantClear(&v);
  }
}

TEST(OleValueTest, VariantsToScalars) {
  ScopedLogCapture log;
  BmVariant out;
  VariantToValue(Decimal(1, 0, 0, 125), &out);
  EXPECT_EQ(out.kind, kKindReal);
  EXPECT_DOUBLE_EQ(out.real, 12.5);
  VariantToValue(Decimal(0, 1, 7, 42), &out);
  EXPECT_EQ(out.kind, kKindInteger);
  EXPECT_EQ(out.integer, -42);  // the high 32 bits are not read at scale 0
  VariantToValue(Decimal(2, 1, 1, 0), &out);
  // Here hi counts: 1 * 2^64 is 18446744073709551616, divided by 100 for scale 2.
  EXPECT_DOUBLE_EQ(out.real, -18446744073709551616.0 / 100);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = -5;
  VariantToValue(v, &out);
  EXPECT_EQ(out.integer, -5);
  v.vt = VT_UI2;
  VariantToValue(v, &out);
  // The same 16 bits as -5, read without a sign: 65536 - 5.
  EXPECT_EQ(out.integer, 65531);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, but 1 must read as true as well.
  v.boolVal = 1;
  VariantToValue(v, &out);
  EXPECT_EQ(out.kind, kKindBool);
  EXPECT_TRUE(out.boolean);
  for (VARTYPE unknown : {VARTYPE{VT_CY}, VARTYPE{VT_UI4}, VARTYPE{VT_BYREF | VT_I4}}) {
    v.vt = unknown;
    VariantToValue(v, &out);
    EXPECT_EQ(out.kind, kKindUndefined);
  }
  // Each unknown type leaves a line with its raw number; VT_BYREF | VT_I4 is 16384 + 3.
  EXPECT_EQ(log.TextsOf(""),
            (std::vector<std::string>{"Unknown VARIANT type: 6", "Unknown VARIANT type: 19",
                                      "Unknown VARIANT type: 16387"}));
}

TEST(OleValueTest, DatesTravelThroughTheLocalZone) {
  DateTime date = DateTime::Make(2024, 2, 29, 13, 45, 10, 0);  // UTC
  VARIANT v;
  // Gives v a defined, empty state before it is used for the date.
  ValueToVariant(BmVariant(), &v);
  BmVariant value;
  value.SetDate(date);
  ValueToVariant(value, &v);
  ASSERT_EQ(v.vt, VT_DATE);
  BmVariant back;
  VariantToValue(v, &back);
  ASSERT_EQ(back.kind, kKindDate);
  // The date is sent in local time and read back from it, so the comparison holds whatever zone
  // the machine is in.
  EXPECT_EQ(CompareDateTimes(back.date, date), 0);
  EXPECT_EQ(back.date.Weekday(), 4);  // a Thursday

  // This day is the zero of VT_DATE. Made in the local zone, it is not shifted by the conversion
  // and comes out as exactly 0.0.
  DateTime no_time = DateTime::Make(1899, 12, 30, DateTime::kNoTime, 0, 0, GetLocalTimeZoneHours());
  value.SetDate(no_time);
  ValueToVariant(value, &v);
  EXPECT_EQ(v.date, 0.0);
  // A number of days far beyond the calendar's range gives undefined, not a wrapped date.
  v.date = 1e10;
  VariantToValue(v, &back);
  EXPECT_EQ(back.kind, kKindUndefined);
}

TEST(VariantArrayTest, ResizeAddsUndefinedAndDropsValues) {
  VariantArray values;
  ASSERT_EQ(ResizeVariantArray(&values, 3), 0);
  ASSERT_EQ(values.count, 3u);
  EXPECT_EQ(values[2]->kind, kKindUndefined);
  values[0]->SetText("kept");
  // Shrinking drops values from the end; the first one keeps its text.
  ASSERT_EQ(ResizeVariantArray(&values, 1), 0);
  EXPECT_EQ(values.count, 1u);
  EXPECT_EQ(TextOf(values[0]->text), "kept");
  FreeVariantArray(&values);
}

}  // namespace
