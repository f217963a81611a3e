// Call tracing: the hooks the script engine calls around every function
// call, reporting to a trace collector object while tracing is on.
//
// The collector is set once, by the script function that switches tracing
// on, and then lives for the rest of the process; the flags change while
// other threads run and are read atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_variant.h"
#include "base/js_source_pos.h"

class BmObject;
class JsEnvironment;

struct CallTraceState {
  std::atomic<uint8_t> tracing{0};
  // Only threads whose thread object is a request transaction ("KvTrans").
  std::atomic<uint8_t> request_threads_only{0};
  // The start hook passes copies of the call's arguments.
  std::atomic<uint8_t> pass_arguments{0};
  std::atomic<BmObject*> collector{nullptr};
  // The collector's methods "Init", "Start", "End" and "Flush".
  uint64_t init_atom = 0;
  uint64_t start_atom = 0;
  uint64_t end_atom = 0;
  uint64_t flush_atom = 0;
};

CallTraceState& GetCallTraceState();

// Takes over the caller's reference to the collector (null removes it,
// releasing the old one) and interns its method names. Not to be called
// while other threads may be tracing.
void SetCallTraceCollector(BmObject* collector);

// Before a call: "Start"(source atom, line, name atom, extra) on the
// collector, where extra is an array of the arguments (pass-arguments on),
// the "Url" of the environment's "Request" object for a call named
// "Request", or undefined. Returns the collector's token, 0 when nothing
// was traced.
uint64_t InvokeCallTraceHook(const JsSourcePos& position, JsEnvironment* env, uint64_t name_atom,
                             VariantArray* args);
// After the call: "End"(token, source atom, line, name atom, true when an
// outcome was passed else undefined). Does nothing for token 0; does not
// look at the tracing flag, so a traced start is always ended.
void InvokeCallHook(const JsSourcePos& position, JsEnvironment* env, uint64_t token,
                    uint64_t name_atom, const BmVariant* outcome);
