// JsCodeCollection: the code libraries an application has registered.
//
// The first library is the root library (no namespace), which takes every
// file without one; files naming the same namespace merge into one
// library. Registration may run while request threads look libraries and
// classes up: the list is read under the collection's shared lock and
// changed under its exclusive one, and a file is loaded before the lock is
// taken.
//
// The application owns one collection. Until the application object
// exists, the process has one collection of its own; the application
// installs its own through SetCurrentCodeCollectionHook.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_class_declaration.h"
#include "util/bm_url.h"

class JsCodeLibrary;

class JsCodeCollection : public BmObject {
 public:
  TArray<JsCodeLibrary*> libraries;  // registration order, one reference each
  JsCodeLibrary* rootLibrary = nullptr;  // also libraries[0]

  // A new collection with its root library, one reference; null when
  // memory runs out.
  static JsCodeCollection* New();

  // Loads the file at url and adds it: a new namespace becomes a new
  // library, a known one absorbs it. *out (optional) receives the library
  // that now holds the file, borrowed. Refuses a file already registered
  // ("Code library already registered: <namespace>").
  [[nodiscard]] int RegisterLibrary(const BmUrl& url, JsCodeLibrary** out = nullptr);

  // The class a dotted path names, or null (borrowed; the libraries keep
  // their classes for the collection's life). namespace.Class,
  // namespace.namespace.Class, namespace.Class.Member and
  // namespace.Variable.Member are understood; the root library answers
  // first.
  JsClassDeclaration* FindClass(const TArray<uint64_t>& path);
  // FindClass, else raises "No such class: <path>" (8).
  [[nodiscard]] int GetClass(const TArray<uint64_t>& path, JsClassDeclaration** out);
  JsClassDeclaration* FindClassByName(const BmStr& dotted);
  // The registered library of that namespace with one reference, or null.
  // A registered library never leaves the collection nor changes its
  // namespace, so each thread remembers its last answer and asks again
  // without the lock.
  JsCodeLibrary* FindLibraryRef(uint64_t namespace_atom);
  // The registered library that lists this very class, with one
  // reference, or null.
  JsCodeLibrary* FindLibraryHoldingClass(const JsClassDeclaration* declaration);
  // The libraries with an API base path, in registration order, each with
  // its base path; borrowed (a registered library stays for the
  // collection's life).
  void ListApiLibraries(std::vector<std::pair<BmStr, JsCodeLibrary*>>* out) const;

  // Script interface: a namespace name gives its library; nothing else.
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsCodeCollection() override;

 private:
  mutable std::shared_mutex lock_;
  // Told apart from any collection made before at the same address.
  uint64_t serial_ = 0;
  JsCodeLibrary* FindLibraryUnlocked(uint64_t namespace_atom) const;
};

// The calling thread's collection: the hook's answer when one is installed
// (the application's), else the process's own. Borrowed.
using CurrentCodeCollectionFn = JsCodeCollection* (*)();
void SetCurrentCodeCollectionHook(CurrentCodeCollectionFn hook);
JsCodeCollection* GetCurrentCodeCollection();
// Replaces the process's own collection by a new, empty one (tests; no
// script may be running).
void ResetProcessCodeCollection();
