/*
 * Holds the declared zones as separately allocated records, so a pointer that Find returned
 * outlives the lock and any growth of the array, until the list deletes its records.
 */
#include "app/app_zone_list.h"

#include <cstring>
#include <mutex>

#include "base/thread_error.h"

AppZoneRecord::~AppZoneRecord() {
  catalogs.Free();
  ClearUrlArray(&urls);
}

AppZoneList::~AppZoneList() {
  for (AppZoneRecord* zone : zones_) delete zone;
  zones_.Free();
}

const AppZoneRecord* AppZoneList::FindLocked(const BmStr& name) const {
  for (const AppZoneRecord* zone : zones_) {
    if (zone->name.length == name.length &&
        std::memcmp(zone->name.Text(), name.Text(), name.length) == 0) {
      return zone;
    }
  }
  return nullptr;
}

int AppZoneList::Register(AppZoneRecord* zone) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  if (FindLocked(zone->name) != nullptr) {
    // The zone is not listed and still belongs to the caller, so its name can be read for the
    // message without the lock.
    guard.unlock();
    BmStr message =
        StrConcatText("Restricted application zone has already been registered: '", zone->name);
    return RaiseError(StrConcat(message, BmStr::FromText("'")));
  }
  return zones_.Append(zone);
}

const AppZoneRecord* AppZoneList::Find(const BmStr& name) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return FindLocked(name);
}
