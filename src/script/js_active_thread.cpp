/*
 * Gives a run's environment its script thread object, either by copying the source environment's
 * variable or by asking the installed factory for a new object. Both roads use one atom, interned
 * on first use, and that same step narrows the shared mask from all ones to the atom's own bit.
 */
#include "script/js_active_thread.h"

#include <atomic>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "script/js_environment.h"

namespace {

std::atomic<NewCodeThreadFn> gNewCodeThread{nullptr};

}  // namespace

std::atomic<uint64_t> gActiveThreadBit{~uint64_t{0}};

uint64_t ActiveThreadAtom() {
  static const uint64_t atom = [] {
    const uint64_t interned = MemberNameTable().InternText("ActiveThread");
    // The bit is the atom modulo 64: atom 70 gives bit 6. Relaxed order is enough, as a thread
    // still reading all ones merely tests more than it needs to.
    gActiveThreadBit.store(uint64_t{1} << (interned % 64), std::memory_order_relaxed);
    return interned;
  }();
  return atom;
}

void SetCodeThreadFactory(NewCodeThreadFn factory) { gNewCodeThread.store(factory); }

int BindActiveThread(JsEnvironment* source, JsEnvironment* target) {
  if (target == nullptr) return 4;
  uint64_t atom = ActiveThreadAtom();
  if (source != nullptr) {
    // Every call asks its caller's frame; the name mask answers most
    // frames without a scan.
    if ((source->nameMask & (uint64_t{1} << (atom % 64))) == 0) return 4;
    // A set bit is no proof, since atoms 6 and 70 share one; comparing the atoms decides.
    for (JsVariable* variable : source->variables) {
      if (variable->name == atom) return target->AddVariable(atom, variable->value, 0);
    }
    return 4;
  }
  NewCodeThreadFn factory = gNewCodeThread.load();
  if (factory == nullptr) return 0;
  BmObject* thread = factory(GetCurrentThreadObject());
  if (thread == nullptr) return 5;
  BmVariant value;
  value.SetObject(thread);
  // The status is kept until after the release, so the factory's reference is given back on
  // failure too.
  int status = target->AddVariable(atom, value, 0);
  thread->Release();  // the variable holds its own reference
  return status;
}
