// JsTaskProgress: the script class TaskProgress, one progress level of a
// task, and TaskProgressDelegate, the read-only view of a level that the
// starting script reads.
//
// A TaskProgress made on a task thread (a background task or a method
// runner) joins that thread's progress list as its next, inner level; it
// leaves the list on Terminate or when it is destroyed. The object keeps a
// reference to the thread whose list it joined and leaves that very list,
// whichever thread ends it, so the list never points at a freed object.
//
// Locks: the task thread's list lock, then a progress object's own lock.
// A delegate reads its level under the list lock only while the level is
// listed; once the level has left the list it answers from an empty
// fallback level, so a reader never touches a destroyed object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "script/js_member_tables.h"

class JsThread;

class JsTaskProgress : public BmObject {
 public:
  BmStr taskName;
  BmStr activityName;
  bool itemCountSet = false;
  bool currentIndexSet = false;
  uint64_t itemCount = 0;         // an unsigned 32-bit value
  uint64_t currentItemIndex = 0;  // an unsigned 32-bit value
  BmStr currentItemName;
  mutable std::recursive_mutex lock;  // guards the fields above

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  // A new empty level with one reference; with join it becomes the next
  // level of the current task thread when there is one. Null when memory
  // runs out (or the level cannot be listed).
  static JsTaskProgress* New(bool join);

  // Both flags off, both counters 0, the item name emptied; the task and
  // activity names stay.
  void Clear();
  // A copy of every field read at one moment, joining the current task
  // thread's list like a new level; null when memory runs out.
  JsTaskProgress* Clone() const;
  // Leaves the progress list it joined; the object lives on.
  void Terminate();

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  // Only the methods Clear and Terminate are reported.
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsTaskProgress() override;

 private:
  std::atomic<JsThread*> owner_{nullptr};  // one reference while listed
};

class TaskProgressDelegate : public BmObject {
 public:
  // A delegate for progress, a level of task (task gains a reference, the
  // level none); null when memory runs out.
  static TaskProgressDelegate* New(JsThread* task, JsTaskProgress* progress);

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~TaskProgressDelegate() override;

 private:
  JsThread* task_ = nullptr;            // one reference
  JsTaskProgress* progress_ = nullptr;  // no reference: read only while listed
  JsTaskProgress* fallback_ = nullptr;  // one reference; made under the list lock
};

// The current thread when it is a task thread whose levels are shown
// ("JsBackgroundTask", "MethodRunnerTask"); otherwise null. Borrowed.
JsThread* GetCurrentTaskThread();

// Fills the member tables once and binds the function TaskProgress in the
// Global environment. 0 or 5.
[[nodiscard]] int RegisterTaskProgressClass();
