/*
 * Turns text into a syntax tree and runs it in the caller's environment, in a separate safe one,
 * or in one built from the arguments. A call is checked first, then the tree comes from
 * ObtainScriptTree or ParseOwned, and a local CodeTree holds it for as long as the run lasts.
 * EvalCs also sends its run through a lock shared by the whole process, and the syntax check stops
 * after the parse.
 */
#include "builtins/eval_functions.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/bm_object.h"
#include "base/thread_error.h"
#include "builtins/code_eval_support.h"
#include "script/js_array.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"

namespace {

// Atomic because one thread may set it while others wait; the polling loop loads it again on each
// round.
std::atomic<uint64_t> gEvalCsWaitLimitMs{20000};

// The process's one evaluation lock: a nested EvalCs of the owning thread
// runs at once, any other thread polls until the owner is done.
struct EvalCsLock {
  // Guards busy and owner only and is not held while script text runs; owner has meaning only
  // while busy is true.
  std::mutex mutex;
  bool busy = false;
  std::thread::id owner;
};

EvalCsLock& GetEvalCsLock() {
  static EvalCsLock lock;
  return lock;
}

// Tries the lock about once a millisecond. The status is that of the run, or the timeout error if
// the owner is still busy once the limit has passed.
int RunUnderEvalCsLock(const JsSyntaxNode* tree, JsEnvironment* env, BmVariant* result) {
  EvalCsLock& lock = GetEvalCsLock();
  const auto start = std::chrono::steady_clock::now();
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    std::unique_lock guard(lock.mutex);
    if (!lock.busy) {
      lock.busy = true;
      lock.owner = self;
      // The mutex is let go before the run: a nested call on this thread would otherwise block on
      // it forever, and waiting threads could not reach their timeout test.
      guard.unlock();
      const int status = tree->Run(env, result);
      guard.lock();
      lock.busy = false;
      return status;
    }
    // A nested run leaves busy set, since the outermost run is the one that clears it.
    if (lock.owner == self) {
      guard.unlock();
      return tree->Run(env, result);
    }
    guard.unlock();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() >
        static_cast<int64_t>(gEvalCsWaitLimitMs.load())) {
      return RaiseError("CS timeout expired");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The checks every function here makes first, in this order.
int CheckCall(const JsEnvironment* env, const JsArgList* args) {
  // Restriction is tested before the count, so a restricted call without arguments gives 21 and
  // not 16. A null env passes as unrestricted.
  if (env != nullptr && env->restricted != 0) return 21;
  return args->count == 0 ? 16 : 0;
}

// Parses the text anew with an empty source position; on failure the tree owns nothing.
int ParseOwned(const BmVariant& text_arg, CodeTree* tree) {
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(text_arg.ToStr(), JsSourcePos(), &parsed)) return status;
  tree->Own(parsed);
  return 0;
}

int ObtainScriptTree(const BmVariant& text_arg, const JsSourcePos& position, CodeTree* tree) {
  return ObtainCodeTree(text_arg.ToStr(), position.source, 0, ScriptCodeParser(), tree);
}

// Appends the objects of a script array to env's scope objects, each with a
// reference of its own, so that the text cannot free one by emptying the
// array while it runs.
int AddScopeArray(const BmVariant& value, JsEnvironment* env, TArray<BmObject*>* held) {
  BmObject* array = nullptr;
  if (int status = value.ToObject(&array)) return status;
  if (!IsObjectOfClass(array, "JsArray")) {
    return RaiseError("Argument is not a JavaScript array");
  }
  const auto* entries = static_cast<JsArray*>(array);
  // A full pass before the first append: with an object followed by a number, the call fails and
  // the environment has gained nothing.
  for (uint64_t i = 0; i < entries->Count(); ++i) {
    if (entries->ObjectAt(i) == nullptr) return RaiseError("Array entry is not an object");
  }
  for (uint64_t i = 0; i < entries->Count(); ++i) {
    BmObject* entry = entries->ObjectAt(i);
    // Recorded in held before the reference is taken, so if the append to the scope list fails,
    // the caller's cleanup still releases it.
    if (held->Append(entry) != 0) return 5;
    entry->AddRef();
    if (env->scopeObjects.Append(entry) != 0) return 5;
  }
  return 0;
}

}  // namespace

void SetEvalCsWaitLimit(uint64_t milliseconds) { gEvalCsWaitLimitMs.store(milliseconds); }

TARVO_BUILTIN(EvalFunction) {
  (void)atom;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  if (int status = ObtainScriptTree(*(*args)[0], position, &tree)) return status;
  return tree.get()->Run(env, result);
}

TARVO_BUILTIN(InPlaceEvalFunction) {
  (void)atom, (void)result;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  if (int status = ObtainScriptTree(*(*args)[0], position, &tree)) return status;
  // The caller's own frame: declarations stay, and break, continue and
  // return act where the call stands.
  return tree.get()->ExecStatement(env);
}

TARVO_BUILTIN(OptEvalFunction) {
  (void)atom, (void)position;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  if (int status = ParseOwned(*(*args)[0], &tree)) return status;
  // The run writes to a local value, so a failed run leaves no partial answer in result.
  BmVariant value;
  if (tree.get()->Run(env, &value) == 0) {
    *result = std::move(value);
    return 0;
  }
  // A failed run still returns 0 and yields the second argument, or leaves result as it was
  // without one. Only a parse error reaches the caller.
  if (args->count > 1) {
    *result = *(*args)[1];
    // The result needs its own reference besides the one the argument holds.
    if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
  }
  return 0;
}

TARVO_BUILTIN(EvalCsFunction) {
  (void)atom, (void)position;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  if (int status = ParseOwned(*(*args)[0], &tree)) return status;
  return RunUnderEvalCsLock(tree.get(), env, result);
}

TARVO_BUILTIN(SafeEvalFunction) {
  (void)atom, (void)env;
  // Runs for restricted callers too: the text is restricted itself.
  if (args->count == 0) return 16;
  JsEnvironment safe;
  if (int status = safe.Init(&SafeEnvironment())) return status;
  TArray<BmObject*> held;
  // A failure here does not return at once, because entries already held must be released below.
  int status = args->count > 1 ? AddScopeArray(*(*args)[1], &safe, &held) : 0;
  if (status == 0) {
    CodeTree tree;
    status = ObtainScriptTree(*(*args)[0], position, &tree);
    if (status == 0) status = tree.get()->Run(&safe, result);
  }
  // The environment goes before the references, as its scope list still points at the held
  // objects.
  safe.Free();
  for (BmObject* object : held) object->Release();
  held.Free();
  return status;
}

TARVO_BUILTIN(ExtEvalFunction) {
  (void)atom, (void)position;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  if (int status = ParseOwned(*(*args)[0], &tree)) return status;
  JsEnvironment* ext = nullptr;
  if (int status = MakeEnvironmentFromArgs(args, 1, &ext)) return status;
  // From here both outcomes pass through the delete, so a failed binding does not leak the
  // environment.
  int status = BindCallerThread(env, ext);
  if (status == 0) status = tree.get()->Run(ext, result);
  delete ext;
  return status;
}

TARVO_BUILTIN(CheckCodeSyntaxFunction) {
  (void)atom, (void)position, (void)result;
  if (int status = CheckCall(env, args)) return status;
  CodeTree tree;
  // The status of the parse is the whole answer; the tree is dropped without being run.
  return ParseOwned(*(*args)[0], &tree);
}
