// The budget of a restricted run (a Safe script, user text run by
// SafeEval, a restricted field expression): how long it may run and how
// large one value it builds may grow.
//
// The outermost restricted run of a thread arms the budget for its life
// (JsSyntaxNode::Run does it); runs nested inside share it, whatever their
// own environment. While it is armed:
// - every buffer the thread grows (texts, array element lists, written
//   JSON) stops at "SAFE-VALUE-LIMIT" bytes with a clear error (the
//   setting is read when a buffer first passes 4 KiB, so a limit below
//   that lets such small values be);
// - loops of restricted frames and every script call and statement poll
//   the clock, and past "SAFE-TIME-LIMIT" milliseconds (default 30000) or
//   after a stop request of the thread the run fails. That failure is not
//   caught by the run's own try blocks: the run ends, however its client
//   fares meanwhile. The time counts from the first reading of the clock,
//   a few thousand polls into the run, so that a short run (a field
//   expression per element of a walk) reads neither clock nor setting.
// Code outside a restricted run pays nothing: the loops test the frame's
// restricted flag, which their frame already holds in hand, and calls take
// their slow road only while a budget is armed (js_recursion_guard.h).
#pragma once

#include <cstdint>
#include <optional>

#include "base/bm_alloc.h"

class JsEnvironment;

// "SAFE-VALUE-LIMIT": the most bytes one value of a restricted run may
// take (default 16 MiB; a text that is not a decimal number of at most 12
// digits keeps the default).
uint64_t SafeValueLimitBytes();
// "SAFE-TIME-LIMIT": the milliseconds a restricted run may take (default
// 30000; at most 9 digits).
uint64_t SafeTimeLimitMs();

namespace safe_budget {
extern __thread uint8_t tArmed;
extern __thread uint8_t tSpent;
}  // namespace safe_budget

// Arms the thread's budget when env is restricted and none is armed yet;
// disarms what it armed when it ends.
class SafeRunBudget {
 public:
  explicit SafeRunBudget(const JsEnvironment* env) {
    if (env != nullptr && safe_budget::tArmed == 0 && RestrictedFlag(env)) Arm();
  }
  SafeRunBudget(const SafeRunBudget&) = delete;
  SafeRunBudget& operator=(const SafeRunBudget&) = delete;
  ~SafeRunBudget() {
    if (armed_) Disarm();
  }

 private:
  static bool RestrictedFlag(const JsEnvironment* env);
  void Arm();
  void Disarm();
  bool armed_ = false;
  std::optional<ThreadBufferLimitScope> values_;
};

// 0 while the thread's budget lasts (or none is armed); past its time the
// error that ends the run (8, or 2 after a stop request), and the same at
// every later poll of the run. Reads the clock once per many polls.
[[nodiscard]] int PollSafeBudget();

// Whether the armed run's time is over: its failure passes every catch.
inline bool SafeBudgetSpent() { return safe_budget::tSpent != 0; }
