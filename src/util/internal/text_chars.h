// Byte classes of char text, through the process's character tables.
#pragma once

#include <cstdint>

#include "base/char_tables.h"

inline bool IsSpace(char c) { return IsSpaceByte(static_cast<uint8_t>(c)); }
