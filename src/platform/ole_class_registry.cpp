/*
 * Keeps a process-wide table of class factories, running objects and two name resolvers, and
 * answers creation and lookup calls from it. Creation by name takes two steps: CLSIDFromProgID
 * turns the name into a class id, then CoCreateInstance finds the factory for that id. State
 * shared between threads sits in one Registry behind one mutex. Factories and resolvers are copied
 * out under that mutex and called after it is released, so they may call back into these
 * functions. The initialisation count is kept apart, per thread, and no other call checks it.
 */
#include "platform/ole_class_registry.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

struct ClassEntry {
  std::u16string prog_id;  // folded to ASCII lower case
  CLSID clsid;
  OleFactoryFunction factory;
  void* context;
};

struct ActiveEntry {
  CLSID clsid;
  // Owns one reference, taken in RegisterActiveObject and given back when the entry is replaced or
  // removed.
  IUnknown* object;
};

struct Registry {
  std::mutex lock;
  std::vector<ClassEntry> classes;
  std::vector<ActiveEntry> active;
  OleNameResolver moniker = nullptr;
  void* moniker_context = nullptr;
  OleNameResolver file = nullptr;
  void* file_context = nullptr;
};

Registry& GetRegistry() {
  // Never deleted, so destructors that run at process exit can still use the registry. The
  // language makes the first call's initialisation thread-safe.
  static Registry* registry = new Registry();  // lives for the process
  return *registry;
}

// Only A to Z change, so "Word.Application" becomes "word.application" while accented letters must
// match exactly. Null gives an empty string.
std::u16string Fold(const char16_t* text) {
  std::u16string s;
  for (; text != nullptr && *text != 0; ++text) {
    char16_t c = *text;
    s.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  }
  return s;
}

thread_local int t_init_count = 0;

}  // namespace

void RegisterOleClass(const char16_t* prog_id, const CLSID& clsid, OleFactoryFunction factory,
                      void* context) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::u16string name = Fold(prog_id);
  // One call can drop two entries: with A bound to id 1 and B to id 2, registering A with id 2
  // removes both. This keeps names and ids unique, so the lookups can stop at the first match.
  std::erase_if(r.classes,
                [&](const ClassEntry& e) { return e.prog_id == name || e.clsid == clsid; });
  r.classes.push_back({name, clsid, factory, context});
}

void UnregisterOleClass(const char16_t* prog_id) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::u16string name = Fold(prog_id);
  std::erase_if(r.classes, [&](const ClassEntry& e) { return e.prog_id == name; });
}

HRESULT CLSIDFromProgID(const char16_t* prog_id, CLSID* out) {
  if (prog_id == nullptr || out == nullptr) return E_INVALIDARG;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::u16string name = Fold(prog_id);
  for (const ClassEntry& e : r.classes) {
    if (e.prog_id == name) {
      *out = e.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid,
                         void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return E_NOINTERFACE;
  OleFactoryFunction factory = nullptr;
  void* context = nullptr;
  {
    Registry& r = GetRegistry();
    // Factory and context are copied together so they belong to the same registration.
    // Unregistering does not wait for a factory already running, so the context must outlive such
    // calls.
    std::lock_guard<std::mutex> guard(r.lock);
    for (const ClassEntry& e : r.classes) {
      if (e.clsid == clsid) {
        factory = e.factory;
        context = e.context;
        break;
      }
    }
  }
  if (factory == nullptr) return REGDB_E_CLASSNOTREG;
  return factory(context, clsctx, iid, out);
}

void RegisterActiveObject(const CLSID& clsid, IUnknown* object) {
  IUnknown* old = nullptr;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.active.begin(); it != r.active.end(); ++it) {
      if (it->clsid == clsid) {
        old = it->object;
        r.active.erase(it);
        break;
      }
    }
    if (object != nullptr) {
      // The new reference is taken before the old one is dropped, so registering the same object
      // again cannot destroy it in between.
      object->AddRef();
      r.active.push_back({clsid, object});
    }
  }
  // The last Release may run a destructor that calls the registry, which would deadlock if the
  // mutex were still held.
  if (old != nullptr) old->Release();
}

HRESULT GetActiveObject(const CLSID& clsid, void*, IUnknown** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const ActiveEntry& e : r.active) {
    if (e.clsid == clsid) {
      // Counted under the lock; otherwise another thread could replace the entry and release the
      // object before the caller's reference exists.
      e.object->AddRef();
      *out = e.object;
      return S_OK;
    }
  }
  return MK_E_UNAVAILABLE;
}

void SetOleMonikerResolver(OleNameResolver resolver, void* context) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.moniker = resolver;
  r.moniker_context = context;
}

void SetOleFileResolver(OleNameResolver resolver, void* context) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.file = resolver;
  r.file_context = context;
}

HRESULT CoGetObject(const char16_t* name, void*, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  OleNameResolver resolver = nullptr;
  void* context = nullptr;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    resolver = r.moniker;
    context = r.moniker_context;
  }
  if (resolver == nullptr || name == nullptr) return MK_E_SYNTAX;
  return resolver(context, name, iid, out);
}

HRESULT CoGetInstanceFromFile(void*, const CLSID*, IUnknown* outer, uint32_t, uint32_t,
                              const char16_t* path, uint32_t count, MULTI_QI* results) {
  if (outer != nullptr) return E_NOINTERFACE;
  if (count == 0 || results == nullptr) return E_INVALIDARG;
  OleNameResolver resolver = nullptr;
  void* context = nullptr;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    resolver = r.file;
    context = r.file_context;
  }
  // Every result is reset before the file is bound, so an early failure still leaves null pointers
  // and failing codes in the array.
  for (uint32_t i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  if (resolver == nullptr || path == nullptr) return STG_E_FILENOTFOUND;
  IUnknown* object = nullptr;
  HRESULT hr = resolver(context, path, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  uint32_t found = 0;
  // Each query is independent and one success is enough for S_OK, so callers must check hr in each
  // result.
  for (uint32_t i = 0; i < count; ++i) {
    results[i].hr =
        object->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    if (!FAILED(results[i].hr)) ++found;
  }
  // Drops the resolver's reference; the interfaces handed out in results hold their own.
  object->Release();
  return found == 0 ? E_NOINTERFACE : S_OK;
}

HRESULT OleInitialize(void*) {
  ++t_init_count;
  // S_FALSE is still a success: it marks a nested call on this thread, which also needs its own
  // CoUninitialize.
  return t_init_count == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitializeEx(void*, uint32_t) { return OleInitialize(nullptr); }

void CoUninitialize() {
  if (t_init_count > 0) --t_init_count;
}

int GetOleInitCount() { return t_init_count; }
