// Response writing: the head, the three write modes, deflate, the flush.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/bm_thread.h"
#include "base/raise_error.h"
#include "platform/civil_calendar.h"
#include "platform/system_clock.h"
#include "web/internal/chunked_writer.h"
#include "web/kv_trans.h"
#include "web/web_deflate.h"
#include "web/web_settings.h"

namespace {

// A byte that would end the header line early or hide in it; tab is allowed
// inside values.
bool HasControlByte(const BmStr& text, bool tab_allowed) {
  for (uint64_t i = 0; i < text.length; ++i) {
    auto c = static_cast<unsigned char>(text.data[i]);
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7F) return true;
  }
  return false;
}

// The Date of an answer sent now (IMF-fixdate). Kept per thread for the
// current second: the local-time road would take the C library's zone lock
// on every answer, and threads serving at once would queue on it.
const char* HttpDateNow() {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  thread_local int64_t second = -1;
  thread_local char text[40] = "";
  int64_t now = 0;
  platform::ReadUtcClock(&now, nullptr);
  if (now != second) {
    const platform::CivilTime t = platform::CivilFromSeconds(now);
    snprintf(text, sizeof text, "%.3s, %02d %.3s %04" PRId64 " %02d:%02d:%02d GMT",
             kDays + 3 * t.weekday, t.day, kMonths + 3 * (t.month - 1), t.year, t.hour, t.minute,
             t.second);
    second = now;
  }
  return text;
}

int RefuseHeader(const BmStr& name) {
  if (BmErrorInfo* error = GetThreadError(3)) {
    error->message = StrConcatText("Response header holds a control character: ", name);
  }
  return 3;
}

}  // namespace

const char* web_internal::CurrentHttpDate() { return HttpDateNow(); }

void KvTrans::AddRespHeader(const char* name, const char* value) {
  (void)respHeaders.AppendPair(name, value);  // a header lost to memory shows as missing
}

void KvTrans::SetRespHeader(const char* name, const char* value) {
  if (NameValuePair* pair = respHeaders.Find(name)) {
    pair->value.AssignText(value);
  } else {
    AddRespHeader(name, value);
  }
}

void KvTrans::AddRespHeader(const BmStr& name, const BmStr& value) {
  (void)respHeaders.AppendPair(std::string_view(name.Text(), name.length),
                               std::string_view(value.Text(), value.length));
}

void KvTrans::SetRespHeader(const BmStr& name, const BmStr& value) {
  // A name with a control byte is never found: it is appended whole and
  // refused when the head is written.
  NameValuePair* pair = HasControlByte(name, false) ? nullptr : respHeaders.Find(name.Text());
  if (pair != nullptr) {
    (void)pair->value.AssignBytes(value.Text(), value.length);
  } else {
    AddRespHeader(name, value);
  }
}

int KvTrans::WriteRespHeaders(bool final) {
  if (respStatus == 0) return 3;
  if (respWriteMode == 2 && !final) return 0;
  if (int status = KeepUnreadBody()) return status;
  if (bodyLate_) keepAlive = false;  // part of the body may still come
  if (IsStopRequested()) keepAlive = false;  // the last answer of a stopping server
  // A body without a length ends with the connection, unless HTTP/1.1
  // chunks it (HEAD says so and sends none). It is chunked on a closing
  // connection too: the client then tells a whole answer from one cut off.
  const bool no_body = respStatus == 204 || respStatus == 304;
  const bool unframed = !hasContentLength && !no_body;
  const bool chunkable = unframed && http11 && respWriteMode != 2 && bodyWriter_ != nullptr;
  if (!clientKeepAlive || (unframed && (!http11 || respWriteMode == 2))) keepAlive = false;
  if (unframed && !headRequest) {
    if (chunkable) {
      bodyWriter_->StartChunks();
    } else {
      keepAlive = false;
    }
  }
  const bool chunked = headRequest ? unframed && keepAlive : chunkable;
  SetRespHeader("Date", HttpDateNow());
  if (!respContentType.IsEmpty()) SetRespHeader("Content-Type", respContentType.Text());
  AppendSessionCookie();
  SetRespHeader("Connection", keepAlive ? "Keep-Alive" : "close");
  if (deflate) SetRespHeader("Content-Encoding", "deflate");
  if (hasContentLength) SetRespHeader("Content-Length", std::to_string(respContentLength).c_str());
  if (chunked) SetRespHeader("Transfer-Encoding", "chunked");
  if (HasControlByte(respStatusText, false)) return RefuseHeader(BmStr::FromText("(status)"));
  std::string& head = headText_;
  head.assign("HTTP/1.1 ");
  char number[24];
  head.append(number, std::to_chars(number, number + sizeof number, respStatus).ptr);
  head += ' ';
  head += respStatusText.Text();
  head += "\r\n";
  for (uint64_t i = 0; i < respHeaders.pairs.count; ++i) {
    const NameValuePair* pair = respHeaders.pairs[i];
    if (HasControlByte(pair->name, false) || strchr(pair->name.Text(), ':') != nullptr ||
        HasControlByte(pair->value, true)) {
      return RefuseHeader(pair->name);
    }
    head.append(pair->name.Text(), pair->name.length);
    head += ": ";
    head.append(pair->value.Text(), pair->value.length);
    head += "\r\n";
  }
  head += "\r\n";
  SetActivityName("Writing response header...", true);
  uint64_t count = 0;
  if (respWriteMode == 1 && !final && bodyWriter_ != nullptr) {
    bodyWriter_->HoldHead(head);
  } else if (int status = conn->Write(head.data(), head.size(), &count)) {
    return status;
  }
  if (logThisRequest) (void)requestLog->Write(head.data(), head.size(), &count);
  headersSent = true;
  return 0;
}

