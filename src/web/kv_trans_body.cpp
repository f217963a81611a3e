// Request bodies: framing, pacing and where their bytes are kept.
//
// Every body read is paced: after a grace period the bytes must keep
// coming at "MIN-BODY-RATE" on average, else the request ends with 408
// and the connection closes, however often a byte trickles in. A body the
// server has to hold before its handler reads it (a chunked body, or one
// left unread when the answer goes out) stays in memory up to
// "REQUEST-BODY-MEMORY" bytes and goes to an unlinked temporary file past
// that. Body bytes in memory are charged to one process-wide budget
// ("REQUEST-BODY-MEMORY-BUDGET"): a body that does not fit goes to a file
// while it is only kept, and a handler that needs it in memory while the
// budget is spent gets 503.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_fixed_reader.h"
#include "base/t_read_buf_file.h"
#include "host/disk_files.h"
#include "web/internal/web_log.h"
#include "web/kv_trans.h"
#include "web/web_deflate.h"
#include "web/web_settings.h"

namespace {

constexpr uint64_t kMaxTrailerBlock = 65536;
constexpr uint64_t kCopyPiece = 65536;

std::atomic<uint64_t> body_memory_in_use{0};

bool TryChargeBodyMemory(uint64_t bytes) {
  const uint64_t budget = GetServerSettings().requestBodyMemoryBudget;
  uint64_t used = body_memory_in_use.load();
  do {
    if (bytes > budget || used > budget - bytes) return false;
  } while (!body_memory_in_use.compare_exchange_weak(used, used + bytes));
  return true;
}

// The transaction's connection as its body's reads see it: each read is
// paced. It never reads ahead of what its caller asks, so no byte of the
// next request is kept here.
class PacedBodyReader : public TFile {
 public:
  PacedBodyReader(TFile* inner, KvTrans* trans) : inner_(inner), trans_(trans) {
    inner_->AddRef();
  }
  ~PacedBodyReader() override { inner_->Release(); }

  int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override {
    *count = 0;
    if (trans_->IsBodyLate() || !trans_->PaceBodyRead()) return trans_->RaiseBodyTooSlow();
    trans_->BeginBodyWait();
    int status = inner_->Read(buffer, n, count);
    trans_->EndBodyWait();
    const bool late = status != 0 && status != 7 && !trans_->PaceBodyRead();
    trans_->CountBodyBytes(*count);
    return late ? trans_->RaiseBodyTooSlow() : status;
  }
  int Write(const void*, uint64_t, uint64_t* count) override {
    *count = 0;
    return 3;
  }

 private:
  TFile* inner_;
  KvTrans* trans_;
};

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u != 0 && strchr("!#$%&'*+-.^_`|~", u) != nullptr);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// chunk-size [chunk-ext] as HTTP/1.1 frames it: hexadecimal digits, then
// any number of ";" name ["=" (token or quoted string)], with blanks only
// around ";" and "=". *digits gets the size's digits.
bool ReadChunkSizeLine(std::string_view line, std::string* digits) {
  size_t i = 0;
  while (i < line.size() && IsHexDigit(line[i])) ++i;
  if (i == 0) return false;
  digits->assign(line.data(), i);
  auto skip_blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto token = [&] {
    const size_t start = i;
    while (i < line.size() && IsTokenChar(line[i])) ++i;
    return i > start;
  };
  auto quoted = [&] {
    for (++i; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        if (++i == line.size()) return false;
        const auto next = static_cast<unsigned char>(line[i]);
        if ((next < 0x20 && next != '\t') || next == 0x7F) return false;
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return false;
      }
    }
    return false;
  };
  while (i < line.size()) {
    skip_blanks();
    if (i == line.size() || line[i] != ';') return false;
    ++i;
    skip_blanks();
    if (!token()) return false;
    const size_t after_name = i;
    skip_blanks();
    if (i < line.size() && line[i] == '=') {
      ++i;
      skip_blanks();
      if (i < line.size() && line[i] == '"' ? !quoted() : !token()) return false;
    } else {
      i = after_name;
    }
  }
  return true;
}

