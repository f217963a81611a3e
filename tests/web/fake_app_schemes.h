// "x-local" and "x-app" URLs of the tests: files below one folder each
// (x-local: <root>/local/<path>, x-app: <root>/app/<path>), registered
// once per process since the scheme table keeps its entries.
#pragma once

#include <string>

#include "util/file_access.h"
#include "util/url_scheme_table.h"

namespace webtest {

inline std::string scheme_root;

inline int FakeSchemePath(const BmUrl& url, BmStr* path, uint8_t /*for_writing*/) {
  std::string sub = strcmp(url.scheme.Text(), "x-app") == 0 ? "/app" : "/local";
  *path = BmStr::FromText((scheme_root + sub + url.path.Text()).c_str());
  return 0;
}

inline int FakeSchemeLoad(const BmUrl& url, const UrlLoadOptions&, TFile** out,
                          UrlResourceInfo* info) {
  BmStr path;
  (void)FakeSchemePath(url, &path, 0);
  if (int status = OpenFileStream(path, out, kFileModeRead, 0)) return status;
  if (info != nullptr) info->contentType = url.GetStdContentType();
  return 0;
}

inline void RegisterFakeAppSchemes(const std::string& root) {
  scheme_root = root;
  static bool once = [] {
    (void)RegisterUrlScheme("x-local", &FakeSchemeLoad, &FakeSchemePath, nullptr, nullptr, nullptr);
    (void)RegisterUrlScheme("x-app", &FakeSchemeLoad, &FakeSchemePath, nullptr, nullptr, nullptr);
    return true;
  }();
  (void)once;
}

}  // namespace webtest