int KvTrans::CommitHead() { return bodyWriter_ != nullptr ? bodyWriter_->WriteHead() : 0; }

bool KvTrans::DropHeldResponse() {
  if (!headersSent || bodyWriter_ == nullptr || !bodyWriter_->HeadHeld()) return false;
  // A byte that left the cache took the head with it: nothing has left.
  bodyWriter_->Reset();
  if (respCache != nullptr) respCache->Release();  // its cached bytes are lost with it
  respCache = nullptr;
  (void)respBody->SetSize(0);
  respHeaders.Clear();
  (void)respHeaders.AppendPair("Server", "QARSO");
  hasContentLength = false;
  respContentLength = 0;
  headersSent = false;
  return true;
}

int KvTrans::SetRespWriteMode(int mode) {
  if (!deflate && mode != 2) {
    respWriteMode = mode;
    return 0;
  }
  if (mode == 2) {
    if (headersSent) return RaiseError("Response headers already sent.");
    respWriteMode = 2;
    return 0;
  }
  return RaiseError("Specified write mode cannot be used with deflate compression.");
}

int KvTrans::EnableDeflate() {
  // Checked first: a refused call must leave the response as it was.
  if (headersSent) return RaiseError("Response headers already sent.");
  deflate = true;
  respWriteMode = 2;
  return 0;
}

// The answer's end as the request loop sends it. A chunked answer from the
// write cache takes its last chunk into the send of its body: a second
// send of five bytes cost a system call and a segment more per page, and
// woke the client twice.
int KvTrans::FlushFinalResponse() {
  if (respWriteMode != 1 || headRequest || respCache == nullptr || bodyWriter_ == nullptr ||
      !bodyWriter_->chunked()) {
    return FlushResponse();
  }
  SetActivityName("Sending response data...", true);
  bodyWriter_->HoldFlush(true);
  int status = respCache->FlushOutput();  // the cached bytes become chunks; none leaves yet
  bodyWriter_->HoldFlush(false);
  if (status == 0) status = bodyWriter_->Finish();  // a held head leaves first
  if (status == 0) status = bodyWriter_->FlushOutput();
  return status;
}

void KvTrans::FinishChunkedBody(int t) {
  if (bodyWriter_ == nullptr || !bodyWriter_->chunked()) return;
  // Ended as a close would have ended it before chunks: a failed page shows
  // its error text and the connection closes after it (EndRequest).
  if (bodyWriter_->Finish() != 0 || t != 0) keepAlive = false;
}

int KvTrans::WriteBodyBytes(const void* bytes, uint64_t length) {
  if (headRequest) return 0;
  uint64_t count = 0;
  return (bodyWriter_ != nullptr ? static_cast<TFile*>(bodyWriter_) : conn)
      ->Write(bytes, length, &count);
}

TFile* KvTrans::GetRespStream() {
  // A HEAD answer's body is collected and dropped, whoever writes it.
  if (headRequest) return respBody.get();
  switch (respWriteMode) {
    case 1:
      if (respCache == nullptr) respCache = new TCacheWriter(bodyWriter_);
      return respCache;
    case 2:
      return respBody.get();
    default:
      return bodyWriter_ != nullptr ? static_cast<TFile*>(bodyWriter_) : conn;
  }
}

int KvTrans::WriteResp(const void* bytes, uint64_t length) {
  if (headRequest && respWriteMode != 2) return 0;
  uint64_t count = 0;
  int status = GetRespStream()->Write(bytes, length, &count);
  if (respWriteMode == 2) return 0;
  if (logThisRequest) (void)requestLog->Write(bytes, length, &count);
  return status;
}

int KvTrans::WriteReplyLine(const char* name, const char* value) {
  std::string line = name;
  line += ": ";
  line += value;
  line += "\r\n";
  return WriteResp(line.data(), line.size());
}

int KvTrans::FlushResponse() {
  SetActivityName("Sending response data...", true);
  if (respWriteMode == 1) {
    return headRequest || respCache == nullptr ? CommitHead() : respCache->FlushOutput();
  }
  if (respWriteMode != 2) return 0;
  Ref<BmBlock> encoded;
  BmBlock* body = respBody.get();
  if (deflate) {
    encoded = Ref<BmBlock>::Adopt(new BmBlock);
    if (int status = DeflateToBlock(body->data, body->size, encoded.get())) return status;
    body = encoded.get();
  }
  respContentLength = body->size;
  hasContentLength = true;
  // A handler that only wrote its body answers 200, as the loop would.
  if (respStatus == 0) {
    respStatus = 200;
    respStatusText = BmStr::FromText("OK");
  }
  if (int status = WriteRespHeaders(true)) return status;
  if (headRequest) return 0;
  uint64_t count = 0;
  if (int status = conn->Write(body->data, body->size, &count)) return status;
  if (logThisRequest) (void)requestLog->Write(body->data, body->size, &count);
  return 0;
}