// A trailer field line: a token name, a colon, a value without control
// bytes but tab.
bool IsTrailerLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  if (i == 0 || i == line.size() || line[i] != ':') return false;
  for (++i; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// An unlinked file in the program's temporary folder: gone with its last
// descriptor, whatever way the request ends.
int CreateSpoolFile(TFile** out) {
  BmStr path;
  if (int status = CreateNewFileStream(&path, out, 0, ".body")) return status;
  (void)unlink(path.Text());  // still open; a name left behind is cleared as a stale temporary
  return 0;
}

}  // namespace

uint64_t BodyMemoryInUse() { return body_memory_in_use.load(); }

bool KvTrans::ChargeBodyMemory(uint64_t bytes) {
  if (!TryChargeBodyMemory(bytes)) return false;
  bodyMemoryCharge_ += bytes;
  return true;
}

void KvTrans::ReleaseBodyMemory() {
  body_memory_in_use.fetch_sub(bodyMemoryCharge_);
  bodyMemoryCharge_ = 0;
}

// Only the time spent waiting in the body's reads counts: a handler that
// reads the body late does not make its client slow.
bool KvTrans::PaceBodyRead() {
  const ServerSettings& settings = GetServerSettings();
  if (settings.minBodyRate == 0) {
    PrepareSocketRead(UINT64_MAX);
    return true;
  }
  const uint64_t allowed =
      settings.bodyRateGraceMs + bodyBytesRead_ * 1000 / settings.minBodyRate;
  const uint64_t waited = bodyWaitMs_ + (inBodyWait_ ? tickCount() - bodyWaitStart_ : 0);
  if (waited >= allowed) return false;
  PrepareSocketRead(allowed - waited);
  return true;
}

void KvTrans::BeginBodyWait() {
  bodyWaitStart_ = tickCount();
  inBodyWait_ = true;
}

void KvTrans::EndBodyWait() {
  bodyWaitMs_ += tickCount() - bodyWaitStart_;
  inBodyWait_ = false;
}

void KvTrans::CountBodyBytes(uint64_t count) { bodyBytesRead_ += count; }

int KvTrans::RaiseBodyTooSlow() {
  bodyLate_ = true;
  keepAlive = false;
  return RaiseError("The request body arrived too slowly");
}

// The body stream. A body larger than MAX-REQ-SIZE (after inflating too)
// is answered 413 here and left unread; the connection then closes.
int KvTrans::PrepareBody() {
  const uint64_t limit = GetWebSettings().maxReqSize;
  auto refuse = [&](uint64_t size) {
    return SendPayloadTooLarge(
        BmStr::FromText(("Request body of " + std::to_string(size) +
                         " bytes is larger than MAX-REQ-SIZE (" + std::to_string(limit) + ")")
                            .c_str()));
  };
  bodyWaitMs_ = 0;
  inBodyWait_ = false;
  bodyBytesRead_ = 0;
  bodyKept_ = false;
  bodyLate_ = false;
  if (bodyReader_ != nullptr) bodyReader_->Release();
  bodyReader_ = new PacedBodyReader(conn, this);
  const char* transfer = reqHeaders.GetValue("Transfer-Encoding");
  if (transfer != nullptr && strcasecmp(transfer, "chunked") == 0) {
    // Chunks are decoded, so their framing never reads as the next request.
    SetActivityName("Reading request body...", true);
    uint64_t too_large = 0;
    if (int status = ReadChunkedBody(limit, &too_large)) {
      if (too_large != 0) return refuse(too_large);
      // Broken chunk framing (a raised fault, not a lost connection) is a
      // malformed request: 400, and the connection closes.
      if (status == kStatusRaised && !bodyLate_) {
        keepAlive = false;
        bodyRefused_ = true;
        (void)SendBadRequest();
      }
      return status;
    }
  } else {
    if (contentLength > limit) return refuse(contentLength);
    if (contentLength > 0) SetActivityName("Reading request body...", true);
    bodyStream = new TFixedReader(bodyReader_, contentLength);
  }
  const char* encoding = reqHeaders.GetValue("Content-Encoding");
  if (encoding != nullptr && strcasecmp(encoding, "deflate") == 0 && contentLength > 0) {
    uint64_t too_large = 0;
    if (int status = InflateBody(limit, &too_large)) {
      keepAlive = false;  // the body may be read in part
      return too_large != 0 ? refuse(too_large) : status;
    }
  }
  if (bodyStream == nullptr) bodyStream = new TReadBufFile(bodyBuffer->data, bodyBuffer->size);
  return 0;
}

