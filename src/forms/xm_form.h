// XmForm: the root of a form definition (type 9, no parent, unnamed unless
// it is a UI template) with the form-wide settings of the root tag.
//
// Its children are the form-level elements: the one top element, form-level
// METHODs and event handlers. The form owns its URLs, its web-service path
// and its lists; it does not own the forms of its used-forms list. The form
// lock is held by the thread that loads the form (re-entrant for it), so
// other threads asking for the form wait until the load has ended.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/date_time.h"
#include "base/t_array.h"
#include "forms/xm_form_elem.h"
#include "util/bm_url.h"

class XmForm;

// A SHARE tag: a document bound to a form (null without FORM).
struct FormShareEntry {
  BmUrl docUrl;
  XmForm* form = nullptr;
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
  TArray<XmForm*> usedForms;       // not owned; closed over USE
  TArray<uint64_t> samplesDigest;
  void* comboForm = nullptr;  // the combo-form reader's definition
  XmFormElem* eventHandlers[kFormEventCount] = {};
  bool catalog = false;  // CATALOG or DOC-LIST
  bool hier = false;
  bool deletedDocsCatalog = false;
  bool objectCatalog = false;
  bool ldsDirectAccess = false;
  bool hierDispNames = false;
  uint64_t parentIdElem = 0;
  uint64_t objectName = 0;
  XmFormElem* catalogHandlers[kCatalogHandlerCount] = {};
  XmForm* sourceForm = nullptr;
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
  bool codeLibWatched = false;
  DateTime codeLibTime;
  bool uiTemplate = false;  // a UI template (UiTemplate or UI root tags)
  bool mixedForm = false;   // loaded as a mixed form: duplicate names pass

  // A new empty form with one reference; null when memory runs out.
  static XmForm* New();

  BmStr GetClassName() const override;

 protected:
  XmForm();
  ~XmForm() override;
};
