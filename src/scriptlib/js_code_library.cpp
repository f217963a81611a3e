/*
 * Keeps the variables, functions and classes of a script library and answers script access to them
 * by name. A source file is loaded into a library according to its suffix, and Absorb merges such
 * a freshly loaded library into a longer-lived one, either as new members or as extra methods of
 * one class. Before a call, CallMethod can compare the file's modification time with the recorded
 * one, load the file into a temporary library and swap in a new function list. The lists are
 * shared under lock_, which is not recursive, so file loading and function calls run without it.
 * Class lookups are also cached per thread, and gNamesEpoch tells when a cached answer has
 * expired.
 */
#include "scriptlib/js_code_library.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_declared_call.h"
#include "util/file_access.h"

namespace code_library_detail {
// Relaxed access is enough for this flag, because no other data is published through it; a thread
// that sees a change late merely treats a few more calls the old way.
std::atomic<bool> gRefreshSharedDocs{false};
}  // namespace code_library_detail

namespace {

using code_library_detail::gRefreshSharedDocs;
std::atomic<JsInterfaceFileLoaderFn> gInterfaceFileLoader{nullptr};

// One library reload at a time, process-wide; re-entrant because loading a
// file runs variable initialisers, which may call library functions.
std::recursive_mutex gLibraryReloadLock;

// A library's classes are only ever appended, so a name that found a class
// keeps finding it, until a variable of that name comes (variables answer
// first) or the library ends. This number moves on both, while the
// library's lock is held exclusively or in its destructor.
std::atomic<uint64_t> gNamesEpoch{1};
void MoveNamesEpoch() { gNamesEpoch.fetch_add(1, std::memory_order_acq_rel); }

// The class this thread's last GetProperty of a library found: used again
// while the number has not moved since it was read before that lookup. The
// library holds the class; the reference made from it takes its own.
struct LastClassFound {
  // These pointers are borrowed and may outlive the library they name. They are compared or used
  // only together with the epoch, which the library's destructor moves, so a new library allocated
  // at the same address does not match an old entry.
  const JsCodeLibrary* library = nullptr;
  uint64_t atom = 0;
  uint64_t epoch = 0;
  JsClassDeclaration* declaration = nullptr;
};
thread_local LastClassFound tLastClassFound;

// Joins the parts into one message, for example "Variable " + x + " has already been declared.",
// and hands back the status of RaiseError so that callers can return it directly.
int RaiseNamed(const char* prefix, uint64_t atom, const char* suffix) {
  std::string message = prefix + std::string(AtomText(atom).Text()) + suffix;
  return RaiseError(message.c_str());
}

// Gives up the list's one reference per method and then the array itself. A method that a running
// call still holds survives this.
void ReleaseAll(TArray<JsMethodDeclaration*>* list) {
  for (JsMethodDeclaration* method : *list) method->Release();
  list->Free();
}

bool TextEquals(const BmStr& a, const BmStr& b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.Text(), b.Text(), a.length) == 0);
}

// The modification time of the file behind a source URL, by the disk path
// its scheme maps it to; false when there is none (no such file, a folder,
// or a scheme without files).
bool SourceFileTime(const BmUrl& url, DateTime* modified) {
  // *modified is written only on success, so a caller's earlier value stays when the file has no
  // readable time.
  BmStr path;
  BmFileInfo info;
  if (url.ToFilePath(&path) != 0 || GetFileInfo(path, &info) != 0 || info.isDirectory) {
    return false;
  }
  *modified = info.modified;
  return true;
}

// Whether the file's current modification time is later than recorded.
bool FileChangedSince(const JsCodeLibraryFile& entry, DateTime* now) {
  // A file whose time was unknown at load, or cannot be read now, counts as unchanged. Deleting a
  // source file therefore keeps the loaded functions in use instead of failing calls. Equal times
  // also count as unchanged; only a strictly later one triggers a reload.
  if (!entry.timeKnown) return false;
  if (!SourceFileTime(entry.url, now)) return false;
  return CompareDateTimes(*now, entry.modified) > 0;
}

