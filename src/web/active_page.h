// Running a compiled page for a request, and the script objects it sees.
#pragma once

#include "base/bm_str.h"
#include "web/page_cache.h"

class BmObject;
class JsEnvironment;
class KvTrans;

// The script objects a page run makes, from factories the request objects'
// folder registers at start-up. Null: the least forms here (a Response with
// Write alone, no transaction scope object).
struct ActivePageFactories {
  BmObject* (*make_response_object)(KvTrans* trans) = nullptr;   // one reference
  BmObject* (*make_trans_def_object)(KvTrans* trans) = nullptr;  // one reference
};
ActivePageFactories& GetActivePageFactories();

// Runs the page's code with Request, Response and Server bound, the query
// and form parsed first. An error after the head is written to the
// connection in bold and the connection is not kept.
[[nodiscard]] int RunActivePage(KvTrans* trans, const PageRef& page, JsEnvironment* caller_env);
