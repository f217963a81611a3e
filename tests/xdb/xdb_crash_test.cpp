// Crash safety proven by killed processes: a child runs the workload on a
// catalog file and is killed (at a named point of the write paths, or at a
// random moment); the catalog is then opened again here and must hold every
// change the child reported, nothing else changed but the one in flight
// (and those that answered a failure under a file size limit): every field
// of every record, and every entry of every index (key, id and the block
// the row lies in) as the rows say.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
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

// One run of the child: the outcome of every operation it reported.
struct ChildRun {
  uint64_t seed = 0;
  std::vector<bool> ok;  // per reported operation: done, or answered a failure
  bool opened = false;
  bool finished = false;
  int signal = 0;
  uint64_t failures() const {
    return static_cast<uint64_t>(std::count(ok.begin(), ok.end(), false));
  }
};

// A record as found, or absent.
using CrashState = std::optional<CrashRecord>;

// One index entry in a comparable form: key text, record id, data block.
struct EntryText {
  std::string key;
  uint64_t id;
  uint64_t block;
  auto operator<=>(const EntryText&) const = default;
};

std::string KeyText(const BmVariant& value, bool ignore_case) {
  if (value.kind == kKindInteger) return "i" + std::to_string(value.integer);
  std::string text = "s" + std::string(value.text.Text(), value.text.length);
  if (ignore_case) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

BmVariant IntOf(int64_t n) {
  BmVariant value;
  value.SetInteger(n);
  return value;
}

BmVariant BytesValue(const std::string& text) {
  BmVariant value;
  BmStr str;
  EXPECT_EQ(str.AssignBytes(text.data(), text.size()), 0);
  value.SetString(str);
  return value;
}

std::string Describe(const CrashState& state) {
  if (!state) return "nothing";
  std::string text = "num " + std::to_string(state->num) + " code ";
  for (char c : state->code)
    text += c == '\r' ? std::string("\\r") : c == '\n' ? "\\n" : std::string(1, c);
  text += " cs " + state->cs + " pad " + std::to_string(state->pad) + " tags";
  for (const std::string& tag : state->tags) text += " " + tag;
  return text;
}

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
  // A file size limit holds until operation lift_at.
  ChildRun Run(uint64_t seed, uint64_t operations, const std::string& point = "", long hit = 0,
               int kill_after_ms = -1, uint64_t size_limit = 0, uint64_t lift_at = 0) {
    ChildRun run;
    run.seed = seed;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> texts = {ChildPath(), FixturePath("items.xmd"), path_,
                                      std::to_string(seed), std::to_string(operations)};
    if (!point.empty() || size_limit != 0) {
      texts.push_back(point.empty() ? "-" : point);
      texts.push_back(std::to_string(hit));
    }
    if (size_limit != 0) {
      texts.push_back(std::to_string(size_limit));
      texts.push_back(std::to_string(lift_at));
    }
    std::vector<char*> args;
    for (std::string& text : texts) args.push_back(text.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, texts[0].c_str(), &actions, nullptr, args.data(), environ), 0)
        << texts[0];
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
      if (line.rfind("OK ", 0) == 0) run.ok.push_back(true);
      if (line.rfind("FAIL ", 0) == 0) run.ok.push_back(false);
    }
    if (!run.finished) {
      EXPECT_EQ(run.signal, SIGKILL) << "the child failed on its own";
    }
    return run;
  }

  // The model after a run: reported operations applied; one that answered
  // a failure, and the one in flight, leave each record it touches in
  // either state.
  void Apply(const ChildRun& run) {
    for (uint64_t i = 0; i < run.ok.size(); ++i) ApplyOp(CrashOpAt(run.seed, i), run.ok[i]);
    if (!run.finished) ApplyOp(CrashOpAt(run.seed, run.ok.size()), false);
  }
  void ApplyOp(const CrashOp& op, bool certain) {
    auto change = [&](int64_t id, const CrashState& after) {
      std::vector<CrashState>& states = States(id);
      if (certain) states.clear();
      if (std::find(states.begin(), states.end(), after) == states.end()) states.push_back(after);
    };
    if (op.kind == kCrashPut) change(op.id, CrashRecordOf(op));
    if (op.kind == kCrashDelete) change(op.id, std::nullopt);
    if (op.kind != kCrashDeleteCode && op.kind != kCrashDeleteTag) return;
    const std::string key = op.kind == kCrashDeleteCode ? CrashCode(op.bits) : CrashTag(op.bits);
    for (auto& [id, states] : model_) {
      const std::vector<CrashState> before = states;
      states.clear();
      for (const CrashState& state : before) {
        const bool held =
            state && (op.kind == kCrashDeleteCode
                          ? state->code == key
                          : std::count(state->tags.begin(), state->tags.end(), key) > 0);
        for (const CrashState& next : {held ? CrashState() : state, state}) {
          if (std::find(states.begin(), states.end(), next) == states.end()) states.push_back(next);
          if (certain) break;
        }
      }
    }
  }
  std::vector<CrashState>& States(int64_t id) {
    auto [it, added] = model_.try_emplace(id);
    if (added) it->second.push_back(std::nullopt);
    return it->second;
  }

  // Opens the catalog here and compares it with the model; afterwards the
  // model is what the file holds, the catalog committed and closed.
  void Verify() {
    BmUrl url;
    ASSERT_OK(url.Parse(("file://" + path_).c_str(), BmUrl::Empty()));
    XmCatalog* opened = nullptr;
    ASSERT_OK(OpenXdbCatalog(nullptr, form_, url, nullptr, &opened));
    auto* catalog = static_cast<XdbStorage*>(opened);
    std::map<int64_t, CrashRecord> found;
    std::set<EntryText> expected_entries;
    ReadRows(catalog, &found, &expected_entries);
    for (int64_t id = 1; id <= 150; ++id) {
      SCOPED_TRACE("id " + std::to_string(id));
      const CrashState state = found.count(id) ? CrashState(found[id]) : CrashState(std::nullopt);
      const std::vector<CrashState>& allowed = States(id);
      std::string wanted;
      for (const CrashState& each : allowed) wanted += "\n  " + Describe(each);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), state), allowed.end())
          << "stored " << Describe(state) << ", expected one of" << wanted;
      // The road of the catalog operations agrees with the rows.
      XmElem* record = nullptr;
      const int status = catalog->GetRecordById(IntOf(id), &record);
      EXPECT_EQ(status, state ? 0 : 4);
      if (status == 0) {
        EXPECT_EQ(ReadRecord(record), *state);
        record->Release();
      }
    }
    EXPECT_EQ(catalog->record_count, found.size());
    std::set<EntryText> entries;
    for (XdbIndexDef* def : catalog->indexes) {
      SCOPED_TRACE(def->KeyPathText().Text());
      EXPECT_OK(catalog->CheckIndex(def));
      ReadEntries(catalog, def, &entries);
    }
    EXPECT_EQ(entries, expected_entries);
    ASSERT_OK(catalog->Commit());
    catalog->Release();
    EXPECT_FALSE(fs::exists(Side(".tlog")));
    EXPECT_FALSE(fs::exists(Side(".tlog2")));
    model_.clear();
    for (const auto& [id, record] : found) model_[id] = {record};
  }

  static CrashRecord ReadRecord(XmElem* record) {
    CrashRecord out;
    auto text = [](XmElem* element) {
      BmVariant value;
      if (element->GetValue(&value) != 0 || value.kind != kKindString) return std::string();
      return std::string(value.text.Text(), value.text.length);
    };
    for (XmElem* child : record->Children) {
      const BmStr field = child->FormElem->GetName();
      const std::string name(field.Text(), field.length);
      BmVariant value;
      if (name == "num" && child->GetValue(&value) == 0) {
        EXPECT_OK(value.GetInt64(&out.num));
      }
      if (name == "code") out.code = text(child);
      if (name == "cs") out.cs = text(child);
      if (name == "pad") out.pad = static_cast<uint32_t>(text(child).size());
      if (name == "tag") out.tags.push_back(text(child));
    }
    return out;
  }

  // Every row of every data block, with the index entries it should have.
  void ReadRows(XdbStorage* catalog, std::map<int64_t, CrashRecord>* found,
                std::set<EntryText>* entries) {
    std::vector<uint64_t> blocks(catalog->data_blocks.begin(), catalog->data_blocks.end());
    for (uint64_t k : blocks) {
      XdbDataBlock* block = nullptr;
      ASSERT_OK(catalog->LoadDataBlock(k, &block));
      for (const XdbRow& row : block->rows) {
        const CrashRecord record = ReadRecord(row.record);
        BmVariant id_value;
        int64_t id = 0;
        ASSERT_OK(Child(row.record, "id")->GetValue(&id_value));
        ASSERT_OK(id_value.GetInt64(&id));
        EXPECT_EQ(found->count(id), 0u) << "id " << id << " has two rows";
        (*found)[id] = record;
        const uint64_t uid = static_cast<uint64_t>(id);
        entries->insert({KeyText(IntOf(id), false), uid, k});
        entries->insert({KeyText(IntOf(record.num), false), uid, k});
        entries->insert({KeyText(BytesValue(record.code), true), uid, k});
        entries->insert({KeyText(BytesValue(record.cs), false), uid, k});
        for (const std::string& tag : record.tags)
          entries->insert({KeyText(BytesValue(tag), false), uid, k});
      }
    }
  }

  static void ReadEntries(XdbStorage* catalog, XdbIndexDef* def, std::set<EntryText>* out) {
    for (uint64_t p = 0; p < def->chunks.count; ++p) {
      ASSERT_OK(catalog->LoadIndexChunk(def, p));
      for (const XdbIndexEntry& entry : def->chunks[p]->entries) {
        out->insert({KeyText(entry.value, def->ignore_case), entry.ref.id, entry.ref.block});
      }
    }
  }

  std::string Side(const char* suffix) const { return path_.substr(0, path_.size() - 4) + suffix; }

  std::map<int64_t, std::vector<CrashState>> model_;  // id -> the states allowed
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
    EXPECT_EQ(second.ok.size(), 0u);
    Apply(second);
    Verify();
    if (HasFatalFailure()) return;
  }
}

