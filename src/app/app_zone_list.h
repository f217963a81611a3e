// The restricted zones that application scripts declare (each with its
// anonymous-access flag, catalogs and URLs) and the look-up of a zone by
// its identifier.
//
// Start-up code registers zones while request threads may already look
// them up: registration takes the list's lock exclusively, look-ups share
// it. Zones are never removed; a found zone stays valid for the list's
// life.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "host/url_array.h"

struct AppZoneRecord {
  BmStr name;
  bool allowAnonymousAccess = false;
  TArray<uint64_t> catalogs;  // name atoms
  UrlArray urls;              // owned

  AppZoneRecord() = default;
  AppZoneRecord(const AppZoneRecord&) = delete;
  AppZoneRecord& operator=(const AppZoneRecord&) = delete;
  ~AppZoneRecord();
};

class AppZoneList {
 public:
  AppZoneList() = default;
  AppZoneList(const AppZoneList&) = delete;
  AppZoneList& operator=(const AppZoneList&) = delete;
  ~AppZoneList();

  // Takes over zone unless a zone of the same name (byte for byte) is
  // listed: then "Restricted application zone has already been
  // registered: '<name>'" (8) and zone stays the caller's.
  [[nodiscard]] int Register(AppZoneRecord* zone);
  // The zone of exactly that name, or null.
  const AppZoneRecord* Find(const BmStr& name);

 private:
  const AppZoneRecord* FindLocked(const BmStr& name) const;

  std::shared_mutex lock_;
  TArray<AppZoneRecord*> zones_;
};
