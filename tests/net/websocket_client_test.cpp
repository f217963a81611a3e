// Method references and the WebSocket client against a python3 WebSocket
// server (tests/fixtures/net/ws_peer.py) over ws and wss.
#include "net/websocket_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "http_test_peer.h"
#include "net/connection_pool.h"
#include "net/http_client_settings.h"
#include "net/method_reference.h"
#include "tls_test_certs.h"

namespace {

using nettest::PeerProcess;
using nettest::WaitFor;

// Member names travel as atoms. Interning the same text again gives the same number, which lets
// Recorder compare names with ==.
uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// A script object stand-in: "Take" records its arguments and returns 42.
class Recorder : public BmObject {
 public:
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    // A method the object does not have gives 15, the status the "Absent" reference below must
    // pass on.
    if (atom != Atom("Take")) return 15;
    // Calls can come in on a client's own thread while the test thread reads them through Calls().
    std::lock_guard<std::mutex> guard(lock);
    calls.emplace_back();
    for (uint64_t i = 0; i < args->count; ++i) {
      BmStr text = (*args)[i]->ToStr();
      calls.back().emplace_back(text.Text(), text.length);  // every byte, NULs too
    }
    // A value no caller expects back, so that a method reference passing it on would show.
    result->SetInteger(42);
    return 0;
  }
  // Returns a copy made under the lock, so a test can walk through it while further calls arrive.
  std::vector<std::vector<std::string>> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  std::mutex lock;
  std::vector<std::vector<std::string>> calls;
};

// Builds an argument list by chained calls. The array is given plain pointers to the values;
// holding each value in its own unique_ptr keeps those addresses fixed when the vector grows. An
// Args therefore has to live as long as the call that uses its array.
struct Args {
  std::vector<std::unique_ptr<BmVariant>> values;
  VariantArray array;
  Args& Text(const char* text) {
    values.push_back(std::make_unique<BmVariant>());
    values.back()->SetText(text);
    EXPECT_EQ(array.Append(values.back().get()), 0);
    return *this;
  }
  Args& Object(BmObject* object) {
    values.push_back(std::make_unique<BmVariant>());
    values.back()->SetObject(object);  // borrowed: the test holds the reference
    EXPECT_EQ(array.Append(values.back().get()), 0);
    return *this;
  }
};

TEST(MethodReferenceTest, CallsTheTargetWithExactlyItsArguments) {
  ASSERT_EQ(RegisterMethodReferenceClass(), 0);
  Recorder* target = new Recorder();
  BmVariant made;
  Args too_few;
  too_few.Object(target);
  EXPECT_EQ(MethodReferenceFunction(0, &too_few.array, nullptr, JsSourcePos(), &made), 16);
  Args no_object;
  no_object.Text("text").Text("Take");
  ASSERT_EQ(MethodReferenceFunction(0, &no_object.array, nullptr, JsSourcePos(), &made), 8);
  EXPECT_STREQ(GetFailureText(8).Text(), "Value is not an object");

  Args good;
  good.Object(target).Text("Take");
  ASSERT_EQ(MethodReferenceFunction(0, &good.array, nullptr, JsSourcePos(), &made), 0);
  // The test holds this reference itself and must release it, or the count of 1 checked at the end
  // would be off.
  BmObject* reference = made.object;
  EXPECT_STREQ(reference->GetClassName().Text(), "MethodReference");
  BmVariant result;
  Args none;
  ASSERT_EQ(reference->CallMethod(Atom("Call"), &none.array, nullptr, JsSourcePos(), &result), 0);
  EXPECT_EQ(result.kind, kKindUndefined);  // not the method's 42
  Args three;
  three.Text("a").Text("b").Text("c");
  ASSERT_EQ(reference->CallMethod(Atom("Call"), &three.array, nullptr, JsSourcePos(), &result), 0);
  auto calls = target->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The first call had no arguments and the second had three. Neither the object nor the name
  // "Take" that made the reference may show up among them.
  EXPECT_TRUE(calls[0].empty());
  EXPECT_EQ(calls[1], (std::vector<std::string>{"a", "b", "c"}));

  Args missing;
  missing.Object(target).Text("Absent");
  BmVariant unbound;
  // Binding to a method that does not exist succeeds; the name is tried when "Call" runs, and that
  // is where 15 appears.
  ASSERT_EQ(MethodReferenceFunction(0, &missing.array, nullptr, JsSourcePos(), &unbound), 0);
  EXPECT_EQ(unbound.object->CallMethod(Atom("Call"), &none.array, nullptr, JsSourcePos(), &result),
            15);
  unbound.object->Release();
  reference->Release();
  EXPECT_EQ(target->RefCount(), 1);  // the references gave theirs back
  target->Release();
}

