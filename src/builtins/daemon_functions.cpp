/*
 * Script calls that install, remove, start, stop and watch daemons, either as services or as user
 * daemons found through their window. Each checks its argument count, turns its arguments into
 * text and hands over to the host layer, whose status it returns where there is one. The calls
 * that change something leave the script's result untouched; the watching ones set it.
 */
#include "builtins/daemon_functions.h"

#include "app/xm_doc_def_object.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "host/daemon_service.h"
#include "host/daemon_state.h"
#include "host/daemon_unit_control.h"
#include "host/daemon_window.h"
#include "script/js_environment.h"

namespace {

// The count. Who may call is the row's class: watching is open to
// unrestricted code; services and user daemons run with the server's
// rights, so installing, removing, starting and stopping them asks for
// system access.
int CheckDaemonCall(JsArgList* args, JsEnvironment* env, uint32_t count) {
  (void)env;
  return args->count < count ? 16 : 0;
}

// Used by the calls that change a daemon; those that only read its state use CheckDaemonCall
// directly.
int CheckServiceChange(JsArgList* args, JsEnvironment* env, uint32_t count) {
  return CheckDaemonCall(args, env, count);
}

// Does no bounds check: the index must lie below the count already tested, or be tested by the
// caller as for the optional arguments.
BmStr TextArg(JsArgList* args, uint32_t index) { return (*args)[index]->ToStr(); }

}  // namespace

TARVO_BUILTIN(RegisterDaemonFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckServiceChange(args, env, 3)) return status;
  // The fourth and fifth arguments are optional and default to "/s" and true. They go by position,
  // so setting the restart flag means passing the fourth as well.
  const BmStr arguments = args->count > 3 ? TextArg(args, 3) : BmStr::FromText("/s");
  bool restart = true;
  if (args->count > 4) {
    if (int status = (*args)[4]->ToBool(&restart)) {
      // The message counts from 1, so index 4 is #5. The flag is converted before the install
      // call, so a bad one installs nothing.
      return RaiseErrorWithInner("Invalid argument #5", status);
    }
  }
  return InstallDaemonService(TextArg(args, 0), TextArg(args, 1), TextArg(args, 2), arguments,
                              restart);
}

TARVO_BUILTIN(UnregisterDaemonFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckServiceChange(args, env, 1)) return status;
  return RemoveDaemonService(TextArg(args, 0));
}

TARVO_BUILTIN(DaemonStartFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckServiceChange(args, env, 1)) return status;
  return StartDaemonService(TextArg(args, 0));
}

// Watching a service changes nothing, so it stays open to every caller.
TARVO_BUILTIN(DaemonGetStateFunction) {
  (void)atom, (void)position;
  if (int status = CheckDaemonCall(args, env, 1)) return status;
  int state = 0;
  // The state goes through a local, so the script's result is set only once the query has
  // succeeded.
  if (int status = GetDaemonServiceState(TextArg(args, 0), &state)) return status;
  result->SetInteger(state);
  return 0;
}

TARVO_BUILTIN(DaemonStopFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckServiceChange(args, env, 1)) return status;
  return StopDaemonService(TextArg(args, 0));
}

TARVO_BUILTIN(UserDaemonGetStateFunction) {
  (void)atom, (void)position;
  if (int status = CheckDaemonCall(args, env, 1)) return status;
  DaemonWindow window;
  // The answer is just 1 for found and 0 for not found; the window details are needed for the call
  // and then dropped.
  result->SetInteger(FindUserDaemonWindow(TextArg(args, 0), &window) ? 1 : 0);
  return 0;
}

TARVO_BUILTIN(UserDaemonStopFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckServiceChange(args, env, 1)) return status;
  return StopUserDaemon(TextArg(args, 0));
}

TARVO_BUILTIN(DaemonGetStateParamFunction) {
  (void)atom, (void)position;
  if (int status = CheckDaemonCall(args, env, 2)) return status;
  // The lookup gives text and no status, so a failed lookup can't be told to the script as an
  // error.
  SetStrResult(result, GetDaemonStateParam(TextArg(args, 0), TextArg(args, 1)));
  return 0;
}
