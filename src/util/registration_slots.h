// A fixed room for functions that higher folders register at start-up and
// a lower one calls later (the walkers of their operation tables). The
// slots are read without a lock; registering the same function again keeps
// one entry, and two registrations racing for one slot both land.
#pragma once

#include <atomic>

template <typename Fn, int kSlots>
class RegistrationSlots {
 public:
  // 0, or 5 when every slot is taken.
  [[nodiscard]] int Add(Fn fn) {
    for (auto& slot : slots_) {
      Fn current = slot.load();
      if (current == fn) return 0;
      if (current == nullptr) {
        // The loser of a race for this slot tries the next one.
        if (slot.compare_exchange_strong(current, fn)) return 0;
        if (current == fn) return 0;
      }
    }
    return 5;
  }

  // Calls call(fn) for each registered function, in registration order.
  template <typename Call>
  void ForEach(Call call) const {
    for (const auto& slot : slots_) {
      if (Fn fn = slot.load()) call(fn);
    }
  }

 private:
  std::atomic<Fn> slots_[kSlots]{};
};