// Runs the python server as a child process and uses its output as the record of what the server
// saw: lines with REQUEST, FRAME, TEXT and CLOSE. Tests judge the client by these lines as well as
// by what reaches the handler, so a change to the script's wording has to be matched here.
class WsPeer {
 public:
  explicit WsPeer(bool secure = false) {
    const char* fixtures = getenv("TARVO_FIXTURES");
    std::string script =
        std::string(fixtures != nullptr ? fixtures : "tests/fixtures") + "/net/ws_peer.py";
    std::vector<std::string> argv = {nettest::kPython, script};
    if (secure) {
      // A certificate and key on the command line make the server speak TLS. The certificate names
      // localhost, the host that Url() puts in.
      const auto& certs = nettest::TestCerts::Get();
      argv.push_back(certs.Path("server.crt"));
      argv.push_back(certs.Path("server.key"));
    }
    process_ = std::make_unique<PeerProcess>(argv);
    if (process_->WaitForOutput("PORT ", nettest::kPeerStartSeconds)) {
      const std::string& out = process_->output();
      // Skips the five characters of "PORT "; stoi then stops at the line end, so "PORT 40123"
      // gives 40123. Without that line in time, port_ stays 0.
      port_ = std::stoi(out.substr(out.find("PORT ") + 5));
    }
  }
  std::string Url(const char* scheme, const char* path) const {
    return std::string(scheme) + "://localhost:" + std::to_string(port_) + path;
  }
  bool WaitFor(const std::string& text, int seconds = nettest::kWaitSeconds) {
    return process_->WaitForOutput(text, seconds);
  }
  int Count(const std::string& text) {
    int n = 0;
    const std::string& out = process_->output();
    // Finds the text anywhere in the output, so a prefix such as "FRAME 1 10 " counts each frame
    // line that begins that way, whatever its length and key.
    for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::vector<std::string> Frames() {
    std::vector<std::string> frames;
    const std::string& out = process_->output();
    for (size_t at = 0; (at = out.find("FRAME ", at)) != std::string::npos;) {
      // The line "FRAME 1 1 7 125 K" gives "1 1 7 125 K". If the last line has no line end yet,
      // end is npos: what is there is taken, and the next search from npos ends the loop.
      size_t end = out.find('\n', at);
      frames.push_back(out.substr(at + 6, end - at - 6));
      at = end;
    }
    return frames;
  }
  std::string Output() { return process_->output(); }
  // The last lines of the output: what a failed wait shows.
  std::string Tail() {
    std::string text = Output();
    return text.size() <= 2000 ? text : text.substr(text.size() - 2000);
  }

 private:
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
};

// The log hook is a plain function pointer, so its lambda can capture nothing and the text has to
// be global. The lock allows lines from a client's thread while a test reads.
std::mutex socket_log_lock;
std::string socket_log_text;

// Each test gets one Recorder and one method reference to its "Take", shared by the clients it
// opens. Messages from several clients thus end up in one list, and counts in a test include those
// of its earlier clients.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterMethodReferenceClass(), 0);
    ASSERT_EQ(RegisterWebSocketClientClass(), 0);
    auto& hooks = GetRuntimeHooks();
    saved_write_ = hooks.write_log_line;
    hooks.write_log_line = [](const char* log, const char* text, int) {
      std::lock_guard<std::mutex> guard(socket_log_lock);
      socket_log_text += std::string(log) + ": " + text + "\n";
    };
    socket_log_text.clear();
    target_ = new Recorder();
    handler_ = MethodReference::New(target_, Atom("Take"));
  }
  void TearDown() override {
    // Clients are stopped and waited for before anything else is taken down: a reader still
    // running could call handler_ or write through the log hook.
    for (WebSocketClient* client : clients_) {
      client->RequestStop();
      EXPECT_TRUE(nettest::WaitFinished(client));
      client->Release();
    }
    handler_->Release();
    target_->Release();
    GetRuntimeHooks().write_log_line = saved_write_;
    if (log_on_) (void)RegisterLog("http", false, params_);
    // The environment belongs to the whole process, so the test authority must not stay set for
    // later tests.
    unsetenv("SSL_CERT_FILE");
  }
  // Opens a client (kept for the tear-down); the status of the script call.
  int Open(const std::string& url, WebSocketClient** out, bool with_handler = true) {
    Args args;
    args.Text(url.c_str());
    BmVariant result;
    int status = WebSocketClientFunction(0, &args.array, nullptr, JsSourcePos(), &result);
    if (status != 0) return status;
    auto* client = static_cast<WebSocketClient*>(result.object);
    // The list takes over the reference held by the script result; TearDown gives it back. A
    // failed open returns before this and leaves nothing to release.
    clients_.push_back(client);
    // The connection is already open here, so a message that comes in before this line is dropped,
    // as the "/early" test shows.
    if (with_handler) SetHandler(client);
    *out = client;
    return 0;
  }
  // Apart from Open because ASSERT_EQ returns without a value and so needs a void function.
  void SetHandler(WebSocketClient* client) {
    BmVariant value;
    value.SetObject(handler_);
    ASSERT_EQ(client->SetProperty(Atom("OnMessage"), value), 0);
  }
  int Send(WebSocketClient* client, const std::string& text) {
    Args args;
    // Passed as a C string, so the text ends at its first NUL; Send cannot be used for data with
    // NUL bytes.
    args.Text(text.c_str());
    BmVariant result;
    return client->CallMethod(Atom("Send"), &args.array, nullptr, JsSourcePos(), &result);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    // "?" marks a call without arguments, which would otherwise have no first element to read.
    for (const auto& call : target_->Calls()) messages.push_back(call.empty() ? "?" : call[0]);
    return messages;
  }
  bool WaitMessages(size_t n, int seconds = 10) {
    // Waits for at least n; a test that needs the exact number has to check it afterwards.
    return WaitFor([&] { return target_->Calls().size() >= n; }, seconds);
  }
  void LogOn() {
    // Kept in a field because TearDown passes the same parameters again to switch the log off.
    params_.directory = BmStr::FromText(dir_.path().c_str());
    ASSERT_EQ(RegisterLog("http", true, params_), 0);
    log_on_ = true;
  }
  static std::string Log() {
    std::lock_guard<std::mutex> guard(socket_log_lock);
    return socket_log_text;
  }

  Recorder* target_ = nullptr;
  MethodReference* handler_ = nullptr;
  std::vector<WebSocketClient*> clients_;
  void (*saved_write_)(const char*, const char*, int) = nullptr;
  TempDir dir_;
  LogParams params_;
  bool log_on_ = false;
};

