// XmForm: the root of a form definition (type 9, no parent, unnamed unless
// it is a UI template) with the form-wide settings of the root tag.
//
// Its children are the form-level elements: the one top element, form-level
// METHODs and event handlers. The form owns its URLs, its web-service path
// and its lists; it does not own the forms of its used-forms list. The form
// lock is held by the thread that loads the form (re-entrant for it), so
// other threads asking for the form wait until the load has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>

#include "base/bm_error_info.h"
#include "base/date_time.h"
#include "base/ref.h"
#include "base/t_array.h"
#include "forms/xm_form_elem.h"
#include "util/bm_url.h"

class TFile;
class XmForm;
class XmTagReader;
class JsSyntaxNode;
class NameValueList;

// What a combo form (".xmc") keeps besides its elements: the reader of
// combo forms, a higher layer, derives its tree from this, and the form
// deletes it with itself.
class FormComboTree {
 public:
  virtual ~FormComboTree() = default;
};

// A SHARE tag: a document bound to a form (null without FORM).
struct FormShareEntry {
  BmUrl docUrl;
  XmForm* form = nullptr;  // one reference
  FormShareEntry() = default;
  FormShareEntry(const FormShareEntry&) = delete;
  FormShareEntry& operator=(const FormShareEntry&) = delete;
  ~FormShareEntry();
};

// One counted link to another form, read and assigned like a plain pointer
// (assigning takes a reference on the new form and gives back the old one).
// The form that holds it assigns it while it alone uses the form (building
// a catalog form); it is not for links that threads change under readers.
class FormLink {
 public:
  FormLink() = default;
  FormLink(const FormLink&) = delete;
  FormLink& operator=(const FormLink&) = delete;
  ~FormLink() { Reset(); }
  FormLink& operator=(XmForm* form);
  operator XmForm*() const { return form_; }
  XmForm* operator->() const { return form_; }
  XmForm* get() const { return form_; }
  void Reset();

 private:
  XmForm* form_ = nullptr;
};

// Storage types of a form (STORAGE-TYPE).
enum FormStorageType : int32_t {
  kStorageXdb = 0,
  kStorageSingleXml = 1,
  kStorageXmlFiles = 2,
};

// Indexes of XmForm::eventHandlers, in declaration order.
enum FormEvent : int32_t {
  kEventOnBeforeInit = 0,
  kEventOnInit,
  kEventOnLocalInit,
  kEventOnCreate,
  kEventOnCheckWriteAccess,
  kEventOnLoad,
  kEventOnUpdateSecondaryData,
  kEventOnBeforeSave,
  kEventOnSave,
  kEventOnClientSave,
  kEventOnDelete,
  kEventOnClientDelete,
  kFormEventCount,
};

// Indexes of XmForm::catalogHandlers.
enum CatalogHandler : int32_t {
  kCatalogMatchDocType = 0,
  kCatalogMatchDoc,
  kCatalogMatchDocTypeExt,
  kCatalogOnBuild,
  kCatalogOnBuildExt,
  kCatalogOnDeleteExt,
  kCatalogOnCatalogBeforeSave,
  kCatalogHandlerCount,
};

class XmForm : public XmFormElem {
 public:
  BmUrl url;            // the key in the form list
  BmUrl codeLibUrl;     // CODE-LIB-URL or derived from CODE-LIB="1"
  BmUrl screenFormUrl;  // SCREEN-FORM-URL
  bool autoUpdate = true;
  bool autoSave = false;
  BmUrl imageUrl;
  FormExprRef imageUrlExpr;
  BmStr webServicePath;  // "/..." for a web service, else empty
  bool auth = false;
  bool keepRequestBody = false;
  XmFormElem* topElem = nullptr;   // also one of the children
  TArray<FormShareEntry*> shares;  // owned
  TArray<XmForm*> usedForms;       // one reference each; closed over USE
  TArray<uint64_t> samplesDigest;
  FormComboTree* comboForm = nullptr;  // owned; the combo-form reader's tree
  XmFormElem* eventHandlers[kFormEventCount] = {};
  bool catalog = false;  // CATALOG or DOC-LIST
  bool docList = false;  // DOC-LIST: the catalog lists the database's documents
  bool hier = false;
  bool deletedDocsCatalog = false;
  bool objectCatalog = false;
  bool ldsDirectAccess = false;
  bool hierDispNames = false;
  uint64_t parentIdElem = 0;
  uint64_t objectName = 0;
  XmFormElem* catalogHandlers[kCatalogHandlerCount] = {};
  FormLink sourceForm;  // the object form a catalog form was made from
  bool ldsCaching = false;
  int32_t ldsCachingKind = 0;
  bool objectTypeRegistered = false;
  uint64_t baseObject = 0;
  bool baseObjectAutoBuild = false;
  bool inheritFromBaseObject = false;
  bool hasPrimaryObject = false;
  uint64_t primaryObject = 0;
  FormExprRef matchObject;
  bool mixedForms = false;  // MIXED-FORMS
  bool ownIdSpace = false;
  bool hasFtExprs = false;
  bool ftOnDemand = true;
  bool useLastSavedData = false;
  bool useClientLastSavedData = false;
  bool requireSaveActions = false;
  int32_t storageType;  // the process default at construction
  std::recursive_mutex formLock;
  // Guards the parts of the shared definition that scripts may change while
  // documents on other threads read them (child lists, attribute lists,
  // names, flags set by script members): changes take it exclusively,
  // readers shared. Code never runs under it (form_definition_guard.h).
  std::shared_mutex definitionLock;
  bool codeLibWatched = false;
  DateTime codeLibTime;
  // The form's own file: whether it existed when the form was read, and
  // its modification time then (a refresh of shared documents compares).
  bool formFileExists = false;
  DateTime formFileTime;
  // Listed in a form registry once (FetchForm, AddFormToCache): the
  // form is then shared by every document and thread, and its element
  // types are fixed.
  std::atomic<bool> registered{false};
  // Handed out by the registry without a reference (FetchFormByUrl, left
  // for tests): a holder may keep the pointer anywhere, so the registry
  // never frees the form, retired or not, while it lives.
  std::atomic<bool> pinned{false};
  // Taken out of its registry's list (DropCachedForms, RemoveCachedForm).
  std::atomic<bool> retired{false};
  bool uiTemplate = false;  // a UI template (UiTemplate or UI root tags)
  bool mixedForm = false;   // loaded as a mixed form: duplicate names pass

