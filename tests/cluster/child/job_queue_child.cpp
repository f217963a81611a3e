// Enqueues jobs into the queue folder given as argument until it is
// killed, writing each job's number to standard output once Enqueue has
// answered 0 (the parent counts on exactly those jobs).
#include <cstdio>
#include <string>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "cluster/job_info.h"
#include "cluster/job_queue.h"
#include "host/disk_service_hooks.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  InstallDiskServiceHooks();
  JobQueue queue;
  queue.directory = BmStr::FromText(argv[1]);
  if (queue.Open() != 0) return 3;
  const uint64_t name = MemberNameTable().InternText("n");
  for (uint32_t i = 0;; ++i) {
    JobInfo* job = new JobInfo;
    BmVariant value;
    value.SetInteger(i);
    job->AddProperty(name, value);
    // Data large enough that a kill may land inside a job's writing.
    const std::string data(1000 + i % 7000, static_cast<char>('a' + i % 26));
    uint64_t count = 0;
    if (job->data.Write(data.data(), data.size(), &count) != 0) return 4;
    const uint32_t number = queue.NextNumber();
    if (queue.Enqueue(*job) != 0) return 5;
    job->Release();
    printf("%u %u\n", number, i);
    fflush(stdout);
  }
}
