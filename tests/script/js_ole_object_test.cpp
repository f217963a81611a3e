/*
 * Checks how scripts use COM servers by late binding. ActiveXObject creates the one shared
 * FakeDispatch, registered under two class names, and its members are lambdas that SetUp installs.
 * A script's call is converted to VARIANTs and recorded in calls, and the lambda's result is
 * converted back for the script to print. Some tests skip the script and call the conversions or
 * the enumerator directly, and then have to release references by hand. Access limits are
 * process-wide settings, which TearDown resets before it checks that the script side has returned
 * its references.
 */
#include "script/js_ole_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_block.h"
#include "host/ole_call.h"
#include "host/sys_access.h"
#include "platform/ole_class_registry.h"
#include "script_harness.h"
#include "support/fake_dispatch.h"
#include "support/fake_unknown.h"
#include "support/log_capture.h"

namespace {

// Walks a fixed list of integers.
class FakeEnum final : public FakeUnknown<IEnumVARIANT, IID_IEnumVARIANT> {
 public:
  std::vector<int32_t> items;
  size_t at = 0;
  int resets = 0;

  // Copies up to count items and moves on. S_FALSE says that fewer came than were asked for: with
  // one item left and count 2, one is written, fetched is 1 and the result is S_FALSE.
  HRESULT Next(uint32_t count, VARIANT* out, uint32_t* fetched) override {
    uint32_t n = 0;
    while (n < count && at < items.size()) out[n++] = OleInt(items[at++]);
    *fetched = n;
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT Skip(uint32_t) override { return E_NOTIMPL; }
  // Goes back to the first item, so the same enumerator can serve another pass.
  HRESULT Reset() override {
    ++resets;
    at = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// Allocates the string; the receiver of the VARIANT has to free it.
VARIANT Bstr(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// The server registered as "Test.Calc".
FakeDispatch* g_server = nullptr;
uint32_t g_clsctx = 0;

// Notes the context of the latest creation for the tests to read, then hands out the shared server
// with a further reference.
HRESULT MakeServer(void*, uint32_t clsctx, const IID& iid, void** out) {
  g_clsctx = clsctx;
  return g_server->QueryInterface(iid, out);
}

class JsOleObjectTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }

  void SetUp() override {
    g_server = new FakeDispatch();
    FakeDispatch* s = g_server;
    s->members["Add"] = [](const std::vector<VARIANT>& args, uint16_t, VARIANT* result,
                           EXCEPINFO*) {
      int64_t sum = 0;
      // Integers arrive as VT_I4 or as the wider VT_I8, so the type decides which field is read.
      for (const VARIANT& a : args) sum += a.vt == VT_I4 ? a.lVal : a.llVal;
      *result = OleInt(static_cast<int32_t>(sum));
      return S_OK;
    };
    // The result is a copy of its own, as the caller keeps the arguments and frees both. At least
    // one argument is needed, or at() throws.
    s->members["Echo"] = [](const std::vector<VARIANT>& args, uint16_t, VARIANT* result,
                            EXCEPINFO*) { return VariantCopy(result, &args.at(0)); };
    s->SetValue("Title", Bstr(u"Report"));
    s->members["Fail"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO* info) {
      // The description goes over to the caller, who frees it.
      info->bstrDescription = SysAllocString(u"Sheet is protected");
      return DISP_E_EXCEPTION;
    };
    s->members["Count"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
      return DISP_E_BADPARAMCOUNT;
    };
    s->members["Odd"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT*, EXCEPINFO*) {
      return E_FAIL;
    };
    s->members["Bytes"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT* result, EXCEPINFO*) {
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 3);
      // The zero byte in the middle shows up any step that treats the bytes as text ending at the
      // first zero.
      memcpy(a->pvData, "a\0c", 3);
      result->vt = VT_ARRAY | VT_UI1;
      result->parray = a;
      return S_OK;
    };
    s->members["Names"] = [](const std::vector<VARIANT>&, uint16_t, VARIANT* result, EXCEPINFO*) {
      // Each bound is a count and a lower index: two by one elements, both dimensions starting at
      // 1. Only the first string is set; the other stays null.
      SAFEARRAYBOUND bounds[2] = {{2, 1}, {1, 1}};
      SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, bounds);
      static_cast<BSTR*>(a->pvData)[0] = SysAllocString(u"north");
      result->vt = VT_ARRAY | VT_BSTR;
      result->parray = a;
      return S_OK;
    };
    VARIANT money;
    VariantInit(&money);
    // A type that the conversion to script values does not know, used to reach its log message.
    money.vt = VT_CY;
    s->SetValue("Money", money);
    VARIANT half;
    VariantInit(&half);
    half.vt = VT_DECIMAL;
    // The digits 125 with a scale of 1 stand for 125 / 10 = 12.5.
    half.decVal = {1, 0, 0, 125};
    s->SetValue("Half", half);
    // The value of the object itself, asked for when a script uses it where a plain value is
    // needed.
    s->default_value = [](const std::vector<VARIANT>&, uint16_t, VARIANT* result, EXCEPINFO*) {
      *result = OleInt(42);
      return S_OK;
    };
    s->new_enum = [](const std::vector<VARIANT>&, uint16_t, VARIANT* result, EXCEPINFO*) {
      // Each request makes a new enumerator with its own position; its first reference passes to
      // the caller.
      auto* e = new FakeEnum();
      e->items = {10, 20, 30};
      result->vt = VT_UNKNOWN;
      result->punkVal = e;
      return S_OK;
    };
    CLSID id = {0x7E57, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
    RegisterOleClass(u"Test.Calc", id, MakeServer, nullptr);
    CLSID excel = {0xE8CE1, 0, 0, {1, 1, 1, 1, 1, 1, 1, 2}};
    RegisterOleClass(u"Excel.Application.16", excel, MakeServer, nullptr);
  }
  void TearDown() override {
    UnregisterOleClass(u"Test.Calc");
    UnregisterOleClass(u"Excel.Application.16");
    // The limits would otherwise carry over to the next test, also when a test has stopped early.
    SetRestrictedSysAccess(false);
    ClearAllowedOleObjects();
    SetRestrictedFileAccess(false);
    ClearAllowedDirectories();
    EXPECT_EQ(g_server->refs, 1);  // every script reference was given back
    g_server->Release();
    EXPECT_EQ(FakeDispatch::live, 0);
  }

  // Destroyed after TearDown, so the count check there demands that each Run has already dropped
  // the objects its script made.
  ScriptHarness script;
};

TEST_F(JsOleObjectTest, CallsGoLateBound) {
  EXPECT_EQ(script.Run("var o = ActiveXObject('Test.Calc'); print(o.Add(1, 2, 39));"), "42\n");
  ASSERT_EQ(g_server->calls.size(), 1u);
  const FakeDispatchCall& call = g_server->calls[0];
  // The syntax of the call does not tell a method from a property with arguments, so both flags
  // are sent and the server picks.
  EXPECT_EQ(call.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[0].lVal, 1);  // the script's order arrives unchanged
  EXPECT_EQ(call.args[2].lVal, 39);
  EXPECT_EQ(script.Run("var o = ActiveXObject('Test.Calc'); print(o.Title + '/' + o);"),
            "Report/42\n");
  // A class name outside the Office ones may be served from any context.
  EXPECT_EQ(g_clsctx, CLSCTX_ALL);
}

TEST_F(JsOleObjectTest, PropertyPutsSendTheSmallestIntegerType) {
  struct Case {
    const char* value;
    VARTYPE vt;
  };
  // Integers from 0 to 2147483647 go as VT_I4; the next one up goes as VT_I8, and so does -1
  // although it would fit in 32 bits.
  const Case cases[] = {
      {"-1", VT_I8},  {"0", VT_I4},     {"2147483647", VT_I4}, {"2147483648", VT_I8},
      {"1.5", VT_R8}, {"'x'", VT_BSTR}, {"true", VT_BOOL},     {"null", VT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The server is shared by all cases, so the calls of the previous one must go before the count
    // is checked.
    g_server->calls.clear();
    ASSERT_EQ(
        script.Run(std::string("var o = ActiveXObject('Test.Calc'); o.Title = ") + c.value + ";"),
        "");
    ASSERT_EQ(g_server->calls.size(), 1u);
    EXPECT_EQ(g_server->calls[0].flags, DISPATCH_PROPERTYPUT);
    // IDispatch wants the new value of a property put as a named argument with this id.
    EXPECT_EQ(g_server->calls[0].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
    EXPECT_EQ(g_server->calls[0].args[0].vt, c.vt);
  }
}

TEST_F(JsOleObjectTest, ScriptObjectsGoAsValuesOrAsThemselves) {
  const std::string head =
      "var o = ActiveXObject('Test.Calc'); var d = ActiveXObject('Test.Calc');";
  // A wrapped server object goes back as its own interface.
  EXPECT_EQ(script.Run(head + "print(o.Echo(d).Title);"), "Report\n");
  // A script array goes as a vector of values; its object element goes as
  // that object's value even with PassStdObjects.
  EXPECT_EQ(script.Run(head + "o.PassStdObjects = true; var a = o.Echo([1, 'two', d]);"
                              "print(a[0] + ':' + a[1] + ':' + a[2]);"),
            "1:two:42\n");
  EXPECT_EQ(script.Run(head + "o.PassStdObjects = true; print(o.Echo({}) != undefined);"),
            "true\n");
  // The object itself was sent as an interface, not a value made from it, which is why it came
  // back as something other than undefined.
  EXPECT_EQ(g_server->calls.back().args[0].vt, VT_DISPATCH);
  // This o is new and PassStdObjects was not set on it. An empty script object then has no value
  // to send, and undefined comes back.
  EXPECT_EQ(script.Run(head + "print(o.Echo({}));"), "undefined\n");
}

TEST_F(JsOleObjectTest, FailuresOfServerCalls) {
  const std::string head = "var o = ActiveXObject('Test.Calc');";
  // A server exception becomes a script error that carries the server's own description.
  std::string out = script.Run(head + "o.Fail();");
  EXPECT_NE(out.find("status 8"), std::string::npos) << out;
  EXPECT_NE(out.find("Sheet is protected"), std::string::npos) << out;
  // A wrong argument count keeps its meaning and becomes 16, while a plain E_FAIL becomes the
  // general status 3.
  EXPECT_NE(script.Run(head + "o.Count(1);").find("status 16"), std::string::npos);
  EXPECT_NE(script.Run(head + "o.Odd();").find("status 3"), std::string::npos);
  out = script.Run(head + "o.Missing();");
  EXPECT_NE(out.find("Unknown method"), std::string::npos) << out;
  // The same unknown name gives a different message when it is read than when it is called above.
  out = script.Run(head + "o.Missing;");
  EXPECT_NE(out.find("Unknown name."), std::string::npos) << out;
  // No class is registered under this name, so the failure comes before any server is involved.
  out = script.Run("ActiveXObject('No.Such.Server');");
  EXPECT_NE(out.find("Invalid class string"), std::string::npos) << out;
  EXPECT_NE(script.Run("ActiveXObject();").find("status 16"), std::string::npos);
}

TEST_F(JsOleObjectTest, ResultConversions) {
  ScopedLogCapture log;
  const std::string head = "var o = ActiveXObject('Test.Calc');";
  EXPECT_EQ(script.Run(head + "print(o.Half);"), "12.5\n");
  EXPECT_EQ(script.Run(head + "print(o.Money);"), "undefined\n");
  // One message in all: 6 is the number of VT_CY, and the conversion of Half before it logged
  // nothing.
  EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Unknown VARIANT type: 6"});
  // The two dimensions are read as one list from index 0, whatever the lower bounds. The null
  // string counts as empty text, so "north", ":", "" and ":" give "north::".
  EXPECT_EQ(script.Run(head + "var n = o.Names(); print(n[0] + ':' + n[1] + ':');"), "north::\n");

  // The byte array as an object.
  auto* server = g_server;
  VARIANT bytes;
  // Called without a script, so that the VARIANT can be looked at before and after its conversion.
  ASSERT_EQ(InvokeOleMember(server, u"Bytes", DISPATCH_METHOD, &bytes), 0);
  BmVariant value;
  ConvertOleVariantToValue(&bytes, &value);
  EXPECT_EQ(bytes.vt, VT_EMPTY);  // the array was taken over
  ASSERT_EQ(value.kind, kKindObject);
  BmObject* array = value.object;
  EXPECT_TRUE(array->IsBinary());
  BmVariant text;
  ASSERT_EQ(array->GetValue(&text), 0);
  // Compared with an explicit length, since a comparison up to the first zero would see just "a".
  EXPECT_EQ(std::string(text.text.Text(), text.text.length), std::string("a\0c", 3));
  BmVariant element;
  // The bytes are available as one value or as a binary stream, not element by element.
  EXPECT_EQ(array->GetElemByIndex(0, &element), 3);
  BmBlock sink;
  ASSERT_EQ(array->WriteBinaryTo(&sink), 0);
  EXPECT_EQ(sink.size, 3u);
  // Sent back, it is a copy of the same bytes.
  VARIANT again;
  ConvertValueToOleVariant(value, &again, false);
  EXPECT_EQ(again.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(SafeArrayElementCount(again.parray), 3u);
  // The copy belongs to this VARIANT and is freed here; value still holds the original, released
  // next.
  VariantClear(&again);
  array->Release();
}

TEST_F(JsOleObjectTest, ForInWalksTheCollectionAndStartsOverEachPass) {
  EXPECT_EQ(script.Run("var o = ActiveXObject('Test.Calc'); var s = '';"
                       "for (x in o) s += x + ','; for (y in o) s += y + ','; print(s);"),
            "10,20,30,10,20,30,\n");
  // Passes on a reference to the server, which the wrapper made from it gives back on its release.
  VARIANT wrapped = OleObject(g_server);
  BmVariant value;
  ConvertOleVariantToValue(&wrapped, &value);
  BmObject* walker = nullptr;
  ASSERT_EQ(value.object->GetEnumerator(&walker), 0);
  BmVariant item;
  // The cursor of the walk: 0 starts a pass, and each call returns the number to hand to the next
  // one.
  uint64_t next = 0;
  ASSERT_EQ(walker->GetNext(0, &item, &next), 0);
  // The second step from the cursor gives 20; passing 0 again afterwards leads back to 10, not on
  // to 30.
  ASSERT_EQ(walker->GetNext(next, &item, &next), 0);
  EXPECT_EQ(item.integer, 20);
  ASSERT_EQ(walker->GetNext(0, &item, &next), 0);  // a new pass resets
  EXPECT_EQ(item.integer, 10);
  walker->Release();
  value.object->Release();
}

TEST_F(JsOleObjectTest, OfficeNamesAreLocalServers) {
  EXPECT_EQ(script.Run("print(ActiveXObject('Excel.Application.16') != null);"), "true\n");
  EXPECT_EQ(g_clsctx, CLSCTX_LOCAL_SERVER);
  // The class is found whatever the case, but the Office rule compares it exactly: in lower case
  // the name gets the general context.
  EXPECT_EQ(script.Run("print(ActiveXObject('excel.application.16') != null);"), "true\n");
  EXPECT_EQ(g_clsctx, CLSCTX_ALL);
}

TEST_F(JsOleObjectTest, RestrictedSystemAccess) {
  // Both resolvers ignore the name and answer with the shared server, so the statuses below depend
  // on the access rules alone.
  SetOleMonikerResolver([](void*, const char16_t*, const IID& iid,
                           void** out) { return g_server->QueryInterface(iid, out); },
                        nullptr);
  SetOleFileResolver([](void*, const char16_t*, const IID& iid,
                        void** out) { return g_server->QueryInterface(iid, out); },
                     nullptr);
  // Shows first that these calls work without limits, so that the later 21 can be laid to the
  // restriction.
  EXPECT_EQ(script.Run("print(GetObject('winmgmts:x').Title);"), "Report\n");
  EXPECT_EQ(script.Run("print(ActiveXObjectFromFile('/data/book.xls').Title);"), "Report\n");
  EXPECT_EQ(script.Run("print(OleDispatch({}) != null);"), "true\n");

  SetRestrictedSysAccess(true);
  // All roads to a COM object are covered, including OleDispatch, which merely wraps a script
  // object.
  for (const char* call : {"ActiveXObject('Test.Calc')", "CreateOleObject('Test.Calc')",
                           "GetRunningOleObject('Test.Calc')", "GetObject('winmgmts:x')",
                           "ActiveXObjectFromFile('/data/book.xls')", "OleDispatch({})"}) {
    SCOPED_TRACE(call);
    EXPECT_NE(script.Run(call + std::string(";")).find("status 21"), std::string::npos);
  }
  AddAllowedOleObject(BmStr::FromText("Test.Calc"));
  // Files are allowed through the same list as class names, by their path.
  AddAllowedOleObject(BmStr::FromText("/data/book.xls"));
  EXPECT_EQ(script.Run("print(ActiveXObject('Test.Calc').Title);"), "Report\n");
  // The trailing blank makes it another name; entries are not trimmed before they are compared.
  EXPECT_NE(script.Run("ActiveXObject('Test.Calc ');").find("status 21"), std::string::npos);
  EXPECT_EQ(script.Run("print(ActiveXObjectFromFile('/data/book.xls').Title);"), "Report\n");
  // File access is a second gate: the path is still on the object list but lies outside /reports,
  // so it is refused.
  SetRestrictedFileAccess(true);
  AddAllowedDirectory(BmStr::FromText("/reports"));
  EXPECT_NE(script.Run("ActiveXObjectFromFile('/data/book.xls');").find("status 21"),
            std::string::npos);
  // TearDown does not reset the resolvers, so the test takes them out itself.
  SetOleMonikerResolver(nullptr, nullptr);
  SetOleFileResolver(nullptr, nullptr);

  // In a harness made with true the function does not exist at all, so the script fails on the
  // name and not with status 21, although Test.Calc is on the list.
  ScriptHarness safe(true);
  EXPECT_NE(safe.Run("ActiveXObject('Test.Calc');").find("not defined"), std::string::npos);
}

}  // namespace
