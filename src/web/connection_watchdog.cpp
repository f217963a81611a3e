// The hand-over of a set to a leader: idle threads wait as followers,
// and the watchdog gives a set whose connections have nobody to see them
// the warmest one (see web/connection_workers.h).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/bm_alloc.h"
#include "host/bm_thread.h"
#include "platform/tick_clock.h"
#include "web/internal/connection_pool.h"

namespace connection_pool {

constinit thread_local Follower* tFollower = nullptr;

namespace {

// Idle slices a thread waits before it may end: one beyond
// "IDLE-CONNECTION-THREADS" waiting ones, two beyond kQuietIdleThreads.
// Connections that keep coming find their threads still there; once they
// stop, the pool shrinks to a few warm threads within a second or so, and
// with it the stacks and heap pages that each waiting thread holds (a
// waiting thread costs a tenth of a megabyte, so 64 of them kept after a
// burst were a third of the server's resident memory).
constexpr int kSurplusIdleSlices = 1;
constexpr int kQuietIdleSlices = 2;
constexpr int64_t kQuietIdleThreads = 8;

constexpr uint64_t kWatchdogBusyTickMs = 1;
constexpr uint64_t kWatchdogQuietTickMs = 20;
// The watchdog ends after this long with no connection and no thread.
constexpr uint64_t kWatchdogLingerMs = 2000;

// Sleeps while *word holds value, at most timeout_ms; any wake-up, time-out
// or interruption returns, the caller looks at the word again.
void SleepOnWord(std::atomic<uint32_t>* word, uint32_t value, uint64_t timeout_ms) {
  timespec wait{static_cast<time_t>(timeout_ms / 1000),
                static_cast<long>(timeout_ms % 1000) * 1000000L};
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, &wait,
                nullptr, 0);
}

void WakeWord(std::atomic<uint32_t>* word) {
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

// A set whose connections wait with no thread to see them: no leader,
// and nobody serving it or its server busy for a while.
bool NeedsLeader(const WaitSet& set, uint64_t now) {
  if (set.led.load(std::memory_order_seq_cst) != 0 ||
      set.parked.load(std::memory_order_seq_cst) == 0) {
    return false;
  }
  const uint64_t since = set.busySince.load(std::memory_order_relaxed);
  return since == 0 || now - since >= kPromoteAfterMs;
}

// Looks over the sets every tick while connections are open: a set whose
// connections have nobody to see them gets a leader, and waiting
// connections past their deadline are closed. Ends once the server has
// had no connection and no thread for a while; the next connection
// starts it again.
void Watch(WorkerPool* pool) {
  uint64_t quiet_since = 0;
  for (;;) {
    const bool busy = pool->connections.load(std::memory_order_relaxed) != 0;
    const uint64_t tick = busy ? kWatchdogBusyTickMs : kWatchdogQuietTickMs;
    timespec wait{0, static_cast<long>(tick) * 1000000L};
    (void)nanosleep(&wait, nullptr);
    const uint64_t now = platform::GetTickCount64();
    SweepWhenDue(pool, now);
    const uint32_t count = pool->setCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
      if (NeedsLeader(pool->sets[i], now)) Promote(pool, i);
    }
    if (busy || pool->live.load(std::memory_order_relaxed) != 0) {
      quiet_since = 0;
    } else if (quiet_since == 0) {
      quiet_since = now;
    } else if (now - quiet_since >= kWatchdogLingerMs) {
      pool->watchdog.store(false, std::memory_order_seq_cst);
      // A connection that came meanwhile may have found it still running.
      if (pool->connections.load(std::memory_order_seq_cst) == 0) return;
      bool stopped = false;
      if (!pool->watchdog.compare_exchange_strong(stopped, true)) return;
      quiet_since = 0;
    }
  }
}

}  // namespace

bool ClaimLead(WaitSet* set) {
  int free = 0;
  return set->led.compare_exchange_strong(free, 1, std::memory_order_seq_cst);
}

