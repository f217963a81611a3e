// WebSocketClient: a script's WebSocket connection to another server
// (RFC 6455, client side, text messages).
//
// Scripts make one with WebSocketClient(url) (Global environment only; "ws"
// or "wss"), send texts with Send(message) and receive each whole message
// in the MethodReference set as OnMessage. The opening handshake is a
// BmHttpClient GET with the upgrade over the own sockets; the server's
// "Sec-WebSocket-Accept" must match the key. The WinHTTP WebSocket
// functions do not exist here, so the client always speaks its own frames
// over the connection the handshake opened.
//
// Threads: the client is a BmThread whose Run reads frames and calls
// OnMessage (the handler's script runs on the reader). The script's thread
// sends. Both use one TLS session at times, so every read and write of the
// connection runs under ioLock_; the reader waits for readable data outside
// the lock. Handlers are swapped and taken under handlerLock_, so a
// replaced handler lives until the reader's call returns.
//
// The reader answers a ping with a pong and a close with a close (then
// ends); a control frame that is fragmented or longer than 125 bytes is
// answered with a close 1002 and ends it; a masked frame from the server,
// a message above 2,147,483,647 bytes, or the connection's end also end
// it. Received text is converted from UTF-8 to the process code page;
// binary messages reach the handler as their bytes, with their length;
// sent text is converted the other way.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/bm_block.h"
#include "base/bm_str.h"
#include "base/ref.h"
#include "base/t_file.h"
#include "host/bm_thread.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "scriptlib/js_thread.h"
#include "util/bm_url.h"

class BmTcpConn;
class MethodReference;

class WebSocketClient : public BmThread {
 public:
  static constexpr uint64_t kMaxMessage = 2147483647;

  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  static WebSocketClient* New();

  BmStr GetClassName() const override { return BmStr::FromText("WebSocketClient"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // The handshake to url, then the reader starts. "Invalid WebSocket url
  // scheme" for a scheme other than ws or wss (nothing is sent); "Web
  // socket connection has not been established" without an accepted
  // upgrade.
  [[nodiscard]] int Connect();
  // One text message (process code page in, UTF-8 on the wire).
  [[nodiscard]] int Send(const BmStr& text);
  // Replaces a handler (null clears it); the client holds one reference.
  void SetOnMessage(MethodReference* handler);
  void SetOnClose(MethodReference* handler);

  void Run() override;

  BmUrl url;
  uint8_t useWinHttpWebSocket = 0;
  BmStr webSocketKey;
  Ref<TFile> connection;
  BmBlock messageBuffer;
  uint8_t logOn = 0;
  BmStr logName;

 protected:
  ~WebSocketClient() override;

 private:
  WebSocketClient() = default;
  friend void CloseWebSocketConnHandle(uint64_t client);
  [[nodiscard]] int WriteFrame(uint8_t opcode, const void* payload, uint64_t length);
  // Reads whatever arrives into inbox_; *ended when the peer closed.
  [[nodiscard]] int ReadInput(bool* ended);
  // Takes one frame from inbox_ when it is whole (*taken), acting on it.
  [[nodiscard]] int ReadFrame(bool* taken, bool* closed);
  void DeliverMessage();
  [[nodiscard]] int CheckAccept(const char* accept) const;

  std::mutex ioLock_;
  std::mutex handlerLock_;
  KeptCaller caller_;  // the handlers run for whoever connected
  MethodReference* onMessage_ = nullptr;  // one reference each
  MethodReference* onClose_ = nullptr;
  BmTcpConn* tcp_ = nullptr;    // the socket below connection (borrowed)
  std::string inbox_;           // received bytes not yet taken as frames
  bool messageBinary_ = false;  // the message being gathered began as binary
};

// The stop handler of a reader: shuts the socket down so that a blocked
// read returns; the reader closes the connection itself.
void CloseWebSocketConnHandle(uint64_t client);

// There are no WinHTTP WebSocket functions on this platform: 3.
[[nodiscard]] int LoadWinHttpWebSocketFunctions();

// The script function WebSocketClient(url): 16 without an argument; the
// URL is resolved against the calling script's URL.
[[nodiscard]] int WebSocketClientFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                          const JsSourcePos& position, BmVariant* result);

// Fills the member tables and binds WebSocketClient in the Global
// environment; called by the program's start-up wiring. Again changes
// nothing. 0, or 5.
[[nodiscard]] int RegisterWebSocketClientClass();
