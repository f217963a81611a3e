// XmDoc: an open document, an element tree typed by a form.
//
// The document is itself an element (XmDocFace): its form element is the
// form (or a free form element of its own for a free-form document, or a
// placeholder before binding) and its only child is the top element.
// Documents are opened by URL with FetchDoc, optionally through the
// application's document list (doc_list.h), or made with CreateNewDoc.
//
// Ownership: reference-counted. FetchDoc never adds a reference to the
// document it returns: an unlisted document comes with its creation
// reference, a listed one is borrowed from the list. A bound form is held
// with a reference of the document's own. The loading flag and loader
// thread are guarded by the document list's lock; the rest belongs to the
// thread that works on the document.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/ref.h"
#include "elements/xm_doc_face.h"
#include "util/bm_url.h"

class BmBlock;
class BmObject;
class BmThread;
class TFile;
class XmForm;
class XmFormElem;
class XmStorageProvider;
class XmTagReader;
struct DocLoadOptions;
struct DocOpenParams;
struct XmlWriteOptions;

class XmDoc : public XmDocFace {
 public:
  uint8_t Listed = 0;   // in the document list, which holds a reference
  uint8_t Loading = 0;  // a thread loads it; guarded by the list's lock
  std::thread::id LoaderThread;
  uint8_t LockHeld = 0;       // the URL lock was granted to this user
  uint8_t LockedByOther = 0;  // the lock was asked for, another user holds it
  BmStr LockerLogin;
  int64_t LoadTime = 0;      // seconds since 1970 UTC, set by FetchDoc
  uint64_t TopElemName = 0;  // name atom of the top element's form element
  XmForm* Form = nullptr;    // one reference of the document's own
  uint32_t LoadFormat = 0;
  uint8_t IsChanged = 0;
  uint8_t NeverSaved = 1;
  uint8_t PartialLoad = 0;
  int64_t ErrorLine = 0;  // zero-based line of the tolerated error
  BmUrl PartialSource;    // the source read in part: never saved over
  BmStr PartialCause;     // the tolerated error's own text, bounded
  uint8_t Initialised = 0;
  uint8_t AutoSave = 0;
  uint8_t ServerOnly = 0;
  uint8_t WriteDocInfo = 1;  // (WriteAllNodes, NoWriteAccess: the face's)
  uint8_t WriteFt = 1;
  uint8_t WriteAsync = 0;
  uint8_t SecondaryData = 1;
  uint8_t RunActionOnBeforeSave = 1;
  uint8_t RunActionOnSave = 1;
  uint8_t DeleteEvent = 0;
  Ref<XmElem> LastSavedData;  // the tree as last loaded or saved
  // The document thread (doc_thread.h), no reference held; guarded by
  // ThreadLock.
  BmThread* ActiveThread = nullptr;
  std::recursive_mutex ThreadLock;

  // A new empty document with one reference; null when memory runs out.
  static XmDoc* New();

  // IsSeparated is the face's Separated flag.
  bool IsSeparated() const { return Separated != 0; }

  // --- Form binding and events (doc_form_events.cpp).
  // Binds form (null: free-form, top element "document") and builds the
  // top element with the modified mark; runs OnBeforeInit and loads the
  // form's shared documents unless separated.
  [[nodiscard]] int BindForm(XmForm* form, uint8_t modified);
  // Runs one event entry (null: 0) in the document's scope chain.
  [[nodiscard]] int RunFormEvent(const XmFormElem* event);
  // OnInit (unless served remotely) and, without the object model,
  // OnLocalInit.
  [[nodiscard]] int RunInitEvents(bool x_app_url);
  // OnUpdateSecondaryData with object bound to its parameter; *changed
  // (when given) tells whether the event changed the tree.
  [[nodiscard]] int UpdateSecondaryData(BmObject* object, bool* changed);
  // OnCheckWriteAccess of element: false only for a boolean false answer
  // or a failed call (logged unless cancelled).
  bool CheckWriteAccess(XmElem* element);

  // Gives the top element's "id" child the object id of the URL.
  void SetIdFromUrl();
  // The initialised flag; element refreshes run only while it is set.
  void SetInitialised(uint8_t on) {
    Initialised = on;
    AutoEval = on;
  }

  // --- Large fields and last-saved data (doc_large_fields.cpp).
  // Stores the changed large strings of element's subtree.
  [[nodiscard]] int FlushChangedLargeFields(XmStorageProvider* provider, XmElem* element);
  // Stores every large string of the subtree again, fetched first; with
  // ignore_fetch_errors a value that cannot be fetched is skipped with its
  // subtree.
  [[nodiscard]] int FlushLargeFields(XmStorageProvider* provider, XmElem* element,
                                     bool ignore_fetch_errors);
  // Loads the stored value of every string of the subtree through provider
  // and marks it changed, so that a later store writes every value again
  // (a document about to go whole to another server). The first failure.
  [[nodiscard]] int FetchLargeValuesOfTree(XmStorageProvider* provider, XmElem* element);
  // Deletes the stored field of every large string of the subtree.
  [[nodiscard]] int DeleteAllLargeFields(XmStorageProvider* provider, XmElem* element);
  // Deletes the queued large fields; a failed deletion is reported as a
  // host message and dropped. Always 0.
  [[nodiscard]] int FlushDeletedLargeFields(XmStorageProvider* provider);
  // Takes the snapshot of the tree when the form asks for one
  // (USE-LAST-SAVED-DATA, or USE-CLIENT-LAST-SAVED-DATA in LDS client mode).
  [[nodiscard]] int InitLastSavedData();
  // Fills an existing snapshot from the stored version; a stored version
  // that no longer exists leaves it as it is.
  [[nodiscard]] int ReloadLastSavedData();

