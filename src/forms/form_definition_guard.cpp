#include "forms/form_definition_guard.h"

#include <cstddef>

#include "forms/xm_form.h"

namespace {

struct HeldLock {
  std::shared_mutex* mutex;
  bool exclusive;
};

// The definition locks this thread holds, innermost last. Nesting deeper
// than the slots is not tracked (such guards then simply lock).
constexpr size_t kSlots = 16;
thread_local HeldLock tHeld[kSlots];
thread_local size_t tHeldCount = 0;

const HeldLock* FindHeld(const std::shared_mutex* mutex) {
  for (size_t i = 0; i < tHeldCount && i < kSlots; ++i) {
    if (tHeld[i].mutex == mutex) return &tHeld[i];
  }
  return nullptr;
}

}  // namespace

FormDefinitionGuard::FormDefinitionGuard(XmFormElem* element, bool exclusive)
    : exclusive_(exclusive) {
  std::shared_mutex* mutex = &FormDefinitionLock(element);
  if (FindHeld(mutex) != nullptr) return;  // this thread holds it already
  if (exclusive) {
    mutex->lock();
  } else {
    mutex->lock_shared();
  }
  mutex_ = mutex;
  if (tHeldCount < kSlots) tHeld[tHeldCount] = HeldLock{mutex, exclusive};
  ++tHeldCount;
}

FormDefinitionGuard::~FormDefinitionGuard() {
  if (mutex_ == nullptr) return;
  --tHeldCount;
  if (exclusive_) {
    mutex_->unlock();
  } else {
    mutex_->unlock_shared();
  }
}
