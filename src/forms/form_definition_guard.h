// FormDefinitionGuard: holds the definition lock of an element's form
// (FormDefinitionLock) for one scope, shared for readers and exclusive for
// writers of the shared definition.
//
// The guard is re-entrant per thread: a thread that already holds the lock
// exclusively passes through any further guard of the same lock, and one
// that holds it shared passes through further shared guards. So code that
// runs while a writer holds the lock (load-time code of LoadChildTags, for
// instance) may read the form without deadlocking its own thread. A shared
// holder asking for exclusive access is not upgraded (that would deadlock);
// it passes through, so writers never run code while reading.
//
// Code never runs under a shared hold: document readers (Instantiate, the
// element XML and JSON readers and writers) hold the lock over a whole walk,
// and every run of form code inside them (FormExpr::Run and its kin, "##"
// texts) steps out of this thread's shared holds for the run
// (FormDefinitionPause) and takes them again afterwards. Script code may
// therefore change a form, or wait for another thread that does, while a
// document of it is being written. The walks stay safe across the pause:
// every element holds its form element (XmFormElem::AddInstance), a running
// FormExpr holds itself, and no walk keeps a pointer into a form's child
// list across code.
#pragma once

#include <cstdint>
#include <shared_mutex>

class XmFormElem;

class FormDefinitionGuard {
 public:
  FormDefinitionGuard(XmFormElem* element, bool exclusive);
  ~FormDefinitionGuard();
  FormDefinitionGuard(const FormDefinitionGuard&) = delete;
  FormDefinitionGuard& operator=(const FormDefinitionGuard&) = delete;

 private:
  std::shared_mutex* mutex_ = nullptr;  // null: the thread held it already
  bool exclusive_ = false;
};

// The two kinds, for readability at the call site.
struct FormReadGuard : FormDefinitionGuard {
  explicit FormReadGuard(XmFormElem* element) : FormDefinitionGuard(element, false) {}
};
struct FormWriteGuard : FormDefinitionGuard {
  explicit FormWriteGuard(XmFormElem* element) : FormDefinitionGuard(element, true) {}
};

// Releases the definition locks this thread holds shared, for the scope of
// a code run; takes them again at its end. Exclusive holds stay. Costs one
// thread-local test when the thread holds nothing.
class FormDefinitionPause {
 public:
  FormDefinitionPause();
  ~FormDefinitionPause();
  FormDefinitionPause(const FormDefinitionPause&) = delete;
  FormDefinitionPause& operator=(const FormDefinitionPause&) = delete;

 private:
  uint32_t paused_ = 0;  // bit i: slot i was released here
};
