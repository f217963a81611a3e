/*
 * Keeps one connection in conn_ and passes protocol lines and bytes over it. Open connects plain
 * TCP; there, or later in StartTls, a TLS session replaces the plain connection in conn_, and
 * reads and writes then go through the session. Both line readers share ReadBoundedLine, which
 * hands bytes past a line end back to the connection, so that ReadLine and ReadBytes can follow
 * each other. tls_ is true only while conn_ holds a session.
 */
#include "mail/mail_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/thread_error.h"
#include "mail/mail_transcript.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_tcp_conn.h"
#include "net/tcp_connect.h"

namespace {

// Cuts at the last colon: "mail.example.com:995" gives "mail.example.com". A text without a colon
// is returned whole.
BmStr HostNameOf(const BmStr& host) {
  std::string_view text(host.Text(), host.length);
  size_t colon = text.rfind(':');
  BmStr name;
  if (colon == std::string_view::npos) return host;
  (void)name.AssignBytes(text.data(), colon);  // empty on failure: the check then refuses
  return name;
}

}  // namespace

MailLink::~MailLink() {
  if (conn_) (void)Close();
}

int MailLink::Open(const BmStr& host, uint16_t default_port, bool tls_first) {
  if (conn_) (void)Close();
  BmTcpConn* tcp = nullptr;
  if (int status = ConnectTcp(host, default_port, &tcp, true)) return status;
  conn_ = Ref<TFile>::Adopt(tcp);
  // Set before any handshake, since both Open and StartTls pass this name to the TLS session.
  hostName_ = HostNameOf(host);
  tls_ = false;
  if (!tls_first) return 0;
  BmConnWrapper* session = nullptr;
  if (int status = CreateClientTlsSession(tcp, hostName_, &session)) {
    (void)Close();
    return status;
  }
  WriteMailTranscriptLine(kTlsFromStartMarker);
  conn_ = Ref<TFile>::Adopt(session);  // the session holds the connection now
  tls_ = true;
  return 0;
}

// Needs an open link that is still plain: conn_ is cast to BmTcpConn without a check, which holds
// only until a session has taken its place.
int MailLink::StartTls(const char* marker) {
  auto* tcp = static_cast<BmTcpConn*>(conn_.get());
  BmConnWrapper* session = nullptr;
  if (int status = CreateClientTlsSession(tcp, hostName_, &session)) {
    (void)Close();
    return status;
  }
  WriteMailTranscriptLine(marker != nullptr ? marker : kTlsUpgradeMarker);
  conn_ = Ref<TFile>::Adopt(session);
  tls_ = true;
  return 0;
}

void MailLink::SendLine(std::string_view line, const char* shown) {
  SendBytes(line.data(), line.size());
  SendBytes("\r\n", 2);
  (void)Flush();  // a failure shows at the next read
  WriteMailTranscriptLine(shown != nullptr ? std::string_view(shown) : line);
}

void MailLink::SendBytes(const void* bytes, uint64_t length) {
  if (!conn_ || length == 0) return;
  uint64_t count = 0;
  // The result is kept in the connection's status rather than returned, so a caller of SendBytes
  // learns nothing of it here.
  conn_->status = conn_->Write(bytes, length, &count);
}

int MailLink::Flush() {
  if (!conn_) return 7;
  return conn_->FlushOutput();
}

int MailLink::ReadLine(BmStr* line, bool to_transcript) {
  return ReadBoundedLine(line, to_transcript, 0, nullptr);
}

int MailLink::ReadLineOrPass(BmStr* line, uint64_t pass_limit, uint64_t* passed) {
  return ReadBoundedLine(line, false, pass_limit, passed);
}

int MailLink::ReadBoundedLine(BmStr* line, bool to_transcript, uint64_t pass_limit,
                              uint64_t* passed) {
  if (!conn_) return 7;
  if (passed != nullptr) *passed = 0;
  std::string text;
  char buffer[4096];
  uint64_t length = 0;
  for (;;) {
    uint64_t count = 0;
    if (int status = conn_->Read(buffer, sizeof buffer, &count)) return status;
    const char* end = static_cast<const char*>(memchr(buffer, '\n', count));
    // With "+OK\r\nabc" in the buffer, count is 8 and the line feed is at 4: take is 4, and the 3
    // bytes "abc" are pushed back.
    uint64_t take = end != nullptr ? static_cast<uint64_t>(end - buffer) : count;
    // What follows the line end belongs to the next line, kept or refused.
    if (end != nullptr && take + 1 < count) {
      if (int status = conn_->PushBack(end + 1, count - take - 1)) return status;
    }
    // Counts dropped bytes too, and the CR but not the LF, so the limits hold for a line spread
    // over many reads.
    length += take;
    if (length > kMaxMailLine) {
      if (passed == nullptr || length > pass_limit) return RaiseError("Server line too long");
      if (!text.empty()) std::string().swap(text);  // read past, not kept
    } else {
      text.append(buffer, take);
    }
    if (end != nullptr) break;
  }
  *line = BmStr();
  if (length > kMaxMailLine) {
    *passed = length;
    return 0;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!text.empty()) {
    if (int status = line->AssignBytes(text.data(), text.size())) return status;
  }
  if (to_transcript) WriteMailTranscriptLine(text);
  return 0;
}

int MailLink::ReadBytes(uint64_t length, BmStr* bytes) {
  if (!conn_) return 7;
  std::string data;
  // The full length is allocated before a byte arrives, so the caller must bound it first.
  data.resize(length);
  if (int status = conn_->ReadExact(data.data(), length)) return status;
  *bytes = BmStr();
  return length == 0 ? 0 : bytes->AssignBytes(data.data(), data.size());
}

void MailLink::SetQuiet() {
  // tls_ guards the cast: only with it set is conn_ a BmConnWrapper.
  if (tls_) static_cast<BmConnWrapper*>(conn_.get())->quiet = true;
}

int MailLink::Close() {
  // conn_ is emptied before the close, so a second Close, or the destructor after it, finds
  // nothing and does no harm.
  TFile* conn = conn_.Detach();
  tls_ = false;
  return conn != nullptr ? conn->Close() : 0;
}

int CheckMailLineText(std::string_view text, const char* what) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return 0;
  return RaiseError(std::string("Invalid character in ").append(what).c_str());
}
