// A throwaway certificate authority and server certificates, made once per
// test run with the openssl command:
//   ca.crt/ca.key        the test CA
//   server.crt/.key      CN localhost, names localhost and 127.0.0.1, by the CA
//   other.crt/.key       CN other.test, by the CA (a wrong name for localhost)
//   self.crt/.key        self-signed localhost (untrusted)
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace nettest {

class TestCerts {
 public:
  static const TestCerts& Get() {
    static TestCerts certs;
    return certs;
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool ok() const { return ok_; }

 private:
  TestCerts() {
    std::string d = ShellQuote(dir_.path().string());
    std::string script =
        "cd " + d +
        " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -subj "
        "/CN=TarvoTestCA "
        "-days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > "
        "srv.ext && "
        "printf 'subjectAltName=DNS:other.test\\nbasicConstraints=CA:FALSE\\n' > oth.ext && "
        "for n in server:localhost:srv other:other.test:oth; do "
        "  f=${n%%:*}; r=${n#*:}; cn=${r%%:*}; e=${r#*:}; "
        "  openssl req -newkey rsa:2048 -nodes -keyout $f.key -out $f.csr -subj /CN=$cn && "
        "  openssl x509 -req -in $f.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $f.crt "
        "    -days 2 -extfile $e.ext || exit 1; done && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -subj "
        "/CN=localhost "
        "-days 2 -addext subjectAltName=DNS:localhost && echo made";
    ok_ = RunCommand("(" + script + ") 2>/dev/null") == "made";
  }
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace nettest
