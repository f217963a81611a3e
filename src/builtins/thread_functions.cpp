#include "builtins/thread_functions.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "documents/save_hooks.h"
#include "host/bm_thread.h"
#include "platform/tick_clock.h"
#include "util/global_settings.h"

bool IsCurThreadCancelled() { return IsStopRequested(); }

TARVO_BUILTIN(CheckCurThreadFunction) {
  (void)env, (void)atom, (void)args, (void)position, (void)result;
  return IsCurThreadCancelled() ? 2 : 0;
}

namespace {

constexpr uint64_t kDefaultSafeSleepMs = 10000;

// "SAFE-SLEEP-LIMIT": the longest wait, in milliseconds, that a restricted
// script may ask of Sleep (default 10 s); a text that is not a decimal
// number of at most 9 digits keeps the default.
uint64_t SafeSleepLimit() { return GlobalSettingCount("SAFE-SLEEP-LIMIT", kDefaultSafeSleepMs, 9); }

}  // namespace

TARVO_BUILTIN(SleepFunction) {
  (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  int64_t ms = 0;
  if (int status = (*args)[0]->ToInt64(&ms)) return status;
  // A restricted script (user input run by SafeEval) must not park its
  // thread: its wait ends at the limit, a negative count included.
  if (env->restricted != 0) {
    const uint64_t limit = SafeSleepLimit();
    if (ms < 0 || static_cast<uint64_t>(ms) > limit) ms = static_cast<int64_t>(limit);
  }
  // A negative count is a huge unsigned one: the sleep ends only with a
  // stop. Slices keep every deadline small, and the flags are read between
  // them.
  for (uint64_t left = static_cast<uint64_t>(ms); left > 0 && !IsCurThreadCancelled();) {
    uint64_t slice = left < 500 ? left : 500;
    SleepUnlessStopped(slice);
    left -= slice;
  }
  return IsCurThreadCancelled() ? 2 : 0;
}

TARVO_BUILTIN(GetCurTicksFunction) {
  (void)atom, (void)args, (void)env, (void)position;
  // The 32-bit counter scripts know, wrapping after about 49.7 days.
  result->SetInteger(static_cast<int64_t>(platform::GetTickCount64() & 0xFFFFFFFFu));
  return 0;
}

TARVO_BUILTIN(SimulateCrashFunction) {
  (void)env, (void)atom, (void)args, (void)position, (void)result;
  WriteLogLine("", "!!! SIMULATING CRASH...", 255);
  _exit(1);  // no stop sequence: a crash runs none
}

TARVO_BUILTIN(IsMainThreadFunction) {
  (void)atom, (void)args, (void)env, (void)position;
  result->SetBool(IsDocMainThread());
  return 0;
}

TARVO_BUILTIN(SetCurThreadDescFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  BmStr text = (*args)[0]->ToStr();
  if (BmThread* thread = GetCurrentBmThread()) thread->SetDesc(text.Text());
  return 0;
}

TARVO_BUILTIN(SetCurThreadActivityNameFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  bool log = false;
  if (args->count > 1) {
    if (int status = (*args)[1]->ToBool(&log)) return status;
  }
  BmStr text = (*args)[0]->ToStr();
  if (BmThread* thread = GetCurrentBmThread()) thread->SetActivityName(text.Text(), log);
  return 0;
}

TARVO_BUILTIN(GetSysUserNameFunction) {
  (void)env, (void)atom, (void)args, (void)position;
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) return StatusFromErrno(error != 0 ? error : ENOENT);
  result->SetText(entry.pw_name);
  return 0;
}

TARVO_BUILTIN(GetSysSettingsParamFunction) {
  (void)env, (void)atom, (void)position;
  if (args->count == 0) return 16;
  BmStr name = (*args)[0]->ToStr();
  static constexpr char kProxyName[] = "DefaultHttpProxyName";
  if (name.length != sizeof kProxyName - 1 || memcmp(name.Text(), kProxyName, name.length) != 0) {
    return RaiseError("Unknown parameter name");
  }
  // The proxy this user's programs are configured with; empty without one.
  const char* proxy = getenv("https_proxy");
  if (proxy == nullptr || *proxy == 0) proxy = getenv("http_proxy");
  result->SetText(proxy != nullptr ? proxy : "");
  return 0;
}

TARVO_BUILTIN(StatusMsgFunction) {
  (void)atom, (void)env, (void)position, (void)result;
  // No status-message display exists in this server: only the argument counts.
  return args->count == 0 ? 16 : 0;
}
