/*
 * Script built-ins that start programs and shell openers, stop a thread by its identifier and read
 * environment variables. Handlers that need arguments check the count first, then turn script
 * values into host types and pass them to host calls. A nonzero int is a failure status and goes
 * straight back to the caller, with the result left unset. Starting a program runs through
 * ReadProcessOptions, ExecuteProcess and, for a failing exit code, RaiseExitCode; opening a file
 * runs through ShellTarget first. The only shared state used here is the global thread list, which
 * is read under its own lock.
 */
#include "builtins/process_env_functions.h"

#include <cstring>
#include <mutex>
#include <string>

#include "app/xm_doc_def_object.h"
#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "builtins/array_walk.h"
#include "builtins/script_values.h"
#include "host/bm_thread.h"
#include "host/env_variables.h"
#include "host/process_runner.h"
#include "host/shell_execute.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "scriptlib/js_code_thread.h"
#include "util/bm_url.h"
#include "util/file_path.h"
#include "util/name_value_list.h"
#include "util/option_list.h"

namespace {

// The count. Processes and the shell are system access: the rows' class
// refuses restricted callers, tenants' scripts and applications under the
// restriction before the handler runs.
int CheckSystemCall(JsArgList* args, JsEnvironment* env, uint32_t count) {
  (void)env;
  return args->count < count ? 16 : 0;
}

// Present with an empty value, "1" or "true".
bool FlagOn(const NameValueList& options, const char* name) {
  // GetValue gives null for an absent name, which counts as off. The comparison is case-sensitive,
  // so "TRUE" or "yes" is off too.
  const char* value = options.GetValue(name);
  return value != nullptr &&
         (*value == 0 || std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

// Fills run from the optional arguments after the program: the command line, a text of name=value
// pairs split at ';', and the environment. For example "hidden=1;exitCodeException=true" sets
// hidden, wait and *exit_exception, and leaves captureStdErr off. Arguments that are absent leave
// the defaults of ProcessRunOptions and the caller's *exit_exception as they were.
int ReadProcessOptions(JsArgList* args, ProcessRunOptions* run, bool* exit_exception) {
  run->arguments = args->count > 1 ? (*args)[1]->ToStr() : BmStr();
  if (args->count > 2) {
    const BmStr text = (*args)[2]->ToStr();
    NameValueList options;
    if (options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', false, false) !=
        0) {
      return RaiseError("Invalid options.");
    }
    if (const char* dir = options.GetValue("work-dir")) run->workDir = BmStr::FromText(dir);
    run->useCommandLineOnly = FlagOn(options, "sys");
    run->hidden = FlagOn(options, "hidden");
    *exit_exception = FlagOn(options, "exitCodeException");
    // An exit code exists only once the process has ended, so asking for the exception implies
    // waiting even without "wait".
    run->wait = FlagOn(options, "wait") || *exit_exception;
    run->captureStdErr = FlagOn(options, "stdErr");
  }
  if (args->count > 3) return ReadOptionList(*(*args)[3], &run->environment);
  return 0;
}

// "Process <name> exited with code <code>", with the error output as
// "Details" when it was collected.
int RaiseExitCode(const BmStr& program, const ProcessRunOptions& run) {
  const std::string message = "Process " + std::string(GetFileNameText(program).Text()) +
                              " exited with code " + std::to_string(run.exitCode);
  // The error is raised first because AddErrorParam attaches the details to the status that
  // RaiseError returns.
  const int status = RaiseError(message.c_str());
  if (run.captureStdErr && run.stdErrText.length > 0) {
    BmVariant details;
    details.SetString(run.stdErrText);
    return AddErrorParam(status, "Details", details);
  }
  return status;
}

bool HasPrefix(const BmStr& text, const char* prefix) {
  // The length test comes first so that memcmp stays inside a text shorter than the prefix.
  const size_t n = std::strlen(prefix);
  return text.length >= n && std::memcmp(text.Text(), prefix, n) == 0;
}

bool SchemeIs(const BmUrl& url, const char* scheme) {
  return url.scheme.length == std::strlen(scheme) &&
         strncasecmp(url.scheme.Text(), scheme, url.scheme.length) == 0;
}

// A "file:", "x-local:" or "x-app:" text becomes the local file it names;
// "open" may only reach those schemes.
int ShellTarget(const BmStr& verb, const BmStr& file, const JsSourcePos& caller, BmStr* target) {
  *target = file;
  if (!HasPrefix(file, "file:") && !HasPrefix(file, "x-local:") && !HasPrefix(file, "x-app:")) {
    return 0;
  }
  BmUrl url;
  // The URL is resolved against the calling script's own position, and the shell then gets a file
  // path instead of a URL.
  if (int status = ResolveCallerUrl(file, caller, &url)) return status;
  if (verb.length == 4 && std::memcmp(verb.Text(), "open", 4) == 0 && !SchemeIs(url, "file") &&
      !SchemeIs(url, "x-local") && !SchemeIs(url, "x-app")) {
    return RaiseError("Security violation");
  }
  return url.ToFilePath(target);
}

}  // namespace

TARVO_BUILTIN(ProcessExecuteFunction) {
  (void)atom, (void)position;
  if (int status = CheckSystemCall(args, env, 1)) return status;
  const BmStr program = (*args)[0]->ToStr();
  ProcessRunOptions run;
  bool exit_exception = false;
  if (int status = ReadProcessOptions(args, &run, &exit_exception)) return status;
  if (int status = ExecuteProcess(program, &run)) return status;
  // Without waiting there is no exit code to report, so the result stays unset.
  if (!run.wait) return 0;
  // Exit code 0 is not an error even with the exception option on; it falls through and becomes
  // the integer result.
  if (exit_exception && run.exitCode != 0) return RaiseExitCode(program, run);
  result->SetInteger(run.exitCode);
  return 0;
}

TARVO_BUILTIN(ShellExecuteFunction) {
  (void)atom, (void)result;
  if (int status = CheckSystemCall(args, env, 2)) return status;
  const BmStr verb = (*args)[0]->ToStr();
  const BmStr parameters = args->count > 2 ? (*args)[2]->ToStr() : BmStr();
  if (args->count > 3) {
    BmObject* options = nullptr;
    if (int status = (*args)[3]->ToObjectOfClass("JsObject", &options)) {
      // The message counts arguments from 1, so index 3 is "#4"; the conversion's own status is
      // kept as the inner error.
      return RaiseErrorWithInner("Invalid argument #4", status);
    }
    // The member is only validated: a value that ToBoolStrict rejects fails the call before
    // anything is opened.
    if (const JsMember* wait = static_cast<JsObject*>(options)->FindMemberByName("wait")) {
      bool flag = false;
      if (int status = wait->value.ToBoolStrict(&flag)) return status;
    }
  }
  BmStr target;
  if (int status = ShellTarget(verb, (*args)[1]->ToStr(), position, &target)) return status;
  // Waiting or not, the opener is started and left to run.
  return ShellExecuteFile(verb, target, parameters);
}

TARVO_BUILTIN(NoContextFunction) {
  (void)atom, (void)args, (void)position, (void)result;
  // An unrestricted caller gets success with no result, whatever the arguments; a restricted one
  // gets 21.
  return env->restricted != 0 ? 21 : 0;
}

TARVO_BUILTIN(GetHttpInfoFunction) {
  (void)env, (void)atom, (void)args, (void)position;
  // The answer is a new empty array on each call, so a script can loop over it without a null
  // test.
  ResultArray empty;
  if (int status = empty.Create()) return status;
  return empty.Answer(result);
}

TARVO_BUILTIN(CancelThreadByUniqueIdFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  int64_t id = 0;
  if (int status = (*args)[0]->GetInt64(&id)) return status;
  // Identifier 0 names no thread here, so the call succeeds without taking the lock.
  if (id == 0) return 0;
  // Held until the function returns, so the thread found is cancelled while code taking the same
  // lock cannot change the list.
  std::lock_guard<std::recursive_mutex> lock(ThreadListLock());
  const TArray<BmThread*>& threads = ThreadList();
  for (uint64_t i = 0; i < threads.count; ++i) {
    BmThread* thread = threads.data[i];
    // Identifiers are compared as unsigned 64-bit values, so one above the signed range matches
    // its negative form: -1 stands for 18446744073709551615.
    if (thread->unique_id != static_cast<uint64_t>(id)) continue;
    // Script threads have their own Cancel; other kinds are only asked to stop. Neither is waited
    // for here, and an identifier that matches no thread still answers 0.
    if (auto* script = dynamic_cast<JsCodeThread*>(thread)) {
      script->Cancel();
    } else {
      thread->RequestStop();
    }
    break;
  }
  return 0;
}

TARVO_BUILTIN(GetSysEnvironmentVariableFunction) {
  (void)env, (void)atom, (void)position;
  if (args->count == 0) return 16;
  // The temporary string lives to the end of the full expression, so the pointer from Text() is
  // valid during the lookup.
  SetStrResult(result, GetEnvVariable((*args)[0]->ToStr().Text()));
  return 0;
}
