/*
 * Limits what one evaluation may build and how many steps it may take, through a state the thread
 * points to while an XqBudgetScope lives. A charge picks that state up when it is constructed and
 * shares its ownership, so the state outlasts the scope for as long as a charged array does. The
 * process-wide limits are copied when a scope starts, so changing them leaves a running evaluation
 * alone.
 */
#include "xquery/xq_eval_budget.h"

#include <new>
#include <string>
#include <utility>

#include "base/thread_error.h"
#include "script/js_cycle_collector.h"

namespace {

std::atomic<uint64_t> g_budget_values{kXqEvalValueBudget};
std::atomic<uint64_t> g_budget_steps{kXqEvalStepBudget};

// The budget of the evaluation running on this thread; null outside one.
thread_local std::shared_ptr<XqBudgetState> t_budget;

int RaiseBudgetError(uint64_t limit) {
  return RaiseError(
      ("XQuery evaluation stopped: it builds more than " + std::to_string(limit) + " values")
          .c_str());
}

}  // namespace

uint64_t SetXqEvalValueBudget(uint64_t values) { return g_budget_values.exchange(values); }

uint64_t SetXqEvalStepBudget(uint64_t steps) { return g_budget_steps.exchange(steps); }

int XqCountStep() {
  XqBudgetState* state = t_budget.get();
  // With a step limit of 3, three calls answer 0 and the fourth raises; later calls raise too, as
  // the count is never reset.
  if (state == nullptr || ++state->steps <= state->step_limit) return 0;
  return RaiseError(("XQuery evaluation stopped: it takes more than " +
                     std::to_string(state->step_limit) + " steps")
                        .c_str());
}

XqBudgetScope::XqBudgetScope()
    : state_(std::make_shared<XqBudgetState>()), outer_(std::move(t_budget)) {
  state_->limit = g_budget_values.load();
  state_->step_limit = g_budget_steps.load();
  t_budget = state_;
}

XqBudgetScope::~XqBudgetScope() { t_budget = std::move(outer_); }

XqHeldCharge::XqHeldCharge() : state_(t_budget) {}

XqHeldCharge::~XqHeldCharge() {
  if (state_ != nullptr && count_ != 0) state_->held.fetch_sub(count_, std::memory_order_relaxed);
}

// With a limit of 10 the work bound is 80: charging ten and giving them back passes eight times,
// and the ninth charge is refused though nothing is held. Both tests subtract instead of adding,
// so a huge count cannot overflow them; held never exceeds limit, so limit - held cannot wrap. A
// refused charge still counts in built.
int XqHeldCharge::Charge(uint64_t count) {
  if (state_ == nullptr) return 0;
  const uint64_t work = state_->limit * kXqEvalWorkFactor;
  const uint64_t built = state_->built.fetch_add(count, std::memory_order_relaxed);
  if (count > work || built > work - count) return RaiseBudgetError(work);
  uint64_t held = state_->held.load(std::memory_order_relaxed);
  do {
    if (count > state_->limit - held) return RaiseBudgetError(state_->limit);
  } while (!state_->held.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
  // Only a charge that passed both bounds is added here, so the destructor gives back exactly what
  // was held.
  count_ += count;
  return 0;
}

XqHeldArray* XqHeldArray::New() {
  auto* array = new (std::nothrow) XqHeldArray();
  if (array != nullptr) TrackCycles(&array->cycleNode, array, true);
  return array;
}

int RaiseXqBudgetExceeded() {
  return RaiseBudgetError(t_budget != nullptr ? t_budget->limit : g_budget_values.load());
}
