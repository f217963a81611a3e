// The URL schemes of an application's databases.
//
//   x-app://<db>/<path>     design files: the database's own folder (DB-DIR)
//                           or design folder/<db>, or its ".xfp" package
//   x-local://<db>/<path>   stored files: the database's storage folder, its
//                           own storage, its store hook, or its package;
//                           the host "Logs" names the log folder
//   x-db-obj://<db>/<type>/<id>.xml
//                           object documents through their type's provider;
//                           loads give the document's XML, writes are refused
//
// RegisterUrlSchemes registers the three at start-up, before other threads
// run, and marks the fixed design databases; the handlers are reached only
// through the scheme table (util/url_scheme_table.h).
//
// A host is always a database name: one holding '/', '\', ':' or a zero
// byte is refused ("Invalid url hostname"), and a mapped path never leaves
// the database's folder (the special-element check refuses ".." segments).
// A database with a store hook has its x-local loads, writes and
// deletions served by the hook (local_url_hook.h); a hook that is only
// declared answers loads with 2 and leaves writes to the plain files.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "util/bm_file_info.h"
#include "util/url_scheme_table.h"

// Registers "x-app", "x-local" and "x-db-obj" (each skipped silently when
// the table is full or has the name) and marks the fixed databases of the
// current registry (MarkFixedDbs). Always 0.
int RegisterUrlSchemes();
// Marks "app", "app_ui", "qarso_web", "regional", "gate", "sctrl" design
// and "data_machine" data in registry: every application has them (a
// tenant's in its own folders).
class XmDbRegistry;
void MarkFixedDbs(XmDbRegistry* registry);

// x-app.
[[nodiscard]] int LoadAppSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                   UrlResourceInfo* info);
[[nodiscard]] int AppSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t for_writing);
// The program folder's "<host>/" prefix, compared ignoring case; 3 outside.
[[nodiscard]] int AppSchemePathToUrl(const char* path, const char* scheme, BmUrl* out);
[[nodiscard]] int PutAppSchemeUrl(const BmUrl& url, TFile* stream, uint8_t strict_delete,
                                  uint8_t write_async);

// x-local.
[[nodiscard]] int LoadLocalSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                     UrlResourceInfo* info);
[[nodiscard]] int LocalSchemeUrlToPath(const BmUrl& url, BmStr* path, uint8_t for_writing);
// The storage folder's "/" prefix, compared byte for byte; 3 outside.
[[nodiscard]] int LocalSchemePathToUrl(const char* path, const char* scheme, BmUrl* out);
// strict_delete skips the trash copy of an old-style object document.
[[nodiscard]] int PutLocalSchemeUrl(const BmUrl& url, TFile* stream, uint8_t strict_delete,
                                    uint8_t write_async);
// The files (not folders) of the URL's folder; a missing folder is empty.
[[nodiscard]] int EnumLocalSchemeUrl(const BmUrl& url, TArray<BmUrl*>* out);

// x-db-obj.
[[nodiscard]] int LoadObjSchemeUrl(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                                   UrlResourceInfo* info);
// Always "Direct modification of 'x-db-obj' url is not supported." (8).
[[nodiscard]] int PutObjSchemeUrl(const BmUrl& url, TFile* stream, uint8_t strict_delete,
                                  uint8_t write_async);

// Size, dates and folder flag of what a URL names: an entry of a package
// database's package for "x-app" (20 when missing), else the file of its
// path (the failure carries the URL as the error's "Url" parameter).
[[nodiscard]] int GetUrlFileInfo(const BmUrl& url, BmFileInfo* info);
