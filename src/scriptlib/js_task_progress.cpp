/*
 * Lets a task publish its progress while another thread reads it. JsTaskProgress::New can enter a
 * level in the current task thread's progressList, and Terminate, which the destructor also calls,
 * takes it out again. Scripts reach the fields through GetProperty and SetProperty, which hold the
 * object's lock around the table handlers. A TaskProgressDelegate reads through the same
 * GetProperty, but first takes the thread's listLock and checks that the level is still listed.
 */
#include "scriptlib/js_task_progress.h"

#include <cstring>
#include <new>

#include "base/status_code.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_thread.h"

JsGetterTable JsTaskProgress::getters;
JsSetterTable JsTaskProgress::setters;
JsMethodTable JsTaskProgress::methods;

namespace {

JsTaskProgress* TaskProgressOf(BmObject* object) { return static_cast<JsTaskProgress*>(object); }

// Call with the thread's listLock held. Only addresses are compared, so progress may point at a
// level that has already been destroyed.
bool IsListed(const JsThread& thread, const JsTaskProgress* progress) {
  for (const JsTaskProgress* entry : thread.progressList) {
    if (entry == progress) return true;
  }
  return false;
}

// --- Getters and setters; each runs under the object's lock.

int GetTaskName(BmObject* self, BmVariant* out) {
  out->SetString(TaskProgressOf(self)->taskName);
  return 0;
}

int GetActivityName(BmObject* self, BmVariant* out) {
  out->SetString(TaskProgressOf(self)->activityName);
  return 0;
}

int GetItemCount(BmObject* self, BmVariant* out) {
  // While no count is set, out keeps whatever the caller put there. The current index works the
  // same way.
  if (TaskProgressOf(self)->itemCountSet)
    out->SetInteger(static_cast<int64_t>(TaskProgressOf(self)->itemCount));
  return 0;
}

int GetCurrentItemIndex(BmObject* self, BmVariant* out) {
  if (TaskProgressOf(self)->currentIndexSet) {
    out->SetInteger(static_cast<int64_t>(TaskProgressOf(self)->currentItemIndex));
  }
  return 0;
}

int GetCurrentItemName(BmObject* self, BmVariant* out) {
  out->SetString(TaskProgressOf(self)->currentItemName);
  return 0;
}

int SetTaskName(BmObject* self, const BmVariant* value) {
  TaskProgressOf(self)->taskName = value->ToStr();
  return 0;
}

int SetActivityName(BmObject* self, const BmVariant* value) {
  TaskProgressOf(self)->activityName = value->ToStr();
  return 0;
}

int SetItemCount(BmObject* self, const BmVariant* value) {
  int64_t number = 0;
  bool is_null = false;
  // Null is a command here, not a number: it resets the counters and the item name through Clear
  // and keeps the task and activity names.
  if (int status = value->ToInt64OrNull(&number, &is_null)) return status;
  if (is_null) {
    TaskProgressOf(self)->Clear();
    return 0;
  }
  // The cast keeps the low 32 bits: 4294967297 is stored as 1, and -1 as 4294967295.
  TaskProgressOf(self)->itemCount = static_cast<uint32_t>(number);
  TaskProgressOf(self)->itemCountSet = true;
  return 0;
}

int SetCurrentItemIndex(BmObject* self, const BmVariant* value) {
  int64_t number = 0;
  if (int status = value->ToInt64(&number)) return status;
  TaskProgressOf(self)->currentItemIndex = static_cast<uint32_t>(number);
  TaskProgressOf(self)->currentIndexSet = true;
  return 0;
}

int SetCurrentItemName(BmObject* self, const BmVariant* value) {
  TaskProgressOf(self)->currentItemName = value->ToStr();
  return 0;
}

// --- Methods.

int ClearMethod(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return 0;  // a level is cleared by setting ItemCount to null
}

int Terminate(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  TaskProgressOf(self)->Terminate();
  return 0;
}

int NewTaskProgress(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsTaskProgress* progress = JsTaskProgress::New(true);
  if (progress == nullptr) return kStatusOutOfMemory;
  result->SetObject(progress);
  return 0;
}

}  // namespace

JsThread* GetCurrentTaskThread() {
  BmThread* thread = GetCurrentBmThread();
  if (thread == nullptr) return nullptr;
  const BmStr name = thread->GetClassName();
  // Null unless one of the two names matches exactly. The checked cast below also gives null when
  // a thread of that name is no JsThread.
  if (strcmp(name.Text(), "JsBackgroundTask") != 0 &&
      strcmp(name.Text(), "MethodRunnerTask") != 0) {
    return nullptr;
  }
  return dynamic_cast<JsThread*>(thread);
}

JsTaskProgress* JsTaskProgress::New(bool join) {
  auto* progress = new (std::nothrow) JsTaskProgress();
  if (progress == nullptr || !join) return progress;
  JsThread* thread = GetCurrentTaskThread();
  // Outside a task thread the level stands alone: owner_ stays null and Terminate has nothing to
  // do.
  if (thread == nullptr) return progress;
  {
    std::lock_guard<std::recursive_mutex> guard(thread->listLock);
    if (thread->progressList.Append(progress) != 0) {
      // owner_ is still null, so the destructor's Terminate returns at once and does not search
      // the list.
      progress->Release();
      return nullptr;
    }
  }
  // This reference keeps the thread, and with it the list and its lock, alive until Terminate
  // releases it.
  thread->AddRef();
  progress->owner_.store(thread);
  return progress;
}

