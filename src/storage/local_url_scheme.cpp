// The "x-local" scheme: stored files of a database, its own storage, its
// package, the legacy object documents and the log folder.
#include <cstring>
#include <string_view>

#include "base/bm_block.h"
#include "base/log_registry.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "db_scheme_paths.h"
#include "documents/doc_delete.h"
#include "documents/xm_storage_provider.h"
#include "forms/form_settings.h"
#include "host/disk_files.h"
#include "local_url_hook.h"
#include "storage/bm_file_package.h"
#include "storage/catalog_update.h"
#include "storage/db_url_schemes.h"
#include "storage/lds_client_hooks.h"
#include "storage/object_doc_url.h"
#include "storage/storage_file_path.h"
#include "storage/url_checks.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/dir_enumeration.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// Uses the parser purely as a test and drops the id. A malformed number counts as "not old style",
// just like a foreign scheme.
bool IsOldStyleObjectUrl(const BmUrl& url) {
  int64_t id = 0;
  return ReadOldStyleObjectDocId(url, &id) == 0;
}

// The process log folder is served from its path, never as a database.
bool IsLogsHost(const BmUrl& url) { return View(url.host) == "Logs"; }

bool BeginsNoCase(const BmStr& path, const char* prefix) {
  return path.BeginsWithNoCaseAnsi(prefix);
}

// The folders of object documents and of the full-text index belong to
// the storage layer, not to scripts: only its own opens map them.
bool IsSpecialDataPath(const BmStr& path) {
  // The comparison ignores case, so "/OBJ/order/1.xml" is special too, while "/obj/xml/a.xml" is
  // exempt and maps like an ordinary file.
  return (BeginsNoCase(path, "/obj/") && !BeginsNoCase(path, "/obj/xml/")) ||
         BeginsNoCase(path, "/ft2/");
}

// Package databases of x-local read "<name>.xfp" beside the program.
int OpenProgramFolderPackage(XmDb* db) {
  const BmStr file = StrConcat(db->name, BmStr::FromText(".xfp"));
  return db->OpenPackageFile(JoinPath(GetAppDirectoryPath(), file));
}

int LoadOwnStorageUrl(XmDb* db, const BmUrl& url, TFile** out) {
  BmBlock block;
  if (int status = db->ownStorage->LoadUrl(url, &block)) return status;
  *out = StreamOverBlock(&block);
  return 0;
}

// Maps the URL to a path first, so the checks in LocalSchemeUrlToPath have passed before a file is
// opened. Failures other than the two "not found" codes go back as they are.
int LoadLocalFile(const BmUrl& url, const UrlLoadOptions& options, TFile** out) {
  if (ObjectModel && IsOldStyleObjectUrl(url)) {
    return RaiseError("Old-style object urls are not supported");
  }
  BmStr path;
  if (int status = LocalSchemeUrlToPath(url, &path, 0)) return status;
  const int status = OpenDbUrlFile(url, path, options, out);
  if (status == kStatusNotFound || status == kStatusFileNotFound) {
    // The open's status stays the inner error, so document loads can tell
    // a missing source from an unreadable one.
    BmStr message = StrConcatText("Object ", url.ToText());
    message = StrConcat(message, BmStr::FromText(" not found"));
    return RaiseErrorWithInner(message.Text(), status);
  }
  return status;
}

// Each step runs only when the one before it succeeded. The parent folders are created first, so a
// save into a folder that does not exist yet works. A URL refused by the path mapping returns
// early and is not logged here.
int SaveLocalFile(const BmUrl& url, TFile* stream) {
  BmStr path;
  if (int status = LocalSchemeUrlToPath(url, &path, 1)) return status;
  BmStr parent;
  int status = GetParentDirOf(path, &parent);
  if (status == 0) status = MakeDirectoryChain(parent);
  if (status == 0) status = ReplaceFileFromStream(path, stream);
  if (status != 0) {
    BmStr line = StrConcatText("Unable to save url data: ", url.ToText());
    line = StrConcat(StrConcat(line, BmStr::FromText(". ")), GetFailureText(status));
    WriteLogLine("", line.Text(), 255);
  }
  return status;
}

// The order matters: safety copy, then the file, then the catalog records. When the file cannot be
// removed the records stay, so the catalogs go on listing a document that still exists. Unlike the
// deletions through a hook, a catalog failure is returned to the caller.
int DeleteLocalFile(const XmDbSpec& spec, const BmUrl& url, uint8_t strict_delete) {
  if (int status = TrashOldStyleObject(spec, url, strict_delete)) return status;
  BmStr path;
  if (int status = LocalSchemeUrlToPath(url, &path, 1)) return status;
  if (int status = RemoveFile(path.Text())) return status;
  return RemoveDocFromCatalogs(url);
}

