// MailLink: the connection of a mail protocol client (SMTP, IMAP, POP3):
// plain TCP, TLS from the first byte or after an upgrade command, lines
// out and bounded lines and byte runs in, every line copied to the mail
// transcript.
//
// Server replies are hostile input: a line longer than kMaxMailLine or a
// byte run longer than the caller's bound fails instead of growing memory.
// One thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"

inline constexpr uint64_t kMaxMailLine = 256 * 1024;

class MailLink {
 public:
  MailLink() = default;
  ~MailLink();
  MailLink(const MailLink&) = delete;
  MailLink& operator=(const MailLink&) = delete;

  // Connects to the host text ("name" or "name:port", default_port when it
  // names none), buffered and with TCP_NODELAY; with tls_first the TLS
  // handshake follows at once (transcript: the "SSL mode" marker).
  [[nodiscard]] int Open(const BmStr& host, uint16_t default_port, bool tls_first);
  // TLS over the open plain connection, then the marker line (by default
  // "SSL mode enabled"). On failure the link is closed.
  [[nodiscard]] int StartTls(const char* marker = nullptr);
  bool is_open() const { return static_cast<bool>(conn_); }
  bool tls_active() const { return tls_; }

  // line + CR LF, flushed; the transcript gets shown (the line itself when
  // shown is null). Write failures stay in the stream and show at the next
  // read, as the protocols expect.
  void SendLine(std::string_view line, const char* shown = nullptr);
  // Raw bytes, not flushed and not copied to the transcript.
  void SendBytes(const void* bytes, uint64_t length);
  [[nodiscard]] int Flush();
  // The next line without CR LF, copied to the transcript unless quiet. 7
  // at the end; "Server line too long" past kMaxMailLine.
  // The failure leaves the link inside that line: only a reader that can
  // find its way back (ReadLineOrPass) or a close puts it in step again.
  [[nodiscard]] int ReadLine(BmStr* line, bool to_transcript = true);
  // As ReadLine without the transcript, except that a line longer than
  // kMaxMailLine is read past to its end instead of failing: the line is
  // empty and *passed its length (0 for a line kept). A line longer than
  // pass_limit still fails.
  [[nodiscard]] int ReadLineOrPass(BmStr* line, uint64_t pass_limit, uint64_t* passed);
  // Exactly length bytes.
  [[nodiscard]] int ReadBytes(uint64_t length, BmStr* bytes);

  // Failing reads of a TLS session answer 3 without an error from now on
  // (the peer may vanish after QUIT or LOGOUT).
  void SetQuiet();
  // Closes the connection; 0, or the close status.
  [[nodiscard]] int Close();

 private:
  [[nodiscard]] int ReadBoundedLine(BmStr* line, bool to_transcript, uint64_t pass_limit,
                                    uint64_t* passed);

  Ref<TFile> conn_;
  BmStr hostName_;  // the name TLS sends and checks
  bool tls_ = false;
};

// 0 when text holds no CR, LF or NUL; otherwise raises "Invalid character
// in <what>": such a byte would end a command line and let outside input
// write commands or header lines of its own.
[[nodiscard]] int CheckMailLineText(std::string_view text, const char* what);
