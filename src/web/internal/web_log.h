// Helpers shared by the transaction's files: log names, address texts,
// bounded line reading, the slow-request trace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bm_str.h"

class KvTrans;
class NameValueList;
class TFile;

namespace web_internal {

inline constexpr const char* kMainLog = "tarvo";

// "a.b.c.d", the most significant byte first.
std::string FormatAddress(uint32_t address);

// The next line without its LF and one CR before it, read through the
// stream's push-back buffer so that bytes after the line stay for the next
// reader. 7 at the end of data, 13 when no LF comes within max bytes,
// kBareCarriageReturn for a CR inside the line. before_read, when given,
// runs before every read of the stream (it may shorten the read's time-out)
// and ends the reading with kDeadlinePassed when it answers false.
// *crlf, when given, tells whether the line ended with CR LF, not LF alone.
inline constexpr int kBareCarriageReturn = 12;
inline constexpr int kDeadlinePassed = 14;
[[nodiscard]] int ReadBoundedLine(TFile* stream, uint64_t max, BmStr* line,
                                  const std::function<bool()>& before_read = nullptr,
                                  bool* crlf = nullptr);

// The request's trace to "thread-trace" when tracing is on and the request
// took longer than MIN-DEBUG-TRANS-DURATION.
void WriteThreadTrace(KvTrans* trans);

// The request headers as a request log keeps them (name, ": ", value,
// CR LF each, then CR LF): the values of Authorization,
// Proxy-Authorization and Cookie become "***", so credentials never reach
// a log file.
std::string FormatLoggedHeaders(const NameValueList& headers);
// The current time as the Date header gives it (RFC 822, GMT); the
// calling thread's text, made once a second.
const char* CurrentHttpDate();
// A body of this content type is logged with its request (empty, text,
// SOAP, JSON, forms).
bool IsLoggedBodyType(const BmStr& type);

}  // namespace web_internal
