// FetchDoc and CreateNewDoc: the roads by which documents are opened.
#include <chrono>
#include <ctime>
#include <string_view>
#include <thread>

#include "base/name_atom_table.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/large_field_binding.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_tree_ops.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "util/url_scheme_table.h"

namespace {

bool DocSchemeIs(const BmUrl& url, std::string_view scheme) {
  return std::string_view(url.scheme.Text(), url.scheme.length) == scheme;
}

// One call of FetchDoc: the document being loaded and how it came to be.
struct FetchRun {
  const BmUrl& url;
  TFile* callerStream;
  const DocOpenParams& params;
  const DocLoadOptions& options;
  DocList* list = nullptr;    // with the docs-cache option
  XmDoc* doc = nullptr;       // the document being loaded
  bool isNew = false;         // created by this call
  XmDoc* replaced = nullptr;  // the listed document a reload replaces
  bool initEventsRan = false;
};

void SetLoading(XmDoc* doc) {
  doc->Loading = 1;
  doc->LoaderThread = std::this_thread::get_id();
}

void ClearLoading(DocList* list, XmDoc* doc) {
  if (list == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  doc->Loading = 0;
  doc->LoaderThread = std::thread::id();
}

// A document that this call created goes: out of the list first (which
// holds its creation reference), then its reference is released.
void Discard(FetchRun* run, XmDoc* doc) {
  if (run->list != nullptr && doc->Listed) {
    std::lock_guard<std::recursive_mutex> guard(run->list->lock);
    (void)run->list->RemoveLocked(doc);
  }
  doc->Release();
}

// Steps 2 and 3 with the docs-cache option: find the listed document or
// list a new one. 0 with run->doc set and its loading flag ours; 2 when
// the listed document can be handed out as it is; 1 or a failure.
constexpr int kHandOut = -1;

int TakeListedDoc(FetchRun* run) {
  DocList* list = run->list;
  for (;;) {
    std::unique_lock<std::recursive_mutex> guard(list->lock);
    const int64_t position = list->FindLocked(run->url);
    if (position < 0) {
      XmDoc* doc = XmDoc::New();
      if (doc == nullptr) return 5;
      doc->Url = run->url;
      if (int status = list->docs.Append(doc)) {
        guard.unlock();
        doc->Release();
        return status;
      }
      SetLoading(doc);
      doc->Listed = 1;
      run->doc = doc;
      run->isNew = true;
      return 0;
    }
    XmDoc* entry = list->docs.data[position];
    if (!entry->Loading) {
      SetLoading(entry);
      run->doc = entry;
      if (run->callerStream == nullptr && entry->Listed && !run->params.reload) return kHandOut;
      entry->Listed = 1;
      return 0;
    }
    if (run->options.NoWait || entry->LoaderThread == std::this_thread::get_id()) return 1;
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The source of a load that failed is missing (rather than unreadable):
// only then may an AUTO-DOC form stand in for it, since an empty document
// saved over a store that could not be read would lose its records.
bool SourceIsMissing(const BmUrl& url, int status) {
  if (status == 4 || status == 20) return true;
  if (!DocSchemeIs(url, "x-local")) return false;
  const BmErrorInfo* error = CurrentErrorFor(status);
  for (const BmErrorInfo* e = error != nullptr ? error->inner : nullptr; e != nullptr;
       e = e->inner) {
    if (e->code == 4 || e->code == 20) return true;
  }
  return false;
}

int BindAutoDocForm(FetchRun* run, int load_status) {
  XmForm* form = nullptr;
  if (!SourceIsMissing(run->url, load_status) || FindAutoDocForm(run->url, &form) != 0) {
    return load_status;
  }
  XmDoc* doc = run->doc;
  if (int status = doc->BindForm(form, 1)) return status;
  if (doc->Form != nullptr) {
    if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnInit])) return status;
    if (!ObjectModel) {
      if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnLocalInit])) {
        return status;
      }
    }
  }
  run->initEventsRan = true;
  return 0;
}

