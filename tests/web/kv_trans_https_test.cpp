// HTTPS on the main port: curl over TLS, and plain HTTP refused with the
// handshake's log lines.
#include <string>

#include "support/log_capture.h"
#include "tls_test_context.h"
#include "web/fixed_path_table.h"
#include "web_test_server.h"

namespace {

using webtest::WebTestServer;

// Runs one server with TLS switched on for its main port and reaches it twice, through curl over
// TLS and with a plain request on a raw socket. The handler answers with the scheme the
// transaction parsed, so curl's body shows which kind of URL was built, and the captured log shows
// how far the plain connection got.
int HelloHandler(KvTrans* trans) {
  if (int status = trans->SetRespWriteMode(2)) return status;
  return trans->WriteResp(trans->url.scheme.Text(), trans->url.scheme.length);
}

TEST(KvTransHttpsTest, MainPortSpeaksTlsOnly) {
  ASSERT_TRUE(nettest::TestCerts::Get().ok());
  ScopedLogCapture log;
  RegisterFixedPathHandler("/hello", &HelloHandler);
  WebTestServer server;
  GetServerSettings().mainPortHttps = true;
  GetServerSettings().serverTlsContext = webtest::TestServerContext();
  std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/hello";
  EXPECT_EQ(server.Curl("-k " + https), "https");

  std::string plain = server.Raw("GET /hello HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(plain == "<closed>" || plain == "<reset>") << plain;  // no HTTP answer
  auto lines = log.TextsOf("http-server");
  int requests = 0, failures = 0;
  // Both connections log a request line, but the plain one alone goes on to a failed handshake,
  // hence 2 and 1. The failure is matched by its start, as the reason follows it.
  for (const auto& text : lines) {
    requests += text == "HTTPS (2) request from 127.0.0.1";
    failures += text.rfind("connWrapper->Start() failed: ", 0) == 0;
  }
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(failures, 1);
  RegisterFixedPathHandler("/hello", nullptr);
}

}  // namespace
