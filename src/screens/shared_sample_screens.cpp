/*
 * Registers light records of sample forms with an application and lists them for scripts and the
 * JSON client API. A new record goes first to a process-wide store that owns it, and then its
 * plain pointer is appended to the application's list. Both listings walk that list under the
 * shared lock and take their names from SampleNames, which serves light and full records alike.
 */
#include "screens/shared_sample_screens.h"

#include <mutex>
#include <shared_mutex>

#include "app/xm_application.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "clientapi/json_api_design_hooks.h"
#include "screens/screen_form.h"
#include "script/js_array.h"
#include "script/js_object.h"

namespace {

// Keeps every light record reachable: the application's list holds plain
// pointers and never releases them.
struct KeptRecords {
  std::mutex lock;
  std::vector<std::unique_ptr<ScreenForm>> records;
};

KeptRecords& Kept() {
  // The static is built once, even when threads race for the first call.
  static auto* kept = new KeptRecords();  // lives as long as the process
  return *kept;
}

// Growing the vector moves the owning pointers, not the forms, so pointers given out earlier stay
// valid. On failure the record is freed on return.
int Keep(std::unique_ptr<ScreenForm> record, ScreenForm** out) {
  KeptRecords& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  try {
    kept.records.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    return 5;
  }
  *out = kept.records.back().get();
  return 0;
}

// The light scan's index; a full record that replaced it names its
// top-level named samples.
std::vector<uint64_t> SampleNames(const ScreenForm& form) {
  // A null root marks a light record, whose scanned names are used as they are.
  if (form.root == nullptr) return form.sampleNames;
  std::vector<uint64_t> names;
  for (const FaFormItem* child : form.root->children) {
    if (child->sample != 0 && child->nameAtom != 0) names.push_back(child->nameAtom);
  }
  return names;
}

int NewEntry(const ScreenForm& form, JsObject** out) {
  JsObject* entry = JsObject::New();
  JsArray* digest = JsArray::New();
  // Either allocation may fail alone, so whichever object was made is released.
  if (entry == nullptr || digest == nullptr) {
    if (entry != nullptr) entry->Release();
    if (digest != nullptr) digest->Release();
    return 5;
  }
  for (uint64_t atom : SampleNames(form)) {
    BmVariant name;
    name.SetString(MemberNameTable().GetName(atom));
    (void)digest->AppendCopy(name);  // a full array drops the name
  }
  BmVariant url;
  url.SetString(form.url.ToText());
  entry->AddProperty(MemberNameTable().InternText("Url"), url);
  BmVariant names;
  names.SetObject(digest);
  entry->AddProperty(MemberNameTable().InternText("SamplesDigest"), names);
  digest->Release();  // the entry holds it
  *out = entry;
  return 0;
}

}  // namespace

int LoadSampleScreenFormRecord(const BmUrl& url, void** out) {
  std::unique_ptr<ScreenForm> record;
  if (int status = LoadScreenForm(url, &record)) return status;
  ScreenForm* kept = nullptr;
  // The void pointer carries no ownership, so the record must be kept before it is handed out.
  if (int status = Keep(std::move(record), &kept)) return status;
  *out = kept;
  return 0;
}

int RegisterSharedSampleScreenForm(XmApplication* app, const BmUrl& url) {
  if (app == nullptr) return 3;
  void* record = nullptr;
  // Loading comes before the lock, so listings do not wait for it. If the append fails, the record
  // merely stays in the store.
  if (int status = LoadSampleScreenFormRecord(url, &record)) return status;
  std::unique_lock<std::shared_mutex> guard(app->scriptListsLock);
  return app->sharedSampleScreenForms.Append(record);
}

int ListSharedSampleScreenForms(XmApplication* app, JsArray* out) {
  // No application means an empty listing, not an error as in registering.
  if (app == nullptr) return 0;
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  for (void* item : app->sharedSampleScreenForms) {
    JsObject* entry = nullptr;
    if (int status = NewEntry(*static_cast<const ScreenForm*>(item), &entry)) return status;
    BmVariant value;
    value.SetObject(entry);
    const int status = out->AppendCopy(value);
    // The array holds its own reference after AppendCopy, so this one is released whether or not
    // the copy succeeded.
    entry->Release();
    if (status != 0) return status;
  }
  return 0;
}

void ListSampleScreenFormsForApi(XmApplication* app, std::vector<JsonApiSampleScreenForm>* out) {
  if (app == nullptr) return;
  // The lock also keeps a lookup from swapping a light record for its full one during the walk.
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  for (void* item : app->sharedSampleScreenForms) {
    const auto* form = static_cast<const ScreenForm*>(item);
    JsonApiSampleScreenForm entry;
    entry.url = form->url;
    for (uint64_t atom : SampleNames(*form)) entry.samples.push_back(MemberNameTable().GetName(atom));
    out->push_back(std::move(entry));
  }
}

int ParseScreenFormUrl(const BmUrl& url) {
  ScreenForm* form = nullptr;
  return GetScreenForm(url, &form);
}