// The decoded bytes are kept as a chunked body's are, and charged to the
// memory budget as they come: a body that a small message inflates to many
// megabytes goes to the spool file, and a handler that needs it in memory
// is charged all of it before reading it.
int KvTrans::InflateBody(uint64_t limit, uint64_t* too_large) {
  SetActivityName("Reading request body...", true);
  TFile* deflated = bodyStream;  // the connection, or a kept chunked body
  Ref<BmBlock> deflated_bytes = bodyBuffer;
  bodyStream = nullptr;
  bodyBuffer = Ref<BmBlock>::Adopt(new BmBlock);
  TFile* spool = nullptr;
  int status = InflateStream(deflated, limit, too_large, [&](const void* bytes, uint64_t n) {
    return KeepBodyBytes(bytes, n, &spool);
  });
  (void)deflated->Close();  // drops its reference
  if (status == 0) status = KeepBodyAsStream(spool);
  if (status != 0 && spool != nullptr) spool->Release();
  return status;
}

// Appends body bytes to what the request keeps: memory while the request's
// share and the budget allow, else the spool file (all of it moves there).
int KvTrans::KeepBodyBytes(const void* bytes, uint64_t n, TFile** spool) {
  uint64_t count = 0;
  if (*spool == nullptr) {
    const uint64_t size = bodyBuffer->size;
    if (size + n <= GetServerSettings().requestBodyMemory && ChargeBodyMemory(n)) {
      return bodyBuffer->Write(bytes, n, &count);
    }
    if (int status = CreateSpoolFile(spool)) return status;
    if (int status = (*spool)->Write(bodyBuffer->data, size, &count)) return status;
    bodyBuffer.Reset();
    bodyBuffer = Ref<BmBlock>::Adopt(new BmBlock);
    ReleaseBodyMemory();
  }
  return (*spool)->Write(bytes, n, &count);
}

// The kept bytes as the body stream.
int KvTrans::KeepBodyAsStream(TFile* spool) {
  if (bodyStream != nullptr) (void)bodyStream->Close();  // drops the reader's reference
  bodyStream = nullptr;
  bodyKept_ = true;
  if (spool == nullptr) {
    contentLength = bodyBuffer->size;
    bodyStream = new TReadBufFile(bodyBuffer->data, bodyBuffer->size);
    return 0;
  }
  if (int status = spool->GetStreamSize(&contentLength)) return status;
  if (int status = spool->SetIOPos(0, 0)) return status;
  bodyStream = spool;
  return 0;
}

int KvTrans::ReadChunkedBody(uint64_t limit, uint64_t* too_large) {
  TFile* spool = nullptr;
  int status = ReadChunks(limit, too_large, &spool);
  if (status == 0) status = KeepBodyAsStream(spool);
  if (status != 0 && spool != nullptr) spool->Release();
  return status;
}

