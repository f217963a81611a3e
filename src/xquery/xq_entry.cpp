/*
 * Runs a query text on the calling thread: it is parsed, its tree is evaluated in a fresh context,
 * and the result's reference passes to the receiver, with evaluation failures logged on the way. A
 * thread-local mark set by XqCallerQueryScope reaches that context through ExecXQueryLocal, which
 * takes it before any other work.
 */
#include "xquery/xq_entry.h"

#include "app/app_query_hooks.h"
#include "app/caller_access.h"
#include "base/bm_object.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "elements/elem_script_hooks.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_parser.h"

namespace {

thread_local bool caller_query_pending = false;

}  // namespace

XqCallerQueryScope::XqCallerQueryScope() { caller_query_pending = true; }

// Clears the mark even when no evaluation took it, so it cannot reach a later query on this
// thread.
XqCallerQueryScope::~XqCallerQueryScope() { caller_query_pending = false; }

int ExecXQueryLocal(const BmStr& query, const XqQueryOptions& options, BmVariant* out) {
  // Read and cleared before parsing, so a parse failure uses up the mark too, and queries run from
  // inside this evaluation find it false.
  const bool caller_query = caller_query_pending;
  caller_query_pending = false;
  XqNodePtr root;
  if (int status = ParseXQuery(query, &root)) return status;
  BmObject* result = nullptr;
  int status = 0;
  {
    XqEvalContext context(options);
    // Outside a zone the caller's text meets no check: it keeps the
    // result cache.
    context.callerQuery = caller_query && CallerZone() != nullptr;
    status = context.Evaluate(query, root.get(), &result);
  }
  root.reset();
  if (status != 0) {
    const BmStr line = StrConcat(StrConcatText("XQUERY FAILED: ", query),
                                 StrConcatText("  -  ", GetFailureText(status)));
    WriteLogLine("", QueryTextAsLogLine(line).Text(), 255);
    return status;
  }
  out->SetObject(result);
  return 0;
}

int ExecXQueryForObject(const BmStr& query, const XqQueryOptions& options, BmObject** out) {
  BmVariant result;
  if (int status = ExecXQuery(query, options, &result)) return status;
  if (result.kind != kKindObject || result.object == nullptr) {
    ReleaseValueObject(result);
    return RaiseError("Value is not an object");
  }
  *out = result.object;
  return 0;
}
