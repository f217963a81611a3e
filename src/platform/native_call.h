// Calls of native procedures found at run time, with a run-time number of
// 64-bit integer-class arguments.
//
// On x86-64 (System V) the first six integer-class arguments travel in
// registers and the rest on the stack, and a callee that takes fewer
// arguments ignores the extra ones; the C and the default calling
// conventions are one. Each argument is a raw 64-bit slot: an integer or a
// pointer. The callee's 64-bit return register is the result: a procedure
// declared to return a narrower integer leaves its upper bits undefined.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kMaxNativeCallArgs = 9;

// Calls entry with slots[0 .. count-1] as its arguments in order; count is
// 0 to kMaxNativeCallArgs (a programmer error otherwise).
uint64_t CallNativeProc(void* entry, const uint64_t* slots, int count);

}  // namespace platform
