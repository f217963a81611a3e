// What the application's script API reads of the request running on the
// calling thread: the transaction object, its authenticated user and
// authenticated-object URL, and the restricted zone it runs in.
//
// The web server owns request transactions and sets the hook once at
// start-up, before request threads run; tests set a fake and restore it.
// Read without a lock. Unset, or answering false, means the thread serves
// no request.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmObject;
struct RestrictedZone;

struct AppRequestView {
  BmObject* transaction = nullptr;  // borrowed; the URL handlers' argument
  int64_t userId = 0;               // 0: no authenticated user
  BmUrl authObjectUrl;              // empty scheme: none
  // The request's restricted zone, borrowed from the application (zones
  // are never removed); null outside any zone.
  const RestrictedZone* zone = nullptr;
};

struct AppRequestHooks {
  // True with the view of the calling thread's request; false without one.
  bool (*current_request)(AppRequestView* out) = nullptr;
};

AppRequestHooks& GetAppRequestHooks();
// The calling thread's request, through the hook.
bool GetCurrentRequestView(AppRequestView* out);
