#include "forms/form_definition_guard.h"

#include <cstddef>

#include "forms/xm_form.h"

namespace {

struct HeldLock {
  std::shared_mutex* mutex;
  bool exclusive;
  bool paused;  // released by a FormDefinitionPause: not held now
};

// The definition locks this thread holds, innermost last. Nesting deeper
// than the slots is not tracked (such guards then simply lock, and a pause
// does not release them).
constexpr size_t kSlots = 16;
thread_local HeldLock tHeld[kSlots];
thread_local size_t tHeldCount = 0;

const HeldLock* FindHeld(const std::shared_mutex* mutex) {
  for (size_t i = 0; i < tHeldCount && i < kSlots; ++i) {
    if (tHeld[i].mutex == mutex && !tHeld[i].paused) return &tHeld[i];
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
  if (tHeldCount < kSlots) tHeld[tHeldCount] = HeldLock{mutex, exclusive, false};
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

FormDefinitionPause::FormDefinitionPause() {
  const size_t count = tHeldCount < kSlots ? tHeldCount : kSlots;
  for (size_t i = 0; i < count; ++i) {
    HeldLock& held = tHeld[i];
    if (held.exclusive || held.paused) continue;
    held.mutex->unlock_shared();
    held.paused = true;
    paused_ |= 1u << i;
  }
}

FormDefinitionPause::~FormDefinitionPause() {
  // The guards made during the pause have ended (scopes nest), so the
  // slots are those this pause released.
  for (size_t i = 0; i < kSlots && paused_ != 0; ++i) {
    if ((paused_ & (1u << i)) == 0) continue;
    tHeld[i].mutex->lock_shared();
    tHeld[i].paused = false;
    paused_ &= ~(1u << i);
  }
}
