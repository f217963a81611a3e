// The query doors of this process: a query text parsed and evaluated here,
// and a query whose result must be an object. ExecXQuery and
// ExecXQueryOnServer (app/app_query_hooks.h) route to these.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "storage/xq_query_options.h"

class BmObject;

// Parses and evaluates query; *out becomes the result sequence object (one
// reference). A parse failure answers at once; an evaluation failure also
// writes "XQUERY FAILED: <query>  -  <error>" to the console log.
[[nodiscard]] int ExecXQueryLocal(const BmStr& query, const XqQueryOptions& options,
                                  BmVariant* out);
// ExecXQuery whose result must be an object: "Value is not an object"
// otherwise. *out receives the result's reference.
[[nodiscard]] int ExecXQueryForObject(const BmStr& query, const XqQueryOptions& options,
                                      BmObject** out);