TEST_F(WebSocketTest, FramesCarryTheirLengthsAndOwnKeys) {
  WsPeer peer;
  WebSocketClient* client = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/echo"), &client), 0) << GetFailureText(8).Text();
  // These sizes sit on the edges of the three length forms: 125 is the longest for the 7-bit form,
  // 126 the shortest for 16 bits, 65536 the shortest for 64 bits.
  for (size_t size : {125, 126, 65536}) ASSERT_EQ(Send(client, std::string(size, 'x')), 0);
  ASSERT_TRUE(WaitMessages(3)) << Messages().size() << peer.Output().substr(0, 2000);
  auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // The fields are the final flag, the opcode (1 is text), the bits used for the length, and the
  // length; the masking key follows.
  const char* forms[] = {"1 1 7 125 ", "1 1 16 126 ", "1 1 64 65536 "};
  std::set<std::string> keys;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].rfind(forms[i], 0), 0u) << frames[i];
    // The key is what follows the last space. Three entries left in the set mean that no key was
    // used twice.
    keys.insert(frames[i].substr(frames[i].rfind(' ') + 1));
  }
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.count("-"), 0u);  // every frame masked
  auto messages = Messages();
  EXPECT_EQ(messages[2], std::string(65536, 'x'));
}

TEST_F(WebSocketTest, FragmentsPingsAndClosesFromTheServer) {
  WsPeer peer;
  WebSocketClient* frag = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/frag"), &frag), 0);
  ASSERT_EQ(Send(frag, "go"), 0);
  ASSERT_TRUE(WaitMessages(1));
  // The fragments must arrive as one joined message, not one call for each piece.
  EXPECT_EQ(Messages(), std::vector<std::string>{"hello"});

  WebSocketClient* ping = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/ping"), &ping), 0);
  ASSERT_EQ(Send(ping, "go"), 0);
  ASSERT_TRUE(WaitFor([&] { return peer.Output().find("FRAME 1 10 7 2 ") != std::string::npos; }))
      << peer.Output();  // the pong, masked, with the ping's two bytes

  WebSocketClient* close = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/close"), &close), 0);
  ASSERT_EQ(Send(close, "go"), 0);
  // Opcode 8 is a close frame, and its two bytes are the status code.
  ASSERT_TRUE(WaitFor([&] { return peer.Output().find("FRAME 1 8 7 2 ") != std::string::npos; }));
  EXPECT_TRUE(nettest::WaitFinished(close));  // the reader ended after answering
}

