#include "clientapi/async_task_list.h"

#include <algorithm>
#include <chrono>
#include <new>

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
      tasks_.reserve((length + 15) / 16 * 16);
    }
    tasks_.resize(length);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  return 0;
}

int AsyncTaskList::Add(const AsyncTaskRef& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  task->startTick = clock_();
  try {
    if (tasks_.size() == tasks_.capacity()) {
      tasks_.reserve(tasks_.size() + 16);
    }
    tasks_.push_back(task);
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
  return nullptr;
}

void AsyncTaskList::Finish(const AsyncTaskRef& task, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  task->endTick = clock_();
  task->resultStatus = status;
  task->isRunning = false;
}

void AsyncTaskList::DropExpiredLocked(uint64_t now) {
  std::erase_if(tasks_, [now](const AsyncTaskRef& task) {
    return !task || (!task->isRunning && now > task->endTick + kAsyncTaskKeepMs);
  });
}

int FindAsyncTasks(AsyncTaskList* list, const std::string& lib_name, const std::string& method_name,
                   std::vector<AsyncTaskRef>* out) {
  out->clear();
  std::lock_guard<std::mutex> lock(list->mutex_);
  list->DropExpiredLocked(list->clock_());
  try {
    for (const AsyncTaskRef& task : list->tasks_) {
      if (task->methodName == method_name &&
          (task->libName.empty() || lib_name.find(task->libName) != std::string::npos)) {
        out->push_back(task);
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return 5;
  }
  std::stable_sort(out->begin(), out->end(), [](const AsyncTaskRef& a, const AsyncTaskRef& b) {
    if (a->isRunning != b->isRunning) {
      return a->isRunning;
    }
    return a->startTick < b->startTick;
  });
  return 0;
}

int ParseTrackingId(std::string_view text, uint64_t* id) {
  unsigned base = 10;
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
    if (value > (UINT64_MAX - digit) / base) {
      return 13;
    }
    value = value * base + digit;
  }
  *id = value;
  return 0;
}
