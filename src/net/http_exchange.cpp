// One HTTP/1.1 exchange of BmHttpClient over the server's own sockets and
// TLS sessions: connect (or reuse a pooled connection), an optional proxy
// tunnel, the request, the reply head and body.
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_http_client.h"
#include "net/bm_tcp_conn.h"
#include "net/connection_pool.h"
#include "net/cookie_store.h"
#include "net/http_client_settings.h"
#include "net/tcp_connect.h"

namespace {

// Size of one body read, and the smallest step by which the inflate buffer grows unless the limit
// is nearer.
constexpr uint64_t kPiece = 16384;
// Keeps big bodies out of the transcript, which is held in memory until it is flushed.
constexpr uint64_t kLargestLoggedBody = 1000000;
// Bounds the header lines gathered for one reply, so a server that never sends the closing empty
// line cannot fill the memory.
constexpr uint64_t kLargestHeaderBlock = 1 << 20;
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 6.3; WOW64; Trident/7.0; rv:11.0) like Gecko";

bool IsSecureScheme(const BmStr& scheme) {
  return strcmp(scheme.Text(), "https") == 0 || strcmp(scheme.Text(), "wss") == 0;
}

// "example.com" becomes "example.com:443" for a secure request and "example.com:80" otherwise; a
// host that has a colon is taken to carry its port already.
BmStr HostWithPort(const BmStr& host, bool secure) {
  if (strchr(host.Text(), ':') != nullptr) return host;
  return StrConcat(host, BmStr::FromText(secure ? ":443" : ":80"));
}

// A missing header is no match. The whole value is compared, ignoring case.
bool ValueIs(const NameValueList& headers, const char* name, const char* value) {
  const char* found = headers.GetValue(name);
  return found != nullptr && strcasecmp(found, value) == 0;
}

// Appends up to n bytes as they arrive (until the peer closes when n is
// UINT64_MAX). The block grows with the bytes that came, never by what the
// peer announced, so a length or chunk size claiming terabytes costs nothing
// until the bytes are really sent. 7 when the peer closes before n bytes.
int AppendArrivingBytes(TFile* stream, BmBlock* block, uint64_t n) {
  uint8_t piece[kPiece];
  for (uint64_t done = 0; done < n;) {
    uint64_t count = 0;
    // Never asks for more than is left, so the bytes after this body or chunk stay in the stream
    // for the next read.
    int status = stream->Read(piece, std::min(n - done, kPiece), &count);
    // Without a known length the end of the connection is the only end mark, so a failing read
    // finishes the body instead of failing it.
    if (status != 0) return n == UINT64_MAX ? 0 : status;
    uint64_t written = 0;
    if (block->Write(piece, count, &written) != 0) return 5;
    done += count;
  }
  return 0;
}

// The "timeout" of a Keep-Alive value, 0 when absent or malformed.
uint64_t KeepAliveTimeout(const char* value) {
  if (value == nullptr) return 0;
  // "max=5, timeout = 15" gives 15. Where the word is not followed by "=", the search goes on
  // behind it.
  for (const char* p = value; (p = strcasestr(p, "timeout")) != nullptr; p += 7) {
    const char* q = p + 7;
    while (*q == ' ') ++q;
    if (*q != '=') continue;
    ++q;
    while (*q == ' ') ++q;
    uint64_t n = 0;
    if (*q < '0' || *q > '9') return 0;
    while (*q >= '0' && *q <= '9') n = n * 10 + static_cast<uint64_t>(*q++ - '0');
    return n;
  }
  return 0;
}

