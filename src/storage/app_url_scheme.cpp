// The "x-app" scheme: design files of a database.
#include "base/raise_error.h"
#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "host/disk_files.h"
#include "storage/db_url_schemes.h"
#include "storage/lds_client_hooks.h"
#include "storage/url_checks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"
#include "util/file_path.h"

// The url's host names the database. A package database is obtained from the registry and the
// entry read out of it; any other is read as a file in its folder. For these local urls info is
// filled only after the open succeeded.
int LoadAppSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                     UrlResourceInfo* info) {
  if (UrlIsRemote(url)) return LdsLoadUrl(url, options, out, info);
  if (url.host.IsEmpty()) return RaiseError("Empty url host");
  XmDbSpec* spec = nullptr;
  if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
  if (spec->package) {
    XmDb* db = nullptr;
    if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
    if (int status = OpenPackageEntry(db, url, out)) return status;
  } else {
    BmStr path;
    if (int status = AppSchemeUrlToPath(url, &path, 0)) return status;
    if (int status = OpenDbUrlFile(url, path, options, out)) return status;
  }
  SetLoadResult(url, info);
  return 0;
}

// Gives the same path for reading and writing. Package databases are refused because their entries
// have no file of their own.
int AppSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t /*for_writing*/) {
  if (UrlIsRemote(url)) return kStatusNotSupported;
  if (int status = CheckDbUrlElements(url)) return status;
  if (url.host.IsEmpty()) return RaiseError("Empty url host");
  XmDbRegistry& registry = CurrentDbRegistry();
  XmDbSpec* spec = nullptr;
  if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
  if (spec->package) return RaiseError("Package database");
  if (url.path.length == 0 || url.path.data[0] != '/') {
    return RaiseError(StrConcatText("Url path must start with a slash: ", url.path));
  }
  // A storage folder set in the spec wins; otherwise, with design folder /d and host app, the base
  // is /d/app.
  const BmStr base =
      spec->storageDir.IsEmpty() ? JoinPath(registry.designDir, url.host) : spec->storageDir;
  return JoinPathInDbFolder(base, url.path, path);
}

// out is both input and output: the caller must have set its host, which is copied before out is
// filled.
int AppSchemePathToUrl(const char* path, const char* scheme, BmUrl* out) {
  // The scheme argument is the template's: its host travels in out.
  const BmStr host = out->host;
  // The closing separator keeps the folder app from also matching paths under app2.
  const BmStr prefix = AppendPathSeparator(JoinPath(GetAppDirectoryPath(), host));
  return FolderPathToUrl(path, prefix, true, scheme, host.Text(), out);
}

// A null stream deletes the file; any other stream replaces its content.
int PutAppSchemeUrl(const BmUrl& url, TFile* stream, uint8_t /*strict_delete*/,
                    uint8_t /*write_async*/) {
  if (UrlIsRemote(url)) return kStatusNotSupported;
  XmDbSpec* spec = nullptr;
  if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
  // Must come before the path is built, as AppSchemeUrlToPath raises an error for a package, while
  // here the call has to succeed.
  if (spec->package) return 0;  // a package is read-only: nothing to write
  BmStr path;
  if (int status = AppSchemeUrlToPath(url, &path, 1)) return status;
  if (stream == nullptr) return RemoveFile(path.Text());
  return ReplaceFileFromStream(path, stream);
}
