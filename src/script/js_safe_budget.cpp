#include "script/js_safe_budget.h"

#include <string>

#include "base/bm_error_info.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "platform/tick_clock.h"
#include "script/js_environment.h"
#include "script/js_recursion_guard.h"
#include "util/global_settings.h"

namespace safe_budget {
__thread uint8_t tArmed = 0;
__thread uint8_t tSpent = 0;
}  // namespace safe_budget

namespace {

// Polls between two readings of the clock: a poll costs a few instructions,
// a reading of the clock some tens, and a budget of seconds needs no finer
// grain.
constexpr uint32_t kPollsPerReading = 4096;

// 0 until the first reading of the clock, which starts the run's time: a
// run too short for that reads neither the clock nor the setting.
__thread uint64_t tDeadline = 0;
__thread uint64_t tTimeLimitMs = 0;
__thread uint32_t tCountdown = 0;
__thread int tSpentStatus = 0;

constexpr char kValueLimitMessage[] = "A value of the Safe run would pass SAFE-VALUE-LIMIT";

// Buffers up to this size pass before the setting is read; most restricted
// runs (a field expression per element of a walk) build nothing larger.
constexpr uint64_t kProvisionalValueBytes = 4096;

// The thread's buffer limit for the setting: a text of the limit's length
// still has room for its terminator.
uint64_t LearnValueLimit() {
  const uint64_t limit = SafeValueLimitBytes();
  return limit < kMaxBufferBytes ? limit + 1 : limit;
}

// A refused buffer's error, which names the bound it met.
void RaiseValueLimit() {
  ClearThreadError();
  if (BmErrorInfo* error = GetThreadError(5)) error->message = BmStr::FromText(kValueLimitMessage);
}

int RaiseTimeSpent() {
  BmStr text = BmStr::FromText("The Safe run took longer than SAFE-TIME-LIMIT allows (");
  text = StrConcat(text, BmStr::FromText(std::to_string(tTimeLimitMs).c_str()));
  return RaiseError(StrConcat(text, BmStr::FromText(" ms)")));
}

}  // namespace

uint64_t SafeValueLimitBytes() {
  constexpr uint64_t kDefaultLimit = 16ull << 20;
  return GlobalSettingCount("SAFE-VALUE-LIMIT", kDefaultLimit, 12);
}

uint64_t SafeTimeLimitMs() { return GlobalSettingCount("SAFE-TIME-LIMIT", 30000, 9); }

bool SafeRunBudget::RestrictedFlag(const JsEnvironment* env) { return env->restricted != 0; }

void SafeRunBudget::Arm() {
  armed_ = true;
  safe_budget::tArmed = 1;
  safe_budget::tSpent = 0;
  tSpentStatus = 0;
  tDeadline = 0;
  tCountdown = kPollsPerReading;
  values_.emplace(kProvisionalValueBytes, &LearnValueLimit, &RaiseValueLimit);
  SetCallPolling(true);
}

void SafeRunBudget::Disarm() {
  SetCallPolling(false);
  values_.reset();
  safe_budget::tArmed = 0;
  safe_budget::tSpent = 0;
}

int PollSafeBudget() {
  if (safe_budget::tArmed == 0) return 0;
  if (safe_budget::tSpent != 0) {
    return tSpentStatus == kStatusCancelled ? kStatusCancelled : RaiseTimeSpent();
  }
  if (--tCountdown != 0) return 0;
  tCountdown = kPollsPerReading;
  if (IsStopRequested()) {
    safe_budget::tSpent = 1;
    tSpentStatus = kStatusCancelled;
    return kStatusCancelled;
  }
  const uint64_t now = platform::GetTickCount64();
  if (tDeadline == 0) {
    tTimeLimitMs = SafeTimeLimitMs();
    tDeadline = now + tTimeLimitMs;
  }
  if (now < tDeadline) return 0;
  safe_budget::tSpent = 1;
  tSpentStatus = kStatusRaised;
  return RaiseTimeSpent();
}
