/*
 * Holds the tasks in one vector under one mutex, which also covers the end fields that Finish
 * writes. Add and FindAsyncTasks discard long-ended tasks as they go, while FindById and Remove
 * leave the others alone. Where a reference is dropped, a second one is first moved or copied into
 * a local declared before the lock, so that a task's last release happens with the mutex free.
 */
#include "clientapi/async_task_list.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <utility>

#include "app/xm_application.h"

namespace {

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

AsyncTaskList::AsyncTaskList() : clock_(&SteadyMs) {}

int AsyncTaskList::Resize(size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (length > tasks_.capacity()) {
      // Rounds up to a multiple of 16: 16 stays 16, 17 becomes 32.
      tasks_.reserve((length + 15) / 16 * 16);
    }
    // Growing adds null references, which is why the walks over the list test each entry before
    // using it.
    tasks_.resize(length);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  return 0;
}

int AsyncTaskList::Add(MethodRunnerTask* task) {
  std::vector<AsyncTaskRef> expired;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  task->startTick = clock_();
  try {
    // A caller that never asks about its tasks must not make the list grow
    // for ever: the long-ended ones go here too, not only on look-ups.
    for (const AsyncTaskRef& listed : tasks_) {
      // The keep time is added to endTick rather than subtracted from the clock, since an unsigned
      // difference could wrap. A task ended at 1000 is kept through 301000 and goes at 301001.
      if (listed && !listed->IsRunning() && task->startTick > listed->endTick + kAsyncTaskKeepMs) {
        expired.push_back(listed);
      }
    }
    DropExpiredLocked(task->startTick);
    if (tasks_.size() == tasks_.capacity()) {
      // Reserving first sets the growth step to 16. If memory runs out, the new task is not
      // listed, though expired ones may already be gone.
      tasks_.reserve(tasks_.size() + 16);
    }
    tasks_.push_back(AsyncTaskRef::Share(task));
  } catch (const std::bad_alloc&) {
    return 5;
  }
  return 0;
}

AsyncTaskRef AsyncTaskList::FindById(uint64_t tracking_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const AsyncTaskRef& task : tasks_) {
    if (task && task->trackingId == tracking_id) {
      return task;
    }
  }
  return AsyncTaskRef();
}

bool AsyncTaskList::Remove(MethodRunnerTask* task) {
  AsyncTaskRef dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->get() == task) {
      dropped = std::move(*it);
      tasks_.erase(it);
      return true;
    }
  }
  return false;
}

void AsyncTaskList::Finish(MethodRunnerTask* task, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  task->endTick = clock_();
  task->endTime = static_cast<int64_t>(time(nullptr));
  task->resultStatus = status;
  // Must stay last: WriteAsyncTaskStatus tests the flag without this lock and then reads the
  // status, so clearing it earlier could show an outcome not yet written.
  task->running.store(false, std::memory_order_release);
}

// The caller holds mutex_ and has copied the expired references, otherwise tasks could be
// destroyed under the lock. Null entries go as well.
void AsyncTaskList::DropExpiredLocked(uint64_t now) {
  std::erase_if(tasks_, [now](const AsyncTaskRef& task) {
    return !task || (!task->IsRunning() && now > task->endTick + kAsyncTaskKeepMs);
  });
}

int FindAsyncTasks(AsyncTaskList* list, const std::string& lib_name, const std::string& method_name,
                   std::vector<AsyncTaskRef>* out) {
  out->clear();
  std::vector<AsyncTaskRef> expired;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(list->mutex_);
    const uint64_t now = list->clock_();
    for (const AsyncTaskRef& task : list->tasks_) {
      if (task && !task->IsRunning() && now > task->endTick + kAsyncTaskKeepMs) {
        expired.push_back(task);
      }
    }
    list->DropExpiredLocked(now);
    try {
      for (const AsyncTaskRef& task : list->tasks_) {
        const std::string_view lib(task->libName.Text(), task->libName.length);
        // The match runs from the task to the request: the task's library must occur somewhere
        // inside lib_name, and an empty one fits any.
        if (std::string_view(task->methodName.Text(), task->methodName.length) == method_name &&
            (lib.empty() || lib_name.find(lib) != std::string::npos)) {
          out->push_back(task);
        }
      }
    } catch (const std::bad_alloc&) {
      // The caller gets either the full set or nothing, not a part of it.
      out->clear();
      return 5;
    }
  }
  // The flags are read once: a task may end while the list is sorted.
  std::vector<std::pair<bool, AsyncTaskRef>> keyed;
  // std::move is only a cast here, so the task is still intact when IsRunning is called, whatever
  // order the arguments are evaluated in.
  for (AsyncTaskRef& task : *out) keyed.emplace_back(task->IsRunning(), std::move(task));
  // Running tasks come first; equal start ticks keep the order of the list, hence the stable sort.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first;
    }
    return a.second->startTick < b.second->startTick;
  });
  out->clear();
  for (auto& entry : keyed) out->push_back(std::move(entry.second));
  return 0;
}

AsyncTaskList* GetAppAsyncTaskList(XmApplication* app) {
  if (app == nullptr) return nullptr;
  // One mutex for all applications, so two first callers cannot each create a list.
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  if (!app->asyncTasks) {
    app->asyncTasks = Ref<BmObject>::Adopt(new (std::nothrow) AsyncTaskList());
  }
  // The cast is unchecked: asyncTasks must hold nothing but an AsyncTaskList.
  return static_cast<AsyncTaskList*>(app->asyncTasks.get());
}

int ParseTrackingId(std::string_view text, uint64_t* id) {
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix; it is read as decimal and fails at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return 13;
  }
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 13;
    }
    // Tested before multiplying, as the product could wrap unnoticed. Sixteen "f" digits still
    // pass; a seventeenth fails.
    if (value > (UINT64_MAX - digit) / base) {
      return 13;
    }
    value = value * base + digit;
  }
  *id = value;
  return 0;
}