// Step 6.1: a reload of a listed document through its URL reads into a
// new object put first in the list; the old one leaves the list only when
// the new one has loaded.
int MakeReplacement(FetchRun* run) {
  XmDoc* fresh = XmDoc::New();
  if (fresh == nullptr) return 5;
  fresh->Url = run->doc->Url;
  std::lock_guard<std::recursive_mutex> guard(run->list->lock);
  if (int status = run->list->docs.InsertAt(0, fresh)) {
    fresh->Release();
    return status;
  }
  run->doc->Loading = 0;
  run->doc->LoaderThread = std::thread::id();
  SetLoading(fresh);
  fresh->Listed = 1;
  run->replaced = run->doc;
  run->doc = fresh;
  return 0;
}

// A listed document read again into the same object: the old tree goes
// first, or binding the form would set a second top element beside the
// stale one. Its large fields are not queued for deletion: the stored
// document still refers to them.
void ClearTreeForReload(FetchRun* run) {
  if (run->isNew || run->replaced != nullptr) return;
  XmDoc* doc = run->doc;
  while (doc->Children.count > 0) RemoveChildAt(doc, doc->Children.count - 1);
  doc->TopElemName = 0;
}

int ReadStream(FetchRun* run, TFile* stream) {
  if (!run->isNew && run->callerStream == nullptr && run->list != nullptr) {
    if (int status = MakeReplacement(run)) return status;
  }
  ClearTreeForReload(run);
  XmDoc* doc = run->doc;
  doc->Separated = run->options.Separated;
  DocLoadOptions copy;
  copy.Assign(run->options);
  if (ObjectModel) copy.Lock = run->params.tryLock;
  XmForm* auto_form = nullptr;
  if (FindAutoDocForm(doc->Url, &auto_form) == 0) copy.FormUrl = auto_form->url;
  if (run->callerStream == nullptr) copy.ModifiedMark = 0;
  if (int status = doc->LoadFromStream(stream, copy)) return status;
  doc->NeverSaved = 0;
  return 0;
}

int LoadThroughProvider(FetchRun* run) {
  XmDoc* doc = run->doc;
  XmStorageProvider* provider = GetDocStorageProvider(doc->Url);
  if (provider == nullptr) return RaiseError("Unable to get storage provider");
  DocLoadOptions copy;
  copy.Assign(run->options);
  if (run->params.tryLock) copy.Lock = 1;
  ClearTreeForReload(run);
  if (int status = provider->LoadDoc(doc, copy)) {
    PushCallStackFrame(status, JsSourcePos(), 0,
                       MemberNameTable().InternText("StorageProvider::LoadDoc"));
    return status;
  }
  // A field stored before owners were kept goes to the first stored
  // document loaded that names it.
  if (XmElem* top = doc->TopElem()) ClaimLargeFieldsOfTree(doc->Url, provider, top);
  doc->SetIdFromUrl();
  doc->NeverSaved = 0;
  return 0;
}

// Step 5 through the URL scheme; kHandOut for "Not modified" of a listed
// document.
int LoadThroughScheme(FetchRun* run) {
  XmDoc* doc = run->doc;
  UrlLoadOptions load;
  load.lock = run->params.tryLock;
  load.read_cache = run->params.cachedRead || run->options.Format != 0;
  load.conditional = run->params.conditional || !run->isNew || run->options.ReportNotModified;
  TFile* stream = nullptr;
  UrlResourceInfo info;
  int status = doc->Url.Load(load, &stream, &info);
  if (status == 0) {
    if (run->params.tryLock) {
      if (info.lockFailed) {
        doc->LockedByOther = 1;
        doc->LockerLogin = info.lockerLogin;
      } else {
        doc->LockHeld = 1;
      }
    }
    status = ReadStream(run, stream);
    stream->Release();
    return status;
  }
  if (status == 11 && !run->options.ReportNotModified) return run->isNew ? 3 : kHandOut;
  if (status == 11 || status == 2) return status;
  return BindAutoDocForm(run, status);
}

