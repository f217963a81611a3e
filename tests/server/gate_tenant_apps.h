// The program setup of the gate's program tests: the sample application
// as the main application (multi-tenant, on port) and again as the tenant
// acme, each from a folder of its own under dir ("main", "acme").
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

inline void WriteGateTenantApps(const TempDir& dir, const std::filesystem::path& samples,
                                const std::string& app_id, const std::string& port) {
  namespace fs = std::filesystem;
  const std::string root = dir.path().string();
  for (const std::string name : {"main", "acme"}) {
    const fs::path home = dir.path() / name;
    fs::create_directories(home / "data");
    fs::copy(samples / "app", home / "app", fs::copy_options::recursive);
    fs::copy(samples / "web", home / "web", fs::copy_options::recursive);
    const std::string h = home.string();
    const std::string extra = name == "main"
                                  ? "APP-ID: " + app_id + "\nPORT: " + port + "\nLOG-DIR: " + root +
                                        "/logs\nMULTI-TENANT: 1\n"
                                        "TENANT-BASE-DOMAIN: ex.com\n"
                                  : "";
    dir.WriteFile(name + "/Tarvo.ini", extra + "WEB-DIR: " + h +
                                           "/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + h +
                                           "/app/app\nDB-DIR: contacts " + h +
                                           "/app/contacts\nDB-DIR: data " + h + "/data\n");
  }
  std::string module = dir.ReadFile("main/app/contacts/contacts_module.js");
  module += "\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '" + root +
            "/acme', '" + root + "/acme/data');\n}\n";
  dir.WriteFile("main/app/contacts/contacts_module.js", module);
}
