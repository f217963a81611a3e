/*
 * Checks how the server's certificate and private key are found and parsed under misc/cert of the
 * program folder. Each test writes files into a temporary folder, calls a loader and compares its
 * status, then looks at what the accessors hold. Certificates are compared as DER hex, with
 * openssl doing the reference conversion.
 */
#include "net/own_tls_server_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "host/disk_service_hooks.h"
#include "net/tls_server_context.h"
#include "support/command_peer.h"
#include "tls_test_certs.h"
#include "util/text_scrambler.h"

namespace {

using nettest::TestCerts;

class OwnTlsServerKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestCerts::Get().ok());
    InstallDiskServiceHooks();
    std::filesystem::create_directories(dir_.path() / "misc/cert");
    SetTlsProgramFolderForTest(BmStr::FromText(dir_.path().c_str()));
  }
  // The folder setting and the loaded key outlive a test object, so both are reset before the
  // temporary folder goes away.
  void TearDown() override {
    SetTlsProgramFolderForTest(BmStr());
    ClearOwnTlsServerKeyForTest();
  }
  void Put(const std::string& name, const std::string& bytes) {
    dir_.WriteFile("misc/cert/" + name, bytes);
  }
  std::string Der(const std::string& cert) {
    return RunCommand("openssl x509 -in " + TestCerts::Get().Path(cert) +
                      " -outform DER | xxd -p | tr -d '\\n'");
  }
  // Writes lowercase digits without line breaks, the form xxd gives in Der, so that the two
  // strings compare directly.
  std::string LoadedDer() {
    const BmBlock& block = OwnTlsServerCertificate();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint64_t i = 0; i < block.size; ++i) {
      hex += digits[block.data[i] >> 4];
      hex += digits[block.data[i] & 15];
    }
    return hex;
  }
  TempDir dir_;
};

// The PEM text must start at the very first byte: a byte-order mark or an empty line before it
// gives 13. Of a chain, the first certificate is the one loaded.
TEST_F(OwnTlsServerKeyTest, CertificateFileIsReadByItsRules) {
  std::string pem = TestCerts::Get().Read("server.crt");
  std::string crlf;
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* der_of;
  } cases[] = {
      {"plain", pem, 0, "server.crt"},
      {"chain", pem + TestCerts::Get().Read("ca.crt"), 0, "server.crt"},
      {"CR LF", crlf, 0, "server.crt"},
      {"byte-order mark", "\xEF\xBB\xBF" + pem, 13, nullptr},
      {"empty first line", "\n" + pem, 13, nullptr},
      {"no end marker", pem.substr(0, pem.find("-----END")), 13, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("server.crt", c.text);
    ASSERT_EQ(LoadServerCertificate(), c.status);
    if (c.der_of != nullptr) {
      EXPECT_EQ(LoadedDer(), Der(c.der_of));
    }
  }
}

TEST_F(OwnTlsServerKeyTest, ServerCrtComesBeforeServerCert) {
  // With neither file there, the status comes from the fallback name.
  EXPECT_EQ(LoadServerCertificate(), 20);  // the read of server.cert fails
  Put("server.cert", TestCerts::Get().Read("other.crt"));
  ASSERT_EQ(LoadServerCertificate(), 0);
  EXPECT_EQ(LoadedDer(), Der("other.crt"));
  // Both names now exist with different certificates, so the result shows which one wins.
  Put("server.crt", TestCerts::Get().Read("server.crt"));
  ASSERT_EQ(LoadServerCertificate(), 0);
  EXPECT_EQ(LoadedDer(), Der("server.crt"));
}

TEST_F(OwnTlsServerKeyTest, KeyComesFromServerKeyOrItsScrambledForm) {
  std::string pem = TestCerts::Get().Read("server.key");
  Put("server.key.se", pem);
  EXPECT_EQ(LoadServerPrivateKey(), 13);  // plain PEM under the scrambled name
  EXPECT_EQ(OwnTlsServerKey(), nullptr);
  Put("server.key.se", ScrambleToText(BmStr::FromText(pem.c_str())).Text());
  ASSERT_EQ(LoadServerPrivateKey(), 0);
  EXPECT_NE(OwnTlsServerKey(), nullptr);
  // A good server.key.se is still in place. The failure shows that server.key is preferred and
  // that a bad one does not fall back to the scrambled file.
  Put("server.key", "no key here");
  EXPECT_EQ(LoadServerPrivateKey(), 8);
}

}  // namespace
