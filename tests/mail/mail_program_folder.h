// The folder of a mail program test: the sample's "app" database (which
// brings the mail message form) and an empty "web" folder for the test's
// pages, and the settings of a program serving them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

// Copies the sample's "app" database into dir and makes dir/web.
inline void PrepareMailProgramFolder(TempDir& dir, const char* fixtures) {
  const std::filesystem::path samples = std::filesystem::path(fixtures) / "../../samples";
  std::filesystem::create_directories(dir.path() / "app");
  for (const auto& entry : std::filesystem::directory_iterator(samples / "app/app")) {
    std::filesystem::copy(entry.path(), dir.path() / "app" / entry.path().filename());
  }
  std::filesystem::create_directories(dir.path() / "web");
}

// The settings file of a program app_id on port over that folder, logging
// into dir/logs; its path.
inline std::string WriteMailProgramSettings(TempDir& dir, const std::string& app_id,
                                            uint16_t port) {
  return dir.WriteFile("Tarvo.ini", "APP-ID: " + app_id + "\nPORT: " + std::to_string(port) +
                                        "\nWEB-DIR: " + (dir.path() / "web").string() +
                                        "\nLOG-DIR: " + (dir.path() / "logs").string() +
                                        "\nDB-DIR: app " + (dir.path() / "app").string() + "\n");
}
