// Which queries a restricted zone's client may send to the data service:
// the root must name a catalog (a catalog FLWOR, or a bare catalog name),
// and every catalog and code library the query names anywhere (its for
// clauses, where and order by, quantifiers, the catalog that
// CatalogHierSubset and CatalogIsHierRecChild name) must be in the zone's
// list, so that no clause reads another catalog through an allowed one;
// built-ins that read other documents or foreign catalogs are refused.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xq_query_options.h"

struct RestrictedZone;

// 0 allowed; the parse failure, "Query is not allowed in restricted mode"
// or "Not allowed in restricted zone".
[[nodiscard]] int CheckLdsQueryZone(const BmStr& query, const RestrictedZone& zone);

// A restricted caller's query of this process's code (AppQueryHooks::
// exec_zone_xquery): CheckLdsQueryZone against zone, then the evaluation as
// the caller's own text (its built-ins' catalogs answer to the zone as
// they are called).
[[nodiscard]] int ExecZoneXQuery(const BmStr& query, const XqQueryOptions& options,
                                 const RestrictedZone& zone, BmVariant* out);
