// The URL handlers that application scripts register: a path pattern
// ('*' wildcards), a script object and the name of its method that takes
// the request. The web server's dispatcher calls DispatchUrlHandlers after
// the application's OnWebRequest hook and the client and cluster APIs.
//
// Scripts register while request threads dispatch: registration takes the
// list's lock exclusively, dispatch shares it only to pick the handler and
// calls the method outside the lock with a reference of its own, so a
// handler may register further handlers.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "base/bm_str.h"
#include "base/t_array.h"

class BmObject;

struct UrlHandlerEntry {
  BmStr pattern;
  BmObject* object = nullptr;  // one reference
  uint64_t method = 0;         // name atom
};

class UrlHandlerList {
 public:
  UrlHandlerList() = default;
  UrlHandlerList(const UrlHandlerList&) = delete;
  UrlHandlerList& operator=(const UrlHandlerList&) = delete;
  ~UrlHandlerList();

  // Appends a handler (a reference on object is added); duplicates are
  // kept. 0 or 5.
  [[nodiscard]] int Add(const BmStr& pattern, BmObject* object, uint64_t method);
  // The first handler, in registration order, whose pattern matches path
  // (case counts): its object with a reference for the caller and its
  // method; false when none matches.
  bool Match(const BmStr& path, BmObject** object, uint64_t* method);
  uint64_t Count();

 private:
  std::shared_mutex lock_;
  TArray<UrlHandlerEntry*> handlers_;
};

// The dispatch step of the current application's handlers for a request
// of that URL path: the first matching handler's method runs on its object
// with the transaction as its one argument, its value dropped. *handled
// tells whether a handler took the request (no later step runs then); the
// method's status is answered, an object without the method raising
// "Unknown object property: <method>".
[[nodiscard]] int DispatchUrlHandlers(const BmStr& path, BmObject* transaction, bool* handled);
