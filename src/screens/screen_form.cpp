// The process-wide screen-form cache and the light load of sample forms.
#include "screens/screen_form.h"

#include <atomic>
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "util/url_scheme_table.h"

namespace {

struct ScreenFormCache {
  std::mutex lock;
  std::vector<std::shared_ptr<ScreenForm>> entries;
};

ScreenFormCache& Cache() {
  static auto* cache = new ScreenFormCache();  // lives as long as the process
  return *cache;
}

std::atomic<uint64_t> read_count{0};

int OpenForm(const BmUrl& url, TFile** stream) {
  if (int status = url.Load(UrlLoadOptions(), stream)) {
    return RaiseErrorWithInner(
        ("Unable to load screen form " + std::string(url.ToText().Text())).c_str(), status);
  }
  read_count.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int LoadAndParse(ScreenForm* form, const BmUrl& url) {
  TFile* stream = nullptr;
  if (int status = OpenForm(url, &stream)) return status;
  const int status = ParseScreenFormElem(form, stream, url);
  (void)stream->Close();  // everything was read
  return status;
}

// Waiters on a failed parse report the same failure on their own thread.
int ReportFailure(const ScreenForm& form) {
  if (form.failedMessage.length == 0) return form.failedStatus;
  return RaiseError(form.failedMessage);
}

// First parses run one at a time (a thread's nested parses of the forms a
// form names included), so two forms that name each other, first asked for
// on two threads at once, cannot each hold one record while waiting for
// the other: only the thread holding this lock owns records in progress.
std::recursive_mutex& FirstParseLock() {
  static auto* lock = new std::recursive_mutex();  // lives as long as the process
  return *lock;
}

std::shared_ptr<ScreenForm> Find(const BmUrl& url) {
  ScreenFormCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const std::shared_ptr<ScreenForm>& entry : cache.entries) {
    if (entry->url.Equals(url)) return entry;
  }
  return nullptr;
}

// The entry of url under the cache lock; a new one is locked for the
// caller's parse before any other thread can find it.
std::shared_ptr<ScreenForm> FindOrAdd(const BmUrl& url, bool* added, int* status) {
  ScreenFormCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const std::shared_ptr<ScreenForm>& entry : cache.entries) {
    if (entry->url.Equals(url)) return entry;
  }
  std::shared_ptr<ScreenForm> record(new (std::nothrow) ScreenForm());
  if (record == nullptr) {
    *status = 5;
    return nullptr;
  }
  try {
    cache.entries.push_back(record);
  } catch (const std::bad_alloc&) {
    *status = 5;
    return nullptr;
  }
  record->url = url;
  record->lock.lock();
  *added = true;
  return record;
}

void Discard(const std::shared_ptr<ScreenForm>& record, int status) {
  record->state = ScreenForm::kFailed;
  record->failedStatus = status;
  if (BmErrorInfo* error = CurrentErrorFor(status)) record->failedMessage = error->GetFullDesc();
  ScreenFormCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  record->lock.unlock();
  for (size_t i = 0; i < cache.entries.size(); ++i) {
    if (cache.entries[i] == record) {
      cache.entries.erase(cache.entries.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

// Waits for a parse in progress on another thread; the parsing thread
// itself gets its partly built record back.
int AwaitRecord(const std::shared_ptr<ScreenForm>& record, ScreenForm** out) {
  std::lock_guard<std::recursive_mutex> wait(record->lock);
  if (record->state == ScreenForm::kFailed) return ReportFailure(*record);
  *out = record.get();  // a parsed record stays cached
  return 0;
}

}  // namespace

ScreenForm::~ScreenForm() {
  if (root != nullptr) root->Release();
}

int GetScreenForm(const BmUrl& url, ScreenForm** out) {
  if (std::shared_ptr<ScreenForm> found = Find(url)) return AwaitRecord(found, out);
  std::lock_guard<std::recursive_mutex> first_parse(FirstParseLock());
  bool added = false;
  int status = 0;
  std::shared_ptr<ScreenForm> record = FindOrAdd(url, &added, &status);
  if (record == nullptr) return status;
  if (!added) return AwaitRecord(record, out);
  status = LoadAndParse(record.get(), url);
  if (status != 0) {
    Discard(record, status);
    return status;
  }
  record->state = ScreenForm::kParsed;
  record->lock.unlock();
  *out = record.get();
  return 0;
}

int LoadScreenForm(const BmUrl& url, std::unique_ptr<ScreenForm>* out) {
  std::unique_ptr<ScreenForm> record(new (std::nothrow) ScreenForm());
  if (record == nullptr) return 5;
  record->url = url;
  TFile* stream = nullptr;
  if (int status = OpenForm(url, &stream)) return status;
  const int status = ScanSampleScreenForm(record.get(), stream);
  (void)stream->Close();
  if (status != 0) return status;
  record->state = ScreenForm::kParsed;
  *out = std::move(record);
  return 0;
}

uint64_t ScreenFormReadCount() { return read_count.load(std::memory_order_relaxed); }