TEST_F(WebSocketTest, ControlFramesAreShortAndWholeAndBinaryKeepsItsBytes) {
  WsPeer peer;
  for (const char* path : {"/bigping", "/fragping"}) {
    SCOPED_TRACE(path);
    // Both paths use the same server, so its output still holds the close from the first round;
    // the second expects the count to go from 1 to 2.
    int closes = peer.Count("CLOSE 1002");
    WebSocketClient* client = nullptr;
    ASSERT_EQ(Open(peer.Url("ws", path), &client), 0);
    ASSERT_EQ(Send(client, "go"), 0);
    // 1002 is the protocol error code: control frames may carry at most 125 bytes and may not be
    // fragmented.
    EXPECT_TRUE(WaitFor([&] { return peer.Count("CLOSE 1002") == closes + 1; })) << peer.Output();
    EXPECT_TRUE(nettest::WaitFinished(client));  // the reader ended
  }
  EXPECT_EQ(peer.Count("FRAME 1 10 "), 0);  // no pong echoed either ping

  WebSocketClient* binary = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/binary"), &binary), 0);
  ASSERT_EQ(Send(binary, "go"), 0);
  ASSERT_TRUE(WaitMessages(1));
  // The explicit length is needed because the text starts with a NUL; without it the expected
  // string would be empty.
  EXPECT_EQ(Messages()[0], std::string("\0abc", 4));
}

TEST_F(WebSocketTest, HandshakesThatFailSayWhy) {
  WsPeer peer;
  WebSocketClient* client = nullptr;
  EXPECT_EQ(Open("http://localhost:1/x", &client), 8);
  EXPECT_STREQ(GetFailureText(8).Text(), "Invalid WebSocket url scheme");
  for (const char* path : {"/200", "/badaccept"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Open(peer.Url("ws", path), &client), 8);
    EXPECT_STREQ(GetFailureText(8).Text(), "Web socket connection has not been established");
  }
  // One request for each of the two paths, so the scheme is refused before the server is
  // contacted.
  EXPECT_EQ(peer.Count("REQUEST "), 2);  // nothing went out for the http URL
  Args none;
  BmVariant result;
  EXPECT_EQ(WebSocketClientFunction(0, &none.array, nullptr, JsSourcePos(), &result), 16);
}