// As in the other put methods, a null stream asks for deletion. The storage takes a block, so the
// stream is read to its end first.
int PutOwnStorageUrl(XmDb* db, const BmUrl& url, TFile* stream) {
  if (stream == nullptr) return db->ownStorage->DeleteUrl(url);
  BmBlock block;
  if (int status = stream->ReadAllTo(&block)) return status;
  return db->ownStorage->PutUrl(url, block);
}

}  // namespace

// Returns 0 both after a successful copy and when no copy is due: for a strict delete, for a
// database without trash, and for a URL that is not an old-style object. Callers may go on
// deleting on 0 and must stop on any other status.
int TrashOldStyleObject(const XmDbSpec& spec, const BmUrl& url, uint8_t strict_delete) {
  if (strict_delete || !spec.useTrash || !IsOldStyleObjectUrl(url)) return 0;
  // Without its safety copy the document stays: a deletion must not
  // outlive a failed trash step.
  const int status = CopyDocToTrash(url, spec.trashText);
  if (status != 0) {
    BmStr line = StrConcatText("Unable to copy document to trash, not deleted: ", url.ToText());
    line = StrConcat(StrConcat(line, BmStr::FromText(". ")), GetFailureText(status));
    WriteLogLine("", line.Text(), 255);
  }
  return status;
}

// Picks the source in a fixed order: remote server, log folder, package, store hook, own storage,
// and last a plain file. The first match answers alone; a failure there does not fall through to
// the next.
int LoadLocalSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                       UrlResourceInfo* info) {
  if (UrlIsRemote(url)) return LdsLoadUrl(url, options, out, info);
  if (url.host.IsEmpty()) return RaiseError("Empty url host");
  // Must come before the database lookup, because the log folder has no settings record to be
  // found.
  if (IsLogsHost(url)) {
    const int status = LoadLocalFile(url, options, out);
    if (status == 0) SetLoadResult(url, info);
    return status;
  }
  XmDbSpec* spec = nullptr;
  // The permission check runs before ObtainDb, so a refused host does not cause a database to be
  // obtained.
  if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
  int status = 0;
  if (spec->package) {
    status = OpenProgramFolderPackage(db);
    if (status == 0) status = OpenPackageEntry(db, url, out);
  } else if (spec->HasStoreHook()) {
    status = LoadHookUrl(*spec, url, out);
  } else if (db->ownStorage != nullptr) {
    status = LoadOwnStorageUrl(db, url, out);
  } else {
    status = LoadLocalFile(url, options, out);
  }
  // The caller's info is filled in only after a successful load.
  if (status == 0) SetLoadResult(url, info);
  return status;
}

// The gate between a URL and the disk for loads, saves, deletions and listings of plain files. The
// writing flag is ignored, so reading and writing obey the same rules.
int LocalSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t /*for_writing*/) {
  if (UrlIsRemote(url)) return RaiseError("Not supported for remote urls");
  if (int status = CheckDbUrlElements(url)) return status;
  BmStr base;
  // The log folder skips the settings lookup and the special-path rule, but the check for
  // temporary names further down still applies to it.
  if (View(url.host) == "Logs") {
    base = GetLogDir();
  } else {
    XmDbRegistry& registry = CurrentDbRegistry();
    const XmDbSpec* spec = registry.FindDbSpec(url.host);
    // Only design and data databases have files to map; an unknown host gets the same answer as a
    // known one of another sort.
    if (spec == nullptr || (!spec->design && !spec->IsDataDb())) {
      return RaiseError(StrConcatText("Url host is not allowed: ", url.host));
    }
    // The ban needs all four conditions together. While the storage layer has its file access
    // active the same path maps normally, which is how it reaches its own object files.
    if (spec->IsDataDb() && ObjectModel && IsSpecialDataPath(url.path) &&
        !StorageFileAccessActive()) {
      return RaiseError(StrConcatText("Special path is prohibited: ", url.path));
    }
    base = spec->GetStorageDirectory(registry);
  }
  // A writer's temporary beside its target (a killed upload may leave
  // one until the start-up sweep) is no document of the folder.
  if (IsAtomicTempName(GetFileNameText(url.path))) {
    return RaiseError(StrConcatText("Special path is prohibited: ", url.path));
  }
  return JoinPathInDbFolder(base, url.path, path);
}

