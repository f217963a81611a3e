// Frames (RFC 6455, section 5.2): byte 0 FIN (bit 7) and opcode (bits 0-3);
// byte 1 mask bit (bit 7) and a 7-bit length, 126 followed by a 16-bit and
// 127 by a 64-bit big-endian length; a set mask bit is followed by a 4-byte
// key; then the payload. Client frames are always masked, server frames
// never.
#include "net/websocket_client.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "base/base64.h"
#include "base/bm_str.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "host/unique_id.h"
#include "net/bm_conn_wrapper.h"
#include "net/bm_http_client.h"
#include "net/bm_tcp_conn.h"
#include "net/http_client_settings.h"
#include "net/method_reference.h"
#include "platform/random_bytes.h"
#include "platform/tcp_socket.h"
#include "platform/windows_version.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

// These tables are shared by every client and are filled by RegisterWebSocketClientClass; until
// that has run, a lookup of Send, OnMessage or OnClose finds nothing.
JsGetterTable WebSocketClient::getters;
JsSetterTable WebSocketClient::setters;
JsMethodTable WebSocketClient::methods;

namespace {

constexpr uint8_t kContinuation = 0;
constexpr uint8_t kText = 1;
constexpr uint8_t kBinary = 2;
constexpr uint8_t kClose = 8;
constexpr uint8_t kPing = 9;
constexpr uint8_t kPong = 10;
// Bounds one wait in ReadInput, so that Run gets back to its stop check even when the server stays
// silent.
constexpr uint32_t kStopCheckSlice = 200;  // ms between checks for a stop
constexpr uint64_t kReadPiece = 16384;
constexpr uint32_t kWinHttpWebSocketVersion = 602;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

WebSocketClient* Self(BmObject* object) { return static_cast<WebSocketClient*>(object); }

int HandlerOf(const BmVariant* value, MethodReference** out) {
  BmObject* object = nullptr;
  if (int status = value->ToObjectOfClass("MethodReference", &object)) return status;
  *out = static_cast<MethodReference*>(object);
  return 0;
}

// A value that is not a MethodReference returns the conversion's status before the slot is
// touched, so the handler set earlier stays in place.
int SetOnMessage(BmObject* self, const BmVariant* value) {
  MethodReference* handler = nullptr;
  if (int status = HandlerOf(value, &handler)) return status;
  Self(self)->SetOnMessage(handler);
  return 0;
}

int SetOnClose(BmObject* self, const BmVariant* value) {
  MethodReference* handler = nullptr;
  if (int status = HandlerOf(value, &handler)) return status;
  Self(self)->SetOnClose(handler);
  return 0;
}

int SendMethod(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  return Self(self)->Send((*args)[0]->ToStr());
}

// The new reference is taken before the swap, so setting the same handler again cannot drop its
// count to zero in between. The old one is released after the lock is left, so whatever that
// release sets off does not run under handlerLock_.
void Replace(std::mutex* lock, MethodReference** slot, MethodReference* handler) {
  if (handler != nullptr) handler->AddRef();
  MethodReference* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(*lock);
    old = std::exchange(*slot, handler);
  }
  if (old != nullptr) old->Release();
}