// zlib's gzip or zlib/raw deflate stream into out, at most limit bytes:
// 13 for a malformed stream, 14 for one that decodes to more. The block
// never grows past limit + 1 bytes.
int Inflate(const uint8_t* data, uint64_t n, bool gzip, uint64_t limit, BmBlock* out) {
  // The second round is for deflate only: it reads the same input again as raw deflate after the
  // zlib wrapper failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    z_stream z;
    memset(&z, 0, sizeof z);
    // gzip: the gzip wrapper; deflate: the zlib wrapper, then raw deflate,
    // which some servers send under that name.
    int bits = gzip ? 16 + MAX_WBITS : (attempt == 0 ? MAX_WBITS : -MAX_WBITS);
    if (inflateInit2(&z, bits) != Z_OK) return 5;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    // Drops what a failed first attempt wrote, while the memory stays for reuse.
    out->size = 0;
    int result = Z_OK;
    // Output may reach limit + 1 bytes. That one extra byte is how a body that is too large is
    // told from one that fits exactly.
    while (result == Z_OK && out->size <= limit) {
      if (out->capacity == out->size) {
        // Doubles the buffer: 16384 bytes, then 32768, then 65536, with the last step cut to end
        // at limit + 1.
        uint64_t grow = std::min(std::max(kPiece, out->size), limit + 1 - out->size);
        if (int status = out->Reserve(grow)) {
          inflateEnd(&z);
          return status;
        }
      }
      z.next_out = out->data + out->size;
      // zlib counts output space in 32 bits, so a larger buffer is offered in parts of at most 1
      // GB.
      z.avail_out = static_cast<uInt>(std::min<uint64_t>(out->capacity - out->size, 1u << 30));
      uInt before = z.avail_out;
      result = inflate(&z, Z_NO_FLUSH);
      out->size += before - z.avail_out;
      // No progress with the input used up means the stream was cut short; the loop ends without
      // Z_STREAM_END and the result is 13.
      if (result == Z_BUF_ERROR && z.avail_in == 0) break;
      // Input is left, so only output space was missing. The next round provides more.
      if (result == Z_BUF_ERROR) result = Z_OK;
    }
    inflateEnd(&z);
    // Tested before the result, so a stream that ended properly but one byte over the limit is
    // refused as well.
    if (out->size > limit) return 14;
    if (result == Z_STREAM_END) return 0;
    if (gzip) break;
  }
  return 13;
}

}  // namespace

// Other methods, PUT and DELETE among them, count as not repeatable. SendOverSockets relies on
// this before it sends a request a second time.
bool IsRepeatableMethod(const BmStr& method) {
  return strcasecmp(method.Text(), "GET") == 0 || strcasecmp(method.Text(), "HEAD") == 0;
}

// Raised in place of the bare read error, so the caller learns that the server may have carried
// out the request. The read's own status is kept as the inner error.
int RaiseLostReply(const BmStr& method, const std::string& where, int status) {
  std::string message = "No reply to " + std::string(method.ToUpper().Text()) + " " + where +
                        " arrived on a kept connection; the request was not sent again";
  return RaiseErrorWithInner(message.c_str(), status);
}

int ReadChunkedBody(TFile* stream, BmBlock* block) {
  for (;;) {
    BmStr line;
    // A body that ends before its last chunk is cut short, not complete.
    if (stream->ReadLine(&line) != 0) return 7;
    const char* p = line.Text();
    if (*p != 0 && !isxdigit(static_cast<unsigned char>(*p))) continue;
    uint64_t size = 0;
    // The size ends at the first character that is no hex digit, which skips chunk extensions:
    // "1a;name=x" means 26 bytes.
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
      size = size * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(*p))
                                                   ? *p - '0'
                                                   : (tolower(*p) - 'a' + 10));
      // Checked after each digit, so size cannot wrap however many digits arrive.
      if (size > (1ull << 40)) return 13;
    }
    // Returns without reading the empty line that closes the body. On a kept connection
    // ReadResponseHead passes over it before the next status line.
    if (size == 0) return 0;
    if (int status = AppendArrivingBytes(stream, block, size)) return status;
    // Takes the line end that follows the chunk's data; left in place, it would be read as the
    // next size line.
    if (stream->ReadLine(&line) != 0) return 7;
  }
}

void BmHttpClient::Transcribe(const char* bytes, uint64_t n) {
  if (!logOn) return;
  BmStr piece;
  // A piece that cannot be copied is missing from the log only; the exchange goes on.
  if (piece.AssignBytes(bytes, n) == 0) transcript = StrConcat(transcript, piece);
}

// Called once the request is out and again when the exchange ends, so the log has the request even
// if no reply comes. Emptying the transcript keeps the two parts from being written twice.
void BmHttpClient::FlushTranscript(bool with_marker) {
  if (!logOn) return;
  if (with_marker) WriteLogLine(logName.Text(), ">>>>", 255);
  AppendLogFile(logName.Text(), transcript.Text());
  transcript = BmStr();
}

void BmHttpClient::WriteRequestLine(const BmStr& verb, const BmStr& target) {
  std::string line = std::string(verb.ToUpper().Text()) + " " + target.Text() + " HTTP/1.1\r\n";
  uint64_t count = 0;
  (void)connection->Write(line.data(), line.size(), &count);  // a failure shows at the flush
  Transcribe(line.data(), line.size());
}

