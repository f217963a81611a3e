#include "forms/form_registry.h"

#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bm_call_stack.h"
#include "base/bm_error_info.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "util/xm_tag_reader.h"

namespace {

// Who waits for which form, to refuse a wait that would close a cycle of
// threads loading forms that refer to each other.
std::mutex& WaitTableLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<std::thread::id, XmForm*>& WaitTable() {
  static auto* table = new std::unordered_map<std::thread::id, XmForm*>();
  return *table;
}

// A copy of source that its thread may change alone: its own call stack
// and parameters (threads push frames and add parameters to their current
// error); the inner chain is shared, as nothing changes it. Null when
// memory runs out.
Ref<BmErrorInfo> CopyError(const BmErrorInfo* source) {
  if (source == nullptr) return Ref<BmErrorInfo>();
  auto copy = Ref<BmErrorInfo>::Adopt(BmErrorInfo::New(source->code));
  if (!copy) return copy;
  copy->message = source->message;
  copy->user_error = source->user_error;
  copy->final_user_error = source->final_user_error;
  if (source->inner != nullptr) {
    source->inner->AddRef();
    copy->inner = source->inner;
  }
  if (source->call_stack != nullptr && source->call_stack->frames.count > 0) {
    copy->call_stack = new (std::nothrow) BmCallStack();
    if (copy->call_stack != nullptr) {
      for (const CallStackFrame* frame : source->call_stack->frames) {
        copy->call_stack->Append(frame->position, frame->kind, frame->name_atom);
      }
    }
  }
  const ScriptHooks& hooks = GetScriptHooks();
  if (source->params != nullptr && hooks.plain_object_member_count != nullptr &&
      hooks.plain_object_member != nullptr) {
    const uint64_t count = hooks.plain_object_member_count(source->params);
    BmObject* params = count > 0 ? copy->GetParams() : nullptr;
    for (uint64_t i = 0; i < count && params != nullptr; ++i) {
      uint64_t atom = 0;
      BmVariant value;
      if (!hooks.plain_object_member(source->params, i, &atom, &value)) continue;
      (void)params->SetProperty(atom, value);  // a lost parameter is detail only
    }
  }
  return copy;
}

void SetLoader(XmForm* form, std::thread::id thread) {
  std::lock_guard<std::mutex> guard(WaitTableLock());
  form->loaderThread = thread;
}

// Waits until the form's load has ended. 0 with the form loaded; the
// load's failure (its error made current); 8 for a wait that would close a
// cycle. The caller holds a reference on form.
int WaitForLoad(XmForm* form) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(WaitTableLock());
    std::thread::id loader = form->loaderThread;
    if (loader != std::thread::id() && loader != self) {
      for (std::thread::id t = loader;;) {
        auto it = WaitTable().find(t);
        if (it == WaitTable().end()) break;
        t = it->second->loaderThread;
        if (t == self) {
          const std::string message =
              "Circular form reference: " + std::string(form->url.ToText().Text());
          return RaiseError(message.c_str());
        }
      }
      WaitTable()[self] = form;
    }
  }
  form->formLock.lock();
  form->formLock.unlock();
  {
    std::lock_guard<std::mutex> guard(WaitTableLock());
    WaitTable().erase(self);
  }
  if (!form->loadFailed) return 0;
  // Each waiter's own copy: a shared current error would take every
  // waiter's frames at once.
  Ref<BmErrorInfo> error = CopyError(form->loadError.get());
  SetThreadError(error.get());
  return form->loadStatus;
}

int64_t IndexOf(const TArray<XmForm*>& list, const XmForm* form) {
  for (uint64_t i = 0; i < list.count; ++i) {
    if (list[i] == form) return static_cast<int64_t>(i);
  }
  return -1;
}

// The listed form of url with a reference for the caller, or null. The
// caller holds the forms lock.
XmForm* ShareListed(FormRegistry& registry, const BmUrl& url) {
  for (XmForm* form : registry.forms) {
    if (form->url.Equals(url)) {
      form->AddRef();
      return form;
    }
  }
  return nullptr;
}

