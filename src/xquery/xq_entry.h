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

// Marks the next query this thread evaluates here as the caller's own text
// (a client's query to the data service): its catalog-naming built-ins are
// checked against the caller's zone as they are called. The first
// evaluation takes the mark; the queries that server code run from inside
// it (a form's METHOD) are the application's own and are not marked.
class XqCallerQueryScope {
 public:
  XqCallerQueryScope();
  ~XqCallerQueryScope();
  XqCallerQueryScope(const XqCallerQueryScope&) = delete;
  XqCallerQueryScope& operator=(const XqCallerQueryScope&) = delete;
};