// Inline structure classes of interface files name the library that read
// them. When that (temporary) library is merged into another or destroyed,
// they are moved along, so no class names a library that is gone.
void RebindInlineClasses(const JsPropertyDeclaration* property, const JsCodeLibrary* from,
                         JsCodeLibrary* to, uint32_t depth) {
  JsClassDeclaration* own = property->ownClass;
  // The walk goes down only through classes the property holds itself and that still name the old
  // library. Since library is set before the recursion, a class met a second time no longer
  // matches and ends that branch. The depth limit bounds the recursion as well.
  if (own == nullptr || !property->ownClassHeld || own->library != from ||
      depth > JsCodeLibrary::kMaxInlineStructNesting) {
    return;
  }
  own->library = to;
  for (const JsPropertyDeclaration* member : own->properties) {
    RebindInlineClasses(member, from, to, depth + 1);
  }
}

void RebindAllInlineClasses(const JsCodeLibrary& source, JsCodeLibrary* to) {
  for (const JsClassDeclaration* declaration : source.classes) {
    for (const JsPropertyDeclaration* property : declaration->properties) {
      RebindInlineClasses(property, &source, to, 0);
    }
  }
  for (const JsCodeLibraryVariable* variable : source.variables) {
    if (variable->declaration != nullptr)
      RebindInlineClasses(variable->declaration, &source, to, 0);
  }
}

}  // namespace

BmStr AtomText(uint64_t atom) { return MemberNameTable().GetName(atom); }

// May be switched at any time; calls that start afterwards pick the new value up without a lock.
void SetRefreshSharedDocs(bool on) { gRefreshSharedDocs.store(on, std::memory_order_relaxed); }

void SetInterfaceFileLoader(JsInterfaceFileLoaderFn loader) {
  // The release store pairs with the acquire load in LoadSourceFile, so whatever the installing
  // thread prepared before this point is visible to the thread that calls the loader.
  gInterfaceFileLoader.store(loader, std::memory_order_release);
}

JsCodeLibrary* JsCodeLibrary::New() { return new (std::nothrow) JsCodeLibrary(); }

JsCodeLibrary::~JsCodeLibrary() {
  // Moved first, so that cached class lookups for this library expire before its classes are
  // released.
  MoveNamesEpoch();
  // This has to run before the releases below, because it walks the classes and variable
  // declarations that they may free.
  RebindAllInlineClasses(*this, nullptr);
  for (JsCodeLibraryVariable* variable : variables) {
    ReleaseValueObject(variable->value);
    if (variable->declaration != nullptr) variable->declaration->Release();
    delete variable;
  }
  variables.Free();
  ReleaseAll(&functions);
  for (JsClassDeclaration* declaration : classes) {
    // A class merged into another library already names that one, and its back pointer must stay.
    // Only a class that still names this library is detached, since other holders may keep the
    // declaration alive longer.
    if (declaration->library == this) declaration->library = nullptr;
    declaration->Release();
  }
  classes.Free();
  for (JsCodeLibraryFile* file : sourceFiles) delete file;
  sourceFiles.Free();
}

int JsCodeLibrary::AddSourceFile(const BmUrl& url) {
  auto* file = new (std::nothrow) JsCodeLibraryFile();
  if (file == nullptr) return 5;
  file->url = url;
  {
    // The lock covers only the append. LoadSourceFile must run without it, because adding the
    // file's declarations takes the same lock again.
    std::unique_lock<std::shared_mutex> write(lock_);
    if (int status = sourceFiles.Append(file)) {
      delete file;
      return status;
    }
  }
  return LoadSourceFile(file);
}

