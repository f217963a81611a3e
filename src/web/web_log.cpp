/*
 * Turns IPv4 addresses into text, reads length-limited lines from a stream and writes a trace
 * entry for requests that ran longer than a configured time. The line reader collects chunks in a
 * per-thread buffer until a line feed arrives.
 */
#include "web/internal/web_log.h"

#include <cstring>

#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "web/kv_trans.h"
#include "web/private_query_paths.h"
#include "web/web_settings.h"

namespace web_internal {

std::string FormatAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// The line's bytes gather in one buffer per thread, which keeps its room
// between lines unless a long line made it large.
constexpr size_t kKeptLineRoom = 8192;

// clear() keeps the capacity for the next line; swapping with an empty string gives it back. As a
// destructor this runs on every return path of the reader.
struct LineBuffer {
  explicit LineBuffer(std::string* text) : text(*text) { text->clear(); }
  ~LineBuffer() {
    if (text.capacity() > kKeptLineRoom) std::string().swap(text);
  }
  std::string& text;
};

}  // namespace

int ReadBoundedLine(TFile* stream, uint64_t max, BmStr* line,
                    const std::function<bool()>& before_read, bool* crlf) {
  thread_local std::string buffer;
  LineBuffer kept(&buffer);
  std::string& text = kept.text;
  uint8_t chunk[4096];
  for (;;) {
    // Asked before each chunk, so a peer that sends a line in tiny pieces is still held to the
    // deadline.
    if (before_read && !before_read()) return kDeadlinePassed;
    uint64_t count = 0;
    int status = stream->Read(chunk, sizeof chunk, &count);
    if (status != 0) return status;
    auto* lf = static_cast<uint8_t*>(memchr(chunk, '\n', count));
    uint64_t take = lf != nullptr ? static_cast<uint64_t>(lf - chunk) : count;
    // A CR anywhere but just before the LF: a line end some reader takes
    // and another does not.
    const auto* cr = static_cast<const uint8_t*>(memchr(chunk, '\r', take));
    // A CR as the last byte taken passes for now, since its LF may open the next chunk. If it does
    // not, as with "ab\r" followed by "cd\n", the search of the joined text after the loop finds
    // it.
    if (cr != nullptr && cr + 1 < chunk + take) return kBareCarriageReturn;
    // The CR of a CRLF counts towards max, because it is removed only after the loop.
    if (text.size() + take > max) return 13;
    text.append(reinterpret_cast<const char*>(chunk), take);
    if (lf != nullptr) {
      // Bytes read past the LF belong to the next reader. For "GET\nHost", count is 8 and take is
      // 3, so the 4 bytes of "Host" go back.
      if (int pushed = stream->PushBack(lf + 1, count - take - 1)) return pushed;
      break;
    }
  }
  const bool cr = !text.empty() && text.back() == '\r';
  if (cr) text.pop_back();
  if (crlf != nullptr) *crlf = cr;
  if (memchr(text.data(), '\r', text.size()) != nullptr) return kBareCarriageReturn;
  return line->AssignBytes(text.data(), text.size());
}

void WriteThreadTrace(KvTrans* trans) {
  const ServerSettings& settings = GetServerSettings();
  if (!settings.traceOn) return;
  if (KvTrans::tickCount() - trans->request_tick <= settings.minDebugTransDuration) return;
  std::string block;
  {
    // The lock covers only the reading of the URL and is released before the log file is written.
    std::lock_guard<std::recursive_mutex> guard(trans->lock());
    block = LoggedUrlText(trans->url).Text();
  }
  block += '\t';
  block += std::to_string(trans->respStatus);
  block += "\r\n";
  if (!trans->authLogin.IsEmpty()) {
    block += "Login: ";
    block += trans->authLogin.Text();
    block += "\r\n";
  }
  block += trans->GetActivityHistory().Text();
  AppendLogFile("thread-trace", block.c_str());
  if (LogEchoesToConsole("thread-trace")) WriteConsoleMessage(block.c_str());
}

}  // namespace web_internal
