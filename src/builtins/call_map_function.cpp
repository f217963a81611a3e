/*
 * Switches call tracing on and off for scripts and passes the collector's answer back. A start
 * obtains the one collector, sends it Init with format and mode, and sets the tracing flag only
 * when the answer is 1; a stop clears the flag and sends Flush. The flag, the options and the
 * collector live in the shared call-trace state.
 */
#include "builtins/call_map_function.h"

#include <mutex>
#include <utility>

#include "base/bm_object.h"
#include "base/call_trace.h"
#include "host/dotnet_host.h"

namespace {

bool OptionalBool(JsArgList* args, uint32_t index) {
  bool value = false;
  if (args->count <= index || (*args)[index]->ToBool(&value) != 0) return false;
  return value;
}

// The collector, made once; two first starts at the same moment make one.
int ObtainCollector(BmObject** out) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  CallTraceState& state = GetCallTraceState();
  if (BmObject* collector = state.collector.load()) {
    *out = collector;
    return 0;
  }
  // The collector is stored only once its creation succeeds, so a failed start can be tried again.
  // Callers get the pointer without a reference of their own and must not release it.
  BmObject* collector = nullptr;
  if (int status = DotNetCoreAssembly::CreateObject("Kavro.Core.CallMap", &collector)) {
    return status;
  }
  SetCallTraceCollector(collector);  // takes the reference
  *out = collector;
  return 0;
}

void AppendText(VariantArray* list, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  (void)AppendVariantCopy(list, value);  // a missing value shows as a short list
}

BmStr OptionalText(JsArgList* args, uint32_t index, const char* otherwise) {
  return args->count > index ? (*args)[index]->ToStr() : BmStr::FromText(otherwise);
}

// The collector's answer as the result; a failing call leaves 0.
int CallCollector(BmObject* collector, uint64_t method, VariantArray* list, JsEnvironment* env,
                  const JsSourcePos& position, BmVariant* result) {
  BmVariant answer;
  const int status = collector->CallMethod(method, list, env, position, &answer);
  // Frees the list on success and failure alike, so callers must not free it again.
  FreeVariantArray(list);
  if (status != 0) {
    ReleaseValueObject(answer);
    return status;
  }
  *result = std::move(answer);  // the answer's reference goes with it
  return 0;
}

bool AnswersOne(const BmVariant& answer) {
  if (answer.kind == kKindBool) return answer.IsTrue();
  return answer.kind == kKindInteger && answer.integer == 1;
}

}  // namespace

TARVO_BUILTIN(CollectCallMapFunction) {
  (void)atom;
  result->SetInteger(0);
  if (args->count < 1) return 16;
  bool start = false;
  if (int status = (*args)[0]->ToBool(&start)) return status;
  CallTraceState& state = GetCallTraceState();
  if (!start) {
    // Tests and clears in one step: of two stops at the same moment only one flushes, the other
    // answers 3.
    if (state.tracing.exchange(0) != 1) {
      result->SetInteger(3);
      return 0;
    }
    VariantArray none;
    return CallCollector(state.collector.load(), state.flush_atom, &none, env, position, result);
  }
  if (state.tracing.load() == 1) {
    result->SetInteger(2);
    return 0;
  }
  state.pass_arguments.store(OptionalBool(args, 1) ? 1 : 0);
  // The argument asks for all threads, so it is stored inverted; left out, it gives 1, request
  // threads only.
  state.request_threads_only.store(OptionalBool(args, 4) ? 0 : 1);
  BmObject* collector = nullptr;
  if (int status = ObtainCollector(&collector)) return status;
  VariantArray list;
  AppendText(&list, OptionalText(args, 2, "speedscope"));
  AppendText(&list, OptionalText(args, 3, "flatten"));
  if (int status = CallCollector(collector, state.init_atom, &list, env, position, result)) {
    result->SetInteger(0);
    return status;
  }
  if (AnswersOne(*result)) state.tracing.store(1);
  return 0;
}