int JsCodeLibrary::LoadSourceFile(JsCodeLibraryFile* file) {
  // The time is taken before the content is read. If the file is rewritten during the load, the
  // recorded time is the older one and the next check sees a change; the other order could miss
  // the rewrite.
  file->timeKnown = SourceFileTime(file->url, &file->modified) ? 1 : 0;
  BmStr suffix = GetUrlPathSuffix(file->url.path);
  if (TextEquals(suffix, BmStr::FromText(".js")) || TextEquals(suffix, BmStr::FromText(".bs"))) {
    return LoadScriptFile(file->url);
  }
  if (TextEquals(suffix, BmStr::FromText(".xmi"))) {
    JsInterfaceFileLoaderFn loader = gInterfaceFileLoader.load(std::memory_order_acquire);
    // With no loader installed, control falls through to the invalid file type error.
    if (loader != nullptr) return loader(this, file->url);
  }
  return RaiseError(StrConcatText("Invalid library file type: ", file->url.path));
}

JsCodeLibraryFile* JsCodeLibrary::FindSourceFileUnlocked(const BmUrl& url) const {
  for (JsCodeLibraryFile* file : sourceFiles) {
    if (file->url.Equals(url)) return file;
  }
  return nullptr;
}

JsCodeLibraryFile* JsCodeLibrary::FindSourceFile(const BmUrl& url) {
  std::shared_lock<std::shared_mutex> read(lock_);
  return FindSourceFileUnlocked(url);
}

JsCodeLibraryVariable* JsCodeLibrary::FindVariableUnlocked(uint64_t atom) const {
  for (JsCodeLibraryVariable* variable : variables) {
    if (variable->name == atom) return variable;
  }
  return nullptr;
}

JsMethodDeclaration* JsCodeLibrary::FindFunctionUnlocked(uint64_t atom) const {
  for (JsMethodDeclaration* function : functions) {
    if (function->name == atom) return function;
  }
  return nullptr;
}

JsClassDeclaration* JsCodeLibrary::FindClassNamedUnlocked(uint64_t atom) const {
  for (JsClassDeclaration* declaration : classes) {
    if (declaration->name == atom) return declaration;
  }
  return nullptr;
}

// A name clash is not reported through the status: the result is then 0, *added is null and clash
// holds the text. Callers must test clash too. This lets them drop the exclusive lock and add a
// source position before raising the error.
int JsCodeLibrary::AddVariableUnlocked(uint64_t atom, JsCodeLibraryVariable** added,
                                       std::string* clash) {
  *added = nullptr;
  if (FindVariableUnlocked(atom) != nullptr) {
    *clash = "Variable '" + std::string(AtomText(atom).Text()) + "' already declared";
    return 0;
  }
  if (FindFunctionUnlocked(atom) != nullptr || FindClassNamedUnlocked(atom) != nullptr) {
    *clash = "Name '" + std::string(AtomText(atom).Text()) + "' is already used";
    return 0;
  }
  auto* variable = new (std::nothrow) JsCodeLibraryVariable();
  auto* declaration = new (std::nothrow) JsPropertyDeclaration();
  // Both objects exist before the variable is listed, so a failure leaves nothing half-made in the
  // list. The declaration is reference counted and goes through Release, while the variable has a
  // single owner and is deleted.
  if (variable == nullptr || declaration == nullptr || variables.Append(variable) != 0) {
    delete variable;
    if (declaration != nullptr) declaration->Release();
    return 5;
  }
  // Variables answer before classes in GetProperty, so a class that a thread cached under a name
  // must be looked up again once a variable is added.
  MoveNamesEpoch();
  declaration->name = atom;
  variable->name = atom;
  variable->declaration = declaration;
  *added = variable;
  return 0;
}

