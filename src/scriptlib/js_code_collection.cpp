/*
 * Keeps the registered code libraries of an application, one per namespace, and resolves
 * namespaces and dotted class paths against them. RegisterLibrary loads a file into a library of
 * its own, then either appends that library or merges it into the one already holding the
 * namespace. Lookups walk the list under the shared lock, except that FindLibraryRef first tries a
 * per-thread memory of its last answer. GetCurrentCodeCollection picks the collection a thread
 * works with, creating the process's own on first need.
 */
#include "scriptlib/js_code_collection.h"

#include <atomic>
#include <mutex>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "scriptlib/js_code_library.h"

namespace {

std::atomic<CurrentCodeCollectionFn> gCurrentCollectionHook{nullptr};
std::mutex gProcessCollectionLock;
std::atomic<JsCodeCollection*> gProcessCollection{nullptr};
// New adds 1 before use, so the first collection gets 1 and 0 stays the mark of an unfilled
// LastLibrary. Relaxed order is enough because only uniqueness counts.
std::atomic<uint64_t> gLastSerial{0};

// The library this thread found last. A collection keeps every library it
// registered, under the namespace it had then, for its whole life, and a
// namespace registered again merges into the first library: so the answer
// holds while the same collection asks (its serial is never given again),
// and the lookup skips the collection's lock. Borrowed, like the
// collection that holds it.
struct LastLibrary {
  // Compared but not dereferenced, so it may outlast the collection it names.
  const JsCodeCollection* collection = nullptr;
  uint64_t serial = 0;
  uint64_t namespaceAtom = 0;
  JsCodeLibrary* library = nullptr;
};
thread_local LastLibrary tLastLibrary;

}  // namespace

JsCodeCollection* JsCodeCollection::New() {
  auto* collection = new (std::nothrow) JsCodeCollection();
  if (collection == nullptr) return nullptr;
  collection->serial_ = gLastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  collection->rootLibrary = JsCodeLibrary::New();
  // The list holds the root library's one reference, and rootLibrary merely points at it. When
  // Append fails the destructor would not find the library in the list, so it is released by hand.
  if (collection->rootLibrary != nullptr &&
      collection->libraries.Append(collection->rootLibrary) != 0) {
    collection->rootLibrary->Release();
    collection->rootLibrary = nullptr;
  }
  if (collection->rootLibrary == nullptr) {
    collection->Release();
    return nullptr;
  }
  return collection;
}

JsCodeCollection::~JsCodeCollection() {
  for (JsCodeLibrary* library : libraries) library->Release();
  libraries.Free();
}

// The caller holds lock_, shared or exclusive.
JsCodeLibrary* JsCodeCollection::FindLibraryUnlocked(uint64_t namespace_atom) const {
  for (JsCodeLibrary* library : libraries) {
    if (library->namespaceAtom == namespace_atom) return library;
  }
  return nullptr;
}

int JsCodeCollection::RegisterLibrary(const BmUrl& url, JsCodeLibrary** out) {
  if (out != nullptr) *out = nullptr;
  JsCodeLibrary* loaded = JsCodeLibrary::New();
  if (loaded == nullptr) return 5;
  if (int status = loaded->AddSourceFile(url)) {
    loaded->Release();
    return status;
  }
  // Held from the lookup to the append or merge, so two threads registering the same new namespace
  // cannot both append a library.
  std::unique_lock<std::shared_mutex> write(lock_);
  JsCodeLibrary* found = FindLibraryUnlocked(loaded->namespaceAtom);
  if (found == nullptr) {
    if (int status = libraries.Append(loaded)) {
      // Unlocked first, so that tearing down the loaded library does not hold up lookups.
      write.unlock();
      loaded->Release();
      return status;
    }
    if (out != nullptr) *out = loaded;
    return 0;
  }
  int status = 0;
  if (found->FindSourceFile(url) != nullptr) {
    status = RaiseError(StrConcatText("Code library already registered: ",
                                      AtomText(loaded->namespaceAtom)));
  }
  if (status == 0) status = found->Absorb(loaded);
  if (status == 0) {
    // The record is copied because loaded, which holds the original, is released below.
    auto* entry = new (std::nothrow) JsCodeLibraryFile(*loaded->sourceFiles[0]);
    if (entry == nullptr) {
      status = 5;
    } else {
      entry->classFile = loaded->classFileClass != 0 ? 1 : 0;
      // The library's lock is taken inside the collection's. ListApiLibraries uses the same order;
      // reversing it in one place could deadlock.
      std::unique_lock<std::shared_mutex> files(found->Lock());
      if ((status = found->sourceFiles.Append(entry)) != 0) delete entry;
    }
  }
  write.unlock();
  loaded->Release();
  if (status == 0 && out != nullptr) *out = found;
  return status;
}