// A form of url that this thread is loading though it was dropped
// meanwhile, with a reference, or null: a USE cycle then closes on it
// instead of loading the cycle again and again while drops go on. The
// caller holds the forms lock.
XmForm* ShareOwnLoad(FormRegistry& registry, const BmUrl& url) {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(WaitTableLock());
  for (XmForm* form : registry.retired) {
    if (form->loaderThread == self && form->url.Equals(url)) {
      form->AddRef();
      return form;
    }
  }
  return nullptr;
}

// Looks url up and, when it is new, registers a new form with its lock held
// by this thread. *created tells which. 0 or 5; the forms lock is released.
int FindOrRegister(FormRegistry& registry, const BmUrl& url, Ref<XmForm>* out, bool* created) {
  std::unique_lock<std::recursive_mutex> forms_lock(registry.formsLock);
  XmForm* found = ShareListed(registry, url);
  if (found == nullptr) found = ShareOwnLoad(registry, url);
  if (found != nullptr) {
    *out = Ref<XmForm>::Adopt(found);
    *created = false;
    return 0;
  }
  XmForm* form = XmForm::New();
  if (form == nullptr) return 5;
  if (int status = registry.forms.Append(form)) {
    form->Release();
    return status;
  }
  form->url = url;
  form->registered = true;
  form->formLock.lock();
  SetLoader(form, std::this_thread::get_id());
  *out = Ref<XmForm>::Share(form);
  *created = true;
  return 0;
}

// Ends a load that FindOrRegister started: a success opens the form to
// waiters; a failure takes it out of the list and keeps the error for them.
int FinishLoad(FormRegistry& registry, XmForm* form, int status) {
  if (status == 0) {
    SetLoader(form, std::thread::id());
    form->formLock.unlock();
    return 0;
  }
  form->loadFailed = true;
  form->loadStatus = status;
  // A snapshot: the loader's own error keeps taking its frames.
  form->loadError = CopyError(CurrentErrorFor(status));
  std::lock_guard<std::recursive_mutex> forms_lock(registry.formsLock);
  SetLoader(form, std::thread::id());
  form->formLock.unlock();
  const int64_t at = IndexOf(registry.forms, form);
  if (at >= 0) {
    registry.forms.Erase(static_cast<uint64_t>(at));
    form->Release();
  }
  return status;
}

// A copy of elem under form without recursion links, its children deep
// clones, made plain (neither SINGLE nor MULTIPLE).
int CopyTopElem(const XmFormElem* elem, XmForm* form, XmFormElem** out) {
  XmFormElem* copy = nullptr;
  if (int status = XmFormElem::CopyConstruct(*elem, form, &copy)) return status;
  copy->recursionLinks.Free();
  copy->multiplicity = kFormElemSingle;
  if (int status = copy->CloneChildrenOf(*elem, false)) {
    copy->Release();
    return status;
  }
  *out = copy;
  return 0;
}

bool StillLoading(XmForm* form) {
  std::lock_guard<std::mutex> guard(WaitTableLock());
  return form->loaderThread != std::thread::id();
}

// The counted links of a form to other forms.
template <typename Fn>
void ForEachLink(XmForm* form, Fn fn) {
  for (XmForm* used : form->usedForms) fn(used);
  if (form->sourceForm.get() != nullptr) fn(form->sourceForm.get());
  for (FormShareEntry* entry : form->shares) {
    if (entry->form != nullptr) fn(entry->form);
  }
}

bool TreeHeldOutside(const XmFormElem* element);

// Whether a METHOD's record parameters are held beyond the one reference
// of their declaration: an element made from one (the web-service element
// builders) or a copy of the METHOD in another form, which share it and
// walk up to this form through it.
bool RecordsHeldOutside(const MethodParamArray& params) {
  for (const MethodParam* param : params) {
    const XmFormElem* record = param->record.get();
    if (record != nullptr && (record->RefCount() > 1 || TreeHeldOutside(record))) return true;
  }
  return false;
}