// Resolves the first name to a class, or else to a variable's inline class, then follows one
// member per further name. A member without an inline class makes the result null.
JsClassDeclaration* JsCodeLibrary::FindClass(const TArray<uint64_t>& path) {
  if (path.count == 0) return nullptr;
  uint64_t first = 0;
  // Only a two-part path has its namespace taken off. With namespace app, app.Order starts at
  // index 1 and looks up Order, while Order.Address starts at index 0 and looks up the member
  // Address inside Order.
  if (path.count == 2 && namespaceAtom != 0 && path[0] == namespaceAtom) first = 1;
  std::shared_lock<std::shared_mutex> read(lock_);
  JsClassDeclaration* current = FindClassNamedUnlocked(path[first]);
  if (current == nullptr) {
    JsCodeLibraryVariable* variable = FindVariableUnlocked(path[first]);
    if (variable == nullptr || variable->declaration == nullptr) return nullptr;
    current = variable->declaration->ownClass;
  }
  for (uint64_t i = first + 1; i < path.count && current != nullptr; ++i) {
    JsClassDeclaration* next = nullptr;
    for (JsPropertyDeclaration* property : current->properties) {
      if (property->name == path[i]) {
        next = property->ownClass;
        break;
      }
    }
    current = next;
  }
  return current;
}

// Unlike FindClass, this does not descend into members. One name means a class of this library,
// two names mean namespace and class, and any other length gives null.
JsClassDeclaration* JsCodeLibrary::ResolveClassName(const TArray<uint64_t>& path) {
  if (path.count == 1) {
    std::shared_lock<std::shared_mutex> read(lock_);
    return FindClassNamedUnlocked(path[0]);
  }
  if (path.count != 2) return nullptr;
  // A foreign namespace is passed to the current code collection before lock_ is taken, so this
  // library's lock is not held during that search.
  if (path[0] != namespaceAtom) {
    JsCodeCollection* collection = GetCurrentCodeCollection();
    return collection != nullptr ? collection->FindClass(path) : nullptr;
  }
  std::shared_lock<std::shared_mutex> read(lock_);
  if (JsClassDeclaration* declaration = FindClassNamedUnlocked(path[1])) return declaration;
  JsCodeLibraryVariable* variable = FindVariableUnlocked(path[1]);
  if (variable == nullptr || variable->declaration == nullptr) return nullptr;
  return variable->declaration->ownClass;
}

// Compares addresses, not names: a different declaration with the same name gives false.
bool JsCodeLibrary::HoldsClass(const JsClassDeclaration* declaration) {
  std::shared_lock<std::shared_mutex> read(lock_);
  for (JsClassDeclaration* held : classes) {
    if (held == declaration) return true;
  }
  return false;
}

