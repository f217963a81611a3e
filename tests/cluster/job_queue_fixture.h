// Job queues in tests: a queue over a temporary folder, jobs made from a
// list of properties, and the folder's files read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "cluster/job_info.h"
#include "cluster/job_queue.h"
#include "host/disk_service_hooks.h"
#include "support/temp_dir.h"

inline std::string QueueError() { return GetLastRaisedMessageForTest(); }
#define ASSERT_QOK(expr) ASSERT_EQ((expr), 0) << QueueError()
#define EXPECT_QOK(expr) EXPECT_EQ((expr), 0) << QueueError()

inline uint64_t Name(const char* name) { return MemberNameTable().InternText(name); }

using Props = std::vector<std::pair<const char*, const char*>>;

// A job with text properties (a null value leaves the member undefined)
// and data bytes; one reference, released by the Ref.
struct Job {
  JobInfo* job = new JobInfo;
  explicit Job(Props properties = {}, std::string data = "") {
    for (auto& [name, value] : properties) {
      BmVariant v;
      if (value != nullptr) v.SetText(value);
      job->AddProperty(Name(name), v);
    }
    if (!data.empty()) {
      uint64_t count = 0;
      EXPECT_EQ(job->data.Write(data.data(), data.size(), &count), 0);
    }
  }
  ~Job() { job->Release(); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  const JobInfo& operator*() const { return *job; }
};

// The text of a job's property, "(none)" when it has none.
inline std::string Property(const JobInfo& job, const char* name) {
  const JsMember* member = job.FindMember(Name(name));
  if (member == nullptr) return "(none)";
  const BmStr text = member->value.ToStr();
  return std::string(text.Text(), text.length);
}

inline std::string Data(const JobInfo& job) {
  return std::string(reinterpret_cast<const char*>(job.data.data), job.data.size);
}

class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDiskServiceHooks();
    ClearThreadError();
    queue_.directory = BmStr::FromText(dir_.path().c_str());
  }
  // The jobs' numbers in index order.
  std::vector<uint32_t> Indexed() const {
    std::vector<uint32_t> numbers;
    for (const JobIndexEntry& entry : queue_.IndexCopy()) numbers.push_back(entry.number);
    return numbers;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

  TempDir dir_;
  JobQueue queue_;
};