void BmHttpClient::WriteHeaderLine(const char* name, const BmStr& value) {
  std::string line = std::string(name) + ": " + value.Text() + "\r\n";
  uint64_t count = 0;
  // A system stack takes its headers as one text, so they are gathered in headerText; over sockets
  // each line goes straight to the connection.
  if (useSystemStack) {
    headerText = StrConcat(headerText, BmStr::FromText(line.c_str()));
  } else {
    (void)connection->Write(line.data(), line.size(), &count);  // a failure shows at the flush
  }
  // Credentials and session cookies stay out of the logs.
  bool secret = strcasecmp(name, "Authorization") == 0 || strcasecmp(name, "Cookie") == 0 ||
                strcasecmp(name, "Proxy-Authorization") == 0;
  std::string logged = secret ? std::string(name) + ": ****\r\n" : line;
  Transcribe(logged.data(), logged.size());
}

void BmHttpClient::WriteDefaultHeaders() {
  WriteHeaderLine("Accept-Encoding", BmStr::FromText("gzip, deflate"));
  WriteHeaderLine("User-Agent", BmStr::FromText(kUserAgent));
  // With ownLoginOnly the shared cookies are left out here, and ReadFinalReply and ReadSystemReply
  // store none either.
  BmStr cookies = ownLoginOnly ? BmStr() : BuildCookieHeader(url);
  if (!cookies.IsEmpty()) WriteHeaderLine("Cookie", cookies);
  // The caller's headers are added, not merged: a name already written above would be sent twice.
  for (NameValuePair* pair : requestHeaders.pairs) WriteHeaderLine(pair->name.Text(), pair->value);
}

// Puts a TLS session over plainConnection, either right after connecting or once a proxy has
// opened the tunnel. On failure the TCP connection is closed and both members are cleared, so
// nothing goes on using it.
int BmHttpClient::StartTls() {
  BmConnWrapper* session = nullptr;
  if (int status = CreateClientTlsSession(plainConnection, url.host, &session)) {
    plainConnection = nullptr;
    if (TFile* plain = connection.Detach()) (void)plain->Close();
    return status;
  }
  connection = Ref<TFile>::Adopt(session);  // the session holds the TCP connection
  return 0;
}

int BmHttpClient::ConnectTarget(const BmStr& target, bool tls) {
  BmTcpConn* tcp = nullptr;
  if (int status = ConnectTcp(target, 0, &tcp, true)) return status;
  // Must come before StartTls, so that the handshake is already bound by the time-outs.
  ArmHttpConnection(tcp);
  connection = Ref<TFile>::Adopt(tcp);
  plainConnection = tcp;
  if (tls) {
    if (int status = StartTls()) return status;
  }
  // The pool gets the outermost layer: the TLS session for a direct secure connection, the bare
  // TCP connection while a tunnel is still to be opened.
  if (poolEntry != nullptr) SetPooledConnection(poolEntry, connection.get());
  return 0;
}

int BmHttpClient::WriteRequest(const BmStr& request_target) {
  bool connect = connectPending != 0;
  WriteRequestLine(connect ? BmStr::FromText("CONNECT") : method, request_target);
  WriteHeaderLine("Host", url.host);
  // A CONNECT reaches the proxy in plain text, so cookies, the caller's headers and the server's
  // credentials wait for the request inside the tunnel.
  if (!connect) {
    WriteDefaultHeaders();
    if (!serverAuth.user.IsEmpty()) {
      WriteHeaderLine("Authorization", MakeBasicAuthValue(serverAuth.user, serverAuth.password));
    }
  }
  if (webSocketUpgrade) {
    WriteHeaderLine("Connection", BmStr::FromText("Upgrade"));
    WriteHeaderLine("Upgrade", BmStr::FromText("websocket"));
  } else if (!connect) {
    // Only a connection with a pool entry can be used again; without one EndExchange closes it,
    // and the server is told so.
    WriteHeaderLine("Connection", BmStr::FromText(poolEntry != nullptr ? "keep-alive" : "close"));
    // Sent for an empty body too, as "Content-Length: 0".
    WriteHeaderLine("Content-Length", BmStr::FromText(std::to_string(bodyLength).c_str()));
  }
  uint64_t count = 0;
  (void)connection->Write("\r\n", 2, &count);
  Transcribe("\r\n", 2);
  if (!connect && bodyLength > 0) {
    // Unlike the header writes above, a failed body write is reported at once, and the caller then
    // skips the flush.
    if (int status = connection->Write(body, bodyLength, &count)) return status;
    if (bodyLength < kLargestLoggedBody) Transcribe(static_cast<const char*>(body), bodyLength);
  }
  return 0;
}

