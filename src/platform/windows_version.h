// The version of the Windows system a feature asks for, as major * 100 +
// minor.
//
// Stands in for the version query of code that picks a Windows facility by
// version (the WinHTTP WebSocket functions need 602). This platform has
// none of those facilities, so the answer is 601: every such caller takes
// its own path. No state.
#pragma once

#include <cstdint>

namespace platform {

uint32_t WindowsVersionNumber();

}  // namespace platform