// Both libraries get a reference under the lock so that the class searches can run without it. For
// A.B.C the root library is asked for the whole path, then library A for B.C; a one-part path asks
// the root alone.
JsClassDeclaration* JsCodeCollection::FindClass(const TArray<uint64_t>& path) {
  if (path.count == 0) return nullptr;
  JsCodeLibrary* root = nullptr;
  JsCodeLibrary* named = nullptr;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    root = rootLibrary;
    root->AddRef();
    if (path.count > 1) {
      named = FindLibraryUnlocked(path[0]);
      if (named != nullptr) named->AddRef();
    }
  }
  JsClassDeclaration* found = root->FindClass(path);
  root->Release();
  if (found == nullptr && named != nullptr) {
    TArray<uint64_t> rest;
    // A failed SetCount leaves found null, so the caller sees an unknown class.
    if (rest.SetCount(path.count - 1) == 0) {
      for (uint64_t i = 1; i < path.count; ++i) rest[i - 1] = path[i];
      found = named->FindClass(rest);
    }
  }
  if (named != nullptr) named->Release();
  return found;
}

int JsCodeCollection::GetClass(const TArray<uint64_t>& path, JsClassDeclaration** out) {
  *out = FindClass(path);
  if (*out != nullptr) return 0;
  return RaiseError(StrConcatText("No such class: ", AtomArrayToStr(path)));
}

JsClassDeclaration* JsCodeCollection::FindClassByName(const BmStr& dotted) {
  TArray<uint64_t> path;
  if (ParseAtomPath(dotted, &path) != 0) return nullptr;
  return FindClass(path);
}

JsCodeLibrary* JsCodeCollection::FindLibraryRef(uint64_t namespace_atom) {
  LastLibrary& last = tLastLibrary;
  if (last.namespaceAtom == namespace_atom && last.collection == this && last.serial == serial_) {
    last.library->AddRef();
    return last.library;
  }
  std::shared_lock<std::shared_mutex> read(lock_);
  JsCodeLibrary* library = FindLibraryUnlocked(namespace_atom);
  // A miss is not remembered, so a namespace registered later is found.
  if (library == nullptr) return nullptr;
  library->AddRef();
  last = LastLibrary{this, serial_, namespace_atom, library};
  return library;
}

void JsCodeCollection::ListApiLibraries(
    std::vector<std::pair<BmStr, JsCodeLibrary*>>* out) const {
  std::shared_lock<std::shared_mutex> read(lock_);
  for (JsCodeLibrary* library : libraries) {
    BmStr base;
    {
      std::shared_lock<std::shared_mutex> read_library(library->Lock());
      base = library->apiBasePath;
    }
    if (!base.IsEmpty()) out->emplace_back(std::move(base), library);
  }
}

JsCodeLibrary* JsCodeCollection::FindLibraryHoldingClass(const JsClassDeclaration* declaration) {
  std::shared_lock<std::shared_mutex> read(lock_);
  for (JsCodeLibrary* library : libraries) {
    if (library->HoldsClass(declaration)) {
      library->AddRef();
      return library;
    }
  }
  return nullptr;
}

BmStr JsCodeCollection::GetClassName() const { return BmStr::FromText("JsCodeCollection"); }

int JsCodeCollection::GetProperty(uint64_t atom, BmVariant* out) {
  if (atom == 0) return 15;
  JsCodeLibrary* library = FindLibraryRef(atom);
  if (library == nullptr) return 15;
  // The reference from FindLibraryRef passes to the value, so none is added.
  out->SetObject(library);
  return 0;
}

int JsCodeCollection::SetProperty(uint64_t, const BmVariant&) { return 15; }

int JsCodeCollection::CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&,
                                 BmVariant*) {
  return 15;
}

// Answers false for registered namespaces too, though GetProperty gives their library.
bool JsCodeCollection::HasMember(uint64_t, bool*) { return false; }

void SetCurrentCodeCollectionHook(CurrentCodeCollectionFn hook) {
  gCurrentCollectionHook.store(hook, std::memory_order_release);
}

JsCodeCollection* GetCurrentCodeCollection() {
  // An installed hook takes precedence over the process's own collection; storing null brings the
  // latter back.
  if (CurrentCodeCollectionFn hook = gCurrentCollectionHook.load(std::memory_order_acquire)) {
    return hook();
  }
  if (JsCodeCollection* collection = gProcessCollection.load(std::memory_order_acquire)) {
    return collection;
  }
  std::lock_guard<std::mutex> guard(gProcessCollectionLock);
  // Checked again under the lock, since two threads can both have read null above; the second then
  // finds the first one's collection. If New fails, null is returned and the next call tries
  // again.
  if (gProcessCollection.load() == nullptr) gProcessCollection.store(JsCodeCollection::New());
  return gProcessCollection.load();
}

void ResetProcessCodeCollection() {
  JsCodeCollection* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(gProcessCollectionLock);
    // Swapped under the lock so that a concurrent first use cannot store a collection in between;
    // the old one is released after the lock is dropped.
    old = gProcessCollection.exchange(JsCodeCollection::New());
  }
  if (old != nullptr) old->Release();
}
