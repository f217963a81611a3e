// Where the caller is set outside a request: an application's own
// background work, and the threads scripts start, which carry the caller
// of the thread that started them.
#include "app/caller_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/ref.h"
#include "scriptlib/js_thread.h"

namespace {

TEST(CallerContextTest, BackgroundWorkRunsAsItsApplicationsCaller) {
  ClearCaller();
  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  Ref<XmApplication> kept = Ref<XmApplication>::Adopt(new XmApplication());
  struct Case {
    const char* name;
    XmApplication* app;
    bool restrict_main;  // the main application has "RESTRICTED-SYS-ACCESS"
    bool tenant;
    bool restricted_code;
  };
  const Case cases[] = {
      {"main", GlobalApplication(), false, false, false},
      {"main, restricted", GlobalApplication(), true, false, true},
      {"tenant", tenant.get(), false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalApplication()->restrictedFileAccess = c.restrict_main;
    const CallerContext caller = ApplicationCaller(c.app);
    EXPECT_EQ(caller.application, c.app);
    EXPECT_EQ(caller.tenant, c.tenant);
    EXPECT_EQ(caller.restrictedCode, c.restricted_code);
    EXPECT_EQ(caller.zone, nullptr);
    EXPECT_FALSE(caller.authenticated);
    EXPECT_FALSE(caller.administrator);
    {
      // A request's caller (a zone, an administrator) is not the work's.
      RestrictedZone zone;
      CallerContext request;
      request.zone = &zone;
      request.administrator = true;
      request.application = kept.get();
      ScopedCaller outer(request);
      {
        ScopedCaller work(caller);
        EXPECT_EQ(CallerZone(), nullptr);
        EXPECT_FALSE(CallerMayChooseLog());
        EXPECT_EQ(CallerApplication(), c.app);
        EXPECT_EQ(CallerMayUseSystemAccess(nullptr), !c.restricted_code);
      }
      EXPECT_EQ(CallerZone(), &zone);  // the request's caller comes back
    }
    EXPECT_EQ(CurrentCaller(), nullptr);
  }
  GlobalApplication()->restrictedFileAccess = false;
  EXPECT_EQ(CallerApplication(), GetCurrentApplication());
}

// The hooks the threads scripts start use: the copy taken on the starting
// thread becomes the new thread's caller, and leaving drops it.
TEST(CallerContextTest, AStartedThreadTakesTheStartersCaller) {
  ClearCaller();
  InstallCallerHooks();
  const JsThreadCallerHooks& hooks = GetJsThreadCallerHooks();
  ASSERT_NE(hooks.copy_caller, nullptr);
  EXPECT_EQ(hooks.copy_caller(), nullptr);  // no caller: nothing to carry

  Ref<XmApplication> tenant = Ref<XmApplication>::Adopt(new XmApplication());
  RestrictedZone zone;
  CallerContext starter = ApplicationCaller(tenant.get());
  starter.zone = &zone;
  starter.userId = 42;
  void* copy = nullptr;
  {
    ScopedCaller scope(starter);
    copy = hooks.copy_caller();
  }
  ASSERT_NE(copy, nullptr);
  struct Seen {
    bool set = false;
    int64_t user = 0;
    const RestrictedZone* zone = nullptr;
    bool system = true;
    bool cleared = false;
  } seen;
  std::thread([&] {
    hooks.enter_caller(copy);
    const CallerContext* caller = CurrentCaller();
    seen.set = caller != nullptr;
    if (caller != nullptr) seen.user = caller->userId;
    seen.zone = CallerZone();
    seen.system = CallerMayUseSystemAccess(nullptr);
    hooks.enter_caller(nullptr);
    seen.cleared = CurrentCaller() == nullptr;
  }).join();
  EXPECT_TRUE(seen.set);
  EXPECT_EQ(seen.user, 42);
  EXPECT_EQ(seen.zone, &zone);
  EXPECT_FALSE(seen.system);  // the tenant's code stays kept from the system
  EXPECT_TRUE(seen.cleared);
  EXPECT_EQ(CurrentCaller(), nullptr);  // the starter's scope ended
  // A copy never handed to a thread is freed (the sanitizer sees a leak).
  {
    ScopedCaller scope(starter);
    hooks.free_caller(hooks.copy_caller());
  }
}

}  // namespace
