// Operating-system threads.
//
// Stands in for the C run-time's thread creation: a thread starts at once
// with the default stack size and is never joined (it is created detached,
// so its resources go back to the system when its entry returns).
#pragma once

#include <cstdint>

namespace platform {

// Starts entry(arg) on a new detached thread. False when the system refuses.
[[nodiscard]] bool StartDetachedThread(void (*entry)(void* arg), void* arg);

// The kernel's id of the calling thread.
uint64_t CurrentThreadId();

}  // namespace platform
