// The URL-scheme registry: a scheme name bound to up to five operations.
//
// Every load and store by URL goes through the dispatch operations of BmUrl
// (bm_url.h), which first apply the URL mappings (url_mapping.h) and then
// call the operation of the URL's scheme found here. The table holds at most
// 8 schemes, appended in registration order and never removed or replaced;
// names compare byte for byte (case matters).
//
// Registration happens at start-up before other threads run ("file" first,
// then "http"/"https" by the HTTP client, then the database schemes); the
// table is read without a lock afterwards.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/t_array.h"
#include "util/bm_url.h"

class TFile;

// What the caller of BmUrl::Load asks of the scheme; handed on unchanged.
// The HTTP client's request options join this record when it lands.
struct UrlLoadOptions {
  uint8_t lock = 0;        // load and lock the resource (remote loading)
  uint8_t read_cache = 0;  // "file": read through a read cache
  uint8_t conditional = 0;  // the scheme may answer 11 ("Not modified")
};

// What a Load reports about the data it opened.
struct UrlResourceInfo {
  BmStr contentType;
  uint8_t hasModTime = 0;
  DateTime modTime;
  BmUrl url;  // the URL the caller asked for
  // Set by some schemes of other subsystems and copied with the record.
  uint8_t extraFlag = 0;
  BmStr extraText;
  // A load that asked for the lock: another user holds it, and who.
  uint8_t lockFailed = 0;
  BmStr lockerLogin;
};

// Load: on 0 *out is an open stream whose reference passes to the caller,
// and info's content type is set.
using UrlLoadFn = int (*)(const BmUrl& url, const UrlLoadOptions& options, TFile** out,
                          UrlResourceInfo* info);
// ToFilePath: on 0 the path of a file on disk holding the URL's data; the
// flag asks for a path to write to.
using UrlToFilePathFn = int (*)(const BmUrl& url, BmStr* path, uint8_t for_writing);
// FromFilePath: on 0 the URL of the scheme that names the file.
using UrlFromFilePathFn = int (*)(const char* path, const char* scheme, BmUrl* out);
// Put: with a stream its rest becomes the data at the URL; without one the
// data at the URL is deleted. The flags are the scheme's business.
using UrlPutFn = int (*)(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2);
// Enumerate: on 0 the URLs of the items under the URL, allocated with new
// and owned by the caller.
using UrlEnumerateFn = int (*)(const BmUrl& url, TArray<BmUrl*>* out);

struct UrlSchemeEntry {
  BmStr name;
  UrlLoadFn load = nullptr;
  UrlToFilePathFn to_file_path = nullptr;
  UrlFromFilePathFn from_file_path = nullptr;
  UrlPutFn put = nullptr;
  UrlEnumerateFn enumerate = nullptr;
};

inline constexpr uint64_t kMaxUrlSchemes = 8;

// Appends a scheme: 3 when the table is full or the name is taken (tested
// in that order, the table then unchanged) and for a missing Load; 5 when memory runs out; else 0.
[[nodiscard]] int RegisterUrlScheme(const char* name, UrlLoadFn load, UrlToFilePathFn to_file_path,
                                    UrlFromFilePathFn from_file_path, UrlPutFn put,
                                    UrlEnumerateFn enumerate);
// The entry whose name equals name byte for byte, or null.
const UrlSchemeEntry* FindUrlScheme(const BmStr& name);
uint64_t UrlSchemeCount();

// Empties the table; tests only (no other thread may be dispatching).
void ResetUrlSchemesForTest();

// Deletes the URLs of an Enumerate result and frees the array.
void FreeUrlArray(TArray<BmUrl*>* urls);
