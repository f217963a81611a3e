// The "x-local" scheme of the catalog-file tests: its URLs name files under
// one folder of the test (the application maps them to its data folder).
#pragma once

#include <filesystem>

#include "documents/documents_fixture.h"
#include "util/url_scheme_table.h"

inline std::filesystem::path& LocalRoot() {
  static std::filesystem::path root;
  return root;
}
inline int LocalToFilePath(const BmUrl& url, BmStr* path, uint8_t) {
  const std::filesystem::path file =
      LocalRoot() / TextOfStr(url.host) / TextOfStr(url.path).substr(1);
  path->AssignText(file.string().c_str());
  return 0;
}
inline int NoLoad(const BmUrl&, const UrlLoadOptions&, TFile**, UrlResourceInfo*) { return 3; }
