// Loading and storing by URL for the script classes.
//
// Binary and the HTTP response load and store through these two entries,
// which go to BmUrl's dispatch over the URL-scheme registry; tests set
// fakes in their place.
#pragma once

#include <cstdint>

class BmUrl;
class TFile;

struct UrlStreamHooks {
  // On 0 *out is an open stream whose reference passes to the caller (it
  // closes it). Unset: BmUrl::Load through the URL-scheme registry.
  int (*load)(const BmUrl& url, TFile** out) = nullptr;
  // Stores the rest of stream at the URL. Unset: BmUrl::Put.
  int (*put)(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2) = nullptr;
};

UrlStreamHooks& GetUrlStreamHooks();

[[nodiscard]] int LoadUrlStream(const BmUrl& url, TFile** out);
[[nodiscard]] int PutUrlStream(const BmUrl& url, TFile* stream, uint8_t flag1, uint8_t flag2);