int RunPostLoadSteps(FetchRun* run) {
  XmDoc* doc = run->doc;
  if (!run->options.Digest) {
    if (int status = doc->InitLastSavedData()) return status;
    if (!run->initEventsRan) {
      if (int status = doc->RunInitEvents(DocSchemeIs(doc->Url, "x-app"))) return status;
    }
    if (!run->options.Separated && doc->Form != nullptr && !IsRemoteUrl(doc->Url)) {
      if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnLoad])) return status;
    }
  }
  doc->SetInitialised(1);
  XmElem* top = doc->TopElem();
  if (!run->options.NoExpressions && !doc->IsSeparated() && top != nullptr) {
    doc->SetInitialised(0);
    UpdateElemExprValues(doc, nullptr, top);
    doc->SetInitialised(1);
  }
  doc->LoadTime = static_cast<int64_t>(time(nullptr));
  return 0;
}

int Load(FetchRun* run) {
  int status;
  if (run->callerStream != nullptr) {
    status = ReadStream(run, run->callerStream);
  } else if (ObjectModel && DocSchemeIs(run->doc->Url, "x-db-obj")) {
    status = LoadThroughProvider(run);
  } else {
    status = LoadThroughScheme(run);
  }
  if (status != 0) return status;
  return RunPostLoadSteps(run);
}

void HandOut(FetchRun* run, XmDoc** out) {
  *out = run->doc;
  ClearLoading(run->list, run->doc);
  if (run->replaced == nullptr) return;
  // The replaced document leaves the list with the list's reference; its
  // other holders keep theirs.
  XmDoc* old = run->replaced;
  bool removed;
  {
    std::lock_guard<std::recursive_mutex> guard(run->list->lock);
    removed = run->list->RemoveLocked(old);
  }
  if (removed) old->Release();
}

int Fail(FetchRun* run, int status) {
  if (run->replaced != nullptr || run->isNew) {
    Discard(run, run->doc);
  } else {
    ClearLoading(run->list, run->doc);
  }
  return status;
}

}  // namespace

int FetchDoc(const BmUrl& url, TFile* stream, const DocOpenParams& params,
             const DocLoadOptions& options, XmDoc** out) {
  FetchRun run{url, stream, params, options};
  if (options.DocsCache) {
    if (url.scheme.length == 0) return RaiseError("Empty url scheme");
    run.list = &CurrentDocList();
    int status = TakeListedDoc(&run);
    if (status == kHandOut) {
      HandOut(&run, out);
      return 0;
    }
    if (status != 0) return status;
  } else {
    run.doc = XmDoc::New();
    if (run.doc == nullptr) return 5;
    run.doc->Url = url;
    run.isNew = true;
  }
  int status = Load(&run);
  if (status == kHandOut) status = 0;
  if (status != 0) return Fail(&run, status);
  HandOut(&run, out);
  return 0;
}

int CreateNewDoc(XmForm* form, XmDoc** out, bool separated, const BmUrl& url) {
  *out = nullptr;
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(XmDoc::New());
  if (!doc) return 5;
  doc->Separated = separated;
  if (url.scheme.length != 0) doc->Url = url;
  if (int status = doc->BindForm(form, 1)) return status;
  doc->SetIdFromUrl();
  doc->SetInitialised(1);
  XmElem* top = doc->TopElem();
  if (!separated && top != nullptr) {
    doc->SetInitialised(0);
    UpdateElemExprValues(doc.get(), nullptr, top);
    doc->SetInitialised(1);
  }
  if (!separated) {
    if (int status = doc->InitLastSavedData()) return status;
    if (doc->Form != nullptr && !IsRemoteUrl(doc->Url)) {
      if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnCreate])) return status;
    }
  }
  if (doc->Form != nullptr) {
    if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnInit])) return status;
    if (!ObjectModel) {
      if (int status = doc->RunFormEvent(doc->Form->eventHandlers[kEventOnLocalInit])) {
        return status;
      }
    }
  }
  *out = doc.Detach();
  return 0;
}
