// Server contexts from the test CA's localhost certificate: the main
// ports' default certificate and a named one, in a folder that stands for
// the program's folder while they are made.
#pragma once

#include <filesystem>
#include <string>

#include "base/bm_str.h"
#include "host/disk_service_hooks.h"
#include "net/tls_server_context.h"
#include "net/tls_test_certs.h"
#include "support/temp_dir.h"

namespace webtest {

// Writes misc/cert/server.* and config/cert/<name>/<name>.* below dir.
inline void WriteTestCertFiles(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir / "misc/cert");
  std::filesystem::create_directories(dir / "config/cert" / name);
  auto put = [&](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  put(dir / "misc/cert/server.crt", nettest::TestCerts::Get().Read("server.crt"));
  put(dir / "misc/cert/server.key", nettest::TestCerts::Get().Read("server.key"));
  put(dir / "config/cert" / name / (name + ".crt"), nettest::TestCerts::Get().Read("server.crt"));
  put(dir / "config/cert" / name / (name + ".key"), nettest::TestCerts::Get().Read("server.key"));
}

inline SSL_CTX* TestServerContext() {
  static SSL_CTX* ctx = [] {
    TempDir dir;
    WriteTestCertFiles(dir.path(), "web");
    InstallDiskServiceHooks();
    SetTlsProgramFolderForTest(BmStr::FromText(dir.path().c_str()));
    SSL_CTX* made = nullptr;
    (void)CreateTlsServerContext(BmStr(), &made);  // null shows in the tests that use it
    SetTlsProgramFolderForTest(BmStr());
    return made;
  }();
  return ctx;
}

}  // namespace webtest
