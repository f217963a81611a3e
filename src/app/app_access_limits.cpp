// Restricted zones and the allowed-path check of an application.

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/thread_error.h"
#include "platform/file_link.h"

namespace {

// Keeps an application's restricted zones and decides which file paths it may reach. Registration
// stores a deep copy of the zone under the exclusive lock, look-ups compare names byte for byte
// under the shared lock, and the path check measures link-resolved paths against the folders
// AddAllowedDir collected. Status 5 stands for a failed allocation, 21 for a refused path.
bool SameName(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

BmStr QuotedMessage(const char* head, const BmStr& name) {
  return StrConcat(StrConcatText(head, name), BmStr::FromText("'"));
}

}  // namespace

RestrictedZone::~RestrictedZone() {
  for (BmUrl* url : urls) delete url;
  urls.Free();
  catalogs.Free();
}

// A failure leaves the zone partly filled; the caller deletes it, and the destructor then frees
// the URLs copied so far.
int RestrictedZone::CopyFrom(const RestrictedZone& source) {
  name = source.name;
  allowAnonymousAccess = source.allowAnonymousAccess;
  for (uint64_t atom : source.catalogs) {
    if (int status = catalogs.Append(atom)) return status;
  }
  for (const BmUrl* url : source.urls) {
    auto* copy = new (std::nothrow) BmUrl(*url);
    if (copy == nullptr) return 5;
    // The list holds plain pointers, so until Append succeeds the copy still belongs to this
    // function.
    if (int status = urls.Append(copy)) {
      delete copy;
      return status;
    }
  }
  return 0;
}

int XmApplication::RegisterRestrictedZone(const RestrictedZone& zone) {
  auto* copy = new (std::nothrow) RestrictedZone();
  if (copy == nullptr) return 5;
  if (int status = copy->CopyFrom(zone)) {
    delete copy;
    return status;
  }
  // The copy is made before locking, so look-ups do not wait for it. The duplicate test and the
  // append share one lock, otherwise two threads could both register the same name.
  std::lock_guard<std::shared_mutex> guard(zonesLock_);
  for (RestrictedZone* listed : restrictedZones_) {
    if (SameName(listed->name, zone.name)) {
      delete copy;
      return RaiseError(
          QuotedMessage("Restricted application zone has already been registered: '", zone.name));
    }
  }
  if (int status = restrictedZones_.Append(copy)) {
    delete copy;
    return status;
  }
  return 0;
}

const RestrictedZone* XmApplication::FindRestrictedZone(const BmStr& name) {
  std::shared_lock<std::shared_mutex> guard(zonesLock_);
  for (RestrictedZone* zone : restrictedZones_) {
    if (SameName(zone->name, name)) return zone;
  }
  return nullptr;
}

int XmApplication::GetRestrictedZone(const BmStr& name, const RestrictedZone** out) {
  *out = FindRestrictedZone(name);
  if (*out != nullptr) return 0;
  return RaiseError(QuotedMessage("Restricted application zone does not exist: '", name));
}

int XmApplication::CheckPathAllowed(const BmStr& path) {
  if (!restrictedFileAccess) return 0;
  std::string resolved;
  // Links are resolved first, so a link inside an allowed folder is judged by its target; an
  // unresolvable path is refused.
  if (!platform::ResolvePathLinks(std::string(path.Text(), path.length), &resolved)) return 21;
  for (const BmStr* dir : allowedDirs) {
    std::string allowed;
    // A folder that cannot be resolved is skipped, and an empty list refuses every path.
    if (platform::ResolvePathLinks(std::string(dir->Text(), dir->length), &allowed) &&
        platform::PathIsWithin(resolved, allowed)) {
      return 0;
    }
  }
  return 21;
}

int XmApplication::AllowOwnFolder(const BmStr& dir) {
  if (!restrictedFileAccess || dir.IsEmpty()) return 0;
  return AddAllowedDir(dir);
}

int XmApplication::AddAllowedDir(const BmStr& dir) {
  auto* copy = new (std::nothrow) BmStr(dir);
  if (copy == nullptr) return 5;
  if (int status = allowedDirs.Append(copy)) {
    delete copy;
    return status;
  }
  return 0;
}
