// The scripted python3 HTTP peer (tests/fixtures/net/http_peer.py) and a
// tinyproxy instance, both on 127.0.0.1 and killed with their objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net_test_peer.h"
#include "support/temp_dir.h"
#include "util/bm_url.h"

namespace nettest {

inline std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A reply: raw text, optionally closing after it or answering late.
struct PeerReply {
  std::string raw;
  double delay = 0;
  PeerReply(const char* text) : raw(text) {}  // NOLINT: tables of replies read naturally
  PeerReply(std::string text, double late = 0) : raw(std::move(text)), delay(late) {}
};

using Routes = std::map<std::string, std::vector<PeerReply>>;

class HttpPeer {
 public:
  // routes: path -> replies in order (the last repeats). With cert and
  // key the peer speaks HTTPS.
  explicit HttpPeer(const std::map<std::string, std::vector<PeerReply>>& routes,
                    const std::string& cert = "", const std::string& key = "") {
    std::string json = "{";
    for (const auto& [path, replies] : routes) {
      if (json.size() > 1) json += ",";
      json += JsonQuote(path) + ":[";
      for (size_t i = 0; i < replies.size(); ++i) {
        if (i > 0) json += ",";
        json += "{\"raw\":" + JsonQuote(replies[i].raw) +
                ",\"delay\":" + std::to_string(replies[i].delay) + "}";
      }
      json += "]";
    }
    json += "}";
    std::string file = dir_.WriteFile("routes.json", json);
    const char* fixtures = getenv("TARVO_FIXTURES");
    std::string script =
        std::string(fixtures != nullptr ? fixtures : "tests/fixtures") + "/net/http_peer.py";
    std::vector<std::string> argv = {kPython, script, file};
    if (!cert.empty()) {
      argv.push_back(cert);
      argv.push_back(key);
    }
    process_ = std::make_unique<PeerProcess>(argv);
    if (process_->WaitForOutput("PORT ", kPeerStartSeconds)) {
      const std::string& out = process_->output();
      port_ = static_cast<uint16_t>(std::stoi(out.substr(out.find("PORT ") + 5)));
    }
  }
  uint16_t port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Accepts() {
    int n = 0;
    const std::string& out = process_->output();
    for (size_t at = 0; (at = out.find("ACCEPT ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // The raw requests received so far (waits up to kWaitSeconds for at
  // least `count`).
  std::vector<std::string> Requests(size_t count = 1) {
    std::vector<std::string> requests;
    WaitFor([&] {
      requests.clear();
      const std::string& out = process_->output();
      for (size_t at = 0; (at = out.find("REQUEST ", at)) != std::string::npos;) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        requests.push_back(FromHex(out.substr(at + 8, end - at - 8)));
        at = end;
      }
      return requests.size() >= count;
    });
    return requests;
  }

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
  uint16_t port_ = 0;
};

// tinyproxy in the foreground on a free port, every port allowed for
// CONNECT, 127.0.0.1 only.
class TinyProxy {
 public:
  TinyProxy() {
    port_ = FreePort();
    std::string conf =
        dir_.WriteFile("tinyproxy.conf", "Port " + std::to_string(port_) +
                                             "\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\n"
                                             "MaxClients 20\nAllow 127.0.0.1\n");
    process_ =
        std::make_unique<PeerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf});
    ok_ = process_->ok() && WaitFor(
                                [&] {
                                  int fd = ConnectClient(port_);
                                  if (fd < 0) return false;
                                  close(fd);
                                  return true;
                                },
                                5);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::string Log() { return process_->output(); }

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// A URL parsed on its own (the test fails on a malformed one).
inline BmUrl ParseUrl(const std::string& text) {
  BmUrl url;
  EXPECT_EQ(url.Parse(text.c_str(), BmUrl::Empty()), 0);
  return url;
}

// A response with status, the header lines (each ending in CRLF) and the
// body, its length given.
inline std::string Reply(const std::string& status, const std::string& headers,
                         const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline bool HasHeaderLine(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace nettest
