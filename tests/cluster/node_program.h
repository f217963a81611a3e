// A cluster node in program tests: `tarvo` run from a program folder of
// its own (the cluster configuration lives beside the program), started in
// the background of a shell command and stopped by its pid.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace clustertest {

namespace fs = std::filesystem;

// A program folder: the program linked in, its design folders and the
// configuration form copied, a settings file and an optional
// "cluster_config.xml" (the top element's children as given).
struct NodeProgram {
  TempDir dir;
  std::string port;
  std::string base;
  std::string env;  // variables set before the program, "NAME=value " each

  // With sample set the node runs a copy of the bundled sample (the
  // contact list, default database "data") and the form goes to its
  // design database "app".
  explicit NodeProgram(const std::string& config, bool sample = false) {
    const char* bin = getenv("TARVO_BIN");
    const char* fixtures = getenv("TARVO_FIXTURES");
    EXPECT_NE(bin, nullptr);
    EXPECT_NE(fixtures, nullptr);
    if (bin == nullptr || fixtures == nullptr) return;
    const fs::path prog = dir.path() / "prog";
    fs::create_directories(prog);
    fs::create_hard_link(fs::path(bin) / "tarvo", prog / "tarvo");
    for (const char* design : {"app", "app_ui"}) {
      fs::copy(fs::path(bin) / design, prog / design, fs::copy_options::recursive);
    }
    const fs::path samples = fs::path(fixtures) / ".." / ".." / "samples";
    if (sample) fs::copy(samples, dir.path() / "samples", fs::copy_options::recursive);
    const fs::path design = sample ? dir.path() / "samples" / "app" / "app" : prog / "app";
    fs::copy_file(fs::path(fixtures) / "cluster" / "qa_cluster_config.xmd",
                  design / "qa_cluster_config.xmd");
    if (!config.empty()) {
      dir.WriteFile("prog/cluster_config.xml",
                    "<?xml version=\"1.0\"?>\n<cluster_config>" + config + "</cluster_config>\n");
    }
    fs::create_directories(dir.path() / "data" / "files");
    port = std::to_string(nettest::FreePort());
    base = "http://127.0.0.1:" + port + "/";
    const std::string root = (dir.path() / "samples").string();
    dir.WriteFile("Tarvo.ini",
                  "APP-ID: node\nPORT: " + port + "\nLOG-DIR: " + (dir.path() / "logs").string() +
                      "\nDB-DIR: data " + (dir.path() / "data").string() +
                      (sample ? "\nWEB-DIR: " + root + "/web\nAPPLICATION-MODULE: contacts\n" +
                                    "DB-DIR: app " + root + "/app/app\nDB-DIR: contacts " + root +
                                    "/app/contacts\nXML-DATA-ATTRIBUTES: 1\n"
                              : "\nDATA-DB: data\nDEFAULT-DATABASE: data\n"));
  }
  std::string Program() const {
    return env + ShellQuote((dir.path() / "prog" / "tarvo").string()) +
           " -ini=" + ShellQuote((dir.path() / "Tarvo.ini").string()) + " /u";
  }
  std::string Start() const {
    return Program() + " >" + ShellQuote((dir.path() / "out").string()) +
           " 2>&1 & pid=$!; for i in $(seq 2400); do curl -s -o /dev/null " + base +
           " && break; sleep 0.05; done; ";
  }
  // Started in the background of one command, stopped by a later one.
  std::string StartDetached() const {
    const std::string pid = ShellQuote((dir.path() / "pid").string());
    return "(" + Program() + " >>" + ShellQuote((dir.path() / "out").string()) +
           " 2>&1 & echo $! >" + pid + "); for i in $(seq 2400); do curl -s -o /dev/null " +
           base + " && break; sleep 0.05; done; ";
  }
  std::string StopDetached(const char* signal = "TERM") const {
    const std::string pid = "$(cat " + ShellQuote((dir.path() / "pid").string()) + ")";
    return std::string("kill -") + signal + " " + pid + "; for i in $(seq 1200); do kill -0 " +
           pid + " 2>/dev/null || break; sleep 0.1; done; ";
  }
  // Waits (two minutes at most) until a log or the console output holds
  // text.
  std::string WaitForLog(const std::string& text) const {
    return "for i in $(seq 1200); do cat " + ShellQuote((dir.path() / "logs").string()) +
           "/*.log " + ShellQuote((dir.path() / "out").string()) +
           " 2>/dev/null | grep -qF -- " + ShellQuote(text) +
           " && break; sleep 0.1; done; ";
  }
  std::string Logs() const {
    return RunCommand("cat " + ShellQuote((dir.path() / "logs").string()) + "/*.log");
  }
};

inline constexpr char kStop[] = "kill -TERM $pid; wait $pid; echo rc=$?";

// What a node answers: "<status> <error message>" or the body.
inline std::string Call(const NodeProgram& node, const std::string& curl_args, const std::string& path) {
  return "curl -s -D - -o /dev/null " + curl_args + " " + ShellQuote(node.base + path) +
         " | tr -d '\\r' | grep -o '^HTTP/1.1 [0-9]*\\|X-Error-Message: .*' | "
         "sed 's/HTTP.1.1 //; s/X-Error-Message: //' | paste -sd ' '; ";
}

}  // namespace clustertest
