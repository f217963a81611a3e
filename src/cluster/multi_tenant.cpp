#include "cluster/multi_tenant.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/runtime_hooks.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "util/global_settings.h"
#include "web/kv_trans.h"

namespace {

// Readers (request, cluster and full-text threads) take the shared lock
// only for a lookup; a registration appends under the exclusive one.
struct TenantList {
  std::shared_mutex lock;
  std::vector<XmApplication*> apps;  // one reference each, never released
  std::mutex registration;           // one registration at a time
};

TenantList& Tenants() {
  static TenantList* list = new TenantList;  // read by threads until exit
  return *list;
}

BmStr base_domain;  // written once at start-up, before requests

void LogGeneral(const char* text) { WriteLogLine("", text, 255); }

bool ModeOn() { return MultiTenantMode.load(std::memory_order_acquire); }

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The tenant application made and configured on the calling thread; null
// with the error raised when its configuration fails.
XmApplication* ConfigureTenant(const BmStr& tenant_id, const BmStr& tenant_dir,
                               const BmStr& data_dir, int* status) {
  auto* app = new (std::nothrow) XmApplication(false);
  if (app == nullptr) {
    *status = 5;
    return nullptr;
  }
  app->tenantId = tenant_id;
  app->tenantKey = tenant_id.ToLower();
  app->dataDir = data_dir;
  // A tenant's scripts reach only its own folders and those its
  // configuration lists.
  app->restrictedFileAccess = true;
  // Its start (module start code included) is the tenant's own work, not
  // that of the request or start-up road that registers it.
  const ScopedCaller caller(ApplicationCaller(app));
  *status = app->AddAllowedDir(tenant_dir);
  if (*status == 0 && !data_dir.IsEmpty()) *status = app->AddAllowedDir(data_dir);
  SetCurrentApplication(app);
  LogGeneral("Starting tenant");
  if (*status == 0) *status = app->Configure(tenant_dir, "Tarvo.ini", "Tarvo1.ini");
  SetCurrentApplication(nullptr);
  if (*status != 0) {
    PushCurrentApplication(app);  // its flush works on its own registries
    app->FlushAll();
    PopCurrentApplication();
    app->Release();
    return nullptr;
  }
  LogGeneral("Tenant started");
  return app;
}

}  // namespace

int EnableMultiTenantMode() {
  const char* value = GlobalSettings.GetValue("MULTI-TENANT");
  if (value == nullptr) return 0;
  const std::string_view text(value);
  if (!text.empty() && text != "1" && text != "true") return 0;
  const char* domain = GlobalSettings.GetValue("TENANT-BASE-DOMAIN");
  BmStr base = BmStr::FromText(domain != nullptr ? domain : "");
  if (base.length > 0 && base.data[0] == '.') return RaiseError("Invalid tenant base domain");
  base_domain = base;
  MultiTenantMode.store(true, std::memory_order_release);
  SetCurrentApplication(MainApplication());
  LogGeneral("Multi-tenant mode is enabled");
  return 0;
}

const BmStr& TenantBaseDomain() { return base_domain; }

int CheckMultiTenantEnabled() {
  return ModeOn() ? 0 : RaiseError("Multi-tenant mode is not enabled");
}

int StartTenant(const BmStr& tenant_id, const BmStr& tenant_dir, const BmStr& data_dir) {
  if (int status = CheckMultiTenantEnabled()) return status;
  if (GetCurrentApplication() != MainApplication() || CallerApplication() != MainApplication()) {
    return RaiseError("Prohibited");
  }
  TenantList& list = Tenants();
  std::lock_guard<std::mutex> registering(list.registration);
  if (FindTenantApplication(View(tenant_id)) != nullptr) {
    return RaiseError("Tenant has been already registered");
  }
  int status = 0;
  XmApplication* app = ConfigureTenant(tenant_id, tenant_dir, data_dir, &status);
  if (app == nullptr) return status;
  std::unique_lock<std::shared_mutex> guard(list.lock);
  list.apps.push_back(app);  // the list's capacity grows without a failure code
  return 0;
}

XmApplication* FindTenantApplication(std::string_view tenant_id) {
  TenantList& list = Tenants();
  std::shared_lock<std::shared_mutex> guard(list.lock);
  for (XmApplication* app : list.apps) {
    if (View(app->tenantId) == tenant_id) return app;
  }
  return nullptr;
}

XmApplication* FindTenantByKey(std::string_view key) {
  TenantList& list = Tenants();
  std::shared_lock<std::shared_mutex> guard(list.lock);
  for (XmApplication* app : list.apps) {
    if (View(app->tenantKey) == key) return app;
  }
  return nullptr;
}

uint64_t TenantCount() {
  TenantList& list = Tenants();
  std::shared_lock<std::shared_mutex> guard(list.lock);
  return list.apps.size();
}

XmApplication* TenantAt(uint64_t index) {
  TenantList& list = Tenants();
  std::shared_lock<std::shared_mutex> guard(list.lock);
  return index < list.apps.size() ? list.apps[index] : nullptr;
}

int RouteTenantHost(std::string_view host, std::string_view base, XmApplication** out) {
  *out = nullptr;
  if (base.empty()) return 0;
  if (base.find(':') == std::string_view::npos) {
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
  }
  // The host must end with "." and the base domain, byte for byte.
  if (host.size() < base.size() + 1 || !EndsWith(host, base) ||
      host[host.size() - base.size() - 1] != '.') {
    return 0;
  }
  const std::string_view name = host.substr(0, host.size() - base.size() - 1);
  XmApplication* app = name.empty() ? nullptr : FindTenantByKey(name);
  if (app == nullptr) return RaiseError("Tenant is not found");
  *out = app;
  return 0;
}

int SelectRequestTenant(KvTrans* trans) {
  if (!ModeOn()) return 0;
  XmApplication* app = nullptr;
  int status = 0;
  if (!base_domain.IsEmpty()) {
    status = RouteTenantHost(View(trans->url.host), View(base_domain), &app);
  }
  // Set for every request, also for the main application and a host that
  // names no tenant (its error answer is the main application's): the
  // connection's previous request, or the thread's, may have been another
  // application's.
  trans->SetServedApplication(app != nullptr ? app : GlobalApplication());
  SetCurrentApplication(app);
  return status;
}

void FlushAllTenantApplications() {
  // A copy: a flush may run scripts, and a registration must not wait on it.
  std::vector<XmApplication*> apps;
  {
    TenantList& list = Tenants();
    std::shared_lock<std::shared_mutex> guard(list.lock);
    apps = list.apps;
  }
  for (XmApplication* app : apps) {
    const ScopedCaller caller(ApplicationCaller(app));
    PushCurrentApplication(app);
    app->FlushAll();
    PopCurrentApplication();
  }
  FlushAllApplications();
}

void ResetMultiTenantForTest() {
  TenantList& list = Tenants();
  std::unique_lock<std::shared_mutex> guard(list.lock);
  for (XmApplication* app : list.apps) app->Release();
  list.apps.clear();
  list.apps.shrink_to_fit();
  base_domain = BmStr();
  MultiTenantMode.store(false);
  SetCurrentApplication(nullptr);
}