// Whether an element below the form is held from outside its tree: a
// parent holds each child once, so any count above one is a document
// element, a script or another holder that may still walk up to the form.
bool TreeHeldOutside(const XmFormElem* element) {
  for (const XmFormElem* child : element->children) {
    if (child->RefCount() > 1 || TreeHeldOutside(child)) return true;
    if (RecordsHeldOutside(child->methodParams) || RecordsHeldOutside(child->methodResults)) {
      return true;
    }
  }
  return false;
}

// Moves the retired forms nothing holds any more into *garbage; the caller
// holds the forms lock. The counts are trial counts: a form's
// own count less the retired list's reference and the links from other
// candidates; what is left comes from outside. The elements are read
// before the form, and both passes must agree, so that a holder moving
// its hold from an element to the form (or back) is seen in one of them.
void TakeUnheldRetired(FormRegistry& registry, TArray<XmForm*>* garbage) {
  const uint64_t n = registry.retired.count;
  if (n == 0) return;
  // A form retired during its load still gains links; a later run, after
  // the load, looks again.
  for (XmForm* form : registry.retired) {
    if (StillLoading(form)) return;
  }
  std::vector<int64_t> outside(n, 0);
  std::vector<bool> held(n, false);
  auto index_of = [&](const XmForm* form) { return IndexOf(registry.retired, form); };
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 0; i < n; ++i) {
      XmForm* form = registry.retired[i];
      if (form->pinned.load(std::memory_order_acquire)) {
        held[i] = true;
        continue;
      }
      std::shared_lock<std::shared_mutex> definition(form->definitionLock);
      if (TreeHeldOutside(form)) held[i] = true;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    for (uint64_t i = 0; i < n; ++i) outside[i] = registry.retired[i]->RefCount() - 1;
    for (uint64_t i = 0; i < n; ++i) {
      ForEachLink(registry.retired[i], [&](XmForm* target) {
        const int64_t at = index_of(target);
        if (at >= 0) --outside[static_cast<uint64_t>(at)];
      });
    }
    for (uint64_t i = 0; i < n; ++i) held[i] = held[i] || outside[i] > 0;
  }
  // What a held form links to is held too.
  std::vector<uint64_t> pending;
  for (uint64_t i = 0; i < n; ++i) {
    if (held[i]) pending.push_back(i);
  }
  while (!pending.empty()) {
    const uint64_t i = pending.back();
    pending.pop_back();
    ForEachLink(registry.retired[i], [&](XmForm* target) {
      const int64_t at = index_of(target);
      if (at >= 0 && !held[static_cast<uint64_t>(at)]) {
        held[static_cast<uint64_t>(at)] = true;
        pending.push_back(static_cast<uint64_t>(at));
      }
    });
  }
  for (uint64_t i = n; i-- > 0;) {
    if (held[i] || garbage->Append(registry.retired[i]) != 0) continue;  // kept for a later run
    registry.retired.Erase(i);
  }
}

// Frees forms that only hold each other: the links go first, so that
// cycles open, then the retired list's references.
void FreeUnheld(TArray<XmForm*>* garbage) {
  for (XmForm* form : *garbage) {
    for (XmForm* used : form->usedForms) used->Release();
    form->usedForms.Free();
    form->sourceForm.Reset();
    for (FormShareEntry* entry : form->shares) delete entry;
    form->shares.Free();
  }
  for (XmForm* form : *garbage) form->Release();
  garbage->Free();
}

void Retire(FormRegistry& registry, uint64_t at) {
  XmForm* form = registry.forms[at];
  form->retired.store(true, std::memory_order_release);
  registry.forms.Erase(at);
}

}  // namespace

