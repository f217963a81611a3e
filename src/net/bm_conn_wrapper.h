// BmConnWrapper: a stream that wraps a connection (the TLS sessions).
//
// The wrapper holds one reference to the wrapped connection from
// construction to destruction; whoever creates the wrapper holds the
// wrapper's one reference and, once Start succeeded, reads, writes and
// closes the wrapper only.
//
// Process-wide switches, written once by the settings reader before any
// session exists and read without a lock afterwards:
//   UseOpenSslForClientTls, UseOpenSslForServerTls: on by default; the
//     setting "LEGACY-TLS" turns both off and the own TLS 1.0 sessions run.
//   TlsVerifyCert: client sessions check the server's chain (system store,
//     or SSL_CERT_FILE) and host name; on unless "TLS-VERIFY-CERT" is
//     explicitly off.
#pragma once

#include <atomic>

#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"

extern std::atomic<bool> UseOpenSslForClientTls;
extern std::atomic<bool> UseOpenSslForServerTls;
extern std::atomic<bool> TlsVerifyCert;

class BmConnWrapper : public TFile {
 public:
  BmConnWrapper(TFile* wrapped, bool is_server);
  ~BmConnWrapper() override;

  // Closes the connection below; the wrapper stays valid, later reads and
  // writes fail.
  [[nodiscard]] int CloseHandle() override;
  // The handshake.
  [[nodiscard]] virtual int Start() = 0;

  TFile* wrapped() const { return wrapped_.get(); }
  bool is_server() const { return is_server_; }

  // Failures of reads and writes answer 3 without raising an error (a
  // caller that expects the peer to vanish).
  bool quiet = false;

 private:
  Ref<TFile> wrapped_;
  bool is_server_;
};

class BmTcpConn;

// What a client session checks of the server's certificate: by
// TlsVerifyCert (chain and name, or nothing), always chain and name, or the
// chain alone with wrong names and dates passed (the stand-in of a system
// stack told to ignore those two faults).
enum class TlsClientChecks { kBySetting, kFull, kChainOnly };

// Wraps a connected client connection in a client session for host (the
// name sent and checked) and runs the handshake. On success *session holds
// the caller's reference and the caller's reference to the connection is
// untouched; on failure *session is null, the session is gone and the
// caller still holds (and closes) the connection.
[[nodiscard]] int CreateClientTlsSession(BmTcpConn* connection, const BmStr& host,
                                         BmConnWrapper** session,
                                         TlsClientChecks checks = TlsClientChecks::kBySetting);
