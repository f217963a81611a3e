// The caller of a thread and the predicates read over it: a restricted
// caller keeps its code from the system whatever the thread's application
// is, a scope restores the caller it replaced, the access classes' zone
// and administrator steps (a chosen log name too), and the method guards'
// refusals, the code classes over each kind of script context, the
// path rule over the caller's application, and the document rules.
#include "app/caller_access.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/caller_context.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "script/js_dll_wrapper.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

namespace {

TEST(CallerAccessTest, SystemAccessFollowsTheCallerAndItsScope) {
  ClearCaller();
  JsEnvironment env;
  EXPECT_TRUE(CallerMayUseSystemAccess(&env));  // no caller: the global application's
  env.restricted = 1;
  EXPECT_FALSE(CallerMayUseSystemAccess(&env));  // a Safe environment
  env.restricted = 0;
  CallerContext tenant;
  tenant.tenant = true;
  tenant.restrictedCode = true;
  {
    ScopedCaller scope(tenant);
    EXPECT_FALSE(CallerMayUseSystemAccess(&env));
    EXPECT_FALSE(CallerMayUseSystemAccess(nullptr));
    // Another thread has its own caller.
    bool other = false;
    std::thread([&other] { other = CallerMayUseSystemAccess(nullptr); }).join();
    EXPECT_TRUE(other);
  }
  EXPECT_EQ(CurrentCaller(), nullptr);
  EXPECT_TRUE(CallerMayUseSystemAccess(&env));
}

TEST(CallerAccessTest, ClassesDecideZoneLoginAndAdministrator) {
  RestrictedZone open;
  open.allowAnonymousAccess = true;
  RestrictedZone closed;
  struct Case {
    AccessClass access;
    const RestrictedZone* zone;
    int status;  // 0 or the zone refusal's 8
    bool login_needed;
  };
  const Case cases[] = {
      {AccessClass::kAnyone, &closed, 0, false},       {AccessClass::kLogin, nullptr, 0, true},
      {AccessClass::kLogin, &open, 8, true},           {AccessClass::kZoneLogin, &open, 0, true},
      {AccessClass::kZoneOpen, &open, 0, false},       {AccessClass::kZoneOpen, &closed, 0, true},
      {AccessClass::kAdministrator, &closed, 8, true}, {AccessClass::kUndeclared, nullptr, 8, true},
  };
  for (const Case& c : cases) {
    CallerContext caller;
    caller.zone = c.zone;
    ScopedCaller scope(caller);
    bool login_needed = false;
    const int status = CheckCallerZoneForClass(c.access, &login_needed);
    EXPECT_EQ(status, c.status) << AccessClassName(c.access);
    if (status == 0) {
      EXPECT_EQ(login_needed, c.login_needed) << AccessClassName(c.access);
    } else {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Not allowed in restricted zone");
      ClearThreadError();
    }
  }
  SetRequestCaller(nullptr, nullptr);
  EXPECT_FALSE(CallerPassesAdministratorRule(AccessClass::kAdministrator));
  EXPECT_FALSE(CallerMayChooseLog());
  NoteCallerLogin(7, true);
  EXPECT_TRUE(CallerPassesAdministratorRule(AccessClass::kAdministrator));
  EXPECT_TRUE(CallerMayChooseLog());
  EXPECT_EQ(CurrentCaller()->userId, 7);
  ClearCaller();
  EXPECT_FALSE(CallerPassesAdministratorRule(AccessClass::kAdministrator));
  EXPECT_FALSE(CallerMayChooseLog());
  EXPECT_TRUE(CallerPassesAdministratorRule(AccessClass::kLogin));
}

TEST(CallerAccessTest, MethodGuardsRefuseWithTheirMessages) {
  RestrictedZone zone;
  struct Case {
    const RestrictedZone* zone;
    bool from_client, allow_client, allow_zone;
    const char* refusal;  // "" allowed
  };
  const Case cases[] = {
      {nullptr, true, true, false, ""},
      {nullptr, false, false, false, ""},  // a script's own call
      {nullptr, true, false, true, "Calling from a client is not allowed"},
      {&zone, true, true, false, "Not allowed in restricted zone"},
      {&zone, true, true, true, ""},
  };
  for (const Case& c : cases) {
    const int status =
        CheckCallerMayCallMethod(c.zone, c.from_client, c.allow_client, c.allow_zone);
    if (*c.refusal == 0) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.refusal);
      ClearThreadError();
    }
  }
}