// Also used by the system transports, which pass the raw header text as a stream, so both ways
// fill status, reason and responseHeaders alike.
int BmHttpClient::ReadResponseHead(TFile* stream) {
  BmStr line;
  do {
    // Skips empty lines before the status line, such as the one ReadChunkedBody leaves behind on a
    // kept connection.
    if (int status = stream->ReadLine(&line)) return status;
  } while (line.IsEmpty());
  Transcribe(line.Text(), line.length);
  Transcribe("\r\n", 2);
  unsigned long long code = 0;
  if (sscanf(line.Text(), "HTTP/%*d.%*d %llu", &code) != 1) return 3;
  // Set before the header lines are read. SendOverSockets takes a status of 0 to mean that no
  // reply had begun, so a failure from here on does not count as a lost reply.
  status = code;
  char digits[24];
  snprintf(digits, sizeof digits, "%03llu", code);
  // The reason is what follows the code: "HTTP/1.1 404 Not Found" gives 404 and "Not Found". A
  // status line without a reason leaves it empty.
  const char* at = strstr(line.Text(), digits);
  reason = at != nullptr ? BmStr::FromText(at + strlen(digits)).TrimLeft().TrimRight() : BmStr();
  // The block ends at its first empty line, also when it is empty (a
  // reply with no header lines at all).
  std::string block;
  for (;;) {
    if (int read = stream->ReadLine(&line)) return read;
    if (line.IsEmpty()) break;
    if (block.size() + line.length > kLargestHeaderBlock) return 13;
    block.append(line.Text(), line.length);
    block += '\n';
  }
  if (int read = responseHeaders.ReadHeaderText(block, false, false)) return read;
  if (logOn) {
    BmStr formatted;
    if (responseHeaders.FormatHeaders(&formatted) == 0)
      Transcribe(formatted.Text(), formatted.length);
  }
  return 0;
}

int BmHttpClient::GetContentLength(bool* known, uint64_t* length) {
  *known = true;
  *length = 0;
  // These replies have no body whatever their headers say. After a CONNECT the bytes behind the
  // head already belong to the tunnel.
  if (status == 101 || status == 204 || status == 304 || connectPending) return 0;
  const char* value = responseHeaders.GetValue("Content-Length");
  if (value == nullptr) {
    *known = false;
    return 0;
  }
  // Refuses an empty value, which the loop below would let pass as 0.
  if (*value < '0' || *value > '9') return 13;
  for (const char* p = value; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    *length = *length * 10 + static_cast<uint64_t>(*p - '0');
  }
  return 0;
}

int BmHttpClient::DecodeContentEncoding(BmBlock* raw) {
  const char* encoding = responseHeaders.GetValue("Content-Encoding");
  bool gzip = encoding != nullptr && strcasecmp(encoding, "gzip") == 0;
  bool deflate = encoding != nullptr && strcasecmp(encoding, "deflate") == 0;
  if (!gzip && !deflate) {
    replyBody.Assign(*raw);
    // The copy reports no error itself; a size that differs shows that it failed.
    return replyBody.size == raw->size ? 0 : 5;
  }
  uint64_t limit = HttpMaxDecodedSize.load();
  int status = Inflate(raw->data, raw->size, gzip, limit, &replyBody);
  if (status == 14) {
    replyBody.Assign(BmBlock());  // frees the partial body
    return RaiseError(("The reply body of " + std::string(url.ToText().Text()) +
                       " decodes to more than " + std::to_string(limit) +
                       " bytes (HTTP-MAX-DECODED-SIZE)")
                          .c_str());
  }
  if (status == 13) {
    // Bytes decoded before the error must not pass for a reply body.
    replyBody.size = 0;
    return RaiseError(gzip ? "Unable to decode Gzip content encoding"
                           : "Unable to decode Deflate content encoding");
  }
  return status;
}

