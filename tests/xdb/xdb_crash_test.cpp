// Crash safety proven by killed processes: a child runs the workload on a
// catalog file and is killed (at a named point of the write paths, or at a
// random moment); the catalog is then opened again here and must hold every
// change the child reported, nothing else changed but the one in flight,
// and indexes that pass their check.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child/xdb_crash_workload.h"
#include "script/js_array.h"
#include "xdb/xdb_index_def.h"
#include "xdb_rows_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ChildPath() {
  if (const char* bin = std::getenv("TARVO_BIN")) return std::string(bin) + "/xdb_crash_child";
  return (fs::read_symlink("/proc/self/exe").parent_path() / "xdb_crash_child").string();
}

std::string FixturePath(const char* name) {
  const char* fixtures = std::getenv("TARVO_FIXTURES");
  fs::path dir = fixtures != nullptr ? fs::path(fixtures)
                                     : fs::path(__FILE__).parent_path().parent_path() / "fixtures";
  return (fs::absolute(dir).lexically_normal() / "xdb" / name).string();
}

// One run of the child: how many operations it reported done.
struct ChildRun {
  uint64_t seed = 0;
  uint64_t done = 0;
  bool opened = false;
  bool finished = false;
  int signal = 0;
};

class XdbCrashTest : public XdbRowsTest {
 protected:
  const char* FormName() const override { return "items.xmd"; }
  void SetUp() override {
    XdbRowsTest::SetUp();
    storage_->Release();  // the children own the file
    storage_ = nullptr;
    fs::remove(path_);
  }

