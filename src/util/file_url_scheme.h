// The "file" scheme: URLs of files reached through the layered file access
// (file_access.h: virtual file system mounts, global mappings for reading,
// then the disk).
//
// A file URL names a path only after CheckSpecialElements: a host that
// begins with '.' or holds "..", a path that begins with ".." or holds
// "/.." or "\..", and, because escapes are decoded on the way to the path,
// a path segment that decodes to "..", holds an escaped '/' or '\', or an
// escaped zero byte are all refused. Then the calling thread's
// application may refuse the path (FileSchemeHooks): every load, store,
// delete and path of the scheme passes FileSchemeUrlToPath, so one check
// covers every caller. Any thread.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"
#include "util/url_scheme_table.h"

// Set by the application layer at start-up, before scripts run: the
// current application's allowed-path check (0 allowed, 21 refused; raises
// nothing), asked with the decoded path. Unset: every path is allowed.
struct FileSchemeHooks {
  int (*check_path_allowed)(const BmStr& path) = nullptr;
};
FileSchemeHooks& GetFileSchemeHooks();

// Registers "file" with Load, ToFilePath, FromFilePath and Put; the results
// of RegisterUrlScheme.
[[nodiscard]] int RegisterFileUrlScheme();

// Opens the file for reading (through a read cache when the options ask);
// the content type comes from the suffix, the modification time is not set.
[[nodiscard]] int LoadFileSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                    UrlResourceInfo* info);
// The checked, decoded path; the writing flag makes no difference. 21
// ("Prohibited by security policy", not raised) when the current
// application's check refuses the path; *path is then left empty.
[[nodiscard]] int FileSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t for_writing);
// Its last step: the decoded path through the application's check, into
// *path (left empty on a refusal, as above).
[[nodiscard]] int AllowedFilePath(BmStr decoded, BmStr* path);
// FilePathToFileUrl of the path; the scheme name is not used.
[[nodiscard]] int FileSchemePathToUrl(const char* path, const char* scheme, BmUrl* out);
// With a stream: the file is created or emptied and gets the rest of the
// stream; a copy failure is returned after the file is closed. Without one:
// the file (or folder tree) is removed. Both flags are ignored.
[[nodiscard]] int PutFileSchemeUrl(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2);
