// The evaluation budget: what one evaluation (XqEvalContext::Evaluate, on
// its thread) may hold at once of the values it builds (range members, the
// values gathered into sequences, FLWOR rows and set operands). A charge is
// made while building, before the values exist, and given back when what
// holds them is freed: a range walked by a quantifier for each record
// costs one range, not one per record. It bounds the memory one query text
// can take. What is given back still counts towards a bound of
// kXqEvalWorkFactor times the budget built in all, which bounds the time a
// query text can take. An evaluation nested in another (a query run by a
// function the query calls) has a budget of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "script/js_array.h"

inline constexpr uint64_t kXqEvalValueBudget = uint64_t{1} << 24;
inline constexpr uint64_t kXqEvalWorkFactor = 8;
// The steps one evaluation may take: each evaluation of a FLWOR clause's
// source for a combination of the clauses before it is one. Values bound
// the rows a FLWOR keeps; steps bound the time spent reaching them through
// many clauses that each hold few values.
inline constexpr uint64_t kXqEvalStepBudget = uint64_t{1} << 24;

// The budget of the evaluations that start from now on (kXqEvalValueBudget
// unless changed); answers the one before. Tests set a small one.
uint64_t SetXqEvalValueBudget(uint64_t values);
// The same for the step budget (kXqEvalStepBudget unless changed).
uint64_t SetXqEvalStepBudget(uint64_t steps);

// The count one evaluation holds. Shared by everything charged to it, so a
// result freed after its evaluation, on any thread, gives back safely.
struct XqBudgetState {
  std::atomic<uint64_t> held{0};
  std::atomic<uint64_t> built{0};  // never given back
  uint64_t limit = kXqEvalValueBudget;
  uint64_t steps = 0;  // taken on the evaluation's own thread only
  uint64_t step_limit = kXqEvalStepBudget;
};

// Counts one step of the evaluation running on the calling thread: 0, or
// the step budget's error (8) once it is used up. Nothing outside one.
[[nodiscard]] int XqCountStep();

// Sets up the calling thread's budget for one evaluation; the one before
// it comes back at its end.
class XqBudgetScope {
 public:
  XqBudgetScope();
  ~XqBudgetScope();
  XqBudgetScope(const XqBudgetScope&) = delete;
  XqBudgetScope& operator=(const XqBudgetScope&) = delete;

 private:
  std::shared_ptr<XqBudgetState> state_;
  std::shared_ptr<XqBudgetState> outer_;
};

// Values charged to the evaluation running on the thread that made it,
// given back when the charge is destroyed. Made outside an evaluation it
// charges nothing.
class XqHeldCharge {
 public:
  XqHeldCharge();
  ~XqHeldCharge();
  XqHeldCharge(const XqHeldCharge&) = delete;
  XqHeldCharge& operator=(const XqHeldCharge&) = delete;

  // 0, or the budget's error (8), nothing then held, when the evaluation
  // would hold more than its budget or have built more than its work bound.
  [[nodiscard]] int Charge(uint64_t count);

 private:
  std::shared_ptr<XqBudgetState> state_;
  uint64_t count_ = 0;
};

// A sequence built by an evaluation: its values stay charged until the
// array is freed.
class XqHeldArray final : public JsArray {
 public:
  // A new empty array with one reference; null when memory runs out.
  static XqHeldArray* New();
  [[nodiscard]] int Charge(uint64_t count) { return charge_.Charge(count); }

 private:
  XqHeldArray() = default;
  ~XqHeldArray() override = default;
  XqHeldCharge charge_;
};

// Raises the budget's error: "XQuery evaluation stopped: it builds more
// than 16777216 values" (8), with the calling thread's evaluation's budget.
[[nodiscard]] int RaiseXqBudgetExceeded();