FormRegistry::~FormRegistry() {
  // The registry's own holders go first, so that what they held is judged
  // with the rest below.
  deletedObjectDocHandler.Reset();
  for (AutoDocEntry* entry : autoDocs) {
    if (entry->form != nullptr) entry->form->Release();
    delete entry;
  }
  autoDocs.Free();
  for (XmForm* form : sharedSampleForms) form->Release();
  sharedSampleForms.Free();
  // Every form is retired and unpinned now (no lookup can hand it out any
  // more), so forms that only hold each other are freed together.
  for (uint64_t i = forms.count; i-- > 0;) {
    if (retired.Append(forms[i]) != 0) {
      forms[i]->Release();  // out of memory: at least the list's reference goes
      continue;
    }
    forms[i]->retired.store(true, std::memory_order_relaxed);
  }
  forms.Free();
  for (XmForm* form : retired) form->pinned.store(false, std::memory_order_relaxed);
  TArray<XmForm*> garbage;
  TakeUnheldRetired(*this, &garbage);
  FreeUnheld(&garbage);
  // What is still held outlives the registry: its holders no longer ask
  // this registry to collect when they give it back.
  for (XmForm* form : retired) {
    form->retired.store(false, std::memory_order_release);
    form->Release();
  }
  for (FormFragmentEntry* entry : fragments) {
    entry->form->Release();
    delete entry;
  }
  for (FormMappingEntry* entry : mappings) delete entry;
}

FormRegistry& CurrentFormRegistry() {
  if (GetFormSourceHooks().current_registry != nullptr) {
    return *GetFormSourceHooks().current_registry();
  }
  // Never destroyed: forms may be used until the process ends.
  static FormRegistry* process_registry = new FormRegistry();
  return *process_registry;
}

int FetchForm(const BmUrl& url, TFile* stream, Ref<XmForm>* out) {
  FormRegistry& registry = CurrentFormRegistry();
  Ref<XmForm> form;
  bool created = false;
  if (int status = FindOrRegister(registry, url, &form, &created)) return status;
  const int status =
      created ? FinishLoad(registry, form.get(), form->Load(url, stream)) : WaitForLoad(form.get());
  if (status != 0) return status;
  *out = std::move(form);
  return 0;
}

int FetchFormByUrl(const BmUrl& url, TFile* stream, XmForm** out) {
  Ref<XmForm> form;
  if (int status = FetchForm(url, stream, &form)) return status;
  // Pinned while still counted here, so a collection never sees it bare.
  form->pinned.store(true, std::memory_order_release);
  *out = form.get();
  return 0;
}

Ref<XmForm> FindCachedFormRef(const BmUrl& url) {
  FormRegistry& registry = CurrentFormRegistry();
  Ref<XmForm> form;
  {
    std::lock_guard<std::recursive_mutex> forms_lock(registry.formsLock);
    form = Ref<XmForm>::Adopt(ShareListed(registry, url));
  }
  if (!form || WaitForLoad(form.get()) != 0) return Ref<XmForm>();
  return form;
}

int RegisterSubFormUrl(const BmUrl& url, const XmFormElem* elem, Ref<XmForm>* out) {
  FormRegistry& registry = CurrentFormRegistry();
  Ref<XmForm> form;
  bool created = false;
  if (int status = FindOrRegister(registry, url, &form, &created)) return status;
  if (!created) {
    if (int status = WaitForLoad(form.get())) return status;
    *out = std::move(form);
    return 0;
  }
  XmFormElem* copy = nullptr;
  int status = CopyTopElem(elem, form.get(), &copy);
  if (status == 0) {
    status = form->AppendChild(copy);
    if (status == 0) {
      form->topElem = copy;
    } else {
      copy->Release();
    }
  }
  if (int failed = FinishLoad(registry, form.get(), status)) return failed;
  *out = std::move(form);
  return 0;
}

int ResolveElemFormRef(const BmUrl& ref, Ref<XmFormElem>* out) {
  if (ref.fragment.IsEmpty()) return 3;
  BmUrl form_url = ref;
  form_url.fragment.Free();
  Ref<XmForm> form;
  if (int status = FetchForm(form_url, nullptr, &form)) return status;
  XmFormElem* current = form.get();
  const std::string_view path(ref.fragment.Text(), ref.fragment.length);
  size_t at = 0;
  while (true) {
    size_t dot = path.find('.', at);
    if (dot == std::string_view::npos) dot = path.size();
    const std::string_view segment = path.substr(at, dot - at);
    uint64_t atom = 0;
    if (!segment.empty() && segment != "*" &&
        !MemberNameTable().FindAtom(segment.data(), segment.size(), &atom)) {
      return 3;
    }
    current = current->ChildByAtom(atom);
    if (current == nullptr) return 3;
    if (dot == path.size()) break;
    at = dot + 1;
  }
  // The element's reference holds its form while it is held.
  *out = Ref<XmFormElem>::Share(current);
  return 0;
}

