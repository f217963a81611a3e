// Injects allocation failures for the duration of a scope.
#pragma once

#include <cstddef>
#include <vector>

#include "base/bm_alloc.h"

class ScopedAllocFault {
 public:
  // Fails every request of at least min_size bytes; records all sizes asked.
  explicit ScopedAllocFault(size_t min_size = 0, bool fail = true) {
    min_size_ = min_size;
    fail_ = fail;
    sizes().clear();
    SetAllocFaultInjector(&Inject);
  }
  ~ScopedAllocFault() { SetAllocFaultInjector(nullptr); }

  static std::vector<size_t>& sizes() {
    static std::vector<size_t> recorded;
    return recorded;
  }

 private:
  static bool Inject(size_t size) {
    // Recording must not allocate through the injector again.
    SetAllocFaultInjector(nullptr);
    sizes().push_back(size);
    SetAllocFaultInjector(&Inject);
    return fail_ && size >= min_size_;
  }
  static inline size_t min_size_ = 0;
  static inline bool fail_ = true;
};

// The byte sizes asked of the allocator while fn runs.
template <typename Fn>
std::vector<size_t> RequestedSizes(Fn fn) {
  {
    ScopedAllocFault record(0, /*fail=*/false);
    fn();
  }
  return ScopedAllocFault::sizes();  // copied once recording has stopped
}
