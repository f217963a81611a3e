// The variable ActiveThread: the script thread object that every run and
// request sees.
//
// All runs made under one environment share that environment's thread
// object: a new run copies ActiveThread from its source environment's own
// variables. A run without a source gets a new thread object for the
// calling thread, made by the factory that the script threads install at
// start-up.
#pragma once

#include <atomic>
#include <cstdint>

class BmObject;
class JsEnvironment;

// The atom of "ActiveThread".
uint64_t ActiveThreadAtom();

// The name-mask bit of that atom, for a test at every call without a
// guard: every bit until the atom is first asked for, so that a test errs
// on the side of BindActiveThread (which asks for it and tests again).
extern std::atomic<uint64_t> gActiveThreadBit;

// Makes the thread object of the calling thread (one reference for the
// caller), remembering its host thread object when it has one (borrowed,
// may be null); null when memory runs out.
using NewCodeThreadFn = BmObject* (*)(BmObject* host_thread);
void SetCodeThreadFactory(NewCodeThreadFn factory);

// 4 without a target, or with a source that lacks ActiveThread among its
// own variables (its parents are not asked); otherwise binds ActiveThread
// in target (a copy of the source's value, or a new thread object of which
// the environment holds the only reference) and answers 0, or 5. Without a
// source and before the factory is installed nothing is bound (0).
[[nodiscard]] int BindActiveThread(JsEnvironment* source, JsEnvironment* target);
