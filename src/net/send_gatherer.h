// The write rule shared by the connection and the TLS session: small
// writes gather in a fixed buffer that leaves when it would overflow; a
// write as large as the buffer skips it.
//
// With P pending and a write of L into a buffer of C bytes:
//   P + L <= C: copy, nothing sent (even when the buffer becomes full);
//   L < C: fill the buffer, send all C bytes, keep the rest (P + L - C);
//   L >= C: send the P pending bytes, then the caller's bytes directly.
// A failed send answers its status at once; bytes already copied stay
// pending.
#pragma once

#include <cstdint>
#include <cstring>

template <typename Send>
[[nodiscard]] int GatherWrite(uint8_t* buffer, uint64_t capacity, uint64_t* pending,
                              const uint8_t* data, uint64_t n, Send send) {
  if (n == 0) return 0;  // an empty body may come without a buffer
  if (*pending + n <= capacity) {
    memcpy(buffer + *pending, data, n);
    *pending += n;
    return 0;
  }
  if (n < capacity) {
    uint64_t head = capacity - *pending;
    memcpy(buffer + *pending, data, head);
    *pending = capacity;
    if (int status = send(buffer, capacity)) return status;
    *pending = n - head;
    memcpy(buffer, data + head, *pending);
    return 0;
  }
  if (*pending > 0) {
    if (int status = send(buffer, *pending)) return status;
    *pending = 0;
  }
  return send(data, n);
}

// Sends the pending bytes; they stay pending on failure.
template <typename Send>
[[nodiscard]] int FlushGathered(const uint8_t* buffer, uint64_t* pending, Send send) {
  if (*pending == 0) return 0;
  if (int status = send(buffer, *pending)) return status;
  *pending = 0;
  return 0;
}