int BmHttpClient::ReadResponseBody() {
  bool known = false;
  uint64_t length = 0;
  // Runs before the chunked test, so a malformed Content-Length fails a chunked reply too.
  if (int status = GetContentLength(&known, &length)) return status;
  BmBlock raw;
  int result = 0;
  // Chunked wins over Content-Length, whose value is then not used.
  if (ValueIs(responseHeaders, "Transfer-Encoding", "chunked")) {
    result = ReadChunkedBody(connection.get(), &raw);
  } else {
    // Without a length the body runs until the server closes the connection.
    result = AppendArrivingBytes(connection.get(), &raw, known ? length : UINT64_MAX);
    if (result == 5) return 5;
  }
  if (result != 0) {
    // What arrived before the failure is kept for the caller, still encoded as it came.
    replyBody.Assign(raw);
    return result;
  }
  if (int status = DecodeContentEncoding(&raw)) return status;
  if (logOn && replyBody.size > kLargestLoggedBody) {
    Transcribe("\r\n\r\n", 4);
  } else {
    TranscribeReplyBody(false);
  }
  return 0;
}

// Logs the body only for text, JSON and XML types; others leave just the empty lines that end the
// entry. With encoded_skipped a reply that names a Content-Encoding is not logged either.
void BmHttpClient::TranscribeReplyBody(bool encoded_skipped) {
  if (!logOn) return;
  const char* type = responseHeaders.GetValue("Content-Type");
  bool text = type != nullptr && (strncasecmp(type, "text/", 5) == 0 ||
                                  strncasecmp(type, "application/json", 16) == 0 ||
                                  strcasestr(type, "+xml") != nullptr);
  if (encoded_skipped && responseHeaders.Find("Content-Encoding") != nullptr) text = false;
  if (text) Transcribe(reinterpret_cast<char*>(replyBody.data), replyBody.size);
  Transcribe("\r\n\r\n", 4);
}

int BmHttpClient::ReadFinalReply() {
  for (;;) {
    if (int status = ReadResponseHead(connection.get())) {
      if (logOn) WriteLogLine(logName.Text(), "ERROR: Unable to read response header", 255);
      return status;
    }
    // An interim reply such as 100 is dropped, and the loop reads the head that follows it.
    if (status < 100 || status > 199) break;
    if (status == 101 && webSocketUpgrade) {
      if (!ValueIs(responseHeaders, "Connection", "Upgrade"))
        return RaiseError("Unable to upgrade HTTP connection");
      // Returns before a body is read, because the bytes that follow belong to the WebSocket.
      upgraded = 1;
      return 0;
    }
  }
  for (NameValuePair* pair : responseHeaders.pairs) {
    if (!ownLoginOnly && strcasecmp(pair->name.Text(), "Set-Cookie") == 0)
      (void)StoreResponseCookie(url, pair->value);  // a refused cookie is dropped
  }
  return ReadResponseBody();
}

void BmHttpClient::EndExchange(int result, bool keep) {
  // An upgraded connection stays in the client, which goes on using it. Otherwise it goes back to
  // the pool or is closed.
  if (!upgraded) {
    if (poolEntry != nullptr) {
      // The client gives up its own reference before the pool may lend the connection to someone
      // else.
      connection.Reset();
      ReleasePooledConnection(poolEntry, keep && result == 0);
    } else if (TFile* conn = connection.Detach()) {
      (void)conn->Close();  // the exchange is over either way
    }
    plainConnection = nullptr;
  }
  poolEntry = nullptr;
  FinishTranscript(result);
}

void BmHttpClient::FinishTranscript(int result) {
  if (logOn && result != 0) {
    BmStr text = GetFailureText(result);
    transcript =
        StrConcat(transcript, StrConcat(StrConcatText("---- ", text), BmStr::FromText("\r\n\r\n")));
  }
  FlushTranscript(false);
}

