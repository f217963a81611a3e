// Every storage road that replaces a stored file survives a writer killed at
// any moment: a child writes numbered versions through one road and is
// killed (SIGKILL) at a random time; the file must then hold a version the
// child acknowledged or the one in flight, whole, and the next open of the
// databases must leave no temporary file behind.
//
// STORAGE_KILL_RUNS sets the kills per road (50 by default, so that the
// suite stays short on a loaded machine; 200 for the full check).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child/storage_write_versions.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ChildPath() {
  if (const char* bin = std::getenv("TARVO_BIN")) return std::string(bin) + "/storage_write_child";
  return (fs::read_symlink("/proc/self/exe").parent_path() / "storage_write_child").string();
}

int KillRuns() {
  const char* wanted = std::getenv("STORAGE_KILL_RUNS");
  return wanted != nullptr && std::atoi(wanted) > 0 ? std::atoi(wanted) : 50;
}

struct ChildRun {
  std::vector<std::string> acknowledged;  // the texts after "OK "
  int stale = -1;                         // -1: the child died before counting
  bool killed = false;
};

// Runs the child; kills it after kill_after_ms (it may end first on its own
// only by failing, which the run reports). A negative time runs the child
// with nothing to write: it opens, reports and ends.
ChildRun RunChild(const fs::path& root, const std::string& road, uint64_t first, int kill_after_ms) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string child = ChildPath();
  const std::string root_text = root.string();
  const std::string first_text = std::to_string(first);
  std::string count_text = kill_after_ms < 0 ? "0" : "";
  std::vector<char*> args = {const_cast<char*>(child.c_str()), const_cast<char*>(root_text.c_str()),
                             const_cast<char*>(road.c_str()),
                             const_cast<char*>(first_text.c_str()), nullptr, nullptr};
  if (!count_text.empty()) args[4] = count_text.data();
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, args.data(), environ), 0) << child;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::thread killer([pid, kill_after_ms] {
    if (kill_after_ms < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    kill(pid, SIGKILL);  // not reaped before the join: the pid is still this child's
  });
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(out[0]);
  killer.join();
  int wait_status = 0;
  EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
  ChildRun run;
  run.killed = WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
  if (kill_after_ms >= 0) {
    EXPECT_TRUE(run.killed) << "the child ended on its own: " << text;
  } else {
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << text;
  }
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.rfind("OK ", 0) == 0) run.acknowledged.push_back(line.substr(3));
    if (line.rfind("STALE ", 0) == 0) run.stale = std::atoi(line.c_str() + 6);
  }
  return run;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The one file named name under root; empty when there is none.
fs::path FindFile(const fs::path& root, const std::string& name) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == name) return entry.path();
  }
  return {};
}

class StorageKillTest : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path Target() const {
    const std::string road = GetParam();
    if (road == "x-local") return dir_.path() / "data/data/big.xml";
    if (road == "x-app") return dir_.path() / "design/forms/note.xml";
    if (road == "file") return dir_.path() / "data/data/plain.xml";
    if (road == "ld_stat") return dir_.path() / "data/data/ld_stat";
    return FindFile(dir_.path(), "0000000000001234");  // a large field's file
  }

  TempDir dir_;
};

TEST_P(StorageKillTest, KilledWriterLeavesAWholeVersion) {
  const std::string road = GetParam();
  std::mt19937 random(4242);
  uint64_t first = 1;
  uint64_t last_acknowledged = 0;  // 0: no version stored yet
  std::set<std::string> ids;       // ld_stat: every id handed out, once
  const int runs = KillRuns();
  for (int i = 0; i < runs; ++i) {
    const ChildRun run = RunChild(dir_.path(), road, first, static_cast<int>(random() % 250));
    if (run.stale >= 0) {
      EXPECT_EQ(run.stale, 0) << "the open left temporary files, run " << i;
    }
    if (road == "ld_stat") {
      for (const std::string& id : run.acknowledged) {
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice, run " << i;
      }
      const std::string counter = ReadAll(Target());
      if (!ids.empty()) {
        ASSERT_EQ(counter.size(), 18u) << "run " << i << ": '" << counter << "'";
        EXPECT_EQ(counter.substr(0, 2), "0x");
        EXPECT_EQ(counter.find_first_not_of("0123456789ABCDEFabcdef", 2), std::string::npos);
      }
      continue;
    }
    const uint64_t in_flight = run.acknowledged.empty()
                                   ? first
                                   : std::stoull(run.acknowledged.back()) + 1;
    if (!run.acknowledged.empty()) last_acknowledged = std::stoull(run.acknowledged.back());
    const fs::path target = Target();
    if (target.empty() || !fs::exists(target)) {
      ASSERT_EQ(last_acknowledged, 0u) << "an acknowledged version was lost, run " << i;
      first = in_flight + 1;
      continue;
    }
    const std::string stored = ReadAll(target);
    const bool acknowledged = last_acknowledged != 0 && stored == StoredVersion(last_acknowledged);
    const bool flying = stored == StoredVersion(in_flight);
    ASSERT_TRUE(acknowledged || flying)
        << "run " << i << ": " << stored.size() << " bytes, neither version " << last_acknowledged
        << " nor " << in_flight;
    if (flying) last_acknowledged = in_flight;
    first = in_flight + 1;
  }
  // A last open after the final kill clears what it left.
  const ChildRun last = RunChild(dir_.path(), road, first, -1);
  EXPECT_EQ(last.stale, 0) << "the child did not report, or the open left temporary files";
}

INSTANTIATE_TEST_SUITE_P(Roads, StorageKillTest,
                         ::testing::Values("x-local", "x-app", "file", "provider", "short-large",
                                           "ld_stat"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