TEST_F(WebSocketTest, EarlyMessagesAreDroppedAndMaskedFramesEndTheReader) {
  LogOn();
  WsPeer peer;
  WebSocketClient* early = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/early"), &early, false), 0);
  // The pong to the ping sent after "early" shows the text was read, with
  // no handler yet.
  ASSERT_TRUE(peer.WaitFor("FRAME 1 10 "));
  SetHandler(early);
  ASSERT_EQ(Send(early, "later"), 0);
  ASSERT_TRUE(WaitMessages(1));
  // Had the early text been held back until a handler was set, it would stand before "later" here.
  EXPECT_EQ(Messages(), std::vector<std::string>{"later"});

  WebSocketClient* masked = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/masked"), &masked), 0);
  ASSERT_EQ(Send(masked, "go"), 0);
  // Waiting for the reader to end makes the next check final: no message can follow from this
  // client.
  EXPECT_TRUE(nettest::WaitFinished(masked));
  // The one message is "later" from the first client, which shares the recorder.
  EXPECT_EQ(Messages().size(), 1u);  // "hidden" never reached the handler
  // The failure happens while reading, with no script call to return it to, so the log is where it
  // shows.
  EXPECT_NE(Log().find("http: Error reading WebSocket frame:\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("WebSocket message sent:\r\nlater\r\n"), std::string::npos);
}

TEST_F(WebSocketTest, TextIsConvertedBothWays) {
  WsPeer peer;
  WebSocketClient* client = nullptr;
  ASSERT_EQ(Open(peer.Url("ws", "/echo"), &client), 0);
  ASSERT_EQ(Send(client, "k\xc3\xa4se \xe2\x82\xac"), 0);  // UTF-8 is the process code page
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Messages()[0], "k\xc3\xa4se \xe2\x82\xac");
  // The server prints the payload in hex: 6b is k, c3a4 the umlaut, 736520 "se" and a space,
  // e282ac the euro sign. Six characters thus go out as nine bytes of UTF-8.
  EXPECT_EQ(peer.Count("TEXT 6bc3a4736520e282ac"), 1);
}

TEST_F(WebSocketTest, SendsAndReadsAtOnceOverTls) {
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  // Has to be set before the client opens: the server's certificate is signed by this test
  // authority, which the system does not know.
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  WsPeer peer(true);
  WebSocketClient* client = nullptr;
  ASSERT_EQ(Open(peer.Url("wss", "/flood"), &client), 0) << GetFailureText(8).Text();
  // These sends run on the test thread while the client's reader takes in the server's own
  // messages, so both directions use one TLS connection at the same time.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Send(client, "s" + std::to_string(i)), 0);
  // Two minutes each: a loaded machine runs the TLS peer slowly.
  ASSERT_TRUE(WaitMessages(1000, 120)) << Messages().size() << " messages; the peer's last words:\n"
                                       << peer.Tail();
  ASSERT_TRUE(WaitFor([&] { return peer.Count("TEXT ") == 1000; }, 120)) << peer.Tail();
  EXPECT_EQ(peer.Count("SEQ-BAD"), 0);
  auto messages = Messages();
  // Besides the number, the order has to hold: m0 first, m999 last.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(messages[i], "m" + std::to_string(i));
}

// The exit code tells the cases apart: 2 when the client could not open, 3 when its reader did not
// end in time, 0 on success. _exit leaves at once, so neither the destructors nor TearDown run in
// the child.
TEST_F(WebSocketTest, StopAllThreadsEndsABlockedReader) {
  // StopAllThreads holds for the rest of a process: a child of its own.
  EXPECT_EXIT(
      {
        WsPeer peer;
        WebSocketClient* client = nullptr;
        if (Open(peer.Url("ws", "/echo"), &client) != 0) _exit(2);
        StopAllThreads();
        _exit(nettest::WaitFinished(client) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
