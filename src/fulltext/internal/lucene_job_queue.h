// The job queue of one folder, shared by the providers whose application
// keeps its data there, and the list of those providers. Made once per
// folder and never freed (providers live until the process ends).
#pragma once

#include <mutex>
#include <vector>

#include "base/bm_str.h"
#include "cluster/job_queue.h"

class LuceneStorage;

struct LuceneJobQueue {
  JobQueue jobs;
  std::vector<uint64_t> keys;  // atoms of "db_name" and "object_type_id"
  // One batch at a time: a queue has exactly one consumer.
  std::mutex batchLock;
  std::mutex providersLock;
  std::vector<LuceneStorage*> providers;

  void AddProvider(LuceneStorage* provider);
  // The provider of the database of that name, or null.
  LuceneStorage* ProviderOf(const BmStr& db_name);
};

// The queue of folder dir (made with its parents when missing), one per
// canonical folder in the process.
[[nodiscard]] int ObtainLuceneJobQueue(const BmStr& dir, LuceneJobQueue** out);
// Tests: the queues are forgotten (their memory too).
void ForgetLuceneJobQueues();

// Moves the bytes of from into to (to's are freed).
void MoveBlockBytes(BmBlock* from, BmBlock* to);
