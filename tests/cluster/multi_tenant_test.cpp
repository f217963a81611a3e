#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/caller_context.h"
#include "cluster_fixture.h"
#include "host/bm_thread.h"

namespace {

// Records the application it works for.
class AppProbeThread : public BmThread {
 public:
  std::atomic<XmApplication*> seen{nullptr};
  std::atomic<bool> ran{false};
  void Run() override {
    seen = GetCurrentApplication();
    ran = true;
  }
};

TEST_F(TenantTest, TheSettingSwitchesTheModeOnForEmptyOneAndTrueOnly) {
  struct Case {
    const char* value;  // null: no setting
    bool on;
  } cases[] = {{"1", true},  {"true", true}, {"", true},      {"TRUE", false},
               {"0", false}, {"yes", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
    ResetMultiTenantForTest();
    GlobalSettings.Clear();
    if (c.value != nullptr) Set("multi-tenant", c.value);  // the name in any case
    ScopedLogCapture log;
    ASSERT_OK(EnableMultiTenantMode());
    EXPECT_EQ(MultiTenantMode.load(), c.on);
    EXPECT_EQ(CheckMultiTenantEnabled() == 0, c.on);
    std::vector<std::string> general = log.TextsOf("");
    EXPECT_EQ(general, c.on ? std::vector<std::string>{"Multi-tenant mode is enabled"}
                            : std::vector<std::string>{});
  }
  ClearThreadError();
  EXPECT_NE(CheckMultiTenantEnabled(), 0);
  EXPECT_EQ(LastError(), std::string("Multi-tenant mode is not enabled"));
}

TEST_F(TenantTest, ABaseDomainBeginningWithADotStopsTheStart) {
  Set("MULTI-TENANT", "");
  Set("TENANT-BASE-DOMAIN", ".ex.com");
  EXPECT_NE(EnableMultiTenantMode(), 0);
  EXPECT_EQ(LastError(), std::string("Invalid tenant base domain"));
  EXPECT_FALSE(MultiTenantMode.load());
}

TEST_F(TenantTest, RegistrationChecksModeCallerAndIdAndLogsTheStart) {
  const std::string acme = TenantFolder("acme");
  EXPECT_NE(Register("Acme", acme), 0);
  EXPECT_EQ(LastError(), std::string("Multi-tenant mode is not enabled"));
  // The script function of the application layer takes the same road.
  ClearThreadError();
  EXPECT_NE(RegisterTenantApplication(Str("Acme"), Str(acme), BmStr()), 0);
  EXPECT_EQ(LastError(), std::string("Multi-tenant mode is not enabled"));

  EnableWith("ex.com");
  ScopedLogCapture log;
  ASSERT_OK(RegisterTenantApplication(Str("Acme"), Str(acme), BmStr()));
  EXPECT_EQ(log.TextsOf(""), (std::vector<std::string>{"Starting tenant", "Tenant started"}));
  XmApplication* app = FindTenantApplication("Acme");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(Text(app->tenantKey), "acme");
  EXPECT_TRUE(app->restrictedFileAccess);
  EXPECT_FALSE(app->isMain);
  EXPECT_EQ(Text(app->appDir), acme);
  EXPECT_EQ(Text(app->dataDir), acme);
  EXPECT_EQ(GetCurrentApplicationSlot(), nullptr);    // the main application again
  EXPECT_EQ(FindTenantApplication("acme"), nullptr);  // ids compare exactly

  EXPECT_NE(Register("Acme", acme), 0);
  EXPECT_EQ(LastError(), std::string("Tenant has been already registered"));
  // A tenant's own code never registers another.
  SetCurrentApplication(app);
  EXPECT_NE(Register("Other", acme), 0);
  EXPECT_EQ(LastError(), std::string("Prohibited"));
  SetCurrentApplication(nullptr);
  {
    // Nor does a thread working for a tenant's caller.
    const ScopedCaller caller(ApplicationCaller(app));
    EXPECT_NE(Register("Other", acme), 0);
    EXPECT_EQ(LastError(), std::string("Prohibited"));
  }
  // A folder without its settings file: no trace in the list.
  std::filesystem::create_directories(dir_.path() / "empty");
  EXPECT_NE(Register("Empty", (dir_.path() / "empty").string()), 0);
  EXPECT_EQ(FindTenantApplication("Empty"), nullptr);
  EXPECT_EQ(TenantCount(), 1u);
  EXPECT_EQ(GetCurrentApplicationSlot(), nullptr);
  // Ids that differ only in case are two tenants; the host finds the first.
  ASSERT_OK(Register("ACME", TenantFolder("acme2")));
  EXPECT_EQ(TenantCount(), 2u);
  XmApplication* routed = nullptr;
  ASSERT_OK(RouteTenantHost("acme.ex.com", "ex.com", &routed));
  EXPECT_EQ(routed, app);
}

TEST_F(TenantTest, HostsRouteToTheirTenantTheMainApplicationOrNowhere) {
  EnableWith("ex.com");
  ASSERT_OK(Register("Acme", TenantFolder("acme")));
  XmApplication* acme = FindTenantApplication("Acme");
  struct Case {
    const char* host;
    const char* base;
    bool found;  // the request is served (by acme or the main application)
    bool tenant;
  } cases[] = {
      {"acme.ex.com:8080", "ex.com", true, true},
      {"acme.ex.com", "ex.com", true, true},
      {"ACME.ex.com", "ex.com", false, false},
      {"ex.com", "ex.com", true, false},
      {"ex.com:8080", "ex.com", true, false},
      {".ex.com", "ex.com", false, false},
      {"zz.ex.com", "ex.com", false, false},
      {"acmeex.com", "ex.com", true, false},   // no dot before the base
      {"acme.EX.com", "ex.com", true, false},  // the base compares with case
      {"other.org", "ex.com", true, false},
      {"acme.ex.com:8080", "ex.com:8080", true, true},  // the host used whole
      {"acme.ex.com", "ex.com:8080", true, false},
      {"acme.ex.com", "", true, false},  // no base domain: every host is main
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " under " + c.base);
    ClearThreadError();
    XmApplication* app = reinterpret_cast<XmApplication*>(1);
    const int status = RouteTenantHost(c.host, c.base, &app);
    EXPECT_EQ(status == 0, c.found);
    if (!c.found) {
      EXPECT_EQ(LastError(), std::string("Tenant is not found"));
    }
    EXPECT_EQ(app, c.tenant ? acme : nullptr);
  }
}

TEST_F(TenantTest, TheStackRestoresTheSlotAndDoesNothingWithTheModeOff) {
  XmApplication& a = *new XmApplication(false);
  XmApplication& b = *new XmApplication(false);
  PushCurrentApplication(&a);  // mode off: nothing
  EXPECT_EQ(GetCurrentApplicationSlot(), nullptr);
  PopCurrentApplication();
  EnableWith("ex.com");
  XmApplication* before = GetCurrentApplicationSlot();
  PopCurrentApplication();  // nothing pushed
  EXPECT_EQ(GetCurrentApplicationSlot(), before);
  PushCurrentApplication(&a);
  PushCurrentApplication(&b);
  EXPECT_EQ(GetCurrentApplication(), &b);
  PopCurrentApplication();
  EXPECT_EQ(GetCurrentApplication(), &a);
  PopCurrentApplication();
  EXPECT_EQ(GetCurrentApplicationSlot(), before);
  PopCurrentApplication();
  EXPECT_EQ(GetCurrentApplicationSlot(), before);
  // A thread that ends inside its switches leaves its stack to the thread's
  // end (the leak check at exit sees any left over).
  std::thread([&] {
    PushCurrentApplication(&a);
    PushCurrentApplication(&b);
  }).join();
  a.Release();
  b.Release();
}

TEST_F(TenantTest, AThreadStartedForATenantWorksForIt) {
  EnableWith("ex.com");
  ASSERT_OK(Register("Acme", TenantFolder("acme")));
  XmApplication* acme = FindTenantApplication("Acme");
  for (XmApplication* current : {acme, static_cast<XmApplication*>(nullptr)}) {
    SetCurrentApplication(current);  // as a request of that host would
    auto* thread = new AppProbeThread();
    ASSERT_OK(thread->Start());
    for (int i = 0; i < 12000 && !thread->ran; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(thread->ran);
    EXPECT_EQ(thread->seen.load(), current != nullptr ? current : MainApplication());
    thread->Release();
  }
  SetCurrentApplication(nullptr);
}

// Registrations append while request threads look tenants up: every
// request finds its tenant once registered, or the main application.
TEST_F(TenantTest, RegistrationsWhileThreadsRouteRequests) {
  EnableWith("ex.com");
  constexpr int kTenants = 20;
  std::vector<std::string> folders;
  for (int i = 0; i < kTenants; ++i) folders.push_back(TenantFolder("t" + std::to_string(i)));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      for (uint64_t n = 0; !done.load() || n < 50; ++n) {
        const int i = static_cast<int>((n + r) % kTenants);
        const std::string id = "t" + std::to_string(i);
        XmApplication* app = nullptr;
        ClearThreadError();
        if (RouteTenantHost(id + ".ex.com:80", "ex.com", &app) != 0) {
          if (FindTenantApplication(id) != nullptr) continue;  // registered meanwhile
          if (LastError() != std::string("Tenant is not found")) ++wrong;
          continue;
        }
        if (app == nullptr || Text(app->tenantId) != id) ++wrong;
        XmApplication* main_app = reinterpret_cast<XmApplication*>(1);
        if (RouteTenantHost("ex.com", "ex.com", &main_app) != 0 || main_app != nullptr) ++wrong;
      }
    });
  }
  for (int i = 0; i < kTenants; ++i) EXPECT_OK(Register("t" + std::to_string(i), folders[i]));
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(TenantCount(), static_cast<uint64_t>(kTenants));
}

}  // namespace
