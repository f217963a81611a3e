// Multi-tenant mode: one process serves its main application and one
// application per registered tenant, and a request goes to the tenant
// whose id, in lower case, is the sub-domain of the base domain that the
// client addressed.
//
// The mode and the base domain are decided once at start-up, before any
// request thread runs. Tenants are appended while requests are served and
// never removed, so an application pointer found here stays valid for the
// life of the process. The list is read under a shared lock and grown under
// an exclusive one; registrations are serialised among themselves so that
// the duplicate check and the append are one step.
//
// Host names come from clients: they are only compared with the tenant
// keys, never interned or stored anywhere process-wide.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bm_str.h"

class KvTrans;
class XmApplication;

// Reads "MULTI-TENANT" and "TENANT-BASE-DOMAIN" from the process-wide
// settings. The mode is on for an empty value, "1" or "true" (exact case);
// then the base domain is kept, the calling thread works for the main
// application and "Multi-tenant mode is enabled" goes to the general log.
// A base domain beginning with "." answers "Invalid tenant base domain".
[[nodiscard]] int EnableMultiTenantMode();

// The base domain as read at start-up (empty when none was given).
const BmStr& TenantBaseDomain();

// 0 when the mode is on, else "Multi-tenant mode is not enabled".
[[nodiscard]] int CheckMultiTenantEnabled();

// Registers and configures a tenant from the folder holding its
// "Tarvo.ini" ("Tarvo1.ini" too when present). Only code of the main
// application may call it ("Prohibited"); an id registered already
// (compared byte for byte) answers "Tenant has been already registered". A
// failed configuration leaves the tenant list unchanged.
[[nodiscard]] int StartTenant(const BmStr& tenant_id, const BmStr& tenant_dir,
                              const BmStr& data_dir);

// The tenant whose id equals tenant_id exactly, or null.
XmApplication* FindTenantApplication(std::string_view tenant_id);
// The first tenant (in registration order) whose lower-case id equals key
// exactly, or null.
XmApplication* FindTenantByKey(std::string_view key);
uint64_t TenantCount();
// The tenant at that registration position, or null past the end.
XmApplication* TenantAt(uint64_t index);

// The tenant that the host serves under base_domain: 0 with *out null for
// the main application, 0 with *out set for a tenant, "Tenant is not
// found" for an unknown name under the base domain. A host with a port is
// cut at its last ":" unless the base domain holds one itself.
[[nodiscard]] int RouteTenantHost(std::string_view host, std::string_view base_domain,
                                  XmApplication** out);

// Binds the transaction and its thread to the application of the request's
// host, for every request (nothing with the mode off): the tenant, or the
// main application for the base domain itself, another host and, with
// "Tenant is not found", an unknown name under the base domain.
[[nodiscard]] int SelectRequestTenant(KvTrans* trans);

// At the server's stop: every tenant's FlushAll in registration order, then
// the main application's.
void FlushAllTenantApplications();

// Test seam: forgets every tenant (they are leaked, as the process would)
// and switches the mode off.
void ResetMultiTenantForTest();
