/*
 * Starts detached threads by handing the entry function and its argument over in a heap record,
 * and reports the kernel id of the calling thread.
 */
#include "platform/os_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

namespace platform {

namespace {

struct StartRecord {
  void (*entry)(void*);
  void* arg;
};

void* ThreadMain(void* raw) {
  // Copied and freed before entry runs, so the record does not leak even when entry ends the
  // thread itself.
  StartRecord record = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  record.entry(record.arg);
  return nullptr;
}

}  // namespace

bool StartDetachedThread(void (*entry)(void* arg), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* record = new (std::nothrow) StartRecord{entry, arg};
  bool ok = false;
  if (record != nullptr) {
    pthread_t thread;
    ok = pthread_create(&thread, &attr, &ThreadMain, record) == 0;
    if (!ok) delete record;
  }
  pthread_attr_destroy(&attr);
  return ok;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(gettid()); }

}  // namespace platform
