// OpenSSL: the one place that makes the library ready, and its errors.
//
// libssl and libcrypto (OpenSSL 3) are linked with the program; "loading"
// is their one-time initialisation, done under a lock and retried after a
// failure. Every path that calls OpenSSL calls LoadOpenSslLibraries (or
// EnsureOpenSslLoaded) first and fails with its status.
#pragma once

#include <cstdint>

// 0 once OpenSSL is initialised; a failure raises "Unable to initialise
// OpenSSL" (8) and the next call tries again. Any thread.
[[nodiscard]] int LoadOpenSslLibraries();
// LoadOpenSslLibraries behind the TLS sessions' own ready flag.
[[nodiscard]] int EnsureOpenSslLoaded();

// Raises the text of OpenSSL's most recent error (empty when there is none)
// and answers 8; the error stays in OpenSSL's queue.
[[nodiscard]] int RaiseOpenSslError();
// RaiseOpenSslError, then message with it as the inner error.
[[nodiscard]] int RaiseOpenSslFailure(const char* message);