int JsCodeLibrary::Absorb(JsCodeLibrary* other) {
  // Decided before the exclusive lock is taken, because AbsorbClassFile takes lock_ itself and
  // would block on it here.
  if (other->classFileClass != 0) return AbsorbClassFile(other);
  std::unique_lock<std::shared_mutex> write(lock_);
  if (!apiBasePath.IsEmpty() && !other->apiBasePath.IsEmpty() &&
      !TextEquals(apiBasePath, other->apiBasePath)) {
    return RaiseError("API-BASE-PATH must be equal for all source files of the same namespace");
  }
  // Every clash is found before anything changes, so a refused file leaves
  // the library as it was.
  for (JsCodeLibraryVariable* variable : other->variables) {
    if (FindVariableUnlocked(variable->name) != nullptr) {
      return RaiseNamed("Variable ", variable->name, " has already been declared.");
    }
  }
  for (JsMethodDeclaration* function : other->functions) {
    if (FindFunctionUnlocked(function->name) != nullptr) {
      return RaiseNamed("Function ", function->name, " has already been declared.");
    }
  }
  for (JsClassDeclaration* declaration : other->classes) {
    if (FindClassNamedUnlocked(declaration->name) != nullptr) {
      return RaiseNamed("Class ", declaration->name, " has already been declared.");
    }
  }
  const uint64_t more = other->variables.count + other->functions.count + other->classes.count;
  if (more > 0) {
    // Grows each array to its final size and then sets the count back, so the merge below can
    // write by index without an append that might fail. With 3 functions here and 2 incoming, the
    // count goes to 5 and back to 3, and slots 3 and 4 are filled later.
    if (int status = variables.SetCount(variables.count + other->variables.count)) return status;
    variables.count -= other->variables.count;
    if (int status = functions.SetCount(functions.count + other->functions.count)) return status;
    functions.count -= other->functions.count;
    if (int status = classes.SetCount(classes.count + other->classes.count)) return status;
    classes.count -= other->classes.count;
  }
  // Inline classes must name this library before the temporary one ends, whose destructor would
  // otherwise set their back pointer to null.
  RebindAllInlineClasses(*other, this);
  for (JsCodeLibraryVariable* variable : other->variables) {
    auto* copy = new (std::nothrow) JsCodeLibraryVariable();
    if (copy == nullptr) return 5;
    copy->name = variable->name;
    // The declaration and any object value are shared with the source library. Each side needs its
    // own reference, since the source releases its own when it is destroyed.
    copy->declaration = variable->declaration;
    if (copy->declaration != nullptr) copy->declaration->AddRef();
    copy->value = variable->value;
    if (copy->value.kind == kKindObject && copy->value.object != nullptr) {
      copy->value.object->AddRef();
    }
    variables[variables.count++] = copy;
    // Moved while the exclusive lock is still held, as for a variable added one by one.
    MoveNamesEpoch();
  }
  for (JsMethodDeclaration* function : other->functions) {
    function->AddRef();
    functions[functions.count++] = function;
  }
  for (JsClassDeclaration* declaration : other->classes) {
    if (declaration->library == other) declaration->library = this;
    declaration->AddRef();
    classes[classes.count++] = declaration;
  }
  if (apiBasePath.IsEmpty()) apiBasePath = other->apiBasePath;
  return 0;
}

// Adds the functions of a class source file as methods to an existing class of this library. Every
// name is checked before the first method is appended, so a clash leaves the class unchanged.
int JsCodeLibrary::AbsorbClassFile(JsCodeLibrary* other) {
  JsClassDeclaration* target = nullptr;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    target = FindClassNamedUnlocked(other->classFileClass);
  }
  if (target == nullptr) return RaiseNamed("No such class: ", other->classFileClass, "");
  for (JsMethodDeclaration* function : other->functions) {
    if (JsMethodDeclaration* existing = target->FindMethodRef(function->name)) {
      // The lookup returns a counted reference even though it serves only as a test, so it has to
      // be given back before the error.
      existing->Release();
      return RaiseNamed("Method ", function->name, " has already been declared.");
    }
  }
  for (JsMethodDeclaration* function : other->functions) {
    if (int status = target->AppendMethod(function)) return status;
  }
  return 0;
}

JsMethodDeclaration* JsCodeLibrary::FindFunctionRef(uint64_t atom) {
  std::shared_lock<std::shared_mutex> read(lock_);
  JsMethodDeclaration* function = FindFunctionUnlocked(atom);
  // Counted while the shared lock is held. After the unlock a reload may swap the list and release
  // its reference, which could be the last one.
  if (function != nullptr) function->AddRef();
  return function;
}

