// Pieces the database URL schemes share: host checks, joining a URL path
// to a database folder, streams over written blocks, file writing.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class BmBlock;
class TFile;
class XmDb;
struct UrlLoadOptions;
struct UrlResourceInfo;

// The special-element check of the URL, then a host that can only name a
// database: '/', '\', ':' or a zero byte raise "Invalid url hostname".
[[nodiscard]] int CheckDbUrlElements(const BmUrl& url);

// folder + one '/' + the path without at most two leading separators; '\'
// in the path is written '/'. Query and fragment are not part of it.
BmStr AppendUrlPathToFolder(const BmStr& folder, const BmStr& path);

// The inverse: when path begins with prefix (prefix ends in '/'), the URL
// of scheme and host whose path is the rest from the prefix's last '/'; 3
// otherwise.
[[nodiscard]] int FolderPathToUrl(const char* path, const BmStr& prefix, bool ignore_case,
                                  const char* scheme, const char* host, BmUrl* out);

// A new stream that owns the block's bytes; the block is left empty.
TFile* StreamOverBlock(BmBlock* block);

// Creates or truncates the file and copies the rest of stream into it; the
// copy failure wins over the close's.
[[nodiscard]] int WriteStreamToFile(const BmStr& path, TFile* stream);

// Opens the package entry named by the URL path without its first byte.
[[nodiscard]] int OpenPackageEntry(XmDb* db, const BmUrl& url, TFile** out);

// The load result of a scheme: content type from the suffix, the URL.
void SetLoadResult(const BmUrl& url, UrlResourceInfo* info);

// Opens a file for reading, with the read cache when the options ask.
[[nodiscard]] int OpenReadStream(const BmStr& path, const UrlLoadOptions& options, TFile** out);
