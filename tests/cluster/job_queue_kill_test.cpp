// A producer process killed with SIGKILL while it enqueues: every job whose
// Enqueue had answered 0 is found again, a torn last file blocks nothing
// and the numbering goes on after the highest file name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "job_queue_fixture.h"

namespace {

std::string ChildPath() {
  if (const char* bin = std::getenv("TARVO_BIN")) return std::string(bin) + "/job_queue_child";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "job_queue_child")
      .string();
}

// Runs the child on the folder until it has acknowledged at least `acked`
// jobs, kills it, and answers job number -> value of its "n" property.
std::map<uint32_t, uint32_t> RunAndKill(const std::string& dir, size_t acked) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    const std::string path = ChildPath();
    execl(path.c_str(), path.c_str(), dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  std::map<uint32_t, uint32_t> jobs;
  unsigned number = 0;
  unsigned n = 0;
  while (jobs.size() < acked && fscanf(out, "%u %u", &number, &n) == 2) jobs[number] = n;
  kill(pid, SIGKILL);
  // Lines written before the kill are acknowledged jobs too.
  while (fscanf(out, "%u %u", &number, &n) == 2) jobs[number] = n;
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  return jobs;
}

TEST_F(JobQueueTest, KilledProducerLosesNoAcknowledgedJob) {
  const std::string dir = dir_.path().string();
  std::map<uint32_t, uint32_t> acked = RunAndKill(dir, 300);
  ASSERT_GE(acked.size(), 300u);
  std::map<uint32_t, uint32_t> second = RunAndKill(dir, 200);  // it reopens first
  ASSERT_GE(second.size(), 200u);
  EXPECT_GT(second.begin()->first, acked.rbegin()->first);
  acked.insert(second.begin(), second.end());
  // A torn file above every number: half a header.
  const uint32_t torn = acked.rbegin()->first + 5;
  dir_.WriteFile(std::to_string(torn) + ".xjob", "Properties: {\"n\":1}\r\nContent-Le");

  ASSERT_QOK(queue_.Open());
  EXPECT_EQ(queue_.NextNumber(), torn + 1);
  std::vector<uint32_t> indexed = Indexed();
  EXPECT_TRUE(std::is_sorted(indexed.begin(), indexed.end()));
  Job job;
  size_t found = 0;
  for (uint32_t number : indexed) {
    auto it = acked.find(number);
    if (it == acked.end()) continue;  // written whole but killed before its answer
    ++found;
    ASSERT_QOK(ReadJobFile(queue_, number, job.job));
    EXPECT_EQ(Property(*job, "n"), std::to_string(it->second));
    EXPECT_EQ(Data(*job),
              std::string(1000 + it->second % 7000, static_cast<char>('a' + it->second % 26)));
  }
  EXPECT_EQ(found, acked.size());
  EXPECT_LE(indexed.size(), acked.size() + 2);  // at most the job in flight of each run
  // The queue goes on: a new job after the torn one, and all of them drain.
  ASSERT_QOK(queue_.Enqueue(*job));
  char name[32];
  snprintf(name, sizeof name, "%09u.xjob", torn + 1);
  EXPECT_TRUE(Exists(name));
  std::vector<uint32_t> batch;
  for (int guard = 0; guard < 1000; ++guard) {
    ASSERT_QOK(queue_.CollectJobs({}, &batch));
    if (batch.empty()) break;
    ASSERT_QOK(queue_.RemoveJobs(batch));
  }
  EXPECT_TRUE(queue_.IndexCopy().empty());
}

}  // namespace