  // Where a registered form's load stands: set by FetchForm.
  std::thread::id loaderThread;  // the loading thread; guarded by the wait table
  bool loadFailed = false;
  int32_t loadStatus = 0;
  Ref<BmErrorInfo> loadError;  // the loader's error, handed to waiters

  // A new empty form with one reference; null when memory runs out.
  static XmForm* New();

  // "XmFormElem" like every form element (so forms pass where form
  // elements are asked for); "UiTemplate" for a UI template.
  BmStr GetClassName() const override;

  // --- Script object (xm_form_script.cpp): the form's own tables first,
  // then the form element's getters and methods (xm_form_elem.h); setters
  // only from the form's own table.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  // A copy of the form root's name, URL, UI-template flag and extra
  // attributes with deep copies of its form-level elements (recursion
  // relinked inside the copy); no top element, title, code library or
  // registry entry. One reference; 5 or the failing clone's status.
  [[nodiscard]] int CloneForm(XmForm** out);

  // Reads the form from stream (to its end) or, without one, from url: the
  // remotely served text, else the URL's data after CheckDesignDb. A ".xmc"
  // URL of a form that is no UI template goes to the combo-form reader. The
  // form's URL becomes url. Open failures raise "Unable to load form <url>"
  // with the failure inside.
  [[nodiscard]] int Load(const BmUrl& form_url, TFile* stream);
  // The same over a text in memory.
  [[nodiscard]] int LoadText(const BmStr& text, const BmUrl& form_url);
  // Reads the form with the reader on its root tag: the root tag and its
  // attributes, the element tags, then the finishing steps. Failures of the
  // root tag and the element tags come wrapped as "Unable to load form
  // <url>  (error in line <n>)" around the failing error.
  [[nodiscard]] int ParseFormXml(XmTagReader* reader);
  // A new empty entry at the end of shares. 0 or 5.
  [[nodiscard]] int AddShareEntry(FormShareEntry** out);
  // Adds form and, the same way, the forms it uses: each form once, in the
  // order first reached, with one reference each. 0 or 5.
  [[nodiscard]] int AddUsedForm(XmForm* form);
  // One function of a code library: the code of the top element's METHOD
  // of its name, or a new METHOD with options (META lines) and one record
  // PARAM per parameter. The body moves out of function.
  [[nodiscard]] int BindFunctionDecl(JsSyntaxNode* function, const NameValueList& options);
  // Fills eventHandlers from the METHODs named after the events, at the
  // form root or in the top element (not both).
  [[nodiscard]] int BindEventHandlers();
  [[nodiscard]] int BindEventHandler(const char* event_name, XmFormElem** slot);
  // The element a sample path names in this form, its used forms or the
  // application's shared sample forms, in that order; null when none.
  XmFormElem* FindSampleElem(std::string_view path);

 protected:
  XmForm();
  ~XmForm() override;

 private:
  // The form-level attributes; *wrap tells whether a failure takes the
  // "Unable to load form" wrapper.
  [[nodiscard]] int ReadRootAttrs(XmTagReader* reader, bool* wrap);
  [[nodiscard]] int ReadLoadedText(XmTagReader* reader);
  // Sets formFileExists and formFileTime from the stat of the form's URL.
  void NoteFormFile();
  // The finishing steps after the element tags: catalog checks, the code
  // library and the form events.
  [[nodiscard]] int FinishLoadedForm(XmTagReader* reader);
  // "Unable to load form <url>  (error in line <n>)" around the current
  // error of status; 2 passes unchanged.
  [[nodiscard]] int WrapLoadError(XmTagReader* reader, int status);

  [[nodiscard]] static int TakeFunctionBody(JsSyntaxNode* function, XmFormElem* method);

  bool isWebService_ = false;
};

// The script members of forms, filled by RegisterXmFormMembers at start-up
// and read without a lock afterwards.
extern MemberHandlerTable XmFormGetterTable;
extern MemberHandlerTable XmFormSetterTable;
extern MemberHandlerTable XmFormMethodTable;
// The setters and methods refused to restricted callers (member_rows.h).
extern RestrictedMembers XmFormRestrictedMembers;
void RegisterXmFormMembers();

// The definition lock of element's form (XmForm::definitionLock); one
// process-wide lock for form elements outside any form (dynamic ones).
std::shared_mutex& FormDefinitionLock(XmFormElem* element);
