// Registration of the database schemes and the pieces they share.
#include "storage/db_url_schemes.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "db_scheme_paths.h"
#include "storage/bm_file_package.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"

namespace {

// data picks which flag MarkFixedDbs sets: spec->data when true, spec->design when false.
struct FixedDb {
  const char* name;
  bool data;
};

constexpr FixedDb kFixedDbs[] = {
    {"app", false},  {"app_ui", false}, {"qarso_web", false},   {"regional", false},
    {"gate", false}, {"sctrl", false},  {"data_machine", true},
};

// The fields follow the argument order of RegisterUrlScheme. A null entry means the scheme offers
// no such operation, as with the path mappings of kObjectDocScheme.
struct SchemeRow {
  const char* name;
  UrlLoadFn load;
  UrlToFilePathFn to_file_path;
  UrlFromFilePathFn from_file_path;
  UrlPutFn put;
  UrlEnumerateFn enumerate;
};

constexpr SchemeRow kSchemes[] = {
    {"x-app", &LoadAppSchemeUrl, &AppSchemeUrlToPath, &AppSchemePathToUrl, &PutAppSchemeUrl,
     nullptr},
    {"x-local", &LoadLocalSchemeUrl, &LocalSchemeUrlToPath, &LocalSchemePathToUrl,
     &PutLocalSchemeUrl, &EnumLocalSchemeUrl},
    {kObjectDocScheme, &LoadObjSchemeUrl, nullptr, nullptr, &PutObjSchemeUrl, nullptr},
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int RegisterUrlSchemes() {
  for (const SchemeRow& row : kSchemes) {
    // A full table or a taken name leaves the table as it is, unreported.
    (void)RegisterUrlScheme(row.name, row.load, row.to_file_path, row.from_file_path, row.put,
                            row.enumerate);
  }
  MarkFixedDbs(&CurrentDbRegistry());
  return 0;
}

// Setting either flag is enough for AllowedDbSpec to accept the name, so these databases need no
// storage folder, package or hook configured. Flags are only set here, never cleared.
void MarkFixedDbs(XmDbRegistry* registry) {
  for (const FixedDb& db : kFixedDbs) {
    XmDbSpec* spec = registry->ObtainDbSpec(BmStr::FromText(db.name));
    if (spec == nullptr) continue;  // out of memory: the database stays unmarked
    (db.data ? spec->data : spec->design) = true;
  }
}

// The host is checked separately from the special elements because it can become a folder name: a
// separator, colon or zero byte in it could change which path is reached.
int CheckDbUrlElements(const BmUrl& url) {
  if (int status = url.CheckSpecialElements()) return status;
  for (uint64_t i = 0; i < url.host.length; ++i) {
    const char c = url.host.data[i];
    if (IsSeparator(c) || c == ':' || c == '\0') return RaiseError("Invalid url hostname");
  }
  return 0;
}

// A spec that merely exists is not enough. It must be marked design or data, or have a package, a
// store hook or a storage folder; otherwise the result is null, the same as for an unknown host.
XmDbSpec* AllowedDbSpec(const BmStr& host) {
  XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(host);
  if (spec == nullptr) return nullptr;
  const bool configured = spec->design || spec->IsDataDb() || spec->package ||
                          spec->HasStoreHook() || !spec->storageDir.IsEmpty();
  return configured ? spec : nullptr;
}

// *spec is written in both cases and is null on failure.
int FindAllowedDbSpec(const BmStr& host, XmDbSpec** spec) {
  *spec = AllowedDbSpec(host);
  if (*spec != nullptr) return 0;
  return RaiseError(StrConcatText("Url host is not allowed: ", host));
}

// A database already listed is returned without looking at its configuration. Otherwise the spec
// must be allowed before ObtainDb is called, so a made-up host does not get that far. Null covers
// both a refused host and a failed ObtainDb; the status is not passed on.
XmDb* AllowedDb(const BmStr& host) {
  if (XmDb* listed = CurrentDbRegistry().FindDb(host)) return listed;
  if (AllowedDbSpec(host) == nullptr) return nullptr;
  XmDb* db = nullptr;
  return CurrentDbRegistry().ObtainDb(host, &db) == 0 ? db : nullptr;
}

// Drops at most two leading separators, turns backslashes in the URL part into '/', and joins with
// one separator. Folder "/srv/db" and path "/a\b.xml" give "/srv/db/a/b.xml". The folder's own
// separators are kept as they are, and an empty folder returns the URL part alone.
BmStr AppendUrlPathToFolder(const BmStr& folder, const BmStr& path) {
  uint64_t skip = 0;
  while (skip < 2 && skip < path.length && IsSeparator(path.data[skip])) ++skip;
  BmStr rest;
  (void)rest.AssignBytes(path.Text() + skip, path.length - skip);  // empty when memory runs out
  for (uint64_t i = 0; i < rest.length; ++i) {
    if (rest.data[i] == '\\') rest.data[i] = '/';
  }
  if (folder.length == 0) return rest;
  if (IsSeparator(folder.data[folder.length - 1])) return StrConcat(folder, rest);
  return StrConcat(StrConcat(folder, BmStr::FromText("/")), rest);
}

// The prefix must end with a separator, because the copy starts on its last character. Prefix
// "/srv/db/" (8 characters) and path "/srv/db/a.xml" copy from offset 7, giving the URL path
// "/a.xml". A path outside the prefix leaves out untouched.
int FolderPathToUrl(const char* path, const BmStr& prefix, bool ignore_case, const char* scheme,
                    const char* host, BmUrl* out) {
  const uint64_t length = strlen(path);
  // This also guards the unsigned arithmetic below: an empty prefix or a shorter path would wrap
  // it around.
  if (prefix.length == 0 || length < prefix.length) return kStatusNotSupported;
  BmStr head;
  if (head.AssignBytes(path, prefix.length) != 0) return kStatusOutOfMemory;
  const bool match = ignore_case ? head.EqualsNoCase(prefix)
                                 : memcmp(head.Text(), prefix.Text(), prefix.length) == 0;
  if (!match) return kStatusNotSupported;
  out->Clear();
  out->scheme = BmStr::FromText(scheme);
  out->host = BmStr::FromText(host);
  // The rest keeps the prefix's closing separator as its leading '/'.
  if (out->path.AssignBytes(path + prefix.length - 1, length - prefix.length + 1) != 0) {
    return kStatusOutOfMemory;
  }
  for (uint64_t i = 0; i < out->path.length; ++i) {
    if (out->path.data[i] == '\\') out->path.data[i] = '/';
  }
  return 0;
}

// Moves the bytes into the stream without copying. The block's fields are cleared so that it no
// longer refers to the buffer; the caller keeps the emptied block and receives the new stream.
TFile* StreamOverBlock(BmBlock* block) {
  uint8_t* data = block->data;
  const uint64_t size = block->size;
  block->data = nullptr;
  block->size = 0;
  block->capacity = 0;
  return new TReadBufFile(data, size, true);
}

// Entry names carry no leading slash, so "/a/b.xml" is opened as "a/b.xml", and "/" or an empty
// path gives an empty name. The acquired package reference is released whether or not the entry
// opens.
int OpenPackageEntry(XmDb* db, const BmUrl& url, TFile** out) {
  BmFilePackage* package = nullptr;
  if (int status = db->AcquirePackage(&package)) return status;
  BmStr name;
  if (url.path.length > 1) (void)name.AssignBytes(url.path.Text() + 1, url.path.length - 1);
  const int status = package->OpenEntry(name, out);
  package->Release();
  return status;
}

void SetLoadResult(const BmUrl& url, UrlResourceInfo* info) {
  if (info == nullptr) return;
  info->contentType = url.GetStdContentType();
  info->url = url;
}

int OpenReadStream(const BmStr& path, const UrlLoadOptions& options, TFile** out) {
  const uint32_t flags = options.read_cache != 0 ? uint32_t{kFileReadCache} : 0u;
  return OpenFileStream(path, out, kFileModeRead, flags);
}

// Only a listing that opens and reports kStatusNotFound on its first read counts as empty. A
// folder that cannot be opened, or a read failing in another way, answers false, so false does not
// prove that there are entries.
bool IsEmptyFolder(const BmStr& folder) {
  DirEnumeration listing;
  if (OpenDirEnumeration(&listing, folder) != 0) return false;
  BmStr full_path;
  BmFileInfo entry;
  return listing.ReadNext(&full_path, &entry) == kStatusNotFound;
}

// Package databases are answered from the package only, without falling back to a file on disk.
// Every other URL, including "x-app" without a package, goes through its file path.
int GetUrlFileInfo(const BmUrl& url, BmFileInfo* info) {
  if (SchemeIs(url, "x-app")) {
    const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(url.host);
    if (spec != nullptr && spec->package) {
      XmDb* db = nullptr;
      if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
      BmFilePackage* package = nullptr;
      if (int status = db->AcquirePackage(&package)) return status;
      BmStr name;
      if (url.path.length > 1) (void)name.AssignBytes(url.path.Text() + 1, url.path.length - 1);
      const FilePackageEntry* entry = package->FindEntry(name);
      // The status starts as "not found" so that a missing entry also reaches the Release below
      // instead of returning early.
      int status = kStatusFileNotFound;
      if (entry != nullptr) {
        *info = BmFileInfo();
        // An entry has a single date, which serves as both creation and modification time; an
        // entry without data reports size 0.
        info->created = entry->date;
        info->modified = entry->date;
        info->size = entry->data != nullptr ? entry->data->size : 0;
        status = 0;
      }
      package->Release();
      return status;
    }
  }
  BmStr path;
  if (int status = url.ToFilePath(&path)) {
    return AddErrorParamText(status, "Url", url.ToText().Text());
  }
  return GetFileInfo(path, info);
}