// 40 kills by default, so that the suite stays short on a loaded machine;
// XDB_CRASH_KILLS=300 asks for the full proof (then without a time limit).
TEST_F(XdbCrashTest, RandomKills) {
  const char* wanted = std::getenv("XDB_CRASH_KILLS");
  const int kills = wanted != nullptr ? std::atoi(wanted) : 40;
  const std::chrono::seconds budget(wanted != nullptr ? 86400 : 240);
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

// A full disk: the files may not grow past a limit for the first
// operations; those that fail answer so and change nothing they were not
// allowed to, and once the limit is gone every operation works again, the
// run ends cleanly and a later killed run recovers as usual.
TEST_F(XdbCrashTest, AFileSizeLimitFailsChangesUntilItIsLifted) {
  Apply(Run(200, 300));
  Verify();
  uint64_t failures = 0;
  for (uint64_t round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint64_t limit = fs::file_size(path_) + 16384 * (round + 1);
    ChildRun run = Run(300 + round, 700, "", 0, -1, limit, 400);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.ok.size(), 700u);
    for (uint64_t i = 400; i < run.ok.size(); ++i) EXPECT_TRUE(run.ok[i]) << "operation " << i;
    failures += run.failures();
    Apply(run);
    Verify();
    if (HasFatalFailure()) return;
    // Killed while the disk is full: the next open puts it right.
    ChildRun killed = Run(400 + round, 700, "", 0, 150 + 100 * static_cast<int>(round),
                          fs::file_size(path_) + 8192, 700);
    Apply(killed);
    Verify();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(failures, 0u);
  Apply(Run(500, 3000, "", 0, 300));
  Verify();
}

}  // namespace