TEST(CallerAccessTest, CodeClassesAnswerEachScriptContext) {
  ClearCaller();
  constexpr CodeAccessClass kClasses[] = {
      CodeAccessClass::kUndeclared,   CodeAccessClass::kSafe,  CodeAccessClass::kApplication,
      CodeAccessClass::kUnrestricted, CodeAccessClass::kFiles, CodeAccessClass::kUrlRead,
      CodeAccessClass::kSystem,
  };
  // The answers in the order of kClasses: application code, a restricted
  // context (Safe script or field expression), a tenant's caller.
  const int plain[] = {21, 0, 0, 0, 0, 0, 0};
  const int restricted[] = {21, 0, 0, 21, 21, 21, 21};
  const int tenant[] = {21, 0, 0, 0, 0, 0, 21};
  JsEnvironment env;
  JsEnvironment safe;
  safe.restricted = 1;
  CallerContext tenant_caller;
  tenant_caller.tenant = true;
  tenant_caller.restrictedCode = true;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    SCOPED_TRACE(CodeAccessClassName(kClasses[i]));
    EXPECT_EQ(CheckCallerMayRunCode(kClasses[i], &env), plain[i]);
    EXPECT_EQ(CheckCallerMayRunCode(kClasses[i], &safe), restricted[i]);
    ScopedCaller scope(tenant_caller);
    EXPECT_EQ(CheckCallerMayRunCode(kClasses[i], &env), tenant[i]);
  }
}