void Promote(WorkerPool* pool, uint32_t index) {
  WaitSet& set = pool->sets[index];
  if (!ClaimLead(&set)) return;
  Follower* follower = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (!pool->followers.empty()) {
      follower = pool->followers.back();
      pool->followers.pop_back();
      follower->set = index;
    }
  }
  if (follower != nullptr) {
    if (follower->state.exchange(kFollowerHanded, std::memory_order_acq_rel) == kFollowerSleeping) {
      WakeWord(&follower->state);
    }
    return;
  }
  set.led.store(0, std::memory_order_seq_cst);
  if (pool->starting.load(std::memory_order_relaxed) != 0 || !CountThread(pool)) return;
  pool->starting.fetch_add(1, std::memory_order_relaxed);
  if (StartWorker(ConnectionWork{}) != 0) {
    pool->starting.fetch_sub(1, std::memory_order_relaxed);
    pool->live.fetch_sub(1, std::memory_order_relaxed);
  }
}

int ClaimNeedySet(WorkerPool* pool, uint64_t now) {
  const uint32_t count = pool->setCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < count; ++i) {
    if (NeedsLeader(pool->sets[i], now) && ClaimLead(&pool->sets[i])) return static_cast<int>(i);
  }
  return -1;
}

void StartWatchdog(WorkerPool* pool) {
  bool running = false;
  if (pool->watchdog.load(std::memory_order_relaxed) ||
      !pool->watchdog.compare_exchange_strong(running, true, std::memory_order_seq_cst)) {
    return;
  }
  try {
    std::thread(Watch, pool).detach();
  } catch (const std::system_error&) {
    pool->watchdog.store(false);  // the next connection tries again
  }
}

int Follow(WorkerPool* pool, int64_t keep) {
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (tFollower == nullptr) {
      // There is one for every counted thread (StartWorker).
      if (pool->spareFollowers.empty()) return -1;
      tFollower = pool->spareFollowers.back();
      pool->spareFollowers.pop_back();
    }
    tFollower->state.store(kFollowerAwake, std::memory_order_relaxed);
    pool->followers.push_back(tFollower);
  }
  Follower& me = *tFollower;
  const int64_t quiet = std::min(keep, kQuietIdleThreads);
  int slices = 0;
  uint64_t slice_end = platform::GetTickCount64() + kIdleSliceMs;
  for (;;) {
    uint32_t state = me.state.load(std::memory_order_acquire);
    if (state == kFollowerHanded) break;
    if (state == kFollowerAwake &&
        !me.state.compare_exchange_strong(state, kFollowerSleeping, std::memory_order_acq_rel)) {
      break;  // handed meanwhile
    }
    const uint64_t now = platform::GetTickCount64();
    if (now < slice_end) {
      SleepOnWord(&me.state, kFollowerSleeping, slice_end - now);
      continue;
    }
    // A slice over: end the thread, or give memory back, under the lock
    // that a hand-over takes the follower off the stack with.
    std::unique_lock<std::mutex> guard(pool->lock);
    auto place = std::find(pool->followers.begin(), pool->followers.end(), &me);
    if (place == pool->followers.end()) {
      // Taken off the stack: a hand-over is under way and sets the state
      // right after letting go of the lock. Wait for it.
      guard.unlock();
      slice_end = now + kIdleSliceMs;
      continue;
    }
    ++slices;
    const auto waiting = static_cast<int64_t>(pool->followers.size());
    if (IsStopRequested() || (slices >= kSurplusIdleSlices && waiting > keep) ||
        (slices >= kQuietIdleSlices && waiting > quiet)) {
      pool->followers.erase(place);
      pool->spareFollowers.push_back(&me);  // room was reserved with the record
      tFollower = nullptr;
      return -1;
    }
    guard.unlock();
    if (slices == 1) CollectThreadMemory(1);
    slice_end = now + kIdleSliceMs;
  }
  return static_cast<int>(me.set);
}

}  // namespace connection_pool
