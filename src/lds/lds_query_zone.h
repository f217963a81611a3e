// Which queries a restricted zone's client may send to the data service:
// the root must name a catalog (a catalog FLWOR, or a bare catalog name),
// and every catalog and code library the query names anywhere (its for
// clauses, where and order by, quantifiers, the catalog that
// CatalogHierSubset and CatalogIsHierRecChild name) must be in the zone's
// list, so that no clause reads another catalog through an allowed one;
// built-ins that read other documents or foreign catalogs are refused.
#pragma once

#include "base/bm_str.h"

struct RestrictedZone;

// 0 allowed; the parse failure, "Query is not allowed in restricted mode"
// or "Not allowed in restricted zone".
[[nodiscard]] int CheckLdsQueryZone(const BmStr& query, const RestrictedZone& zone);
