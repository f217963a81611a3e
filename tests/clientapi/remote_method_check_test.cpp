// Server method calls resolved in a real application: library functions
// and document METHODs, the client flag, named arguments.
#include "clientapi/remote_method_check.h"

#include "app/app_script_fixture.h"
#include "app/restricted_zone.h"
#include "clientapi/method_runner_install.h"
#include "script/js_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/remote_method_call.h"
#include "web/kv_trans.h"

namespace {

// Each test gets a "calc" library on disk, registered with a real application, and calls it
// through the check that remote callers meet. Call covers calls without a transaction; the
// restricted zone test builds its own transaction, since zone and login state come from there.
class RemoteMethodCheckTest : public AppScriptTest {
 protected:
  static void SetUpTestSuite() {
    AppScriptTest::SetUpTestSuite();
    ASSERT_EQ(InstallMethodRunner(), 0);
  }
  void SetUp() override {
    AppScriptTest::SetUp();
    // The ALLOW-CALL-FROM-CLIENT line counts for the function right after it: Add may be called by
    // a client, while Hidden, in the same file, may not.
    dir_.WriteFile("calc.js",
                   "\"META:NAMESPACE:calc\";\n"
                   "\"META:ALLOW-CALL-FROM-CLIENT:1\";\n"
                   "function Add(a, b) { return '' + a + '|' + b; }\n"
                   "function Hidden() { return 'hidden'; }\n");
    ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("calc.js")));
  }

  // The call's value as text, or "ERR <status>: <message>".
  std::string Call(const std::string& library, const char* method, bool from_client,
                   std::initializer_list<int64_t> values, JsObject* named = nullptr) {
    VariantArray args;
    for (int64_t v : values) {
      BmVariant value;
      value.SetInteger(v);
      EXPECT_EQ(AppendVariantCopy(&args, value), 0);
    }
    BmVariant result;
    int status = CheckRemoteMethodCall(Str(library), BmStr::FromText(method), from_client, args,
                                       named, nullptr, &result);
    FreeVariantArray(&args);
    // The result is turned into text before it is released, and the error message is read before
    // another call can replace it.
    std::string text =
        status == 0 ? Text(result.ToStr()) : "ERR " + std::to_string(status) + ": " + LastError();
    ReleaseValueObject(result);
    return text;
  }
};

TEST_F(RemoteMethodCheckTest, LibraryFunctions) {
  EXPECT_EQ(Call("calc", "Add", true, {1, 2}), "1|2");
  // The flag matters for client calls alone; the same function answers in the next check, where
  // from_client is false.
  EXPECT_EQ(Call("calc", "Hidden", true, {}), "ERR 8: Calling from a client is not allowed");
  EXPECT_EQ(Call("calc", "Hidden", false, {}), "hidden");
  EXPECT_EQ(Call("calc", "Nope", false, {}), "ERR 8: Unknown method: Nope");
  EXPECT_EQ(Call("nowhere", "Add", false, {}), "ERR 8: Unknown code library: nowhere");
}

TEST_F(RemoteMethodCheckTest, NamedArgumentsMapByParameter) {
  JsObject* named = JsObject::New();
  BmVariant five;
  five.SetInteger(5);
  named->AddProperty(AtomOf("zzz"), five);
  named->AddProperty(AtomOf("b"), five);
  // Named arguments replace the positional ones altogether, so 1 and 2 go unused. b receives 5, a
  // has no named value and stays undefined, and zzz matches no parameter and is dropped.
  EXPECT_EQ(Call("calc", "Add", true, {1, 2}, named), "undefined|5");
  named->Release();
}

TEST_F(RemoteMethodCheckTest, LocalCallRemoteMethodStillChecksTheClientFlag) {
  VariantArray args;
  BmVariant result;
  // CallRemoteMethod takes no client flag, yet it is refused like a client call even though the
  // library is local.
  EXPECT_EQ(CallRemoteMethod(Str("calc"), Str("Hidden"), args, nullptr, &result), 8);
  EXPECT_EQ(LastError(), "Calling from a client is not allowed");
}

TEST_F(RemoteMethodCheckTest, DocumentMethodWithRequest) {
  dir_.WriteFile("svc.js", "function Echo(a) { return '' + a + '|' + Request; }\n");
  // The file isn't registered as a library; its URL stands in the library's place. It also has no
  // META lines, which is enough because the call doesn't come from a client. Request is undefined
  // as Call passes no transaction.
  const std::string url = UrlText("svc.js");
  EXPECT_EQ(Call(url, "Echo", false, {4}), "4|undefined");
  EXPECT_EQ(Call(url, "Nope", false, {}), "ERR 8: Unknown method: Nope");
}

// A request in a restricted zone: the zone flag is asked first; a zone
// with anonymous access lets both kinds through without a login (the
// transaction here has none), the library function still passing the
// application's access check (absent here: allowed).
TEST_F(RemoteMethodCheckTest, RestrictedZones) {
  // The doubled backslash leaves "\n" for the script to read, so one META string carries two flags
  // on separate lines.
  dir_.WriteFile("zoned.js",
                 "\"META:NAMESPACE:zoned\";\n"
                 "\"META:ALLOW-CALL-FROM-CLIENT:1\\nALLOW-IN-RESTRICTED-ZONE:1\";\n"
                 "function Open() { return 'open'; }\n");
  ASSERT_OK(app_->codeLibraries->RegisterLibrary(FileUrl("zoned.js")));
  for (const char* name : {"closed", "public"}) {
    RestrictedZone zone;
    zone.name = Str(name);
    zone.allowAnonymousAccess = std::string(name) == "public";
    ASSERT_OK(app_->RegisterRestrictedZone(zone));
  }
  // A bare transaction with no login. The test owns it, changes its zone between calls and
  // releases it at the end.
  KvTrans* trans = new KvTrans();
  auto call = [&](const char* library, const char* method) {
    VariantArray args;
    BmVariant result;
    int status =
        CheckRemoteMethodCall(Str(library), Str(method), true, args, nullptr, trans, &result);
    std::string text =
        status == 0 ? Text(result.ToStr()) : "ERR " + std::to_string(status) + ": " + LastError();
    ReleaseValueObject(result);
    return text;
  };
  trans->restrictedZone = app_->FindRestrictedZone(Str("closed"));
  // Add allows client calls but has no zone flag, and that is the reason reported, not the missing
  // login.
  EXPECT_EQ(call("calc", "Add"), "ERR 8: Not allowed in restricted zone");
  trans->restrictedZone = app_->FindRestrictedZone(Str("public"));
  EXPECT_EQ(call("zoned", "Open"), "open");
  // This check gives back a status without a value. Open passes in the zone with anonymous access;
  // Hidden has neither flag and gets 8.
  EXPECT_EQ(CheckAsyncMethodCall(Str("zoned"), Str("Open"), VariantArray(), trans), 0);
  EXPECT_EQ(CheckAsyncMethodCall(Str("calc"), Str("Hidden"), VariantArray(), trans), 8);
  trans->Release();
}

}  // namespace
