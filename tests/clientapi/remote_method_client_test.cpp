// Server method calls sent to the remote data server: the python3 HTTP
// peer stands for the second instance on loopback.
#include "clientapi/remote_method_client.h"

#include <gtest/gtest.h>

#include <string>

#include "clientapi/remote_method_check.h"
#include "clientapi_fixture.h"
#include "documents/document_hooks.h"
#include "net/http_test_peer.h"
#include "scriptlib/remote_method_call.h"
#include "util/xml_writer.h"

namespace {

using nettest::HttpPeer;

// Runs remote method calls against a scripted HTTP peer and checks both the request text that was
// sent and the value or status that came back. The fixture points the remote_server hook at
// Server, which reports the loopback address with the static port, so a test that starts a peer
// stores that peer's port before it calls. SoapReply builds a complete HTTP response, taking
// Content-Length from the finished body so that the two agree.
std::string SoapReply(const std::string& operation, const std::string& content) {
  const std::string body =
      "<?xml version=\"1.0\"?><env:Envelope "
      "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><" +
      operation + " xmlns=\"urn:x\">" + content + "</" + operation + "></env:Body></env:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class RemoteMethodClientTest : public ClientApiTest {
 protected:
  // Static because Server has no fixture object to read it from; the value also stays set from one
  // test to the next.
  static inline int port = 0;
  static int Server(BmStr* host_port, bool* https) {
    *host_port = BmStr::FromText(("127.0.0.1:" + std::to_string(port)).c_str());
    *https = false;
    return 0;
  }
  void SetUp() override {
    ClientApiTest::SetUp();
    GetRemoteMethodHooks().remote_server = &Server;
    // The hooks are copied before one of them is overwritten, so that TearDown can put the former
    // set back.
    saved_ = GetDocumentAppHooks();
    GetDocumentAppHooks().lds_client_mode = [] { return true; };
  }
  void TearDown() override {
    GetDocumentAppHooks() = saved_;
    GetRemoteMethodHooks() = RemoteMethodHooks();
    ClientApiTest::TearDown();
  }
  DocumentAppHooks saved_;
};

TEST_F(RemoteMethodClientTest, PositionalArgumentsTravelAndTheResultComesBack) {
  const std::string value = ValueXml("Result", StrValue("done & dusted"));
  HttpPeer peer({{"/api/qarso/CallMethod",
                  {SoapReply("CallMethodResponse", "<ResultData>" + value + "</ResultData>")}}});
  ASSERT_NE(peer.port(), 0);
  port = peer.port();
  VariantArray args;
  ASSERT_EQ(AppendVariantCopy(&args, IntValue(7)), 0);
  ASSERT_EQ(AppendVariantCopy(&args, StrValue("a<b")), 0);
  ASSERT_EQ(AppendVariantCopy(&args, IntValue(9)), 0);
  BmVariant result;
  ASSERT_EQ(
      CallRemoteMethod(BmStr::FromText("lib\n"), BmStr::FromText("Sum"), args, nullptr, &result), 0)
      << LastError();
  FreeVariantArray(&args);
  EXPECT_EQ(TextOf(result.ToStr()), "done & dusted");
  const std::string request = peer.Requests(1).at(0);
  // The search string runs across three elements, so it also fixes their order and that nothing
  // stands between them.
  EXPECT_NE(request.find("<LibName>lib&#10;</LibName><MethodName>Sum</MethodName><ArgData>"),
            std::string::npos)
      << request;
  // The caller gives no argument names; they are numbered by position from zero, so three
  // arguments give arg-0 to arg-2.
  for (const char* name : {"arg-0", "arg-1", "arg-2"}) {
    EXPECT_NE(request.find(std::string("<") + name), std::string::npos) << name;
  }
  EXPECT_NE(request.find(ValueXml("arg-1", StrValue("a<b"))), std::string::npos) << request;
}

TEST_F(RemoteMethodClientTest, AReplyWithoutResultDataIsMalformed) {
  HttpPeer peer({{"/api/qarso/CallMethod", {SoapReply("CallMethodResponse", "<Other/>")}},
                 {"/api/qarso/KillAsyncMethod", {SoapReply("KillAsyncMethodResponse", "")}}});
  ASSERT_NE(peer.port(), 0);
  port = peer.port();
  VariantArray args;
  BmVariant result;
  EXPECT_EQ(CallRemoteMethod(BmStr::FromText("lib"), BmStr::FromText("M"), args, nullptr, &result),
            13);
  // Above 32 bits the id is written in hexadecimal.
  ASSERT_EQ(KillRemoteAsyncMethod(0x100000001ull), 0) << LastError();
  // Index 1 is the kill request, because the malformed call before it also reached the peer and is
  // index 0.
  const std::string kill = peer.Requests(2).at(1);
  EXPECT_NE(
      kill.find("<TrackingID>" + TextOf(FormatXmlInteger(0x100000001ull, 2)) + "</TrackingID>"),
      std::string::npos)
      << kill;
  // A backward search from position 0 can match only at the very start, which makes this a prefix
  // test.
  EXPECT_EQ(TextOf(FormatXmlInteger(0x100000001ull, 2)).rfind("0x", 0), 0u);
}

TEST_F(RemoteMethodClientTest, WithoutAServerTheCallFails) {
  // Takes away the hook that SetUp installed; no peer is started, since the call has to fail with
  // its own message.
  GetRemoteMethodHooks().remote_server = nullptr;
  VariantArray args;
  BmVariant result;
  EXPECT_EQ(CallRemoteMethod(BmStr::FromText("lib"), BmStr::FromText("M"), args, nullptr, &result),
            8);
  EXPECT_EQ(LastError(), "Remote data server is not configured");
}

}  // namespace