  // --- Saving (doc_save.cpp).
  // Catalog records and secondary objects of a saved document, through the
  // storage services (0 without them).
  [[nodiscard]] int UpdateCatalogs(int64_t flags);
  [[nodiscard]] int UpdateSecondaryObjects();
  // The XML declaration and the top element into block; the block's write
  // status.
  [[nodiscard]] int WriteXml(BmBlock* block, const XmlWriteOptions& options);
  // Writes the document as XML to url; no stamps, no events, the URL and
  // flags unchanged.
  [[nodiscard]] int SaveToUrl(const BmUrl& url, const XmlWriteOptions& options);

  // --- XML (doc_xml_load.cpp).
  // Reads XML (after converting foreign formats) from stream, then sets
  // the id from the URL.
  [[nodiscard]] int LoadFromStream(TFile* stream, const DocLoadOptions& options);
  [[nodiscard]] int ReadXmlStream(TFile* stream, const DocLoadOptions& options);
  // With the object model, an old-style object URL becomes the URL of the
  // object type named like the top element.
  void UpgradeObjectUrl();

  // --- The face.
  bool FormAutoUpdate() override;
  int UpdateElemExprValues(XmElem* skip, XmElem* start) override;
  int StoreLargeField(XmStorageProviderFace* provider, const BmStr& path, uint64_t current_id,
                      TFile* stream, const BmStr& content_type, uint64_t* new_id) override;
  int DeleteLargeField(XmStorageProviderFace* provider, uint64_t id) override;

  // --- The script face (xm_doc_script.cpp): the member tables of
  // RegisterXmDocMembers, then the top element by its name (getters) or the
  // form's METHOD (calls); 15 otherwise.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // Makes form the document's form element (held), or, with null, a free
  // form element of the document's own.
  [[nodiscard]] int SetForm(XmForm* form);

 protected:
  XmDoc();
  ~XmDoc() override;
};

// Opens the document of url, from stream when given (the URL then only
// names it). On 0 *out is the document (see the ownership note above).
// 1 when the document is being loaded by the calling thread, or by
// another thread with no-wait set.
[[nodiscard]] int FetchDoc(const BmUrl& url, TFile* stream, const DocOpenParams& params,
                           const DocLoadOptions& options, XmDoc** out);
// A new unlisted document of form (null: free-form) with one reference,
// carrying url when its scheme is not empty; its creation events run.
[[nodiscard]] int CreateNewDoc(XmForm* form, XmDoc** out, bool separated, const BmUrl& url);

// Stores doc at its own URL: before-save events and triggers, stamps, the
// store on its road (object documents through their provider, old-style
// object documents in an atomic operation, anything else as XML through
// the URL scheme), after-save events and triggers, the snapshot. The first
// failing step ends the save; nothing is undone.
[[nodiscard]] int SaveDoc(XmDoc* doc);
// The application's before-save and save triggers, with "Doc" bound.
[[nodiscard]] int RunTriggersOnBeforeSaveDoc(XmDoc* doc);
[[nodiscard]] int RunTriggersOnSaveDoc(XmDoc* doc);

// One large field: stored through provider (and full-text indexing) under
// the field path; *id holds the current id and receives the stored one.
[[nodiscard]] int StoreLargeField(const BmUrl& doc_url, XmStorageProvider* provider,
                                  const BmStr& path, TFile* stream, const BmStr& content_type,
                                  uint64_t* id);
// Deletes one stored large field (and its copies on cluster nodes and in
// the full-text index).
[[nodiscard]] int DeleteLargeField(const BmUrl& doc_url, XmStorageProvider* provider, uint64_t id);
// Renumbers the string element of the subtree that holds old_id; false
// when none does.
bool ReplaceLargeFieldId(XmElem* element, uint64_t old_id, uint64_t new_id);

// Raises "Url locked" (or the "errors.url_locked" text) with the detail
// properties "Url" and "Login"; 8.
[[nodiscard]] int ReportUrlLocked(const BmUrl& url, const BmStr& login);
// The authenticated object of the calling thread's request or method task
// (borrowed), or null.
BmObject* GetCurrentAuthObject();

// The expression pass, depth first from element; stop is not evaluated.
void UpdateElemExprValues(XmDoc* doc, XmElem* stop, XmElem* element);

// Loads the documents a form shares (its SHARE entries).
[[nodiscard]] int LoadFormSharedDocs(XmForm* form);

// Calls a METHOD-like form element's code with the document-definition
// object, object as scope and this, and args bound to its parameters.
[[nodiscard]] int CallMethodCode(const XmFormElem* method, BmObject* object, const BmVariant* args,
                                 uint64_t arg_count, BmVariant* result);
