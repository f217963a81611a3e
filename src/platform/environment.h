// Process environment and memory counters.
//
// Stands in for the system's environment-variable and process-memory
// functions. Reading the environment allocates nothing, so it is safe inside
// the allocator's first call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Copies at most cap - 1 bytes of the variable's value into buf and
// terminates it. Returns false (buf empty) when the variable is not set.
bool GetEnvText(const char* name, char* buf, size_t cap);

// The resident set size of this process in bytes; false when it cannot be read.
bool GetWorkingSetBytes(uint64_t* bytes);

}  // namespace platform
