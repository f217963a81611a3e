// Comparison of secrets whose time does not depend on where they differ.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the n bytes of a and b are equal; reads all n bytes either way.
inline bool EqualConstantTime(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const volatile uint8_t*>(a);
  auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
  return diff == 0;
}
