/*
 * Answers questions about database URLs in two steps: the scheme must be one the check accepts,
 * then the host's settings record in the current registry must have the right role. The three
 * refusing checks raise an error and differ in their schemes and roles, while UrlIsRemote just
 * answers false.
 */
#include "storage/url_checks.h"

#include <string>

#include "base/raise_error.h"
#include "documents/document_hooks.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"

namespace {

bool IsDbScheme(const BmUrl& url, bool with_app, bool with_local, bool with_obj) {
  return (with_app && SchemeIs(url, "x-app")) || (with_local && SchemeIs(url, "x-local")) ||
         (with_obj && SchemeIs(url, kObjectDocScheme));
}

bool IsBuiltInDesignDb(const BmStr& host) {
  for (const char* name : {"app", "app_ui", "qarso_web"}) {
    // Lengths are compared first, so "app_ui" (6) cannot pass as "app" (3) by its prefix.
    if (host.length == std::char_traits<char>::length(name) &&
        std::char_traits<char>::compare(host.Text(), name, host.length) == 0) {
      return true;
    }
  }
  return false;
}

int Refuse(const char* message, const BmStr& host) {
  return RaiseError(StrConcatText(message, host));
}

}  // namespace

bool UrlIsRemote(const BmUrl& url) {
  if (!LdsClientMode() || !IsDbScheme(url, true, true, true)) return false;
  // Found, never created: an unknown host is no shared database.
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(url.host);
  return spec != nullptr && spec->shared;
}

int CheckUrlDesignDb(const BmUrl& url) {
  if (!IsDbScheme(url, true, true, false)) return RaiseError("Invalid url scheme");
  // Built-in names pass before the lookup and so need no settings record.
  if (IsBuiltInDesignDb(url.host)) return 0;
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(url.host);
  if (spec == nullptr || !spec->design) {
    return Refuse("Database does not belong to the application design: ", url.host);
  }
  return 0;
}

int CheckDbAllowsStoring(const BmUrl& url) {
  // "x-app" is refused here whatever its host, and built-in names get no shortcut: their record
  // must also be that of a data database.
  if (!IsDbScheme(url, false, true, true)) return RaiseError("Invalid url scheme");
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(url.host);
  if (spec == nullptr || !spec->IsDataDb())
    return Refuse("Database does not allow storing data: ", url.host);
  return 0;
}

int CheckDbAllowed(const BmUrl& url) {
  if (!IsDbScheme(url, true, true, true)) return RaiseError("Invalid url scheme");
  if (IsBuiltInDesignDb(url.host)) return 0;
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(url.host);
  // Either role is enough; only a host with neither, or without a record, is refused.
  if (spec == nullptr || (!spec->design && !spec->IsDataDb())) {
    return Refuse("Database is not allowed: ", url.host);
  }
  return 0;
}
