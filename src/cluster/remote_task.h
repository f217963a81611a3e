// RemoteTask: the script class that follows one asynchronous method call
// on another instance of this server (the client API's "CallMethodAsync")
// the way a local background task is followed: "IsRunning", "Progress",
// "Error", "ErrorDesc" and "Kill".
//
// While the remote task runs, the task's own thread asks the remote server
// for its status every poll interval (RemoteTaskPollMs, 500 ms) and copies
// the remote progress levels; the remote end (or a failed poll) sets the
// status, the error and, last, clears the running flag. The loop ignores
// stop requests: a remote task is followed until it ends or a poll fails.
// The remote result is not transferred: "Result" stays undefined.
//
// Publication: status and error change under stateLock_ before the running
// flag is cleared (release order); the levels change under listLock, each
// level's fields under its own lock, in that order. The thread holds a
// reference to the task while it polls, so a script may drop the task.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bm_error_info.h"
#include "base/ref.h"
#include "cluster/remote_server_call.h"
#include "script/js_member_tables.h"
#include "scriptlib/js_task_progress.h"
#include "scriptlib/js_thread.h"

class XmElem;

// Milliseconds between two status polls; tests shorten it.
extern std::atomic<uint32_t> RemoteTaskPollMs;

// One progress level as a status reply carries it.
struct RemoteTaskLevel {
  BmStr taskName;
  BmStr activityName;
  bool itemCountSet = false;
  bool currentIndexSet = false;
  uint64_t itemCount = 0;
  uint64_t currentItemIndex = 0;
  BmStr currentItemName;
};

class RemoteTask : public JsThread {
 public:
  // Stored for scripts that treat the task like a local background task;
  // the task itself does not act on them.
  bool showProgress = false;
  bool runAsync = false;
  bool runOnServer = false;
  bool showCompletionMessage = false;
  int64_t maxProgressLevels = 1;
  BmStr errorLogName;

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  // A task of the remote task tracking_id with status 1, not yet running;
  // one reference, null when memory runs out.
  static RemoteTask* New(const RemoteServer& server, uint64_t tracking_id);

  uint64_t TrackingId() const { return trackingId_; }
  const RemoteServer& Server() const { return server_; }

  // Marks the task running and starts the polling thread; 0, or the
  // start's status with the flag cleared again.
  [[nodiscard]] int StartPolling();
  // One "GetAsyncMethodStatus" call and its reply read into the task.
  [[nodiscard]] int PollStatus();
  // Asks the remote server to stop the task ("KillAsyncMethod"); the
  // polling shows the end.
  [[nodiscard]] int Kill();

  // The outcome as scripts read it: the status (1 while running), the
  // error object (one reference; made from the status when none is kept)
  // or undefined for status 0, the error text ("" for status 0).
  int Status();
  [[nodiscard]] int GetError(BmVariant* out);
  BmStr GetErrorDesc();
  // A copy of a level taken at one moment (a new level with one reference
  // that joins no thread's list): the outermost level, or an empty one when
  // there is none; with innermost, the innermost level when there are at
  // least two, else *out null. 0 or 5.
  [[nodiscard]] int CopyLevel(bool innermost, JsTaskProgress** out);
  // The levels themselves, outermost first.
  std::vector<Ref<JsTaskProgress>> Levels();

  void Run() override;
  BmStr GetClassName() const override { return BmStr::FromText("RemoteTask"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~RemoteTask() override;

 private:
  friend int ReadRemoteTaskStatus(RemoteTask* task, XmElem* status);
  RemoteTask(const RemoteServer& server, uint64_t tracking_id)
      : server_(server), trackingId_(tracking_id) {}

  // Sets the final status and error (error gains a reference), then
  // clears the running flag.
  void End(int status, BmErrorInfo* error);
  // One level per entry, in order: existing levels are updated, new ones
  // appended, surplus ones dropped. 0 or 5.
  [[nodiscard]] int SetLevels(const std::vector<RemoteTaskLevel>& levels);

  const RemoteServer server_;
  const uint64_t trackingId_;
  std::vector<Ref<JsTaskProgress>> levels_;  // under listLock

  std::mutex stateLock_;  // guards the two fields below
  int status_ = 1;
  BmErrorInfo* error_ = nullptr;  // one reference
};

// Reads a task status element (the content of "GetAsyncMethodStatusResponse"
// or of a "Task" of "GetBackgroundTasksByNameResponse") into the task: an
// ended task gets status 0, 2 ("killed") or 8 with an error made from the
// error text, and its running flag cleared; a running one gets the levels
// and the flag set. A property that cannot be read answers its status,
// with the task left as read so far.
[[nodiscard]] int ReadRemoteTaskStatus(RemoteTask* task, XmElem* status);

// Fills the member tables once. 0.
[[nodiscard]] int RegisterRemoteTaskClass();
