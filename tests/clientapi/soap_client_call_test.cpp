// Outgoing SOAP calls against the scripted python3 HTTP peer.
#include "clientapi/soap_client_call.h"

#include <gtest/gtest.h>

#include <string>

#include "clientapi/soap_envelope.h"
#include "clientapi_fixture.h"
#include "elements/xm_elem.h"
#include "forms/soap_service_namespace.h"
#include "forms/xm_form_elem.h"
#include "net/http_test_peer.h"

namespace {

using nettest::HttpPeer;

// Sends SOAP calls to a scripted peer and reads the replies in two ways: as a token stream left
// open in SoapClientCall, and as a finished XmElem tree. Post prepares the call, writes the start
// of the envelope and one argument, and sends it; on success the reader is ready for the content
// of the response. Reply and ReplyEnvelope build the peer's answers, so a test can vary content
// type, charset, operation name and content separately.
std::string Reply(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ReplyEnvelope(const std::string& operation, const std::string& content) {
  return "<?xml version=\"1.0\"?><env:Envelope "
         "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<env:Body><" +
         operation + " xmlns=\"urn:x\">" + content + "</" + operation +
         "></env:Body></env:Envelope>";
}

class SoapClientCallTest : public ClientApiTest {
 protected:
  // Posts operation Ping with one child to the peer's path.
  int Post(HttpPeer* peer, const char* path, SoapClientCall* call) {
    // Prepares the call afresh on each use, which lets one SoapClientCall serve several posts in a
    // row.
    InitSoapClientCall(call);
    call->operationName = BmStr::FromText("Ping");
    // Only the start and the argument are written here. The closing tags that the first test finds
    // in the request are added by PostSoapRequest.
    WriteSoapEnvelopeStart(&call->body, call->operationName, call->soap11 != 0);
    const char arg[] = "<Arg>1</Arg>";
    uint64_t count = 0;
    // The size is reduced by one to leave out the literal's terminating zero, which must not enter
    // the XML.
    EXPECT_EQ(call->body.Write(arg, sizeof arg - 1, &count), 0);
    return PostSoapRequest(call, nettest::ParseUrl(peer->Base() + path));
  }
};

TEST_F(SoapClientCallTest, AReplyIsOpenedOnItsFirstChild) {
  // The literal is split before the last letter because a hex escape takes in every hex digit that
  // follows, and e is one.
  const std::string utf8_text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  HttpPeer peer({{"/ok",
                  {Reply("application/soap+xml; charset=UTF-8",
                         ReplyEnvelope("PingResponse", "<Text>" + utf8_text + "</Text>"))}}});
  ASSERT_NE(peer.port(), 0);
  SoapClientCall call;
  ASSERT_EQ(Post(&peer, "/ok", &call), 0) << LastError();
  // Envelope, Body and PingResponse have already been passed, so the reader stands on the first
  // element inside the response.
  EXPECT_STREQ(call.reader.TagName, "Text");
  BmStr text;
  ASSERT_EQ(call.reader.NextToken(), 0);
  ASSERT_EQ(call.reader.ReadTextUntilTag("/Text", &text), 0);
  EXPECT_EQ(TextOf(text), utf8_text);
  ASSERT_EQ(call.reader.NextTag(), 0);
  ASSERT_EQ(call.reader.NextToken(), 0);
  ASSERT_EQ(call.reader.NextTag(), 0);
  // The name of an end tag keeps its slash. The reader is brought to the operation's end tag
  // before ReadSoapResponseEnd checks the rest.
  EXPECT_STREQ(call.reader.TagName, "/PingResponse");
  EXPECT_EQ(ReadSoapResponseEnd(&call), 0);

  // The request: SOAP 1.2 without charset in UTF-8 mode, the whole envelope.
  const std::string request = peer.Requests(1).at(0);
  EXPECT_NE(request.find("Content-Type: application/soap+xml\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("<Ping xmlns=\"" + std::string(kSoapServiceNamespace) +
                         "\"><Arg>1</Arg></Ping></soap:Body></soap:Envelope>"),
            std::string::npos)
      << request;
}

TEST_F(SoapClientCallTest, RepliesThatAreRefused) {
  // Each path spoils one thing: a SOAP 1.1 content type for a 1.2 call, the response name of
  // another operation, an envelope without a Body, and a charset that is not known.
  HttpPeer peer(
      {{"/xml", {Reply("text/xml", ReplyEnvelope("PingResponse", ""))}},
       {"/other", {Reply("application/soap+xml", ReplyEnvelope("PongResponse", ""))}},
       {"/nobody", {Reply("application/soap+xml", "<env:Envelope><x/></env:Envelope>")}},
       {"/charset",
        {Reply("application/soap+xml; charset=x-none", ReplyEnvelope("PingResponse", ""))}}});
  ASSERT_NE(peer.port(), 0);
  SoapClientCall call;
  EXPECT_EQ(Post(&peer, "/xml", &call), 8);
  EXPECT_EQ(LastError(), "Invalid SOAP response content type");
  EXPECT_EQ(Post(&peer, "/other", &call), 8);
  EXPECT_EQ(LastError(), "Invalid response message name");
  EXPECT_EQ(Post(&peer, "/nobody", &call), 13);
  EXPECT_EQ(Post(&peer, "/charset", &call), 8);
  EXPECT_EQ(LastError(), "Unknown charset: x-none");
}

TEST_F(SoapClientCallTest, AKoi8ReplyIsConverted) {
  // "мир" in koi8-r.
  HttpPeer peer({{"/k",
                  {Reply("application/soap+xml; charset=koi8-r",
                         ReplyEnvelope("PingResponse", "<T>\xCD\xC9\xD2</T>"))}}});
  ASSERT_NE(peer.port(), 0);
  SoapClientCall call;
  ASSERT_EQ(Post(&peer, "/k", &call), 0) << LastError();
  BmStr text;
  ASSERT_EQ(call.reader.NextToken(), 0);
  ASSERT_EQ(call.reader.ReadTextUntilTag("/T", &text), 0);
  // Three single-byte letters become three two-byte UTF-8 sequences: CD gives D0 BC, C9 gives D0
  // B8 and D2 gives D1 80.
  EXPECT_EQ(TextOf(text), "\xD0\xBC\xD0\xB8\xD1\x80");
}

TEST_F(SoapClientCallTest, AReceivedReplyBecomesAFreeFormRecord) {
  HttpPeer peer({{"/r",
                  {Reply("application/soap+xml",
                         ReplyEnvelope("PingResponse", "<a>1</a><b><c>x</c></b>"))}}});
  ASSERT_NE(peer.port(), 0);
  // The client is driven directly and sends no envelope, as ReadSoapResponse works from the
  // received reply and the operation name it is given.
  BmHttpClient client;
  ASSERT_EQ(client.ActivateRequest(BmStr::FromText("GET"), nettest::ParseUrl(peer.Base() + "/r")),
            0);
  ASSERT_EQ(client.SendRequest(), 0) << LastError();
  XmElem* elem = nullptr;
  ASSERT_EQ(ReadSoapResponse(&client, BmStr::FromText("Ping"), &elem), 0) << LastError();
  // Takes over the reference that ReadSoapResponse handed out, so the tree is released when the
  // test ends.
  Ref<XmElem> held = Ref<XmElem>::Adopt(elem);
  EXPECT_TRUE(elem->FormElem->dynamic);
  EXPECT_EQ(elem->FormElem->type, kFormElemRecord);
  EXPECT_EQ(TextOf(elem->Name()), "PingResponse");
  ASSERT_NE(elem->FindChildByName(AtomOf("b")), nullptr);
  BmStr a;
  elem->FindChildByName(AtomOf("a"))->GetValueText(&a);
  EXPECT_EQ(TextOf(a), "1");
  // The same reply is read a second time under another name: it is still available after the first
  // read, and the name is checked again.
  EXPECT_EQ(ReadSoapResponse(&client, BmStr::FromText("Pong"), &elem), 8);
  EXPECT_EQ(LastError(), "Invalid response message name");
}

}  // namespace
