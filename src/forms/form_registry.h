// FormRegistry: the forms of one application, loaded once per URL and
// shared, with the smaller registries beside them: form fragments, auto-doc
// bindings, form mappings and shared sample forms.
//
// The application object will hold one registry per application; until it
// does, and whenever GetFormSourceHooks().current_registry is unset, every
// operation works on one process-wide registry. All operations below act on
// CurrentFormRegistry().
//
// Loading: FetchForm registers a new form before loading it, with the
// form's own lock held by the loading thread, so other threads asking for
// the URL find it and wait on that lock; only one load happens. A failed
// load takes the form out of the list and destroys it; a waiter holds its
// own reference meanwhile and receives the failure (the loader's error),
// never the form. Form locks are re-entrant, so a form that refers back to a
// form its own thread is still loading receives it as far as it is loaded.
// A thread that would wait for a form being loaded by a thread that waits
// for one of this thread's loads gets "Circular form reference" instead of
// a deadlock.
//
// Locks: the forms, fragments and auto-docs locks guard their lists only
// (the fragments lock is held for a whole fragment parse); the form-mapping
// list has a shared/exclusive lock; the shared sample forms are filled at
// start-up and read without a lock. Lock order: forms lock, then a new
// form's lock; an existing form's lock is never taken under the forms lock.
//
// Forms in the list keep one reference each. A form taken out of the list
// (DropCachedForms, RemoveCachedForm) moves to the retired list with that
// reference and is freed once nothing else holds it: no document, no
// other form's counted link (used forms, source form, SHARE), no element of
// its tree held from outside (elements count on their form elements), no
// holder's counted reference (catalogs, object types, auto-doc bindings,
// shared sample forms), and never handed out without a reference
// (XmForm::pinned). Retired forms that only hold each other (a USE cycle)
// go together. Every lookup of the program hands out a counted form
// (FetchForm, FindCachedFormRef, RegisterSubFormUrl) or form element
// (ResolveElemFormRef); a holder gives its form back with ReleaseHeldForm.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "util/bm_url.h"

class TFile;
class XmForm;
class XmFormElem;

struct FormFragmentEntry {
  BmStr text;
  XmForm* form = nullptr;  // one reference
};

struct AutoDocEntry {
  BmUrl docUrl;
  XmForm* form = nullptr;  // one reference
  bool hidden = false;     // not listed to clients
};

struct FormMappingEntry {
  BmUrl mappedUrl;
  BmUrl replacementUrl;
};

class FormRegistry {
 public:
  FormRegistry() = default;
  FormRegistry(const FormRegistry&) = delete;
  FormRegistry& operator=(const FormRegistry&) = delete;
  // Releases every form it holds.
  ~FormRegistry();

  std::recursive_mutex formsLock;
  TArray<XmForm*> forms;    // one reference each, insertion order
  TArray<XmForm*> retired;  // dropped from forms, one reference each
  std::recursive_mutex fragmentsLock;
  TArray<FormFragmentEntry*> fragments;  // owned
  std::recursive_mutex autoDocsLock;
  TArray<AutoDocEntry*> autoDocs;  // owned
  std::shared_mutex mappingsLock;
  TArray<FormMappingEntry*> mappings;  // owned
  TArray<XmForm*> sharedSampleForms;   // one reference each
  // The form-level METHOD "OnDeleteObjectDoc" of the last form that had one
  // (which it holds while it is the handler). Set and read under formsLock.
  Ref<XmFormElem> deletedObjectDocHandler;
};

// The calling thread's registry (the hook's, else the process-wide one).
FormRegistry& CurrentFormRegistry();

// The form of url, loaded on first use from stream (read to its end) or,
// without one, from the URL, with a reference for the caller. 0, 5, or the
// load's failure (the form is then not registered).
[[nodiscard]] int FetchForm(const BmUrl& url, TFile* stream, Ref<XmForm>* out);
// The same borrowed: the form is pinned and stays while its registry does.
// Only for tests, whose registry goes with the test; the program counts.
[[nodiscard]] int FetchFormByUrl(const BmUrl& url, TFile* stream, XmForm** out);
// The registered form of url (after waiting for its load), or null. Never
// loads.
Ref<XmForm> FindCachedFormRef(const BmUrl& url);
// The form registered under url, or a new one whose top element is a deep
// copy of elem made plain (neither SINGLE nor MULTIPLE).
[[nodiscard]] int RegisterSubFormUrl(const BmUrl& url, const XmFormElem* elem, Ref<XmForm>* out);
// The form element a form reference names: the form of the URL without its
// fragment, then the fragment as a dotted path from the form root ("*" and
// empty segments: the unnamed child). 3 without a fragment or when a segment
// names no child; the fetch's failure. The element's reference holds its
// form.
[[nodiscard]] int ResolveElemFormRef(const BmUrl& ref, Ref<XmFormElem>* out);
// The SAMPLE form parsed from text, once per distinct text.
[[nodiscard]] int ParseFormFragment(const BmStr& text, XmForm** out);
// Binds a document URL to the form of form_url (fetched first); a second
// binding of the same document replaces the first.
[[nodiscard]] int RegisterAutoDocForm(const BmUrl& doc_url, const BmUrl& form_url, bool hidden);
// 0 with the bound form (held by the binding, borrowed), or 4 when the
// document has no binding.
[[nodiscard]] int FindAutoDocForm(const BmUrl& doc_url, XmForm** out);
// Takes every form whose URL text matches pattern ("*" any run) out of the
// list.
void DropCachedForms(std::string_view pattern);
void AddFormToCache(XmForm* form);
void RemoveCachedForm(XmForm* form);
// Frees the retired forms of the current registry that nothing holds any
// more (see the file comment). Retiring a form runs it; a holder that gives
// back a retired form runs the Later form, which waits for the deletes
// under way on the thread (a document's elements go after the document).
void CollectRetiredForms();
void CollectRetiredFormsLater();
// The registry's "OnDeleteObjectDoc" handler (counted), and its setting.
Ref<XmFormElem> DeletedObjectDocHandler();
void SetDeletedObjectDocHandler(XmFormElem* handler);
// Gives back one counted reference of a holder (a document, a catalog, an
// object type); when few holders of a retired form are left, the Later
// collection runs.
void ReleaseHeldForm(XmForm* form);
// Whether url is mapped; true with a copy of its entry in *out.
bool FindFormMapping(const BmUrl& url, FormMappingEntry* out);
// Sets the replacement of mapped_url, adding an entry when it has none.
[[nodiscard]] int RegisterFormMapping(const BmUrl& mapped_url, const BmUrl& replacement_url);
void DeleteAllFormMappings();
// Appends a shared sample form (module loading); one reference is added.
[[nodiscard]] int AddSharedSampleForm(XmForm* form);
