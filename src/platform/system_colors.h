// System colours.
//
// Stands in for the system's colour query of a display element. There is no
// desktop theme here: each element answers the standard default colour of a
// classic desktop, in the layout red bits 0-7, green 8-15, blue 16-23.
#pragma once

#include <cstdint>

namespace platform {

enum class SystemColor { kWindow, kButtonFace };

uint32_t GetSystemColor(SystemColor element);

}  // namespace platform
