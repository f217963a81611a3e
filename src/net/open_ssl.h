// OpenSSL: the one place that makes the library ready, and its errors.
//
// libssl and libcrypto (OpenSSL 3) are linked with the program; "loading"
// is their one-time initialisation, done under a lock and retried after a
// failure. Every path that calls OpenSSL calls LoadOpenSslLibraries (or
// EnsureOpenSslLoaded) first and fails with its status.
//
// The first call hands OpenSSL the program's allocator (base/bm_alloc.h)
// before anything else of OpenSSL runs: a handshake makes and frees a few
// hundred small blocks, often on two pool threads in turn. The C library's
// malloc serves them from a few shared arenas under locks, and under a
// burst of handshakes its threads queued on those locks (one and a half
// futex calls a connection); mimalloc's per-thread heaps take no lock for
// them. OpenSSL takes a new allocator only before its own first
// allocation, so the program's start-up calls LoadOpenSslLibraries before
// anything else can reach OpenSSL (a library that got there first leaves
// OpenSSL on the C library's malloc, which stays correct).
#pragma once

#include <cstdint>

// 0 once OpenSSL is initialised; a failure raises "Unable to initialise
// OpenSSL" (8) and the next call tries again. Any thread.
[[nodiscard]] int LoadOpenSslLibraries();
// LoadOpenSslLibraries behind the TLS sessions' own ready flag.
[[nodiscard]] int EnsureOpenSslLoaded();
// True when OpenSSL allocates through the program's allocator.
bool OpenSslUsesProgramAllocator();

// Raises the text of OpenSSL's most recent error (empty when there is none)
// and answers 8; the error stays in OpenSSL's queue.
[[nodiscard]] int RaiseOpenSslError();
// RaiseOpenSslError, then message with it as the inner error.
[[nodiscard]] int RaiseOpenSslFailure(const char* message);