int JsCodeLibrary::ReloadMethodIfChanged(JsMethodDeclaration* method, JsMethodDeclaration** out) {
  *out = nullptr;
  const uint64_t source = method->BodySource();
  const BmUrl url = BmUrl::FromAtom(source);
  // The entry is copied so that the file time can be read without the lock while another thread
  // may be updating the entry. When no entry matches, the copy keeps its default URL, fails the
  // comparison below and the given method is used as it is.
  JsCodeLibraryFile snapshot;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    JsCodeLibraryFile* entry = source != 0 ? FindSourceFileUnlocked(url) : nullptr;
    if (entry != nullptr) snapshot = *entry;
  }
  DateTime now;
  if (source == 0 || !snapshot.url.Equals(url) || !FileChangedSince(snapshot, &now)) {
    method->AddRef();
    *out = method;
    return 0;
  }

  // From here on reloads run one after another. The unlocked check above keeps calls to unchanged
  // files from waiting on this lock.
  std::lock_guard<std::recursive_mutex> serial(gLibraryReloadLock);
  {
    // Another thread may have reloaded the file while this one waited.
    std::shared_lock<std::shared_mutex> read(lock_);
    JsCodeLibraryFile* entry = FindSourceFileUnlocked(url);
    if (entry == nullptr || !FileChangedSince(*entry, &now)) {
      // The method passed in may already have been replaced by that other reload, so the current
      // function of the same name is returned. 15 means the name is gone.
      JsMethodDeclaration* current = FindFunctionUnlocked(method->name);
      if (current == nullptr) return 15;
      current->AddRef();
      *out = current;
      return 0;
    }
  }

  // The file is loaded into a separate library, so parsing and initialisers work on that one. Only
  // its functions are taken over below; its variables and classes are dropped with it.
  JsCodeLibrary* loaded = JsCodeLibrary::New();
  if (loaded == nullptr) return 5;
  int status = loaded->AddSourceFile(url);
  if (status == 0 && loaded->namespaceAtom != namespaceAtom) {
    status = RaiseError("Code library namespace has been modified");
  }
  // The new list is built aside: the other files' functions, then the
  // reloaded ones. Any failure keeps the old list.
  TArray<JsMethodDeclaration*> fresh;
  if (status == 0) {
    std::shared_lock<std::shared_mutex> read(lock_);
    for (JsMethodDeclaration* function : functions) {
      // Functions that came from the reloaded file are left out, which also drops those the new
      // text no longer defines.
      if (function->BodySource() == source) continue;
      if ((status = fresh.Append(function)) != 0) break;
      function->AddRef();
    }
  }
  for (uint64_t i = 0; status == 0 && i < loaded->functions.count; ++i) {
    JsMethodDeclaration* function = loaded->functions[i];
    // Compares with everything gathered so far, so a name that another file already defines makes
    // the reload fail.
    for (JsMethodDeclaration* kept : fresh) {
      if (kept->name == function->name) {
        status = RaiseNamed("Method ", function->name, " has already been declared.");
        break;
      }
    }
    if (status == 0 && (status = fresh.Append(function)) == 0) function->AddRef();
  }
  JsMethodDeclaration* found = nullptr;
  if (status == 0) {
    for (JsMethodDeclaration* function : fresh) {
      if (function->name == method->name) found = function;
    }
    const JsCodeLibraryFile* reloaded = loaded->sourceFiles[0];
    std::unique_lock<std::shared_mutex> write(lock_);
    // Swapping pointer and count is the whole change under the exclusive lock. Afterwards fresh
    // holds the old list, so the ReleaseAll below frees the old functions on success and the
    // partial new list on failure.
    std::swap(functions.data, fresh.data);
    std::swap(functions.count, fresh.count);
    if (JsCodeLibraryFile* entry = FindSourceFileUnlocked(url)) {
      entry->timeKnown = 1;
      // When the time could not be read during the load, the one seen by the check before it is
      // recorded; otherwise the same change would trigger a reload on the next call.
      entry->modified = reloaded->timeKnown ? reloaded->modified : now;
    }
    // The caller's reference is taken under the lock, before a later reload can drop the list's
    // own.
    if (found != nullptr) found->AddRef();
  }
  // Replaced functions live on while calls that hold them run.
  ReleaseAll(&fresh);
  loaded->Release();
  if (status != 0) return status;
  if (found == nullptr) return 15;
  *out = found;
  return 0;
}

