// Extra listeners: the alternative port and the numbered ports "PORT-2"
// and "PORT-3", each on a thread of its own with its bind address and TLS
// context.
//
// StartExtraListeners runs on the daemon thread during start-up, after the
// ports and the server context are known; listeners live until the process
// stops. A numbered port that is not all digits or lies above 65535 is
// logged ("ERROR: Invalid listener port: ") and skipped, like a bad
// address or certificate: start-up goes on with the next one.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

#include "host/bm_thread.h"

class KvListener : public BmThread {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("KvListener"); }
  void Run() override;

  uint64_t port = 0;
  uint32_t bindAddress = 0;  // 0: every interface
  bool https = false;
  SSL_CTX* tlsContext = nullptr;  // the listener's context when https
  // A numbered port's own context goes with the listener; sessions hold
  // references of their own (OpenSSL counts them).
  bool ownsContext = false;

 protected:
  ~KvListener() override;
};

// 0, or the status of a listener thread that could not be started.
[[nodiscard]] int StartExtraListeners();
