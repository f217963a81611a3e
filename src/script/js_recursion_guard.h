// The per-thread guard of nested script runs and calls.
//
// Every script run and every script function call enters the guard before
// it executes and leaves it afterwards. With the recursion check on, at
// most 300 entries may be nested on one thread. Whatever the switch says,
// an entry is refused while the thread's stack has too little room left for
// another level, so that endless recursion ends in an error instead of a
// stack overflow; native code that recurses on its own input (nested values
// in writers and readers) asks the same headroom test.
//
// The counter lives in a thread-local slot and needs no lock. The switch is
// process-wide, set once at start-up from "RECURSION-CHECK" (tests flip it).
#pragma once

#include <atomic>
#include <cstdint>

class JsSyntaxNode;

inline constexpr uint32_t kRecursionLimit = 300;

void SetRecursionCheck(bool on);
bool IsRecursionCheckOn();

// The guard's state, read inline by every script call. Plain thread-local
// words (no constructor), so that reading them needs no guard of its own.
namespace recursion_guard {
extern std::atomic<bool> gCheck;
extern __thread uint32_t tCount;
// The lowest frame address that leaves the stack enough room; the highest
// address before the thread's bounds are known (so the first entry finds
// them), 0 when they cannot be known.
extern __thread uintptr_t tStackFloor;
// 1 while SetCallPolling holds the floor at its highest.
extern __thread uint8_t tPolling;
[[nodiscard]] int EnterChecked(const JsSyntaxNode* node);
void LeaveChecked();
}  // namespace recursion_guard

// Whether RecursionCountIncrement enters without a check (the check off,
// the stack not low), so that RecursionCountDecrement does nothing either:
// a call that runs no script may then leave both out.
//
// The stack is measured by its pointer, not by __builtin_frame_address,
// which would make every caller (the call roads, where this is inline) keep
// a frame pointer: one register fewer for the call's values. The pointer
// lies below the frame's address, so the test refuses at most one frame
// earlier. (A local's address is no help: with AddressSanitizer's
// use-after-return detection it may lie off the thread's stack.)
[[gnu::always_inline]] inline bool RecursionEntryIsFree() {
  using namespace recursion_guard;
#if defined(__x86_64__)
  uintptr_t here;
  asm("mov %%rsp, %0" : "=r"(here));
#else
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  return here >= tStackFloor && !gCheck.load(std::memory_order_relaxed);
}
// 0 and one level entered; or, without changing the counter, raises
// "Maximal recursion level exceeded" followed, when node is given, by a
// line feed and the node's position text, and returns 8. Refuses when the
// check is on and 300 levels are entered, or when the stack is low.
[[nodiscard]] [[gnu::always_inline]] inline int RecursionCountIncrement(const JsSyntaxNode* node) {
  if (!RecursionEntryIsFree()) return recursion_guard::EnterChecked(node);
  return 0;
}
// Leaves one level (nothing when the check is off). Leaving more often than
// entering writes "Invalid RecursionCountDecrement()" as a host message and
// leaves the counter at 0.
[[gnu::always_inline]] inline void RecursionCountDecrement() {
  if (recursion_guard::gCheck.load(std::memory_order_relaxed)) recursion_guard::LeaveChecked();
}
// The calling thread's counter.
uint32_t GetRecursionCount();

// While on, every entry and every headroom test of the calling thread
// takes the slow road, which then also polls the thread's run budget
// (js_safe_budget.h): the inline tests stay as they are for every other
// thread and run.
void SetCallPolling(bool on);

// The stack test alone: 0, or the same error as a refused entry (8).
[[nodiscard]] int CheckStackHeadroom(const JsSyntaxNode* node);
// The same test, inline for every built-in call and every run of a tree
// that a built-in starts: script text that runs itself again through a
// built-in (a page including itself, an eval of its own text) recurses
// without a script function call, so no counted entry would stop it.
[[nodiscard]] inline int StackHeadroomTest(const JsSyntaxNode* node) {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < recursion_guard::tStackFloor ? CheckStackHeadroom(node) : 0;
}
// Bytes the calling thread keeps free below its deepest guarded frame.
uint64_t StackReserveBytes();
