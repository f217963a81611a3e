// JobQueue: a persistent first-in, first-out queue kept as one file per job
// in a folder; any thread enqueues, one consumer per queue collects batches,
// reads them and removes what it has done.
//
// Job file "<number>.xjob" (the number in decimal, zero-padded to at least
// 9 digits), byte for byte:
//   "Properties: " + the job's properties as compact JSON on one line, CR LF
//   "Content-Length: " + the data length in decimal, CR LF
//   CR LF
//   exactly that many data bytes.
// Readers take the two header lines in either order, names without regard
// to case. A file without the empty line that ends its header, or with
// fewer data bytes than it announces, is incomplete: it is never read as a
// job (a writer killed mid-way leaves such a file).
//
// Invariants:
//  1. A job enters the index only after its file has been written and
//     closed: a consumer never sees a half-written job, and a job whose
//     Enqueue answered 0 is in the page cache, so it survives the process
//     being killed (no fsync is asked: a power loss may lose it).
//  2. Numbers are handed out in rising order and never reused in a run; at
//     Open the numbering goes on after the highest job file name, readable
//     or not, and the index is sorted by number (the listing's order is
//     arbitrary), so replay after a restart keeps the enqueue order.
//  3. Collected jobs are not marked: until removed they come again, so a
//     queue has exactly one consumer.
//
// Locking: `lock_` guards the next number and the index, and is never held
// while a file is touched. The key-values table has its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "storage/store_lock.h"

class JobInfo;

struct JobIndexEntry {
  uint32_t number = 0;
  // One atom of the queue's key-values table per key property, in key
  // property order; empty for a queue without key properties.
  std::vector<uint64_t> key;
};

class JobQueue {
 public:
  // The largest batch CollectJobs answers.
  static constexpr size_t kBatchSize = 10;

  BmStr directory;  // set by the owner before Open

  JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // A property name (atom of MemberNameTable) that makes part of a job's
  // key; before Open and before the first Enqueue.
  void AddKeyProperty(uint64_t name_atom);

  // Reads the folder (it must exist): every readable job file enters the
  // index, sorted by number; unreadable ones stay on disk, skipped, their
  // numbers used. A readable job without a key property fails the Open
  // with "Key property has not been supplied for job: " + the name.
  [[nodiscard]] int Open();

  // Stores a new job (only read). 0 once its file is complete and indexed.
  [[nodiscard]] int Enqueue(const JobInfo& job);

  // The next batch: the first indexed job and the following ones whose key
  // values for the named properties equal its own, at most kBatchSize, in
  // index order. An empty list of names takes the first jobs. A name that
  // is not a key property answers "Invalid key property: " + name with *out
  // unchanged.
  [[nodiscard]] int CollectJobs(std::vector<uint64_t> names, std::vector<uint32_t>* out);

  // Deletes the jobs' files in order and drops them from the index. A file
  // that is gone already counts as removed. When a deletion fails, the jobs
  // deleted before it leave the index and its status is answered.
  [[nodiscard]] int RemoveJobs(const std::vector<uint32_t>& numbers);

  // The job's key; "Key property has not been supplied for job: " + name.
  [[nodiscard]] int GetJobKey(JobIndexEntry* out, const JobInfo& job);
  // Writes one job file, created new (9 when the name exists).
  [[nodiscard]] int WriteJobFile(uint32_t number, const JobInfo& job);

  // Snapshots for the owner and tests.
  std::vector<JobIndexEntry> IndexCopy() const;
  uint32_t NextNumber() const;

 private:
  [[nodiscard]] int AddIndexedFile(const BmStr& name, JobInfo* scratch);

  std::vector<uint64_t> keyProperties_;
  NameAtomTable keyValues_;
  mutable std::mutex lock_;
  std::vector<JobIndexEntry> index_;
  uint32_t nextNumber_ = 1;
  StoreLock folder_lock_;  // held from Open for the queue's life
};

// The path of a job file: the folder, "/", the padded number, ".xjob".
BmStr MakeJobFilePath(const JobQueue& queue, uint32_t number);

// Reads a job file into the caller's job, replacing its properties and
// data. A properties text that is not an object answers "Value is not an
// object"; an object of another class "JsObject object expected"; an
// incomplete file 7.
[[nodiscard]] int ReadJobFile(const JobQueue& queue, uint32_t number, JobInfo* job);
