/*
 * Turns a run-time argument count into a compile-time call signature, so the compiler itself emits
 * the register and stack placement.
 */
#include "platform/native_call.h"

#include <cassert>

namespace platform {

namespace {

using U = uint64_t;

// One exact function type per argument count: the call then places the
// arguments as the platform's convention wants for that many.
template <typename Fn>
Fn As(void* entry) {
  // C++ leaves object-to-function pointer casts conditionally supported; POSIX systems allow them,
  // as dlsym depends on it.
  return reinterpret_cast<Fn>(entry);
}

}  // namespace

uint64_t CallNativeProc(void* entry, const uint64_t* s, int count) {
  assert(count >= 0 && count <= kMaxNativeCallArgs);
  switch (count) {
    // s is not read for a count of 0, so it may be null.
    case 0:
      return As<U (*)()>(entry)();
    case 1:
      return As<U (*)(U)>(entry)(s[0]);
    case 2:
      return As<U (*)(U, U)>(entry)(s[0], s[1]);
    case 3:
      return As<U (*)(U, U, U)>(entry)(s[0], s[1], s[2]);
    case 4:
      return As<U (*)(U, U, U, U)>(entry)(s[0], s[1], s[2], s[3]);
    case 5:
      return As<U (*)(U, U, U, U, U)>(entry)(s[0], s[1], s[2], s[3], s[4]);
    case 6:
      return As<U (*)(U, U, U, U, U, U)>(entry)(s[0], s[1], s[2], s[3], s[4], s[5]);
    case 7:
      return As<U (*)(U, U, U, U, U, U, U)>(entry)(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
    case 8:
      return As<U (*)(U, U, U, U, U, U, U, U)>(entry)(s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                                      s[7]);
    // Nine arguments: on x86-64 s[0] to s[5] go in registers, s[6] to s[8] on the stack. Raising
    // kMaxNativeCallArgs needs a further case.
    default:
      return As<U (*)(U, U, U, U, U, U, U, U, U)>(entry)(s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                                                         s[7], s[8]);
  }
}

}  // namespace platform
