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
#pragma once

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
