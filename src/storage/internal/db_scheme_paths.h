// Pieces the database URL schemes share: host checks, joining a URL path
// to a database folder, streams over written blocks.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/status_code.h"
#include "util/bm_url.h"
#include "util/dir_enumeration.h"
#include "util/file_path.h"

class BmBlock;
class TFile;
class XmDb;
class XmDbSpec;
struct UrlLoadOptions;
struct UrlResourceInfo;

// The special-element check of the URL, then a host that can only name a
// database: '/', '\', ':' or a zero byte raise "Invalid url hostname".
[[nodiscard]] int CheckDbUrlElements(const BmUrl& url);

// The settings record of the database a URL's host names, found and never
// created: URLs come from requests, and a made-up host must not take a
// place in the database lists. A host without a record, or whose record
// the settings did not make a design, data, package or store-hook database
// nor gave a folder, raises "Url host is not allowed: <host>" (8).
[[nodiscard]] int FindAllowedDbSpec(const BmStr& host, XmDbSpec** spec);
// The same without raising: null for a host that is not allowed.
XmDbSpec* AllowedDbSpec(const BmStr& host);
// The listed database of host, or the one of an allowed host (created on
// its first use); null, with nothing raised, for any other host or a
// failure.
XmDb* AllowedDb(const BmStr& host);

// folder + one '/' + the path without at most two leading separators; '\'
// in the path is written '/'. Query and fragment are not part of it.
BmStr AppendUrlPathToFolder(const BmStr& folder, const BmStr& path);

// AppendUrlPathToFolder, and for an application with restricted file
// access (StorageAppHooks::restricted_file_access) the result with its
// links resolved must stay in the folder, itself resolved (so the folder
// may be a link): 21, not raised, when a link leads out. The unrestricted
// global application follows the links its operators set up.
[[nodiscard]] int JoinPathInDbFolder(const BmStr& folder, const BmStr& url_path, BmStr* out);

// OpenReadStream of the path behind url. A failure keeps its status with
// the URL as its text; the text naming the path goes to the server log.
[[nodiscard]] int OpenDbUrlFile(const BmUrl& url, const BmStr& path, const UrlLoadOptions& options,
                                TFile** out);

// The inverse: when path begins with prefix (prefix ends in '/'), the URL
// of scheme and host whose path is the rest from the prefix's last '/'; 3
// otherwise.
[[nodiscard]] int FolderPathToUrl(const char* path, const BmStr& prefix, bool ignore_case,
                                  const char* scheme, const char* host, BmUrl* out);

// A new stream that owns the block's bytes; the block is left empty.
TFile* StreamOverBlock(BmBlock* block);

// Opens the package entry named by the URL path without its first byte.
[[nodiscard]] int OpenPackageEntry(XmDb* db, const BmUrl& url, TFile** out);

// The load result of a scheme: content type from the suffix, the URL.
void SetLoadResult(const BmUrl& url, UrlResourceInfo* info);

// A folder that can be listed and holds nothing.
bool IsEmptyFolder(const BmStr& folder);

// Calls visit(full path, name, information) for each entry of folder in
// listing order; a visit's nonzero answer stops the walk and is returned,
// as is a listing failure. 0 after the last entry.
template <typename Visit>
int ForEachFolderEntry(const BmStr& folder, Visit visit) {
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  for (;;) {
    BmStr full_path;
    BmFileInfo info;
    const int status = listing.ReadNext(&full_path, &info);
    if (status == kStatusNotFound) return 0;
    if (status != 0) return status;
    if (int visited = visit(full_path, GetFileNameText(full_path), info)) return visited;
  }
}

// Opens a file for reading, with the read cache when the options ask.
[[nodiscard]] int OpenReadStream(const BmStr& path, const UrlLoadOptions& options, TFile** out);
