/*
 * Reports script calls to a collector object as a pair of method calls. The start hook checks the
 * flags and the thread, sends the position, the name and an optional extra value to "Start", and
 * returns the collector's answer as a token; the caller hands that token to the end hook, which
 * passes it on to "End". Both hooks read one process-wide state, whose collector and method atoms
 * SetCallTraceCollector must have filled in before anything is reported.
 */
#include "base/call_trace.h"

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/script_hooks.h"

namespace {

uint64_t RequestAtom() {
  static const uint64_t atom = MemberNameTable().InternText("Request");
  return atom;
}

uint64_t UrlAtom() {
  static const uint64_t atom = MemberNameTable().InternText("Url");
  return atom;
}

bool IsTracedThread(const CallTraceState& state) {
  // With the filter off every thread passes, including one that has no thread object.
  if (state.request_threads_only.load(std::memory_order_acquire) != 1) return true;
  BmObject* thread = GetCurrentThreadObject();
  return thread != nullptr && thread->IsClass("KvTrans");
}

// A script array of copies of the arguments, each object with a reference
// added; undefined when the script engine offers no arrays.
void ArgumentsArray(const VariantArray& args, BmVariant* out) {
  BmObject* (*new_array)(VariantArray*) = GetScriptHooks().new_array;
  if (new_array == nullptr) return;
  VariantArray copies;
  if (CopyVariantArray(&copies, args) == 0) {
    // The copies share their objects with the caller's arguments, so each object needs a reference
    // of its own before the array is made.
    for (BmVariant* value : copies) {
      if (value->kind == kKindObject && value->object != nullptr) value->object->AddRef();
    }
    if (BmObject* array = new_array(&copies)) {
      // Returning here skips the release loop and the free below: the copies and their references
      // stay with the new array.
      out->SetObject(array);
      return;
    }
    for (BmVariant* value : copies) ReleaseValueObject(*value);
  }
  FreeVariantArray(&copies);
}

// The text of the "Url" property of the environment's "Request" object.
void RequestUrl(JsEnvironment* env, BmVariant* out) {
  auto find_variable = GetScriptHooks().find_variable;
  BmVariant request;
  if (find_variable == nullptr || !find_variable(env, RequestAtom(), &request)) return;
  if (request.kind != kKindObject || request.object == nullptr) return;
  BmStr url;
  if (BmObject::GetPropertyStr(request.object, UrlAtom(), &url) == 0) out->SetString(url);
}

void AppendInteger(VariantArray* list, int64_t value) {
  BmVariant v;
  v.SetInteger(value);
  (void)AppendVariantCopy(list, v);  // a missing value shows as a short list
}

}  // namespace

CallTraceState& GetCallTraceState() {
  static CallTraceState state;
  return state;
}

void SetCallTraceCollector(BmObject* collector) {
  CallTraceState& state = GetCallTraceState();
  NameAtomTable& names = MemberNameTable();
  state.init_atom = names.InternText("Init");
  state.start_atom = names.InternText("Start");
  state.end_atom = names.InternText("End");
  state.flush_atom = names.InternText("Flush");
  // The atoms are stored before the exchange publishes the collector, so a thread that loads the
  // pointer with acquire order also sees them.
  if (BmObject* old = state.collector.exchange(collector)) old->Release();
}

uint64_t InvokeCallTraceHook(const JsSourcePos& position, JsEnvironment* env, uint64_t name_atom,
                             VariantArray* args) {
  CallTraceState& state = GetCallTraceState();
  BmObject* collector = state.collector.load(std::memory_order_acquire);
  if (state.tracing.load(std::memory_order_acquire) != 1 || collector == nullptr) return 0;
  if (!IsTracedThread(state)) return 0;

  BmVariant extra;
  // Arguments win over the URL: a call named "Request" reports its URL only when argument passing
  // is off or it has no arguments.
  if (state.pass_arguments.load(std::memory_order_acquire) == 1 && args != nullptr &&
      args->count > 0) {
    ArgumentsArray(*args, &extra);
  } else if (name_atom == RequestAtom()) {
    RequestUrl(env, &extra);
  }
  VariantArray list;
  AppendInteger(&list, static_cast<int64_t>(position.source));
  AppendInteger(&list, position.line);
  AppendInteger(&list, static_cast<int64_t>(name_atom));
  // When the append fails, extra is not in the list and the loop at the end would miss its
  // reference, so it is released here.
  if (AppendVariantCopy(&list, extra) != 0) ReleaseValueObject(extra);

  BmVariant result;
  int64_t token = 0;
  if (collector->CallMethod(state.start_atom, &list, nullptr, position, &result) == 0) {
    // An answer that does not read as an integer becomes token 0, which makes the end hook skip
    // this call.
    if (result.GetInt64(&token) != 0) token = 0;
    ReleaseValueObject(result);
  }
  for (BmVariant* value : list) ReleaseValueObject(*value);  // the argument array
  FreeVariantArray(&list);
  return static_cast<uint64_t>(token);
}

void InvokeCallHook(const JsSourcePos& position, JsEnvironment*, uint64_t token, uint64_t name_atom,
                    const BmVariant* outcome) {
  CallTraceState& state = GetCallTraceState();
  BmObject* collector = state.collector.load(std::memory_order_acquire);
  if (collector == nullptr || token == 0) return;
  VariantArray list;
  AppendInteger(&list, static_cast<int64_t>(token));
  AppendInteger(&list, static_cast<int64_t>(position.source));
  AppendInteger(&list, position.line);
  AppendInteger(&list, static_cast<int64_t>(name_atom));
  BmVariant ended;
  // Only the presence of an outcome is reported; its value is not read.
  if (outcome != nullptr) ended.SetBool(true);
  (void)AppendVariantCopy(&list, ended);  // a missing value shows as a short list
  BmVariant result;
  if (collector->CallMethod(state.end_atom, &list, nullptr, position, &result) == 0) {
    ReleaseValueObject(result);
  }
  // No release loop is needed: the list holds just integers and a boolean or undefined.
  FreeVariantArray(&list);
}