int JsCodeLibrary::LoadClassFileIfChanged(const BmUrl& url, JsCodeLibrary** loaded) {
  *loaded = nullptr;
  JsCodeLibraryFile snapshot;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    JsCodeLibraryFile* entry = FindSourceFileUnlocked(url);
    // Not a class source file, or unknown here: success with *loaded null, which tells the caller
    // there is nothing to do.
    if (entry == nullptr || !entry->classFile) return 0;
    snapshot = *entry;
  }
  DateTime now;
  if (!FileChangedSince(snapshot, &now)) return 0;
  JsCodeLibrary* library = JsCodeLibrary::New();
  if (library == nullptr) return 5;
  if (int status = library->AddSourceFile(url)) {
    library->Release();
    return status;
  }
  *loaded = library;
  return 0;
}

void JsCodeLibrary::RecordReload(const BmUrl& url, const JsCodeLibrary& loaded) {
  // Without a known time the old entry stays untouched, so a later check compares with the
  // previous time again.
  if (loaded.sourceFiles.count == 0 || !loaded.sourceFiles[0]->timeKnown) return;
  std::unique_lock<std::shared_mutex> write(lock_);
  if (JsCodeLibraryFile* entry = FindSourceFileUnlocked(url)) {
    entry->timeKnown = 1;
    entry->modified = loaded.sourceFiles[0]->modified;
  }
}

BmStr JsCodeLibrary::GetClassName() const { return BmStr::FromText("JsCodeLibrary"); }

int JsCodeLibrary::GetProperty(uint64_t atom, BmVariant* out) {
  LastClassFound& last = tLastClassFound;
  // Read before the lookup: a change in between only makes the next read
  // look again.
  const uint64_t epoch = gNamesEpoch.load(std::memory_order_acquire);
  JsClassDeclaration* declaration = nullptr;
  if (last.atom == atom && last.library == this && last.epoch == epoch) {
    declaration = last.declaration;
  } else {
    std::shared_lock<std::shared_mutex> read(lock_);
    if (JsCodeLibraryVariable* variable = FindVariableUnlocked(atom)) {
      *out = variable->value;
      // Assigning a BmVariant adds no reference to an object, so it is counted here, before the
      // lock is dropped and SetProperty could release the stored one.
      if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
      return 0;
    }
    declaration = FindClassNamedUnlocked(atom);
    if (declaration == nullptr) return 15;
    // Stored with the number read before the lookup. If that was 7 and a variable is added
    // meanwhile, the number becomes 8, the entry no longer matches and the next read searches
    // again.
    last = LastClassFound{this, atom, epoch, declaration};
  }
  JsClassReference* reference = JsClassReference::New(this, declaration);
  if (reference == nullptr) return 5;
  out->SetObject(reference);
  return 0;
}

// Sets existing variables only; an unknown name gives 15 and creates nothing. No name changes, so
// the epoch stays as it is.
int JsCodeLibrary::SetProperty(uint64_t atom, const BmVariant& value) {
  BmVariant previous;
  {
    std::unique_lock<std::shared_mutex> write(lock_);
    JsCodeLibraryVariable* variable = FindVariableUnlocked(atom);
    if (variable == nullptr) return 15;
    previous = std::move(variable->value);
    variable->value = value;
    if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
  }
  // Released after the lock is dropped, since the last release of an object may run code that
  // comes back to this library.
  ReleaseValueObject(previous);
  return 0;
}

int JsCodeLibrary::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                              const JsSourcePos& position, BmVariant* result) {
  JsMethodDeclaration* method = FindFunctionRef(atom);
  if (method == nullptr) return 15;
  // A call from the same source file as the function skips the check, so code already running from
  // a file does not swap that file's functions through its own calls.
  if (RefreshSharedDocs() && position.source != method->BodySource()) {
    JsMethodDeclaration* current = nullptr;
    int status = ReloadMethodIfChanged(method, &current);
    method->Release();
    if (status != 0) return status;
    // The reference from the lookup was given back above; the one received here replaces it and is
    // released after the call.
    method = current;
  }
  int status = CallDeclaredMethod(this, method, args, nullptr, env, result);
  method->Release();
  return status;
}

bool JsCodeLibrary::HasMember(uint64_t, bool*) { return false; }
