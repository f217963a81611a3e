/*
 * Reports a constant version 6.1, encoded as 6 * 100 + 1.
 */
#include "platform/windows_version.h"

namespace platform {

uint32_t WindowsVersionNumber() { return 601; }

}  // namespace platform