// While the level is listed, this waits for listLock before the fields are destroyed, so a
// delegate in the middle of a read finishes first.
JsTaskProgress::~JsTaskProgress() { Terminate(); }

void JsTaskProgress::Terminate() {
  // The exchange hands the pointer to one caller only. A second Terminate, or the destructor after
  // an explicit one, sees null, so the reference is released once.
  JsThread* thread = owner_.exchange(nullptr);
  if (thread == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> guard(thread->listLock);
    TArray<JsTaskProgress*>& list = thread->progressList;
    for (uint64_t i = 0; i < list.count; ++i) {
      if (list[i] == this) {
        list.Erase(i);
        break;
      }
    }
  }
  // Released after the guard's block has ended: this may be the last reference, and the thread
  // must not be destroyed while its own listLock is held.
  thread->Release();
}

void JsTaskProgress::Clear() {
  // SetItemCount arrives here with the lock already held by SetProperty, which works only because
  // the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(lock);
  itemCountSet = false;
  currentIndexSet = false;
  itemCount = 0;
  currentItemIndex = 0;
  currentItemName.Free();
}

JsTaskProgress* JsTaskProgress::Clone() const {
  // Made before this object's lock is taken, because New takes a listLock and the list lock must
  // come first.
  JsTaskProgress* copy = New(true);
  if (copy == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock);
  copy->taskName = taskName;
  copy->activityName = activityName;
  copy->itemCountSet = itemCountSet;
  copy->currentIndexSet = currentIndexSet;
  copy->itemCount = itemCount;
  copy->currentItemIndex = currentItemIndex;
  copy->currentItemName = currentItemName;
  return copy;
}

int JsTaskProgress::GetProperty(uint64_t atom, BmVariant* out) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsTaskProgress::SetProperty(uint64_t atom, const BmVariant& value) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return SetPropertyFromTable(setters, this, atom, value);
}

int JsTaskProgress::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  // No object lock here: Terminate takes listLock, and holding the object's lock first would
  // reverse the order a delegate uses and could deadlock.
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsTaskProgress::HasMember(uint64_t atom, bool* is_method) {
  // An empty getter table makes the lookup find methods only.
  static const JsGetterTable no_getters{};
  return HasMemberInTables(no_getters, methods, atom, is_method);
}

TaskProgressDelegate* TaskProgressDelegate::New(JsThread* task, JsTaskProgress* progress) {
  auto* delegate = new (std::nothrow) TaskProgressDelegate();
  if (delegate == nullptr) return nullptr;
  task->AddRef();
  delegate->task_ = task;
  // Stored without a reference, so the pointer may outlive the level. GetProperty uses it only
  // after finding it in the list.
  delegate->progress_ = progress;
  return delegate;
}

TaskProgressDelegate::~TaskProgressDelegate() {
  if (fallback_ != nullptr) fallback_->Release();
  task_->Release();
}

int TaskProgressDelegate::GetProperty(uint64_t atom, BmVariant* out) {
  // Held through the read as well as the check: a listed level must take this lock to leave, so it
  // cannot be destroyed in between.
  std::lock_guard<std::recursive_mutex> guard(task_->listLock);
  if (IsListed(*task_, progress_)) return progress_->GetProperty(atom, out);
  if (fallback_ == nullptr) {
    // Must not join: the reading thread may be a task itself, and its own list would gain a false
    // level. Once made, the fallback serves later reads too, with empty names and no counts.
    fallback_ = JsTaskProgress::New(false);
    if (fallback_ == nullptr) return kStatusOutOfMemory;
  }
  return fallback_->GetProperty(atom, out);
}

int TaskProgressDelegate::SetProperty(uint64_t, const BmVariant&) { return kStatusNoMember; }

int TaskProgressDelegate::CallMethod(uint64_t, VariantArray*, JsEnvironment*, const JsSourcePos&,
                                     BmVariant*) {
  return kStatusNoMember;
}

bool TaskProgressDelegate::HasMember(uint64_t, bool*) { return false; }

int RegisterTaskProgressClass() {
  static std::once_flag once;
  // Registering again skips the tables, but the binding below is requested on each call.
  std::call_once(once, [] {
    JsTaskProgress::getters.Add("TaskName", &GetTaskName);
    JsTaskProgress::getters.Add("ActivityName", &GetActivityName);
    JsTaskProgress::getters.Add("ItemCount", &GetItemCount);
    JsTaskProgress::getters.Add("CurrentItemIndex", &GetCurrentItemIndex);
    JsTaskProgress::getters.Add("CurrentItemName", &GetCurrentItemName);
    JsTaskProgress::setters.Add("TaskName", &SetTaskName);
    JsTaskProgress::setters.Add("ActivityName", &SetActivityName);
    JsTaskProgress::setters.Add("ItemCount", &SetItemCount);
    JsTaskProgress::setters.Add("CurrentItemIndex", &SetCurrentItemIndex);
    JsTaskProgress::setters.Add("CurrentItemName", &SetCurrentItemName);
    JsTaskProgress::methods.Add("Clear", &ClearMethod);
    JsTaskProgress::methods.Add("Terminate", &Terminate);
  });
  return BindGlobalFunction("TaskProgress", CodeAccessClass::kApplication, &NewTaskProgress);
}