  // Runs the child on the catalog; kills it after kill_after_ms when that
  // is not negative (the child may finish or die at its own point first).
  ChildRun Run(uint64_t seed, uint64_t operations, const std::string& point = "", long hit = 0,
               int kill_after_ms = -1) {
    ChildRun run;
    run.seed = seed;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string child = ChildPath();
    const std::string form = FixturePath("items.xmd");
    const std::string seed_text = std::to_string(seed);
    const std::string ops_text = std::to_string(operations);
    const std::string hit_text = std::to_string(hit);
    std::vector<char*> args = {const_cast<char*>(child.c_str()), const_cast<char*>(form.c_str()),
                               const_cast<char*>(path_.c_str()),
                               const_cast<char*>(seed_text.c_str()),
                               const_cast<char*>(ops_text.c_str())};
    if (!point.empty()) {
      args.push_back(const_cast<char*>(point.c_str()));
      args.push_back(const_cast<char*>(hit_text.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, args.data(), environ), 0)
        << child;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (kill_after_ms >= 0) {
      std::thread([pid, kill_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
        kill(pid, SIGKILL);  // a child that ended already is not reaped yet
      }).detach();
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (line == "OPEN") run.opened = true;
      if (line == "DONE") run.finished = true;
      if (line.rfind("OK ", 0) == 0) ++run.done;
    }
    if (!run.finished) {
      EXPECT_EQ(run.signal, SIGKILL) << "the child failed on its own";
    }
    return run;
  }

  // The model after a run: reported operations applied; the one in flight
  // makes its id uncertain (either outcome is allowed).
  void Apply(const ChildRun& run) {
    for (uint64_t i = 0; i < run.done; ++i) ApplyOp(CrashOpAt(run.seed, i), &model_);
    if (!run.finished) {
      const CrashOp op = CrashOpAt(run.seed, run.done);
      if (op.kind == kCrashPut || op.kind == kCrashDelete) {
        std::map<int64_t, int64_t> alternative = model_;
        ApplyOp(op, &alternative);
        uncertain_[op.id] = alternative.count(op.id) ? alternative[op.id] : -1;
      }
    }
  }
  static void ApplyOp(const CrashOp& op, std::map<int64_t, int64_t>* model) {
    if (op.kind == kCrashPut) (*model)[op.id] = op.num;
    if (op.kind == kCrashDelete) model->erase(op.id);
  }

  // Opens the catalog here and compares it with the model; afterwards the
  // model is what the file holds, the catalog committed and closed.
  void Verify() {
    BmUrl url;
    ASSERT_OK(url.Parse(("file://" + path_).c_str(), BmUrl::Empty()));
    XmCatalog* opened = nullptr;
    ASSERT_OK(OpenXdbCatalog(nullptr, form_, url, nullptr, &opened));
    auto* catalog = static_cast<XdbStorage*>(opened);
    std::map<int64_t, int64_t> found;
    for (int64_t id = 1; id <= 150; ++id) {
      XmElem* record = nullptr;
      BmVariant key;
      key.SetInteger(id);
      const int status = catalog->GetRecordById(key, &record);
      if (status == 4) continue;
      ASSERT_OK(status) << "id " << id;
      BmVariant num;
      ASSERT_OK(Child(record, "num")->GetValue(&num));
      int64_t value = 0;
      ASSERT_OK(num.GetInt64(&value));
      found[id] = value;
      record->Release();
    }
    for (int64_t id = 1; id <= 150; ++id) {
      SCOPED_TRACE("id " + std::to_string(id));
      const bool has = found.count(id) > 0;
      const bool expected = model_.count(id) > 0;
      const bool matches = has == expected && (!has || found[id] == model_[id]);
      auto alt = uncertain_.find(id);
      const bool matches_alt =
          alt != uncertain_.end() && (alt->second < 0 ? !has : has && found[id] == alt->second);
      EXPECT_TRUE(matches || matches_alt)
          << "stored " << (has ? std::to_string(found[id]) : "nothing") << ", expected "
          << (expected ? std::to_string(model_[id]) : "nothing");
    }
    EXPECT_EQ(catalog->record_count, found.size());
    for (XdbIndexDef* def : catalog->indexes) EXPECT_OK(catalog->CheckIndex(def));
    ASSERT_OK(catalog->Commit());
    catalog->Release();
    EXPECT_FALSE(fs::exists(Side(".tlog")));
    EXPECT_FALSE(fs::exists(Side(".tlog2")));
    model_ = found;
    uncertain_.clear();
  }
  std::string Side(const char* suffix) const { return path_.substr(0, path_.size() - 4) + suffix; }

  std::map<int64_t, int64_t> model_;
  std::map<int64_t, int64_t> uncertain_;  // id -> allowed num, -1 for absent
};

TEST_F(XdbCrashTest, ACompleteRunKeepsEverything) {
  ChildRun run = Run(1, 400);
  ASSERT_TRUE(run.finished);
  Apply(run);
  Verify();
}

TEST_F(XdbCrashTest, EveryNamedKillPointReopensWithEveryReportedChange) {
  struct Case {
    const char* point;
    long hit;
  };
  // The journal and log orders of the agent and the commit are among them:
  // "agent.journal-emptied" falls between emptying the block journal and
  // emptying the log, "commit.journal-removed" between deleting the two.
  const Case cases[] = {
      {"block.written", 1},
      {"block.written", 7},
      {"block.written", 40},
      {"journal.flushed", 1},
      {"journal.flushed", 4},
      {"log.entry", 5},
      {"log.entry", 200},
      {"log.commit", 3},
      {"log.commit", 150},
      {"flush.done", 1},
      {"flush.done", 3},
      {"agent.flushed", 1},
      {"agent.flushed", 3},
      {"agent.journal-emptied", 1},
      {"agent.journal-emptied", 2},
      {"commit.journal-removed", 1},
      {"commit.journal-removed", 2},
  };
  uint64_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.hit));
    // A first run gives the file some history, the second dies at the point.
    Apply(Run(seed++, 150));
    ChildRun run = Run(seed++, 600, c.point, c.hit);
    Apply(run);
    Verify();
    if (HasFatalFailure()) return;
  }
}

TEST_F(XdbCrashTest, AKillDuringTheRestoreOrTheReplayIsRepairedByTheNextOpen) {
  for (const char* point : {"restore.written", "replay.applied", "block.written"}) {
    SCOPED_TRACE(point);
    // Dies with changes logged but not flushed, and journaled blocks.
    ChildRun first = Run(7, 600, "block.written", 60);
    Apply(first);
    // Dies again while opening: at the restore, the replay or its flush.
    ChildRun second = Run(8, 50, point, 1);
    EXPECT_EQ(second.done, 0u);
    Apply(second);
    Verify();
    if (HasFatalFailure()) return;
  }
}

TEST_F(XdbCrashTest, RandomKillsWithinATimeBudget) {
  const char* wanted = std::getenv("XDB_CRASH_KILLS");
  const int kills = wanted != nullptr ? std::atoi(wanted) : 300;
  const auto budget = std::chrono::seconds(240);
  const auto start = std::chrono::steady_clock::now();
  std::mt19937 random(12345);
  int done = 0;
  for (; done < kills && std::chrono::steady_clock::now() - start < budget; ++done) {
    ChildRun run = Run(1000 + done, 3000, "", 0, static_cast<int>(random() % 600));
    Apply(run);
    Verify();
    if (HasFatalFailure()) return;
  }
  std::printf("random kills: %d in %lld s\n", done,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  EXPECT_GT(done, 0);
}

}  // namespace
