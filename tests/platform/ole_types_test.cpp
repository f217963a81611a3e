/*
 * Exercises the OLE value types and the class registry without a real OLE server. Class id texts,
 * strings, arrays and dates are checked as plain conversions and copies, with each allocation
 * handed to one owner that frees it. The registry test registers MakeThing with a Thing on the
 * stack as its context, then creates, publishes and withdraws that one object, reading its
 * reference count and g_clsctx to see what reached the factory.
 */
#include "platform/ole_types.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ole_class_registry.h"

namespace {

TEST(OleTypesTest, ClassIdText) {
  GUID id{};
  ASSERT_EQ(CLSIDFromString(u"{00020400-0000-0000-C000-000000000046}", &id), S_OK);
  EXPECT_EQ(id, IID_IDispatch);
  // Each text breaks one rule: no braces, a digit short, text after the closing brace, a letter
  // that is no hex digit, nothing at all.
  for (const char16_t* bad :
       {u"00020400-0000-0000-C000-000000000046", u"{00020400-0000-0000-C000-00000000004}",
        u"{00020400-0000-0000-C000-000000000046}x", u"{0002040G-0000-0000-C000-000000000046}",
        u""}) {
    EXPECT_EQ(CLSIDFromString(bad, &id), CO_E_CLASSSTRING);
  }
}

TEST(OleTypesTest, StringsAndArraysCopyDeep) {
  // A BSTR carries its length, so the null in the middle counts as one of the 3 characters.
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  // A bound is the element count and then the lower bound: 2 times 3 gives 6 cells, and starting
  // at 1 adds none.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
  SAFEARRAY* grid = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(SafeArrayElementCount(grid), 6u);
  auto* cells = static_cast<VARIANT*>(grid->pvData);
  EXPECT_EQ(cells[5].vt, VT_EMPTY);
  cells[4].vt = VT_BSTR;
  // The cell owns the string from here on; clearing the variant that holds the array frees it, so
  // there is no SysFreeString.
  cells[4].bstrVal = s;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = grid;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  BSTR copied = static_cast<VARIANT*>(copy.parray->pvData)[4].bstrVal;
  // Two different pointers are essential: with a shared string, the two VariantClear calls below
  // would free it twice.
  EXPECT_NE(copied, s);
  EXPECT_EQ(std::u16string(copied, 3), std::u16string(u"a\0b", 3));
  VariantClear(&v);
  VariantClear(&copy);
  // An element type that is not supported gives null, whereas an array of zero elements is a real
  // one and has to be destroyed.
  EXPECT_EQ(SafeArrayCreateVector(VT_CY, 0, 1), nullptr);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayElementCount(empty), 0u);
  SafeArrayDestroy(empty);
}

TEST(OleTypesTest, AutomationDates) {
  struct Case {
    // SYSTEMTIME puts the day of the week before the day of the month, so 12, 6, 30 is Saturday,
    // 30 December.
    SYSTEMTIME time;
    double number;
  };
  // Day 0 is 30 December 1899 and 0.75 is 18:00. Before day 0 the fraction still counts forward:
  // -1.25 is day -1 plus a quarter, 06:00 on 29 December, not 18:00 on the 28th.
  const Case cases[] = {
      {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2024, 2, 4, 29, 18, 0, 0, 0}, 45351.75},
      {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    double number = 99;
    // These two calls return 1 for success and 0 for failure, the reverse of an HRESULT.
    ASSERT_EQ(SystemTimeToVariantTime(&c.time, &number), 1);
    EXPECT_DOUBLE_EQ(number, c.number);
    SYSTEMTIME back{};
    ASSERT_EQ(VariantTimeToSystemTime(c.number, &back), 1);
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
  }
  // 2023 is no leap year, so 29 February must be refused rather than rolled over to 1 March.
  SYSTEMTIME bad = {2023, 2, 0, 29, 0, 0, 0, 0};
  double number = 0;
  EXPECT_EQ(SystemTimeToVariantTime(&bad, &number), 0);
}

// An object that counts its references, made by the registered factory.
class Thing final : public IUnknown {
 public:
  int refs = 1;
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++refs;
    *out = this;
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }  // lives on the stack
};

uint32_t g_clsctx = 0;

// The context is the Thing passed to RegisterOleClass, so creating an instance only adds a
// reference to that object, and a refused interface adds none.
HRESULT MakeThing(void* context, uint32_t clsctx, const IID& iid, void** out) {
  g_clsctx = clsctx;
  return static_cast<Thing*>(context)->QueryInterface(iid, out);
}

TEST(OleClassRegistryTest, ProgIdsResolveWithoutCase) {
  Thing thing;
  CLSID clsid = {0x1234, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  RegisterOleClass(u"Test.Thing", clsid, MakeThing, &thing);
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"test.THING", &found), S_OK);
  EXPECT_EQ(found, clsid);
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(g_clsctx, CLSCTX_LOCAL_SERVER);
  EXPECT_EQ(thing.refs, 2);
  EXPECT_EQ(CoCreateInstance(found, nullptr, CLSCTX_ALL, IID_IDispatch, &out), E_NOINTERFACE);

  RegisterActiveObject(clsid, &thing);
  IUnknown* running = nullptr;
  ASSERT_EQ(GetActiveObject(clsid, nullptr, &running), S_OK);
  EXPECT_EQ(running, &thing);
  // A null object withdraws the entry. The Thing is a local variable, so neither registration may
  // outlive this test.
  RegisterActiveObject(clsid, nullptr);
  EXPECT_EQ(GetActiveObject(clsid, nullptr, &running), MK_E_UNAVAILABLE);

  // Unregistering by name, in any case, must also remove the class id, which the creation attempt
  // below checks.
  UnregisterOleClass(u"TEST.thing");
  EXPECT_EQ(CLSIDFromProgID(u"Test.Thing", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(u"Word.Application", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CoGetObject(u"anything", nullptr, IID_IUnknown, &out), MK_E_SYNTAX);
}

}  // namespace
