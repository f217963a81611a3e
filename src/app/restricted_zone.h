// RestrictedZone: a named set of documents and catalogs that requests of
// that zone may reach without logging in (request header
// "X-Qarso-Restricted-Zone"). Owned by its application's zone list, never
// removed; a zone is complete before it is listed and never changed after.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "util/bm_url.h"

struct RestrictedZone {
  BmStr name;  // compared byte for byte
  bool allowAnonymousAccess = false;
  TArray<uint64_t> catalogs;  // catalog name atoms
  TArray<BmUrl*> urls;        // owned

  RestrictedZone() = default;
  RestrictedZone(const RestrictedZone&) = delete;
  RestrictedZone& operator=(const RestrictedZone&) = delete;
  ~RestrictedZone();

  // A deep copy of source into this empty zone; 0 or 5.
  [[nodiscard]] int CopyFrom(const RestrictedZone& source);
};