int ParseFormFragment(const BmStr& text, XmForm** out) {
  FormRegistry& registry = CurrentFormRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.fragmentsLock);
  for (FormFragmentEntry* entry : registry.fragments) {
    if (entry->text.length == text.length &&
        memcmp(entry->text.Text(), text.Text(), text.length) == 0) {
      *out = entry->form;
      return 0;
    }
  }
  Ref<XmForm> form = Ref<XmForm>::Adopt(XmForm::New());
  if (!form) return 5;
  form->sample = true;
  XmTagReader reader;
  if (int status = reader.LoadBytes(text.Text(), text.length, BmUrl::Empty())) return status;
  if (int status = reader.NextToken()) return status;
  if (int status = form->ParseChildTags(&reader, form.get())) return status;
  auto* entry = new (std::nothrow) FormFragmentEntry();
  if (entry == nullptr) return 5;
  entry->text = text;
  if (int status = registry.fragments.Append(entry)) {
    delete entry;
    return status;
  }
  entry->form = form.Detach();
  *out = entry->form;
  return 0;
}

namespace {

// Binds doc_url to *form (its reference goes to the binding); a form it
// replaces comes back in *replaced with the binding's reference.
int BindAutoDoc(const BmUrl& doc_url, bool hidden, Ref<XmForm>* form, XmForm** replaced) {
  FormRegistry& registry = CurrentFormRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.autoDocsLock);
  for (AutoDocEntry* entry : registry.autoDocs) {
    if (entry->docUrl.Equals(doc_url)) {
      *replaced = entry->form;
      entry->form = form->Detach();
      entry->hidden = hidden;
      return 0;
    }
  }
  auto* entry = new (std::nothrow) AutoDocEntry();
  if (entry == nullptr) return 5;
  entry->docUrl = doc_url;
  entry->hidden = hidden;
  if (int status = registry.autoDocs.Append(entry)) {
    delete entry;
    return status;
  }
  entry->form = form->Detach();
  return 0;
}

}  // namespace

int RegisterAutoDocForm(const BmUrl& doc_url, const BmUrl& form_url, bool hidden) {
  Ref<XmForm> form;
  if (int status = FetchForm(form_url, nullptr, &form)) return status;
  XmForm* replaced = nullptr;
  const int status = BindAutoDoc(doc_url, hidden, &form, &replaced);
  ReleaseHeldForm(replaced);  // outside the bindings' lock
  return status;
}

int FindAutoDocForm(const BmUrl& doc_url, XmForm** out) {
  FormRegistry& registry = CurrentFormRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.autoDocsLock);
  for (AutoDocEntry* entry : registry.autoDocs) {
    if (entry->docUrl.Equals(doc_url)) {
      *out = entry->form;
      return 0;
    }
  }
  return 4;
}

void DropCachedForms(std::string_view pattern) {
  FormRegistry& registry = CurrentFormRegistry();
  const std::string pattern_text(pattern);
  {
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    for (uint64_t i = 0; i < registry.forms.count;) {
      XmForm* form = registry.forms[i];
      if (!form->url.ToText().MatchesPattern(pattern_text.c_str())) {
        ++i;
        continue;
      }
      if (registry.retired.Append(form) != 0) break;  // out of memory: keep it listed
      Retire(registry, i);
    }
  }
  CollectRetiredForms();
}

