#include "net/tcp_connect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/raise_error.h"
#include "net/bm_tcp_conn.h"
#include "net_test_peer.h"
#include "support/fake_ui_texts.h"

namespace {

std::vector<std::string> looked_up_hosts;

int FakeLookup(const char* host, uint32_t* address) {
  looked_up_hosts.push_back(host);
  if (std::string(host) == "known.test") {
    *address = nettest::kLoopback;
    return 0;
  }
  return -2;  // EAI_NONAME
}

class HostTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    looked_up_hosts.clear();
    SetHostLookupForTest(&FakeLookup);
  }
  void TearDown() override { SetHostLookupForTest(nullptr); }
  FakeUiTexts texts_{{{"errors.host_xxx_not_found", "Host %s is not found"},
                      {"errors.unable_to_connect_to_host_xxx", "Cannot connect to %s"}}};
  // Declared after texts_, so it is destroyed first and does not outlive the texts it points to.
  ScopedUiTexts scope_{&texts_};
};

TEST_F(HostTextTest, ResolvesHostTexts) {
  struct Case {
    const char* text;
    int status;
    uint32_t address;
    uint16_t port;
    const char* lookup;  // the name looked up, or null for none
  } cases[] = {
      {"10.1.2.3:8080", 0, 0x0A010203, 8080, nullptr},
      {"10.1.2.3", 0, 0x0A010203, 0, nullptr},
      {"known.test:587", 0, nettest::kLoopback, 587, "known.test"},
      {"10.1.2.256", 8, 0, 0, "10.1.2.256"},
      {"1.2.3.4x", 8, 0, 0, "1.2.3.4x"},
      {"known.test:", 13, 0, 0, nullptr},
      {"known.test:8a", 13, 0, 0, nullptr},
      {"known.test:99999", 13, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    looked_up_hosts.clear();
    uint32_t address = 0;
    uint16_t port = 1;
    EXPECT_EQ(ResolveHostAddress(BmStr::FromText(c.text), &address, &port), c.status);
    if (c.status == 0) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    }
    if (c.lookup == nullptr) {
      EXPECT_TRUE(looked_up_hosts.empty());
    } else {
      EXPECT_EQ(looked_up_hosts, std::vector<std::string>{c.lookup});
    }
  }
}

TEST_F(HostTextTest, UnknownHostIsAUserErrorNamingTheHost) {
  uint32_t address = 0;
  ASSERT_EQ(ResolveHostAddress(BmStr::FromText("nowhere.test:80"), &address, nullptr), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Host nowhere.test is not found");
  BmErrorInfo* error = CurrentErrorFor(8);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->user_error);
  EXPECT_NE(error->inner, nullptr);
}

TEST_F(HostTextTest, ConnectsToThePortOfTheTextElseTheDefault) {
  nettest::Listener listener;
  std::string port = std::to_string(listener.port);
  BmTcpConn* conn = nullptr;
  // The listener's port must come from the text; with the default 25 nothing would reach Accept.
  ASSERT_EQ(ConnectTcp(BmStr::FromText(("known.test:" + port).c_str()), 25, &conn, true), 0);
  int accepted = listener.Accept();
  EXPECT_GE(accepted, 0);
  close(accepted);
  EXPECT_EQ(conn->Close(), 0);
  // No port in the text, so here the default has to lead to the listener.
  ASSERT_EQ(ConnectTcp(BmStr::FromText("127.0.0.1"), listener.port, &conn, false), 0);
  EXPECT_FALSE(conn->buffer_writes());
  EXPECT_EQ(conn->Close(), 0);
}

TEST_F(HostTextTest, RefusedConnectNamesTheWholeHostText) {
  std::string host = "127.0.0.1:" + std::to_string(nettest::FreePort());
  BmTcpConn* conn = nullptr;
  ASSERT_EQ(ConnectTcp(BmStr::FromText(host.c_str()), 25, &conn, true), 8);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()), "Cannot connect to " + host);
  EXPECT_NE(CurrentErrorFor(8)->inner, nullptr);
}

TEST(HostLookupTest, LocalhostResolvesThroughTheSystem) {
  uint32_t address = 0;
  ASSERT_EQ(ResolveHostAddress(BmStr::FromText("localhost"), &address, nullptr), 0);
  EXPECT_EQ(address, nettest::kLoopback);
}

}  // namespace
