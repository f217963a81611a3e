// One node request against the scripted python3 peer: the parameters'
// encoding, the query form of calls with data, the bearer token, and the
// SOAP answer read only when asked for.
#include "cluster/cluster_client.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app_doc_values.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "cluster/cluster_config.h"
#include "elements/xm_elem.h"
#include "net/http_test_peer.h"
#include "net/tls_test_certs.h"
#include "script/js_object.h"

namespace {

std::string Error() { return GetLastRaisedMessageForTest(); }

// Builds a parameter object whose members go out in the order listed here, which the exact strings
// expected below depend on. The caller holds the reference and must Release it.
JsObject* Params(std::initializer_list<std::pair<const char*, const char*>> members) {
  JsObject* params = JsObject::New();
  for (const auto& [name, value] : members) {
    BmVariant text;
    text.SetText(value);
    (void)params->SetProperty(MemberNameTable().InternText(name), text);
  }
  return params;
}

// A complete HTTP answer with the content type left to the caller, so the same SOAP body can be
// served as acceptable or as a type the client refuses to read. Content-Length is computed from
// the body, so the body can be edited freely.
std::string Envelope(const char* content_type) {
  const std::string body =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<HelloResponse><server_node_id>slave-1</server_node_id></HelloResponse></soap:Body>"
      "</soap:Envelope>";
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ClusterClientTest : public ::testing::Test {
 protected:
  // The cluster configuration is process-wide, so it is reset before and after each test. The node
  // id set here is what the requests later carry as SrcNodeID.
  void SetUp() override {
    ResetClusterConfigForTest();
    GetClusterConfig().nodeId = BmStr::FromText("master");
    node_.accessToken = BmStr::FromText("s3cret/token");
  }
  void TearDown() override { ResetClusterConfigForTest(); }
  ClusterNode node_;
};

TEST_F(ClusterClientTest, EveryByteButLettersDigitsAndUnderscoreIsEncoded) {
  // Encoding works on bytes, not characters: the two UTF-8 bytes C3 A9 become %C3%A9. The '-', '.'
  // and '~' are escaped too, although URL encoders commonly leave them alone, and a space becomes
  // %20 rather than '+'.
  JsObject* params = Params({{"Url", "x-local://data/a b+c&d=e-f.g~h"}, {"Name_1", "\xC3\xA9"}});
  EXPECT_EQ(std::string(EncodeClusterParams(*params).Text()),
            "Url=x%2Dlocal%3A%2F%2Fdata%2Fa%20b%2Bc%26d%3De%2Df%2Eg%7Eh&Name_1=%C3%A9");
  params->Release();
}

TEST_F(ClusterClientTest, CallsCarryTheTokenAndTheirParametersWhereTheDataAllows) {
  const std::string empty_ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  nettest::HttpPeer peer({{"/api/cluster/Hello", {Envelope("application/soap+xml; charset=utf-8")}},
                          {"/api/cluster/Old", {Envelope("text/xml; charset=utf-8")}},
                          {"/api/cluster/PutUrl", {empty_ok.c_str()}}});
  ASSERT_NE(peer.port(), 0);
  node_.host = BmStr::FromText(("127.0.0.1:" + std::to_string(peer.port())).c_str());
  // With a tenant id set, each request checked below must end its parameters with TenantID, after
  // SrcNodeID.
  GetClusterConfig().tenantId = BmStr::FromText("acme");

  // No data: a form body; the answer read as the method's response.
  JsObject* params = Params({});
  XmElem* answer = nullptr;
  ASSERT_EQ(SendClusterRequest(node_, BmStr::FromText("Hello"), params, nullptr, &answer), 0)
      << Error();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(std::string(ElemChildText(answer, "server_node_id").Text()), "slave-1");
  answer->Release();
  // One data byte, then empty data: the parameters go into the query.
  JsObject* put = Params({{"Url", "x-local://data/a b"}});
  BmBlock one;
  one.AssignStr(BmStr::FromText("x"));
  ASSERT_EQ(SendClusterRequest(node_, BmStr::FromText("PutUrl"), put, &one, nullptr), 0) << Error();
  // An empty block is not the same as a null pointer: this call must still use the query form and
  // send an empty body, where null data gives a form body.
  BmBlock none;
  ASSERT_EQ(SendClusterRequest(node_, BmStr::FromText("PutUrl"), put, &none, nullptr), 0)
      << Error();
  // A SOAP 1.1 answer passes unread, and fails when read.
  ASSERT_EQ(SendClusterRequest(node_, BmStr::FromText("Old"), params, nullptr, nullptr), 0);
  ClearThreadError();
  EXPECT_NE(SendClusterRequest(node_, BmStr::FromText("Old"), params, nullptr, &answer), 0);
  EXPECT_EQ(Error(), "Invalid SOAP response content type");

  // Five calls were made: Hello, PutUrl twice, Old twice. Only the first three are inspected,
  // hence the weaker size check.
  const std::vector<std::string> requests = peer.Requests(5);
  ASSERT_GE(requests.size(), 3u);
  const std::string& hello = requests[0];
  // rfind with position 0 is a prefix test. As HTTP/1.1 directly follows the path, it also proves
  // that the form call has no query.
  EXPECT_EQ(hello.rfind("POST /api/cluster/Hello HTTP/1.1\r\n", 0), 0u) << hello;
  EXPECT_NE(hello.find("\r\nAuthorization: Bearer s3cret/token\r\n"), std::string::npos);
  EXPECT_NE(hello.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  // The body starts four characters after the start of the blank-line separator. The caller passed
  // no parameters, so only the client's own two appear.
  EXPECT_EQ(hello.substr(hello.find("\r\n\r\n") + 4), "SrcNodeID=master&TenantID=acme");
  const std::string query = "?Url=x%2Dlocal%3A%2F%2Fdata%2Fa%20b&SrcNodeID=master&TenantID=acme";
  // Request 1 carried the single byte and request 2 the empty block; both must have the same query
  // and no Content-Type.
  for (size_t i : {1u, 2u}) {
    const std::string& call = requests[i];
    EXPECT_EQ(call.rfind("POST /api/cluster/PutUrl" + query + " HTTP/1.1\r\n", 0), 0u) << call;
    EXPECT_EQ(call.find("Content-Type"), std::string::npos) << call;
    EXPECT_EQ(call.substr(call.find("\r\n\r\n") + 4), i == 1 ? "x" : "");
  }
  params->Release();
  put->Release();
}

// A node host written "https://" is reached over TLS, its certificate
// checked: the test CA's certificate passes, a self-signed one does not.
TEST_F(ClusterClientTest, AnHttpsNodeIsReachedOverCheckedTls) {
  const auto& certs = nettest::TestCerts::Get();
  ASSERT_TRUE(certs.ok());
  // OpenSSL reads its trusted certificates from the file this variable names, so it has to be set
  // before the first connection.
  setenv("SSL_CERT_FILE", certs.Path("ca.crt").c_str(), 1);
  const std::string hello = Envelope("application/soap+xml; charset=utf-8");
  for (const char* name : {"server", "self"}) {
    SCOPED_TRACE(name);
    nettest::HttpPeer peer({{"/api/cluster/Hello", {hello.c_str()}}},
                           certs.Path(std::string(name) + ".crt"),
                           certs.Path(std::string(name) + ".key"));
    ASSERT_NE(peer.port(), 0);
    node_.host = BmStr::FromText(("https://localhost:" + std::to_string(peer.port())).c_str());
    JsObject* params = Params({});
    XmElem* answer = nullptr;
    ClearThreadError();
    const int status =
        SendClusterRequest(node_, BmStr::FromText("Hello"), params, nullptr, &answer);
    // Released before the status is checked, because a failing ASSERT returns from the test at
    // once.
    params->Release();
    if (std::string(name) == "server") {
      ASSERT_EQ(status, 0) << Error();
      EXPECT_EQ(std::string(ElemChildText(answer, "server_node_id").Text()), "slave-1");
      answer->Release();
    } else {
      // Only failure is required here, not a particular message, and there is no answer to
      // release.
      EXPECT_NE(status, 0);
    }
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
