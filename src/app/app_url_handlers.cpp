/*
 * Keeps the script handlers in registration order and runs the first match for a request. Add
 * stores an entry with a counted object, Match picks one under the shared lock, and
 * DispatchUrlHandlers calls it once that lock is gone.
 */
#include "app/app_url_handlers.h"

#include <mutex>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"

UrlHandlerList::~UrlHandlerList() {
  for (UrlHandlerEntry* entry : handlers_) {
    entry->object->Release();
    delete entry;
  }
  handlers_.Free();
}

int UrlHandlerList::Add(const BmStr& pattern, BmObject* object, uint64_t method) {
  auto* entry = new UrlHandlerEntry();
  entry->pattern = pattern;
  entry->object = object;
  entry->method = method;
  // The reference is taken before the entry becomes visible to dispatch; a failed append gives it
  // back after unlocking, so no object code runs under the lock.
  object->AddRef();
  std::unique_lock<std::shared_mutex> guard(lock_);
  if (int status = handlers_.Append(entry)) {
    guard.unlock();
    object->Release();
    delete entry;
    return status;
  }
  return 0;
}

bool UrlHandlerList::Match(const BmStr& path, BmObject** object, uint64_t* method) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  for (UrlHandlerEntry* entry : handlers_) {
    if (!path.MatchesPattern(entry->pattern.Text())) continue;
    entry->object->AddRef();
    *object = entry->object;
    *method = entry->method;
    return true;
  }
  return false;
}

uint64_t UrlHandlerList::Count() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return handlers_.count;
}

int DispatchUrlHandlers(const BmStr& path, BmObject* transaction, bool* handled) {
  *handled = false;
  BmObject* object = nullptr;
  uint64_t method = 0;
  if (!GetCurrentApplication()->webUrlHandlers.Match(path, &object, &method)) return 0;
  *handled = true;
  BmVariant argument;
  argument.SetObject(transaction);
  VariantArray args;
  // A failed append skips the call but still reaches the clean-up, so the reference that Match
  // added is released on either path.
  int status = args.Append(&argument);
  if (status == 0) status = BmObject::InvokeMethod(object, method, &args);
  args.Free();  // the value itself is on the stack
  object->Release();
  if (status == 15) {
    status = RaiseUnknownProperty(MemberNameTable().GetName(method).Text());
  }
  return status;
}
