// The PostgreSQL server that scripts/test.sh starts for the tests
// (scripts/pg_cluster.sh): its address, role and password come from
// TARVO_PG_HOST, TARVO_PG_PORT, TARVO_PG_USER and TARVO_PG_PASSWORD.
#pragma once

#include <cstdlib>
#include <string>

#include "support/command_peer.h"

struct PgTestServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;

  // False when the environment names no server.
  static bool Find(PgTestServer* server) {
    const char* host = getenv("TARVO_PG_HOST");
    const char* port = getenv("TARVO_PG_PORT");
    const char* user = getenv("TARVO_PG_USER");
    const char* password = getenv("TARVO_PG_PASSWORD");
    if (host == nullptr || port == nullptr || user == nullptr || password == nullptr) return false;
    *server = {host, port, user, password};
    return true;
  }
  // "host:port", as the SQL storage takes its server text.
  std::string Address() const { return host + ":" + port; }
  // What psql prints for one query on database (errors included).
  std::string Psql(const std::string& database, const std::string& query) const {
    return RunCommand("PGPASSWORD=" + ShellQuote(password) + " psql -X -tA -v ON_ERROR_STOP=1 -h " +
                      host + " -p " + port + " -U " + user + " -d " + database + " -c " +
                      ShellQuote(query) + " 2>&1");
  }
};
