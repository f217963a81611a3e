// The real program serving one page: `tarvo` started on a free port with
// the test's settings, the page fetched with curl, the program stopped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace xqprogram {

// Serves dir/web with the extra settings, fetches page, stops the program.
inline std::string ServePage(const TempDir& dir, const std::string& settings, const char* page) {
  const char* bin = getenv("TARVO_BIN");
  if (bin == nullptr) return "no TARVO_BIN";
  const uint16_t port = nettest::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string ini =
      dir.WriteFile("Tarvo.ini", "APP-ID: xqtest\nPORT: " + std::to_string(port) +
                                     "\nWEB-DIR: " + (dir.path() / "web").string() + "\nLOG-DIR: " +
                                     (dir.path() / "logs").string() + "\nLOG: xquery\n" + settings);
  const std::string script = std::string(bin) + "/tarvo -ini=" + ShellQuote(ini) + " /u >" +
                             ShellQuote((dir.path() / "out").string()) + " 2>&1 & pid=$!; " +
                             "for i in $(seq 400); do curl -s -o /dev/null " + base +
                             "/ && break; sleep 0.05; done; curl -s " + base + "/" + page +
                             "; kill -TERM $pid; wait $pid; echo \" rc=$?\"";
  return RunCommand(script);
}

}  // namespace xqprogram