// The host in out is an input: the caller sets it to name the database, and the other parts are
// filled from the path.
int LocalSchemePathToUrl(const char* path, const char* scheme, BmUrl* out) {
  const BmStr host = out->host;
  const XmDbSpec* spec = CurrentDbRegistry().FindDbSpec(host);
  if (spec == nullptr) return kStatusNotSupported;  // no database: no URL for the path
  // The closing separator keeps a neighbour folder from matching: ".../sales/" is not a prefix of
  // ".../sales2/a.txt", though ".../sales" would be.
  const BmStr prefix = AppendPathSeparator(spec->GetStorageDirectory(CurrentDbRegistry()));
  return FolderPathToUrl(path, prefix, false, scheme, host.Text(), out);
}

// Saves when there is a stream and deletes when it is null, in every branch that changes
// something. The branches follow the same order as in LoadLocalSchemeUrl, so a URL should be
// written where it is read from.
int PutLocalSchemeUrl(const BmUrl& url, TFile* stream, uint8_t strict_delete, uint8_t write_async) {
  if (UrlIsRemote(url)) {
    return stream != nullptr ? LdsPutUrl(url, stream) : LdsDeleteUrlFor(url, strict_delete);
  }
  // Log files are removed directly: they have neither a trash copy nor catalog records.
  if (IsLogsHost(url)) {
    if (stream != nullptr) return SaveLocalFile(url, stream);
    BmStr path;
    if (int status = LocalSchemeUrlToPath(url, &path, 1)) return status;
    return RemoveFile(path.Text());
  }
  XmDbSpec* spec = nullptr;
  if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
  if (spec->package) return 0;  // a package is read-only: nothing changes
  if (spec->HasStoreHook() && spec->hookDoc != nullptr) {
    return PutHookUrl(*spec, url, stream, strict_delete, write_async);
  }
  if (db->ownStorage != nullptr) return PutOwnStorageUrl(db, url, stream);
  // Tested after the own storage, so a database with its own storage may still receive old-style
  // URLs; only plain files refuse them.
  if (ObjectModel && IsOldStyleObjectUrl(url)) {
    return RaiseError("Old-style 'x-local://objects/' url cannot be used with this database");
  }
  if (stream != nullptr) return SaveLocalFile(url, stream);
  return DeleteLocalFile(*spec, url, strict_delete);
}

int EnumLocalSchemeUrl(const BmUrl& url, TArray<BmUrl*>* out) {
  if (UrlIsRemote(url)) return RaiseError("Not supported on client");
  XmDb* db = nullptr;
  // For the log folder db stays null, which sends the listing to the folder walk below.
  if (!IsLogsHost(url)) {
    XmDbSpec* spec = nullptr;
    if (int status = FindAllowedDbSpec(url.host, &spec)) return status;
    if (int status = CurrentDbRegistry().ObtainDb(url.host, &db)) return status;
  }
  if (db != nullptr && db->ownStorage != nullptr) return db->ownStorage->ListUrls(url, out);
  BmStr folder;
  if (int status = LocalSchemeUrlToPath(url, &folder, 0)) return status;
  // Emptied before the folder test, so a folder that does not exist gives success with an empty
  // list and not the entries of an earlier call.
  FreeUrlArray(out);
  if (!IsDirectoryPath(folder.Text())) return 0;
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  // Remembers whether a separator is needed: "/img" and "/img/" both list "/img/a.png". The length
  // test keeps the index from falling below zero for an empty path.
  const bool slash = url.path.length != 0 && url.path.data[url.path.length - 1] == '/';
  for (;;) {
    BmStr full_path;
    BmFileInfo entry;
    const int status = listing.ReadNext(&full_path, &entry);
    // Here "not found" is the normal end of the enumeration; other codes are real failures, and
    // the entries gathered so far stay in the list.
    if (status == kStatusNotFound) return 0;
    if (status != 0) return status;
    // Subfolders are neither listed nor entered. Temporary names are hidden because
    // LocalSchemeUrlToPath would refuse to open them.
    if (entry.isDirectory || IsAtomicTempName(entry.name)) continue;
    auto* item = new BmUrl(url);
    item->path = StrConcat(slash ? url.path : StrConcat(url.path, BmStr::FromText("/")),
                           GetFileNameText(full_path));
    // The array takes ownership only when the append succeeds; otherwise the item has to be freed
    // here.
    if (int append = out->Append(item)) {
      delete item;
      return append;
    }
  }
}
