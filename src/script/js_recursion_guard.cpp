/*
 * Does the slow part of the inline entry test, which comes here only when the stack pointer is
 * below tStackFloor or the check is on. The floor starts at UINTPTR_MAX, so a thread's first entry
 * arrives here, measures the stack and lowers the floor. Later entries skip this code unless the
 * stack is low, the check is on or polling holds the floor up.
 */
#include "script/js_recursion_guard.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "base/bm_str.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "script/js_safe_budget.h"
#include "script/js_syntax_node.h"

namespace {

// The lowest usable address of the calling thread's stack and the reserve
// kept above it, found once per thread. The stack grows downwards.
struct StackBounds {
  bool known = false;
  uintptr_t low = 0;
  uint64_t reserve = 0;
};
thread_local StackBounds tStack;

constexpr uint64_t kMaxReserve = 256 * 1024;

void FindStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && size > 0) {
      tStack.low = reinterpret_cast<uintptr_t>(address);
      // A quarter of a small stack, capped at 256 KiB: 512 KiB reserves 128 KiB, 8 MiB reserves
      // 256 KiB.
      tStack.reserve = std::min<uint64_t>(kMaxReserve, size / 4);
    }
    pthread_attr_destroy(&attr);
  }
}

// Also sets the floor that the inline entry compares with.
const StackBounds& CurrentStackBounds() {
  if (!tStack.known) {
    // Set before the search, so a failed one is not repeated; low and the floor then stay 0, which
    // no address is below.
    tStack.known = true;
    FindStackBounds();
    recursion_guard::tStackFloor = tStack.low == 0 ? 0 : tStack.low + tStack.reserve;
  }
  return tStack;
}

bool StackIsLow() {
  const StackBounds& bounds = CurrentStackBounds();
  if (bounds.low == 0) return false;  // bounds unknown: nothing to compare with
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < bounds.low + bounds.reserve;
}

int RaiseRecursionExceeded(const JsSyntaxNode* node) {
  BmStr message = BmStr::FromText("Maximal recursion level exceeded");
  if (node != nullptr) {
    message = StrConcat(message, BmStr::FromText("\n"));
    message = StrConcat(message, node->GetPositionText());
  }
  return RaiseError(message);
}

// Where host messages go: the default log or the console.
void WriteHostText(const char* text) {
  int output = HostOutputMode.load(std::memory_order_relaxed);
  if (output == 1) {
    WriteLogLine("", text, 255);
  } else if (output == 2) {
    WriteConsoleMessage(text);
  }
}

}  // namespace

namespace recursion_guard {

std::atomic<bool> gCheck{false};
__thread uint32_t tCount = 0;
__thread uintptr_t tStackFloor = UINTPTR_MAX;
__thread uint8_t tPolling = 0;

int EnterChecked(const JsSyntaxNode* node) {
  if (tPolling != 0) {
    if (int status = PollSafeBudget()) return status;
  }
  if (StackIsLow()) return RaiseRecursionExceeded(node);
  if (!IsRecursionCheckOn()) return 0;
  // Tested before counting, so a refused entry needs no leave: at 299 an entry passes and makes
  // 300, and the next is refused.
  if (tCount >= kRecursionLimit) return RaiseRecursionExceeded(node);
  ++tCount;
  return 0;
}

void LeaveChecked() {
  // Entries made while the check was off were not counted, so switching it on before they leave
  // can arrive here at 0, where a decrement would wrap to 4294967295.
  if (tCount == 0) {
    WriteHostText("Invalid RecursionCountDecrement()");
    return;
  }
  --tCount;
}

}  // namespace recursion_guard

void SetRecursionCheck(bool on) { recursion_guard::gCheck.store(on, std::memory_order_relaxed); }

bool IsRecursionCheckOn() { return recursion_guard::gCheck.load(std::memory_order_relaxed); }

uint32_t GetRecursionCount() { return recursion_guard::tCount; }

int CheckStackHeadroom(const JsSyntaxNode* node) {
  if (recursion_guard::tPolling != 0) {
    if (int status = PollSafeBudget()) return status;
  }
  return StackIsLow() ? RaiseRecursionExceeded(node) : 0;
}

void SetCallPolling(bool on) {
  // Measured before the floor is written: a first measurement made later would overwrite
  // UINTPTR_MAX and end the polling.
  const StackBounds& bounds = CurrentStackBounds();
  recursion_guard::tPolling = on ? 1 : 0;
  if (on) {
    recursion_guard::tStackFloor = UINTPTR_MAX;
  } else {
    recursion_guard::tStackFloor = bounds.low == 0 ? 0 : bounds.low + bounds.reserve;
  }
}

uint64_t StackReserveBytes() { return CurrentStackBounds().reserve; }