// Most significant byte first: the bytes 0x01 0x2C give 1 << 8 | 44 = 300.
uint64_t BigEndian(const uint8_t* bytes, int n) {
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

WebSocketClient* WebSocketClient::New() { return new (std::nothrow) WebSocketClient(); }

WebSocketClient::~WebSocketClient() {
  Replace(&handlerLock_, &onClose_, nullptr);
  Replace(&handlerLock_, &onMessage_, nullptr);
  if (TFile* conn = connection.Detach()) (void)conn->Close();  // nothing is left to tell
}

int WebSocketClient::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int WebSocketClient::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int WebSocketClient::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

// Looks at methods alone: OnMessage and OnClose sit in the setter table and are not reported here.
// *is_method is left as it was when the answer is false.
bool WebSocketClient::HasMember(uint64_t atom, bool* is_method) {
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

void WebSocketClient::SetOnMessage(MethodReference* handler) {
  Replace(&handlerLock_, &onMessage_, handler);
}

void WebSocketClient::SetOnClose(MethodReference* handler) {
  Replace(&handlerLock_, &onClose_, handler);
}

int LoadWinHttpWebSocketFunctions() { return 3; }

// The server proves that it understood the upgrade by hashing the key together with a fixed GUID.
// The key goes in as the base64 text sent in the header, not as its 16 decoded bytes. The
// comparison is exact, including case, and a missing header counts as a mismatch.
int WebSocketClient::CheckAccept(const char* accept) const {
  std::string input = std::string(webSocketKey.Text()) + kAcceptGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return 5;
  BmStr expected = EncodeBase64(digest, size);
  if (accept == nullptr || strcmp(accept, expected.Text()) != 0)
    return RaiseError("Web socket connection has not been established");
  return 0;
}

int WebSocketClient::Connect() {
  // Choosing the system stack makes Connect end with status 3 once the scheme has passed, before
  // any request is made.
  if (HttpUseSystemStack.load() && platform::WindowsVersionNumber() >= kWinHttpWebSocketVersion)
    useWinHttpWebSocket = 1;
  if (strcmp(url.scheme.Text(), "ws") != 0 && strcmp(url.scheme.Text(), "wss") != 0)
    return RaiseError("Invalid WebSocket url scheme");
  if (useWinHttpWebSocket) return LoadWinHttpWebSocketFunctions();
  BmHttpClient client;
  if (int status = client.ActivateRequest(BmStr::FromText("GET"), url)) return status;
  client.keepAlive = 1;
  client.webSocketUpgrade = 1;
  client.useSystemStack = 0;
  BmStr unique;
  if (int status = MakeUniqueStrID(16, &unique)) return status;
  // The protocol wants a key of 16 bytes in base64, so exactly 16 characters of the identifier are
  // encoded, giving 24 characters. The member keeps the text because CheckAccept needs it after
  // the answer.
  webSocketKey = EncodeBase64(unique.Text(), 16);
  if (int status = client.AddHeader(BmStr::FromText("Sec-WebSocket-Key"), webSocketKey))
    return status;
  if (int status =
          client.AddHeader(BmStr::FromText("Sec-WebSocket-Version"), BmStr::FromText("13")))
    return status;
  if (int status = client.SendRequest()) return status;
  if (!client.upgraded) return RaiseError("Web socket connection has not been established");
  if (int status = CheckAccept(client.responseHeaders.GetValue("Sec-WebSocket-Accept"))) {
    if (TFile* conn = client.connection.Detach()) (void)conn->Close();  // refused: nothing to keep
    return status;
  }
  // Taken out of the local client, so the connection outlives the handshake request.
  connection = std::move(client.connection);
  // A wrapped connection yields the socket connection beneath it; otherwise the connection is
  // itself that socket connection. The pointer holds no reference and is valid only as long as
  // connection is.
  auto* wrapper = dynamic_cast<BmConnWrapper*>(connection.get());
  tcp_ = static_cast<BmTcpConn*>(wrapper != nullptr ? wrapper->wrapped() : connection.get());
  tcp_->SetReadWait(0);  // the reader waits for messages on its own terms
  logOn = client.logOn;
  logName = client.logName;
  // Kept before Start because the reader may enter Run, which uses caller_, before Start returns.
  // If no thread starts, it is dropped again.
  caller_.Keep();
  const int status = Start();
  if (status != 0) caller_.Drop();
  return status;
}

// Builds one whole masked frame, with FIN always set, so nothing sent from here is fragmented. A
// text of 300 bytes starts 0x81 0xFE 0x01 0x2C: FIN with opcode 1, mask bit with 126, then the
// 16-bit length. The 4 key bytes and the masked payload follow.
int WebSocketClient::WriteFrame(uint8_t opcode, const void* payload, uint64_t length) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (length <= 125) {
    frame += static_cast<char>(0x80 | length);
  } else if (length <= 65535) {
    frame += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  }
  uint8_t key[4];
  if (platform::GetRandomBytes(key, sizeof key) != 0)
    return RaiseError("Unable to read random bytes");
  frame.append(reinterpret_cast<char*>(key), 4);
  size_t at = frame.size();
  frame.append(static_cast<const char*>(payload), length);
  // Byte i is XORed with key byte i % 4, and the server undoes it with the same step. Only the
  // copy in the frame changes, so the caller's payload stays intact.
  for (uint64_t i = 0; i < length; ++i)
    frame[at + i] = static_cast<char>(frame[at + i] ^ key[i % 4]);
  // Script and reader threads both write, for instance a text and a pong. Write and flush share
  // one hold of the lock so that their frames cannot mix; the frame itself is built before it.
  std::lock_guard<std::mutex> guard(ioLock_);
  uint64_t count = 0;
  (void)connection->Write(frame.data(), frame.size(), &count);  // a failure shows at the flush
  return connection->FlushOutput();
}

int WebSocketClient::Send(const BmStr& text) {
  BmStr utf8;
  EncodeCharsetStr(&utf8, 65001, text);
  // The length is that of the UTF-8 bytes, which can differ from the length of the text passed in.
  if (int status = WriteFrame(kText, utf8.Text(), utf8.length)) return status;
  if (logOn) {
    std::string line = std::string("WebSocket message sent:\r\n") + utf8.Text() + "\r\n";
    WriteLogLine(logName.Text(), line.c_str(), 255);
  }
  return 0;
}

void CloseWebSocketConnHandle(uint64_t client) {
  auto* self = reinterpret_cast<WebSocketClient*>(client);
  if (self->tcp_ != nullptr) self->tcp_->Shutdown();
}

int WebSocketClient::ReadInput(bool* ended) {
  *ended = false;
  // Bytes already pushed back to the connection would not make the socket readable, so waiting on
  // the socket could leave them lying; the wait is skipped when there are some.
  if (connection->pushed_back() == 0) {
    bool ready = false;
    if (int error = platform::WaitSocketReadable(tcp_->socket(), kStopCheckSlice, &ready))
      return StatusFromErrno(error);
    // A quiet interval is no error: Run checks for a stop and comes back.
    if (!ready) return 0;
  }
  char piece[kReadPiece];
  uint64_t count = 0;
  int status = 0;
  {
    // Taken only after the wait, so an idle reader does not hold up Send.
    std::lock_guard<std::mutex> guard(ioLock_);
    status = connection->Read(piece, sizeof piece, &count);
  }
  // Status 7 and a successful read of zero bytes are both treated as the end of the connection,
  // which Run receives as an error status.
  if (status == 7 || (status == 0 && count == 0)) {
    *ended = true;
    return RaiseError("Connection closed by the peer");
  }
  if (status != 0) return status;
  inbox_.append(piece, count);
  return 0;
}

// Parses from the start of inbox_ on every call. While the frame is incomplete it returns 0 with
// *taken false and consumes nothing, so the next call sees the same header with more bytes behind
// it.
int WebSocketClient::ReadFrame(bool* taken, bool* closed) {
  *taken = false;
  auto* head = reinterpret_cast<const uint8_t*>(inbox_.data());
  if (inbox_.size() < 2) return 0;
  bool fin = (head[0] & 0x80) != 0;
  uint8_t opcode = head[0] & 0x0f;
  if ((head[1] & 0x80) != 0) return RaiseError("Masked frame from the server");
  uint64_t length = head[1] & 0x7f;
  size_t at = 2;
  // The longer forms move the payload start: after a 126 it is at byte 4, after a 127 at byte 10.
  if (length == 126 || length == 127) {
    int n = length == 126 ? 2 : 8;
    if (inbox_.size() < at + n) return 0;
    length = BigEndian(head + at, n);
    at += n;
  }
  bool data = opcode == kContinuation || opcode == kText || opcode == kBinary;
  // Control frames are short and whole (RFC 6455, 5.5): anything else
  // would let the server make the client echo up to a whole message.
  if ((opcode & 0x08) != 0 && (!fin || length > 125)) {
    const uint8_t protocol_error[2] = {0x03, 0xea};  // 1002
    (void)WriteFrame(kClose, protocol_error, 2);     // the reader ends either way
    *closed = true;
    return RaiseError("Invalid WebSocket control frame");
  }
  // Judged from the header alone, before the payload is gathered in inbox_. The test of length by
  // itself comes first, so the sum after it cannot overflow; the sum limits a message spread over
  // several frames.
  if (length > kMaxMessage || (data && messageBuffer.size + length > kMaxMessage))
    return RaiseError("Frame size is too large");
  if (inbox_.size() < at + length) return 0;
  const char* payload = inbox_.data() + at;
  *taken = true;
  int status = 0;
  if (data) {
    // A continuation frame does not say what it continues, so the kind set by the message's first
    // frame is kept until the last one.
    if (opcode != kContinuation) messageBinary_ = opcode == kBinary;
    if (int grown = messageBuffer.Reserve(length)) return grown;
    memcpy(messageBuffer.data + messageBuffer.size, payload, length);
    messageBuffer.size += length;
    if (fin) DeliverMessage();
  } else if (opcode == kPing) {
    // A pong must return the ping's payload; the control frame check above has limited it to 125
    // bytes.
    status = WriteFrame(kPong, payload, length);
  } else if (opcode == kClose) {
    // The close is answered with the peer's status code, then the reader ends.
    status = WriteFrame(kClose, payload, std::min<uint64_t>(length, 2));
    *closed = true;
  }
  // Must come after every use of payload, which points into inbox_.
  inbox_.erase(0, at + length);
  return status;
}

void WebSocketClient::DeliverMessage() {
  MethodReference* handler = nullptr;
  {
    // The reader takes its own reference under the lock, so a script that replaces the handler
    // meanwhile cannot free it during the call.
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler = onMessage_;
    if (handler != nullptr) handler->AddRef();
  }
  if (handler != nullptr) {
    BmStr bytes;
    BmStr text;
    if (bytes.AssignBytes(reinterpret_cast<char*>(messageBuffer.data), messageBuffer.size) == 0) {
      // Binary messages keep every byte and their length; text is UTF-8.
      if (messageBinary_) {
        text = bytes;
      } else {
        DecodeCharsetStr(&text, 65001, bytes);
      }
    }
    BmVariant value;
    value.SetString(text);
    VariantArray args;
    if (args.Append(&value) == 0) {
      // A failing handler is only logged; the connection stays open and the next message is
      // delivered as usual.
      if (int status = handler->Invoke(&args)) WriteLogLine("", GetFailureText(status).Text(), 255);
    }
    handler->Release();
  }
  // Cleared even when no handler is set, so a message that arrives before OnMessage is assigned is
  // dropped, not kept for later.
  messageBuffer.size = 0;
}

void WebSocketClient::Run() {
  const KeptCaller::Scope caller(&caller_);
  if (!SetCurThreadStopHandler(&CloseWebSocketConnHandle, reinterpret_cast<uint64_t>(this))) {
    (void)SetCurThreadStopHandler(nullptr, 0);
    return;
  }
  int status = 0;
  bool closed = false;
  // One read can bring several frames, so the inner loop takes every whole one before reading
  // more. With two and a half frames in inbox_, two are handled, the third call leaves taken
  // false, and ReadInput fetches the rest.
  while (status == 0 && !closed && !IsStopRequested()) {
    bool taken = true;
    while (status == 0 && taken && !closed) status = ReadFrame(&taken, &closed);
    if (status != 0 || closed) break;
    bool ended = false;
    status = ReadInput(&ended);
  }
  // An end without a close frame arrives here as an error and is logged; an answered close leaves
  // status 0 and is not.
  if (status != 0 && logOn) {
    std::string line =
        std::string("Error reading WebSocket frame:\r\n") + GetFailureText(status).Text() + "\r\n";
    WriteLogLine(logName.Text(), line.c_str(), 255);
  }
  (void)SetCurThreadStopHandler(nullptr, 0);
}

int WebSocketClientFunction(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                            BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  WebSocketClient* client = WebSocketClient::New();
  if (client == nullptr) return 5;
  BmStr text = (*args)[0]->ToStr();
  // Relative addresses are resolved against the source of the calling script.
  int status = client->url.Parse(text.Text(), BmUrl::FromAtom(position.source));
  if (status == 0) status = client->Connect();
  if (status != 0) {
    // The script has not received the object yet, so a failed parse or handshake has to give up
    // the reference here.
    client->Release();
    return status;
  }
  result->SetObject(client);
  return 0;
}

int RegisterWebSocketClientClass() {
  // Send stands for the whole set: when it is found the tables are already filled, and a repeated
  // call adds no entries.
  if (WebSocketClient::methods.Lookup(MemberNameTable().InternText("Send")) == nullptr) {
    WebSocketClient::setters.Add("OnMessage", &SetOnMessage);
    WebSocketClient::setters.Add("OnClose", &SetOnClose);
    WebSocketClient::methods.Add("Send", &SendMethod);
  }
  // Connecting reads a URL: refused to restricted code as HttpRequest is.
  return BindGlobalFunction("WebSocketClient", CodeAccessClass::kUrlRead, &WebSocketClientFunction);
}
