// Loading and storing by URL for the script classes.
//
// The URL-scheme registry lives in the common utilities, which reach it
// through BmUrl's dispatch once that is built; until then the script
// classes (Binary, the HTTP response) call these two entries, set once at
// start-up by whoever owns the registry. Tests set fakes.
#pragma once

#include <cstdint>

class BmUrl;
class TFile;

struct UrlStreamHooks {
  // On 0 *out is an open stream whose reference passes to the caller (it
  // closes it). Unset: raises "Unknown url scheme: <scheme>" (8).
  int (*load)(const BmUrl& url, TFile** out) = nullptr;
  // Stores the rest of stream at the URL. Unset: 3.
  int (*put)(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2) = nullptr;
};

UrlStreamHooks& GetUrlStreamHooks();

[[nodiscard]] int LoadUrlStream(const BmUrl& url, TFile** out);
[[nodiscard]] int PutUrlStream(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2);
