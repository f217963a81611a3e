// alert, DebugMsg, LogEvent, EnableLog, EnableLogExt, SetAppSilentMode.
#include <cstring>

#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "builtins/log_error_functions.h"
#include "builtins/thread_functions.h"
#include "host/sys_access.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"

namespace {

struct LifeTime {
  const char* value;
  int32_t rotation;
};

// Compared exactly: "Month" is not a life-time.
constexpr LifeTime kLifeTimes[] = {
    {"", kLogDaily}, {"day", kLogDaily}, {"month", kLogMonthly}, {"permanent", kLogSingleFile}};

// Writes *rotation only on a match, so the caller must test the result before using it.
bool RotationOf(const char* value, int32_t* rotation) {
  for (const LifeTime& life : kLifeTimes) {
    if (strcmp(value, life.value) == 0) {
      *rotation = life.rotation;
      return true;
    }
  }
  return false;
}

// The log settings of an option text; 3 for an unknown life-time, 21 for a
// folder outside the allowed ones.
int ReadLogOptions(const BmStr& text, LogParams* params) {
  NameValueList options;
  // Splits the text at ';' and then at '=', so "life-time=month;base-dir=logs" gives two settings
  // that are looked up by name below.
  if (int status =
          options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', false, false)) {
    return status;
  }
  const char* life = options.GetValue("life-time");
  if (!RotationOf(life != nullptr ? life : "", &params->rotation)) {
    (void)GetThreadError(3);
    return 3;
  }
  if (const char* dir = options.GetValue("base-dir")) {
    params->directory.AssignText(dir);
    // A refused folder is already in params by now, so params may be used only when the status is
    // 0.
    if (int status = CheckPathAllowed(params->directory)) return status;
  }
  const char* prefix = options.GetValue("use-std-event-prefix");
  // Time stamps are on unless the option is present and IsSwitchValueOn rejects its value.
  params->time_stamps = prefix == nullptr || IsSwitchValueOn(prefix);
  if (const char* header = options.GetValue("header-str")) params->header.AssignText(header);
  return 0;
}

}  // namespace

TARVO_BUILTIN(AlertFunction) {
  (void)position;
  // One body serves both script names; the atom tells which was called. The name is interned once,
  // and later calls compare numbers only.
  static const uint64_t debug_msg = MemberNameTable().InternText("DebugMsg");
  if (atom == debug_msg && env->restricted != 0) return 21;
  BmStr text = args->count > 0 ? (*args)[0]->ToStr() : BmStr();
  // Tested after the text conversion and before the write, so a cancelled thread leaves no line
  // and gets 2.
  if (IsCurThreadCancelled()) return 2;
  WriteLogLine("", text.Text(), 255);
  if (args->count > 0) {
    *result = *(*args)[0];
    // The argument is also the answer, so a script can wrap an expression in the call. The copied
    // object pointer needs a reference of its own, since the argument still holds one.
    if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
  }
  return 0;
}

TARVO_BUILTIN(LogEventFunction) {
  (void)atom, (void)position, (void)result;
  if (args->count < 2) return 16;
  if (env->restricted != 0) return 21;
  int64_t level = 255;
  const BmVariant* text = (*args)[1];
  // With two arguments the second is the text and the level stays 255; with three the second is
  // the level and the third the text.
  if (args->count >= 3) {
    // A level that is no number writes at 255; that is not an error.
    if ((*args)[1]->ToInt64(&level) != 0) {
      // The failed conversion's thread error is cleared, because the call goes on and succeeds.
      ClearThreadError();
      level = 255;
    }
    text = (*args)[2];
  }
  BmStr name = (*args)[0]->ToStr();
  BmStr line = text->ToStr();
  WriteLogLine(name.Text(), line.Text(), static_cast<int>(level));
  return 0;
}

TARVO_BUILTIN(EnableLogFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  bool enable = true;
  // A missing second argument switches the log on; one that does not convert to bool ends the call
  // before any log is touched.
  if (args->count > 1) {
    if (int status = (*args)[1]->ToBool(&enable)) return status;
  }
  BmStr name = (*args)[0]->ToStr();
  return RegisterLog(name.Text(), enable, LogParams());
}

TARVO_BUILTIN(EnableLogExtFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count < 2) return 16;
  LogParams params;
  // Options are read completely before RegisterLog, so a bad option changes no log.
  if (int status = ReadLogOptions((*args)[1]->ToStr(), &params)) return status;
  BmStr name = (*args)[0]->ToStr();
  return RegisterLog(name.Text(), true, params);
}

TARVO_BUILTIN(SetAppSilentModeFunction) {
  (void)env, (void)atom, (void)args, (void)position, (void)result;
  HostOutputMode.store(1);
  return 0;
}
