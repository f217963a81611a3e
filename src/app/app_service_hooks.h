// Services of subsystems that the application starts or stops but that are
// not in this program yet: full-text indexing of the own indexes and the
// hosted provider, the block-file database's agent thread. Each is reached
// through a hook that its subsystem sets at start-up; an unset hook takes
// the path of an absent service (no index, no task, no agent). Tests set
// fakes and restore the table. Read without a lock.
#pragma once

#include <cstdint>

class XmApplication;
class XmDb;

// The full-text indexing thread of an application's own indexes.
class AppFtTask {
 public:
  virtual ~AppFtTask() = default;
  // Clears the run flag (under the task's lock).
  virtual void RequestStop() = 0;
  // The running flag (under the task's lock).
  virtual bool IsRunning() = 0;
};

struct AppServiceHooks {
  // OpenFtIndex: 0, 10 (no index) or a failure. Unset: 10.
  int (*open_ft_index)(XmDb* db) = nullptr;
  // A started full-text task of app (owned by the application from then
  // on), or null. Unset: none.
  AppFtTask* (*start_ft_task)(XmApplication* app) = nullptr;
  // Writes the chunk directory while the index is changed, its header,
  // and closes it. Unset: 0.
  int (*flush_ft_index)(XmDb* db) = nullptr;
  // StopLuceneTask: the hosted provider's task. Unset: nothing.
  void (*stop_lucene_task)() = nullptr;
  // Creates and starts the process-wide block-file agent unless it exists
  // already (the hook keeps it once per process). Unset: no agent.
  int (*start_xdb_agent)() = nullptr;
  // Seconds of the full-text stop wait and its 100 ms pause (tests make
  // time pass). Unset: the monotonic clock and a real sleep.
  uint64_t (*clock_seconds)() = nullptr;
  void (*pause)() = nullptr;
};

AppServiceHooks& GetAppServiceHooks();
