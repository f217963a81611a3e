// Where web sessions keep their data ("WEB-SESSION-STORE-HOOK"): in memory
// only (unset, empty or "0"), in memory backed by the hosted session store
// ("1": the object of the hosted static method
// "Kavro.Core.InternalSession.GetInternalSession"), or in a code library of
// the application's own scripts (any other text: its URL), which loads
// and saves each request's session through its methods "LoadSessionData"
// and "SaveSessionData".
//
// Set up once during start-up, before any request thread exists, and read
// without a lock afterwards. The hosted store keeps the sessions of one
// application: the main application's object is made at set-up, each
// tenant's at its first request (under a lock), so a session number
// belongs to one application only. Every store object is held with one
// reference for the life of the process.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "util/bm_url.h"

struct WebSessionStore {
  BmObject* hosted = nullptr;  // the main application's; one reference
  int64_t expirationSeconds = 0;  // what each tenant's store is made with
  BmUrl hookUrl;               // the script store's library; empty scheme: none

  bool HasHosted() const { return hosted != nullptr; }
  bool HasScriptStore() const { return !hookUrl.scheme.IsEmpty(); }
  bool Configured() const { return HasHosted() || HasScriptStore(); }
};
WebSessionStore& GetWebSessionStore();

// Reads the setting's value: the hosted store with expiration_seconds, or
// the library URL (an absolute URL of a ".js" or ".bs" library, opened once
// here). 0, or the status that must stop the start-up. Replaces a store set
// up before.
[[nodiscard]] int SetUpWebSessionStore(const char* value, int64_t expiration_seconds);
// Releases the store (stop and tests).
void ResetWebSessionStore();

// The hosted store object of the calling thread's application (borrowed),
// made at its first use for a tenant; 3 without a hosted store.
[[nodiscard]] int CurrentHostedStore(BmObject** out);

// The hosted store's "LoadSession" answer as text; empty when it gives no
// text. A failed call adds "GetHookSession" to the current error.
BmStr GetHookSession(uint64_t id, uint64_t data_hash);
// The hosted store's "DropSession"; a failure gets "DropHookSession" on its
// error and is answered.
[[nodiscard]] int CallDropHookSession(uint64_t id);
// Calls a hosted store method by name with integer and text arguments.
[[nodiscard]] int CallHostedStore(const char* method, const BmVariant* args, uint64_t count);

// Adds a named native frame to the error of status (a failed store step).
void AddStoreCallStackEntry(int status, const char* name);