// A property read has no environment: the evaluator's mark of a restricted
// read is what the classes ask, and the settings and catalog rules follow
// the same caller: secrets for the application's own code and the server
// administrator (on a tenant's host too), restricted code only its zone's
// catalogs.
TEST(CallerAccessTest, PropertyReadsSettingsAndCatalogsFollowTheCaller) {
  ClearCaller();
  EXPECT_EQ(CheckCallerMayRunCode(CodeAccessClass::kUnrestricted, nullptr), 0);
  {
    RestrictedPropertyRead mark(true);
    EXPECT_EQ(CheckCallerMayRunCode(CodeAccessClass::kUnrestricted, nullptr), 21);
    EXPECT_FALSE(CallerMaySeeSecretSettings(nullptr, false));
  }
  const uint64_t listed = MemberNameTable().InternText("caller_access_listed");
  const uint64_t other = MemberNameTable().InternText("caller_access_other");
  RestrictedZone zone;
  ASSERT_EQ(zone.catalogs.Append(listed), 0);
  JsEnvironment plain;
  JsEnvironment safe;
  safe.restricted = 1;
  struct Case {
    const char* name;
    bool tenant;
    bool administrator;
    const RestrictedZone* zone;
    bool code_secrets;    // CallerMaySeeSecretSettings(&plain, false)
    bool client_secrets;  // CallerMaySeeSecretSettings(nullptr, true)
    bool safe_listed;     // CallerMayQueryCatalog(&safe, listed)
  };
  const Case cases[] = {
      {"login", false, false, nullptr, true, false, false},
      {"administrator", false, true, nullptr, true, true, false},
      {"administrator on a tenant's host", true, true, nullptr, false, true, false},
      {"login in a zone", false, false, &zone, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerContext caller;
    caller.tenant = c.tenant;
    caller.restrictedCode = c.tenant;
    caller.administrator = c.administrator;
    caller.zone = c.zone;
    ScopedCaller scope(caller);
    EXPECT_EQ(CallerMaySeeSecretSettings(&plain, false), c.code_secrets);
    EXPECT_FALSE(CallerMaySeeSecretSettings(&safe, false));
    EXPECT_EQ(CallerMaySeeSecretSettings(nullptr, true), c.client_secrets);
    EXPECT_TRUE(CallerMayQueryCatalog(&plain, other));
    EXPECT_EQ(CallerMayQueryCatalog(&safe, listed), c.safe_listed);
    EXPECT_FALSE(CallerMayQueryCatalog(&safe, other));
  }
}

// The script layer's native classes ask their rows by name: the library
// wrapper is refused to a tenant's caller though its environment is not
// restricted, and a name without a row is refused even to application code.
TEST(CallerAccessTest, NativeScriptClassesAskTheirRowsByName) {
  ClearCaller();
  ASSERT_EQ(InstallNativeScriptClassAccess(), 0);
  JsEnvironment env;
  CallerContext tenant_caller;
  tenant_caller.tenant = true;
  tenant_caller.restrictedCode = true;
  JsEnvironment safe;
  safe.restricted = 1;
  struct Case {
    const char* name;
    CodeAccessClass access;
    int tenant;  // the answer to a tenant's caller
  };
  // The automation objects a restricted application may create are its
  // "ALLOW-OLE-OBJECT" list's, which the handler checks by name.
  constexpr Case kCases[] = {{"DllWrapper", CodeAccessClass::kSystem, 21},
                             {"ActiveXObject", CodeAccessClass::kUnrestricted, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NativeScriptClassAccess(c.name), c.access);
    EXPECT_EQ(CheckNativeClassCaller(c.name, &env), 0);
    EXPECT_EQ(CheckNativeClassCaller(c.name, &safe), 21);
    ScopedCaller scope(tenant_caller);
    EXPECT_EQ(CheckNativeClassCaller(c.name, &env), c.tenant);
  }
  EXPECT_EQ(NativeScriptClassAccess("NoSuchClass"), CodeAccessClass::kUndeclared);
  EXPECT_EQ(CheckNativeClassCaller("NoSuchClass", &env), 21);
}

TEST(CallerAccessTest, PathRuleAddsTheCallersApplicationToTheThreads) {
  ClearCaller();
  const BmStr path = BmStr::FromText("/tmp/caller-access-path");
  ASSERT_EQ(CheckCallerMayReachPath(path), 0);
  // A caller whose application keeps its files to no folder: refused,
  // though the thread's own application would allow the path.
  Ref<XmApplication> kept = Ref<XmApplication>::Adopt(new XmApplication());
  kept->restrictedFileAccess = true;
  CallerContext caller;
  caller.application = kept.get();
  {
    ScopedCaller scope(caller);
    EXPECT_EQ(CheckCallerMayReachPath(path), 21);
  }
  EXPECT_EQ(CheckCallerMayReachPath(path), 0);
}

// The document rules of every client road: a zone reads only what it
// lists and writes nothing; a write goes only to a database that stores
// data (never to the design's code and forms); a read to a design or data
// database. Zone first, then the database, each with its own message.
TEST(CallerAccessTest, DocumentRulesAskTheZoneThenTheDatabase) {
  ClearCaller();
  CurrentDbRegistry().ObtainDbSpec(BmStr::FromText("caller-data"))->data = true;
  CurrentDbRegistry().ObtainDbSpec(BmStr::FromText("caller-design"))->design = true;
  auto* listed = new BmUrl();
  ASSERT_EQ(listed->Parse("x-local://caller-data/listed.xml", BmUrl::Empty()), 0);
  RestrictedZone zone;
  ASSERT_EQ(zone.urls.Append(listed), 0);
  constexpr char kZone[] = "Not allowed in restricted zone";
  constexpr char kStoring[] = "Database does not allow storing data: caller-design";
  struct Case {
    const RestrictedZone* zone;
    const char* url;
    const char* read;  // the refusal's message, or "" for 0
    const char* write;
  };
  const Case cases[] = {
      {nullptr, "x-local://caller-data/a.xml", "", ""},
      {nullptr, "x-db-obj://caller-data/contact/0x1.xml", "", ""},
      {nullptr, "x-local://caller-design/lib.js", "", kStoring},
      {nullptr, "x-app://caller-design/form.xmd", "", "Invalid url scheme"},
      {nullptr, "x-local://caller-none/a.xml", "Database is not allowed: caller-none",
       "Database does not allow storing data: caller-none"},
      {nullptr, "file:///etc/passwd", "Invalid url scheme", "Invalid url scheme"},
      {&zone, "x-local://caller-data/listed.xml", "", kZone},
      {&zone, "x-local://caller-data/a.xml", kZone, kZone},
      {&zone, "x-local://caller-design/lib.js", kZone, kZone},
  };
  auto answer = [](int status) -> std::string {
    if (status == 0) return "";
    std::string text = GetLastRaisedMessageForTest();
    ClearThreadError();
    return text;
  };
  for (const Case& c : cases) {
    CallerContext caller;
    caller.zone = c.zone;
    ScopedCaller scope(caller);
    BmUrl url;
    ASSERT_EQ(url.Parse(c.url, BmUrl::Empty()), 0) << c.url;
    EXPECT_EQ(answer(CheckCallerMayReadDoc(url)), c.read) << c.url;
    EXPECT_EQ(answer(CheckCallerMayWriteUrl(url)), c.write) << c.url;
    // A large field meets its document's rule before its binding is read.
    if (*c.write != 0) {
      EXPECT_EQ(answer(CheckCallerMayReachLargeField(url, nullptr, 1, LargeFieldUse::kDelete)),
                c.write)
          << c.url;
    }
    if (*c.read != 0) {
      EXPECT_EQ(answer(CheckCallerMayReachLargeField(url, nullptr, 1, LargeFieldUse::kLoad)),
                c.read)
          << c.url;
    }
  }
}

}  // namespace
