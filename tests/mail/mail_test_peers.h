// Helpers of the mail client tests: the scripted line server of
// tests/fixtures/mail/line_peer.py, script calls on objects, script values
// as text, and the transcript log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/log_registry.h"
#include "base/thread_error.h"
#include "net/net_test_peer.h"
#include "net/tls_test_certs.h"
#include "script/js_array.h"
#include "support/temp_dir.h"
#include "support/variant_values.h"

namespace mailtest {

inline BmStr Str(std::string_view text) {
  BmStr out;
  if (!text.empty()) {
    EXPECT_EQ(out.AssignBytes(text.data(), text.size()), 0);
  }
  return out;
}

inline std::string ErrorText() { return TextOf(GetFailureText(8)); }

// A script step that sends bytes as they are (CR LF inside included).
inline std::string SendBytesStep(const std::string& bytes) {
  return "b64 " + TextOf(EncodeBase64(bytes.data(), bytes.size())) + "\n";
}

// The line server playing one script for every connection.
class LinePeer {
 public:
  explicit LinePeer(const std::string& script, bool tls_first = false,
                    const std::string& cert = "server") {
    std::string file = dir_.WriteFile("script.txt", script);
    const auto& certs = nettest::TestCerts::Get();
    std::vector<std::string> argv = {
        nettest::kPython,          std::string(getenv("TARVO_FIXTURES")) + "/mail/line_peer.py",
        dir_.path().string(),      certs.Path(cert + ".crt"),
        certs.Path(cert + ".key"), file};
    if (tls_first) argv.push_back("tls-first");
    peer_ = std::make_unique<nettest::PeerProcess>(argv);
    if (!peer_->WaitForOutput("\n", nettest::kPeerStartSeconds)) return;
    std::istringstream words(peer_->output());
    std::string ready;
    words >> ready >> port;
  }
  std::string Host() const { return "localhost:" + std::to_string(port); }
  // The recorded dialogue once it holds want (or the wait ran out).
  std::string Dialogue(const std::string& want = "") const {
    std::string text;
    nettest::WaitFor([&] {
      text = std::filesystem::exists(dir_.path() / "dialogue.txt") ? dir_.ReadFile("dialogue.txt")
                                                                   : "";
      return text.find(want) != std::string::npos;
    });
    return text;
  }
  int port = 0;

 private:
  TempDir dir_;
  std::unique_ptr<nettest::PeerProcess> peer_;
};

// One script call: arguments, then On(object, method).
struct Call {
  std::vector<std::unique_ptr<BmVariant>> values;
  VariantArray array;
  BmVariant result;
  Call& Arg(BmVariant value) {
    values.push_back(std::make_unique<BmVariant>(value));
    EXPECT_EQ(array.Append(values.back().get()), 0);
    return *this;
  }
  Call& Arg(const char* text) { return Arg(StrValue(text)); }
  int On(BmObject* object, const char* method, JsEnvironment* env = nullptr) {
    return object->CallMethod(AtomOf(method), &array, env, JsSourcePos(), &result);
  }
  ~Call() {
    if (result.IsObject() && result.object != nullptr) result.object->Release();
  }
};

// A script value as text: strings quoted, arrays in brackets.
inline std::string Show(const BmVariant& value) {
  if (!value.IsObject()) return "'" + TextOf(value.ToStr()) + "'";
  auto* array = static_cast<JsArray*>(value.object);
  std::string out = "[";
  for (uint64_t i = 0; i < array->Count(); ++i) {
    if (i > 0) out += ",";
    BmVariant element;
    out += Show(array->View(i, &element));
  }
  return out + "]";
}

// The log "mail_trans" in a temporary folder while the object lives.
class Transcript {
 public:
  Transcript() {
    LogParams params;
    params.directory = Str(dir_.path().string());
    params.rotation = kLogSingleFile;
    EXPECT_EQ(RegisterLog("mail_trans", true, params), 0);
  }
  ~Transcript() { (void)RegisterLog("mail_trans", false, LogParams{}); }
  std::string Text() const {
    return std::filesystem::exists(dir_.path() / "mail_trans.log") ? dir_.ReadFile("mail_trans.log")
                                                                   : "";
  }

 private:
  TempDir dir_;
};

}  // namespace mailtest