// Runs one request over the server's own sockets. Each round of the loop connects if needed,
// writes a request and reads its reply; a further round follows an opened tunnel or a single retry
// on a new connection. Failures leave the loop through break, so EndExchange settles the
// connection and the log in one place.
int BmHttpClient::SendOverSockets() {
  if ((bodyLength > 1024 && compressLargeBody) || compressAlways) return 1;
  bool secure = IsSecureScheme(url.scheme);
  BmStr target;
  connectPending = 0;
  // A secure URL behind a proxy takes two requests, CONNECT and then the real one; a plain URL is
  // simply asked of the proxy.
  if (useProxy && secure) {
    connectPending = 1;
    target = proxy;
  } else if (useProxy) {
    target = proxy;
  } else {
    target = HostWithPort(url.host, secure);
  }
  poolEntry = nullptr;
  bool reused = false;
  if (keepAlive && !webSocketUpgrade) {
    int status = 0;
    // Proxy and tunnel are part of the key, so a connection that runs through a proxy is not taken
    // for a direct one.
    PoolKey key = MakePoolKey(PoolOwner::kSockets, secure, TlsClientChecks::kBySetting, url.host,
                              useProxy ? proxy : BmStr(), connectPending != 0);
    poolEntry = AcquirePooledConnection(ldsClient != 0, key, &status);
    if (poolEntry == nullptr) return status;
    if (poolEntry->connection) {
      connection = poolEntry->connection;
      reused = true;
      // A pooled tunnel has its CONNECT and TLS handshake behind it, so the real request can go at
      // once.
      if (poolEntry->key.tunnel) {
        connectPending = 0;
        tunnelEstablished = 1;
      }
    }
  }
  bool retried = false;
  bool keep = false;
  int result = 0;
  for (;;) {
    if (!connection) {
      // No TLS while a CONNECT is pending: the proxy has to read that request, and StartTls
      // follows its answer.
      result = ConnectTarget(target, secure && !connectPending);
      if (result != 0) break;
    }
    BmStr request_target;
    // Three forms of target: "example.com:443" for CONNECT, "/a?b=1" for the server itself or
    // through a tunnel, and the whole URL for a proxy that forwards the request.
    if (connectPending) {
      request_target = HostWithPort(url.host, secure);
    } else if (!useProxy || tunnelEstablished) {
      request_target =
          url.query.IsEmpty() ? url.path : StrConcat(url.path, StrConcatText("?", url.query));
    } else {
      request_target = url.ToText();
    }
    result = WriteRequest(request_target);
    bool flush_failed = false;
    if (result == 0) {
      result = connection->FlushOutput();
      flush_failed = result != 0;
      if (flush_failed && logOn)
        WriteLogLine(logName.Text(), "ERROR: conn->FlushOutput() failed", 255);
    }
    if (logOn && result == 0) {
      Transcribe("\r\n\r\n", 4);
      FlushTranscript(true);
    }
    bool written = result == 0;
    if (written) {
      // Removes the status of an earlier round, such as the 200 for a CONNECT, which would hide a
      // lost reply.
      status = 0;  // no reply yet
      result = ReadFinalReply();
    }
    // A kept connection the server closed meanwhile fails at once: one
    // more try on a fresh connection, unless the server may have acted on
    // a request that is not safe to repeat.
    bool lost = written && result != 0 && result != 2 && status == 0 && reused && !connectPending;
    if (lost && !IsRepeatableMethod(method))
      result = RaiseLostReply(method, url.ToText().Text(), result);
    bool again = flush_failed || (lost && IsRepeatableMethod(method));
    // retried allows one repeat per call, and only with a pool entry, which takes the new
    // connection.
    if (result != 0 && result != 2 && poolEntry != nullptr && !retried && again) {
      retried = true;
      reused = false;
      // With connection empty, the top of the loop connects again.
      connection.Reset();
      DropPooledConnection(poolEntry);
      if (poolEntry->key.tunnel) connectPending = 1;  // the new connection needs its own tunnel
      transcript = BmStr();
      continue;
    }
    if (result != 0) break;
    keep = ValueIs(responseHeaders, "Connection", "keep-alive");
    if (keep && poolEntry != nullptr) {
      uint64_t timeout = KeepAliveTimeout(responseHeaders.GetValue("Keep-Alive"));
      // One second less than the server promised, so the pool gives the connection up first:
      // "timeout=15" gives 14.
      if (timeout > 1) SetPooledIdleLimit(poolEntry, timeout - 1);
    }
    // The tunnel is open: TLS starts inside it and the next round sends the real request. Any
    // other answer to the CONNECT ends the loop and becomes the reply the caller sees.
    if (connectPending && status == 200) {
      connectPending = 0;
      tunnelEstablished = 1;
      result = StartTls();
      if (result != 0) break;
      // Replaces the bare proxy connection that ConnectTarget stored, so the next user of the
      // entry gets the TLS session.
      if (poolEntry != nullptr) SetPooledConnection(poolEntry, connection.get());
      continue;
    }
    break;
  }
  EndExchange(result, keep);
  return result;
}
