// Random bytes for anything secret or unique.
//
// Stands in for the system's cryptographic random source: reads getrandom(2)
// from the kernel's pool, which never blocks once the pool is initialised
// early at boot. It is not the C run-time generator and keeps no state of
// its own, so any thread may call it.
#pragma once

#include <cstddef>

namespace platform {

// Fills n bytes of buf. Returns 0, or the errno of a kernel refusal (only a
// kernel without getrandom refuses); buf is then undefined.
[[nodiscard]] int GetRandomBytes(void* buf, size_t n);

}  // namespace platform