void AddFormToCache(XmForm* form) {
  FormRegistry& registry = CurrentFormRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
  if (registry.forms.Append(form) != 0) return;
  form->registered = true;
  // A retired form listed again takes the retired list's reference along.
  const int64_t at = IndexOf(registry.retired, form);
  if (at >= 0) {
    registry.retired.Erase(static_cast<uint64_t>(at));
    form->retired.store(false, std::memory_order_release);
    return;
  }
  form->AddRef();
}

void RemoveCachedForm(XmForm* form) {
  FormRegistry& registry = CurrentFormRegistry();
  {
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    const int64_t at = IndexOf(registry.forms, form);
    if (at < 0 || registry.retired.Append(form) != 0) return;
    Retire(registry, static_cast<uint64_t>(at));
  }
  CollectRetiredForms();
}

namespace {

// Collects when it goes. A delete on this thread queues the deletes it
// causes, so this one, released during a document's delete, runs after
// the document's elements have given back their form elements.
class DeferredCollection : public BmObject {
 public:
  ~DeferredCollection() override { CollectRetiredForms(); }
};

}  // namespace

Ref<XmFormElem> DeletedObjectDocHandler() {
  FormRegistry& registry = CurrentFormRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
  return registry.deletedObjectDocHandler;
}

void SetDeletedObjectDocHandler(XmFormElem* handler) {
  FormRegistry& registry = CurrentFormRegistry();
  Ref<XmFormElem> old;  // given back after the lock
  std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
  old = std::exchange(registry.deletedObjectDocHandler, Ref<XmFormElem>::Share(handler));
}

void ReleaseHeldForm(XmForm* form) {
  if (form == nullptr) return;
  // Few holders left: the retired list and links from other forms. Not
  // looked at for each of many holders going at once.
  constexpr uint32_t kFewFormHolders = 8;
  const bool retired =
      form->retired.load(std::memory_order_acquire) && !form->pinned.load(std::memory_order_acquire);
  const uint32_t left = form->Release();
  if (retired && left <= kFewFormHolders) CollectRetiredFormsLater();
}

void CollectRetiredFormsLater() {
  BmObject* collection = new (std::nothrow) DeferredCollection();
  if (collection == nullptr) return;  // a later retirement collects
  collection->Release();
}

void CollectRetiredForms() {
  FormRegistry& registry = CurrentFormRegistry();
  TArray<XmForm*> garbage;
  {
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    TakeUnheldRetired(registry, &garbage);
  }
  // Nothing else reaches these forms, so they are freed outside the lock.
  FreeUnheld(&garbage);
}

bool FindFormMapping(const BmUrl& url, FormMappingEntry* out) {
  FormRegistry& registry = CurrentFormRegistry();
  std::shared_lock<std::shared_mutex> guard(registry.mappingsLock);
  for (const FormMappingEntry* entry : registry.mappings) {
    if (entry->mappedUrl.Equals(url)) {
      *out = *entry;
      return true;
    }
  }
  return false;
}

int RegisterFormMapping(const BmUrl& mapped_url, const BmUrl& replacement_url) {
  FormRegistry& registry = CurrentFormRegistry();
  std::unique_lock<std::shared_mutex> guard(registry.mappingsLock);
  for (FormMappingEntry* entry : registry.mappings) {
    if (entry->mappedUrl.Equals(mapped_url)) {
      entry->replacementUrl = replacement_url;
      return 0;
    }
  }
  auto* entry = new (std::nothrow) FormMappingEntry();
  if (entry == nullptr) return 5;
  entry->mappedUrl = mapped_url;
  entry->replacementUrl = replacement_url;
  if (int status = registry.mappings.Append(entry)) {
    delete entry;
    return status;
  }
  return 0;
}

void DeleteAllFormMappings() {
  FormRegistry& registry = CurrentFormRegistry();
  std::unique_lock<std::shared_mutex> guard(registry.mappingsLock);
  for (FormMappingEntry* entry : registry.mappings) delete entry;
  registry.mappings.Free();
}

int AddSharedSampleForm(XmForm* form) {
  FormRegistry& registry = CurrentFormRegistry();
  if (int status = registry.sharedSampleForms.Append(form)) return status;
  form->AddRef();
  return 0;
}
