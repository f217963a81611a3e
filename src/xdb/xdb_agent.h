// XdbAgent: the background thread that writes quiet catalogs to their
// files. Once an active catalog's last committed transaction is more than
// 30 seconds old, a pass flushes it, empties its block journal and then
// its transaction log (in that order: a log left behind replays
// harmlessly over the flushed file, while a journal left beside an emptied
// log would undo the flush with nothing to replay).
//
// One agent per application, started when the application has loaded
// (StartXdbAgent); it ends at a stop request, within one sleep slice. The
// agent takes a database's catalog-list lock only to read the next entry
// and never holds it with a catalog lock. Clock and sleeps are injectable
// (tests); the server keeps the defaults.
#pragma once

#include <cstdint>

#include "host/bm_thread.h"

class XdbStorage;
class XmDbRegistry;

struct XdbAgentClock {
  // Seconds for the quiet test; default: the monotonic clock.
  int64_t (*now_seconds)() = nullptr;
  // A wait of ms, cut into slices of at most 500 ms with a stop check
  // before each; answers false when a stop was requested. Default: real
  // sleeps (SleepUnlessStopped).
  bool (*sleep_ms)(uint64_t ms) = nullptr;
};
XdbAgentClock& GetXdbAgentClock();
int64_t XdbAgentClockSeconds();

// Flushes catalog when it is active, has commits since its log was last
// emptied and has been quiet for more than 30 s; under its lock. True when
// it was written and both journals emptied.
bool FlushQuietCatalog(XdbStorage* catalog);
// One pass over every database of registry (store-hook databases
// skipped); false when a stop was requested during it.
bool RunXdbAgentPass(XmDbRegistry& registry);

class XdbAgent : public BmThread {
 public:
  explicit XdbAgent(XmDbRegistry* registry) : registry_(registry) {}
  BmStr GetClassName() const override;
  void Run() override;

 private:
  XmDbRegistry* registry_;  // the application's; outlives the agent
};

// Starts the agent of registry (the application's load does); 0 or 3.
[[nodiscard]] int StartXdbAgent(XmDbRegistry* registry, XdbAgent** out = nullptr);
