#include "cluster/job_queue.h"

#include <algorithm>
#include <cstring>

#include "base/bm_variant.h"
#include "base/owned_str_array.h"
#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "util/directory_tree.h"
#include "util/file_access.h"

namespace {

constexpr char kSuffix[] = ".xjob";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

// The number of a job file name: digits only before ".xjob" (leading zeros
// allowed), below UINT32_MAX so that the numbering can go on after it.
bool ParseJobFileName(const BmStr& name, uint32_t* number) {
  if (name.length <= kSuffixLength) return false;
  const size_t digits = name.length - kSuffixLength;
  if (memcmp(name.Text() + digits, kSuffix, kSuffixLength) != 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name.Text()[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value >= UINT32_MAX) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// A small table: key values are few (database names, object type ids).
JobQueue::JobQueue() : keyValues_(64) {}

void JobQueue::AddKeyProperty(uint64_t name_atom) { keyProperties_.push_back(name_atom); }

int JobQueue::GetJobKey(JobIndexEntry* out, const JobInfo& job) {
  std::vector<uint64_t> key;
  key.reserve(keyProperties_.size());
  for (uint64_t name : keyProperties_) {
    const JsMember* member = job.FindMember(name);
    if (member == nullptr) {
      return RaiseError(StrConcatText("Key property has not been supplied for job: ",
                                      MemberNameTable().GetName(name)));
    }
    const uint64_t atom = keyValues_.Intern(member->value.ToStr());
    if (atom == NameAtomTable::kNoAtom) return 5;
    key.push_back(atom);
  }
  out->key = std::move(key);
  return 0;
}

int JobQueue::AddIndexedFile(const BmStr& name, JobInfo* scratch) {
  uint32_t number = 0;
  if (!ParseJobFileName(name, &number)) return 0;
  if (number >= nextNumber_) nextNumber_ = number + 1;
  // Jobs are read and removed by their padded name: a file named otherwise
  // ("7.xjob") takes that name once, unless a job holds it already.
  const BmStr canonical = MakeJobFilePath(*this, number);
  const BmStr listed =
      StrConcatText(StrConcatText(directory.Text(), BmStr::FromText("/")).Text(), name);
  if (strcmp(canonical.Text(), listed.Text()) != 0 &&
      (PathExists(canonical.Text()) || MoveFileTo(listed.Text(), canonical.Text()) != 0)) {
    ClearThreadError();  // left on disk, its number used
    return 0;
  }
  if (ReadJobFile(*this, number, scratch) != 0) {
    ClearThreadError();  // an unreadable job is skipped and left on disk
    return 0;
  }
  JobIndexEntry entry;
  entry.number = number;
  if (int status = GetJobKey(&entry, *scratch)) return status;
  index_.push_back(std::move(entry));
  return 0;
}

int JobQueue::Open() {
  // One consumer per queue: another process's queue is refused before its
  // jobs are read. A folder that is not there yet holds nothing to guard.
  const int held = folder_lock_.Acquire(directory, false);
  if (held == 10) return held;
  OwnedStrArray names;
  if (int status = ListDirectory(directory, kListFiles, &names)) return status;
  JobInfo* scratch = new (std::nothrow) JobInfo;
  if (scratch == nullptr) return 5;
  std::lock_guard<std::mutex> guard(lock_);  // Open runs before any producer
  int status = 0;
  for (uint64_t i = 0; i < names.count && status == 0; ++i) {
    status = AddIndexedFile(names.At(i), scratch);
  }
  scratch->Release();
  std::sort(index_.begin(), index_.end(),
            [](const JobIndexEntry& a, const JobIndexEntry& b) { return a.number < b.number; });
  return status;
}

int JobQueue::Enqueue(const JobInfo& job) {
  JobIndexEntry entry;
  if (int status = GetJobKey(&entry, job)) return status;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (nextNumber_ == UINT32_MAX) return RaiseError("Job numbers are exhausted");
    entry.number = nextNumber_++;
  }
  if (int status = WriteJobFile(entry.number, job)) return status;
  std::lock_guard<std::mutex> guard(lock_);
  index_.push_back(std::move(entry));
  return 0;
}

int JobQueue::CollectJobs(std::vector<uint64_t> names, std::vector<uint32_t>* out) {
  std::vector<size_t> positions;
  for (uint64_t name : names) {
    auto found = std::find(keyProperties_.begin(), keyProperties_.end(), name);
    if (found == keyProperties_.end()) {
      return RaiseError(StrConcatText("Invalid key property: ", MemberNameTable().GetName(name)));
    }
    positions.push_back(static_cast<size_t>(found - keyProperties_.begin()));
  }
  out->clear();
  std::lock_guard<std::mutex> guard(lock_);
  if (index_.empty()) return 0;
  const JobIndexEntry& first = index_.front();
  for (const JobIndexEntry& entry : index_) {
    if (out->size() == kBatchSize) break;
    bool same = true;
    for (size_t p : positions) same = same && entry.key[p] == first.key[p];
    if (same) out->push_back(entry.number);
  }
  return 0;
}

int JobQueue::RemoveJobs(const std::vector<uint32_t>& numbers) {
  size_t removed = 0;
  int status = 0;
  for (; removed < numbers.size(); ++removed) {
    const BmStr path = MakeJobFilePath(*this, numbers[removed]);
    const int deleted = RemoveFile(path.Text());
    if (deleted == 0) continue;
    // A file that is gone already must not stop the queue for ever.
    if (!PathExists(path.Text())) {
      ClearThreadError();
      continue;
    }
    status = deleted;
    break;
  }
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < removed; ++i) {
    auto found = std::find_if(index_.begin(), index_.end(),
                              [&](const JobIndexEntry& e) { return e.number == numbers[i]; });
    if (found != index_.end()) index_.erase(found);
  }
  return status;
}

std::vector<JobIndexEntry> JobQueue::IndexCopy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return index_;
}

uint32_t JobQueue::NextNumber() const {
  std::lock_guard<std::mutex> guard(lock_);
  return nextNumber_;
}