int KvTrans::ReadChunks(uint64_t limit, uint64_t* too_large, TFile** spool) {
  auto paced = [this] { return PaceBodyRead(); };
  // A line read cut short by the paced socket time-out is late as well.
  // Every line of the framing ends with CR LF: a lone LF, which another
  // reader may not take as a line end, is refused.
  auto read_line = [&](uint64_t max, BmStr* line) {
    BeginBodyWait();
    bool crlf = false;
    int status = web_internal::ReadBoundedLine(conn, max, line, paced, &crlf);
    EndBodyWait();
    const bool late = status == web_internal::kDeadlinePassed ||
                      (status != 0 && status != 7 && status != 13 && !PaceBodyRead());
    if (late) return RaiseBodyTooSlow();
    if (status == web_internal::kBareCarriageReturn) return RaiseError("Bare CR in chunk framing");
    if (status == 0 && !crlf) return RaiseError("Chunk framing line without CR LF");
    return status;
  };
  std::string piece;
  for (uint64_t total = 0;;) {
    BmStr size_line;
    if (int status = read_line(4096, &size_line)) {
      return status == 13 ? RaiseError("Invalid chunk size line") : status;
    }
    std::string text;
    if (!ReadChunkSizeLine(std::string_view(size_line.Text(), size_line.length), &text) ||
        text.size() > 15) {
      return RaiseError(StrConcatText("Invalid chunk size: ", size_line));
    }
    const uint64_t size = std::stoull(text, nullptr, 16);
    if (size == 0) break;
    if (total + size > limit) {
      *too_large = total + size;
      return 13;
    }
    total += size;
    for (uint64_t left = size; left > 0;) {
      piece.resize(left < kCopyPiece ? left : kCopyPiece);
      if (int status = bodyReader_->ReadExact(piece.data(), piece.size())) return status;
      if (int status = KeepBodyBytes(piece.data(), piece.size(), spool)) return status;
      left -= piece.size();
    }
    BmStr crlf;
    int status = read_line(2, &crlf);
    if (status == 13 || (status == 0 && crlf.length != 0)) {
      return RaiseError("Chunk data is longer than its size");
    }
    if (status != 0) return status;
  }
  // Trailer fields up to the empty line; they are not kept, but must be
  // field lines, so that no request hides in them.
  for (uint64_t total = 0;;) {
    BmStr line;
    int status = read_line(kMaxTrailerBlock, &line);
    if (status == 13) return RaiseError("Chunked trailer is too long");
    if (status != 0) return status;
    if (line.length == 0) return 0;
    total += line.length;
    if (total > kMaxTrailerBlock) return RaiseError("Chunked trailer is too long");
    if (!IsTrailerLine(std::string_view(line.Text(), line.length))) {
      return RaiseError("Invalid chunked trailer line");
    }
  }
}

int KvTrans::BufferRequestBody() {
  if (bodyRefused_ || bodyLate_ || contentLength == 0 || bodyBuffer->size != 0 ||
      bodyStream == nullptr) {
    return 0;
  }
  if (!ChargeBodyMemory(contentLength)) return SendBodyMemorySpent();
  if (int status = bodyStream->ReadAllTo(bodyBuffer.get())) return status;
  (void)bodyStream->Close();  // a bounded reader's close only drops its reference
  bodyStream = new TReadBufFile(bodyBuffer->data, bodyBuffer->size);
  return 0;
}

int KvTrans::ChargeBodyDerivedMemory(uint64_t bytes) {
  return ChargeBodyMemory(bytes) ? 0 : SendBodyMemorySpent();
}

int KvTrans::KeepUnreadBody() {
  if (bodyKept_ || bodyRefused_ || bodyLate_ || contentLength == 0 || bodyBuffer->size != 0 ||
      bodyStream == nullptr) {
    return 0;
  }
  TFile* spool = nullptr;
  std::string piece(kCopyPiece, '\0');
  int status = 0;
  for (;;) {
    uint64_t count = 0;
    status = bodyStream->Read(piece.data(), piece.size(), &count);
    if (status == 7) status = 0;
    if (status != 0 || count == 0) break;
    if ((status = KeepBodyBytes(piece.data(), count, &spool)) != 0) break;
  }
  if (status == 0) status = KeepBodyAsStream(spool);
  if (status != 0 && spool != nullptr) spool->Release();
  return status;
}

int KvTrans::SendBodyMemorySpent() {
  WriteLogLine(web_internal::kMainLog, "Request bodies fill their memory budget - refusing", 255);
  keepAlive = false;
  bodyRefused_ = true;  // nothing more is read: the connection closes after the answer
  (void)SendStatusPage(503, nullptr);
  return RaiseError("The server holds as many request bodies as it may");
}
