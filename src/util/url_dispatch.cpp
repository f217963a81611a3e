// Dispatch of loads and stores by URL: mappings first, then the scheme.
#include <cstring>

#include "base/charset.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "util/bm_url.h"
#include "util/url_mapping.h"
#include "util/url_scheme_table.h"

namespace {

// The UTF-8 byte order mark, which PutText puts in front of a text that lacks it.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

}  // namespace

// Rewrites the URL through the mappings, looks up the scheme of the result and lets its load
// function open the stream. The three early failures (mapping, empty scheme, unknown scheme) leave
// *out and *info untouched.
int BmUrl::Load(const UrlLoadOptions& options, TFile** out, UrlResourceInfo* info) const {
  BmUrl target;
  bool mapped = false;
  if (int status = MapUrl(*this, &target, &mapped)) return status;
  if (target.scheme.IsEmpty()) {
    WriteLogLine("", StrConcatText("Empty url scheme: ", target.ToText()).Text(), 255);
    return RaiseError("Empty url scheme");
  }
  const UrlSchemeEntry* entry = FindUrlScheme(target.scheme);
  if (entry == nullptr) return RaiseError(StrConcatText("Unknown url scheme: ", target.scheme));
  // Stands in when the caller passes no info, so the scheme's load function can fill a record
  // without testing for null.
  UrlResourceInfo scratch;
  UrlResourceInfo* record = info != nullptr ? info : &scratch;
  // The scheme sees the mapped URL in the record. After a successful load of a mapped URL the one
  // the caller asked for is put back, so a mapping does not show in the result.
  record->url = target;
  int status = entry->load(target, options, out, record);
  if (status == 0 && mapped) record->url = *this;
  return status;
}

int BmUrl::ToFilePath(BmStr* path) const {
  BmUrl target;
  bool mapped = false;
  if (int status = MapUrl(*this, &target, &mapped)) return status;
  if (target.scheme.IsEmpty()) return RaiseError("Empty url");
  const UrlSchemeEntry* entry = FindUrlScheme(target.scheme);
  if (entry == nullptr || entry->to_file_path == nullptr) {
    BmStr message = StrConcat(StrConcatText("Unable to map url with ", target.scheme),
                              BmStr::FromText(" schema to a file path"));
    return RaiseError(message);
  }
  // The 0 asks for a path to read from, not one to write to.
  return entry->to_file_path(target, path, 0);
}

int BmUrl::Put(TFile* stream, uint8_t flag1, uint8_t flag2) const {
  BmUrl target;
  bool mapped = false;
  if (int status = MapUrl(*this, &target, &mapped)) return status;
  const UrlSchemeEntry* entry = FindUrlScheme(target.scheme);
  // An empty, unknown or read-only scheme gives a plain 3 with no error raised, unlike Load and
  // ToFilePath.
  if (target.scheme.IsEmpty() || entry == nullptr || entry->put == nullptr) return 3;
  return entry->put(target, stream, flag1, flag2);
}

int BmUrl::PutText(const BmStr& text) const {
  BmStr bytes;
  if (Utf8Mode && (text.length < 3 || memcmp(text.data, kUtf8Mark, 3) != 0)) {
    bytes = StrConcatText(kUtf8Mark, text);
    // The concatenation returns no status, so a short result is the sign of failure: a text of 10
    // bytes must give 13 with the mark.
    if (bytes.length != text.length + 3) return 5;
  } else {
    bytes = text;
    if (bytes.length != text.length) return 5;
  }
  // Both the reader and its bytes are locals, so the scheme's put function has to finish with the
  // stream before it returns.
  TReadBufFile reader(bytes.data, bytes.length);
  return Put(&reader, 0, 0);
}

int BmUrl::Enumerate(TArray<BmUrl*>* out) const {
  BmUrl target;
  bool mapped = false;
  if (int status = MapUrl(*this, &target, &mapped)) return status;
  const UrlSchemeEntry* entry = FindUrlScheme(target.scheme);
  if (entry == nullptr) return 3;
  if (entry->enumerate == nullptr) return RaiseError("Not supported for this url scheme");
  return entry->enumerate(target, out);
}

// A null or empty scheme selects the "file" entry, but the handler still receives the scheme as
// the caller gave it ("" for null) and can tell the default from an explicit "file".
int FilePathToUrlByScheme(const char* path, const char* scheme, BmUrl* out) {
  const char* name = scheme == nullptr || scheme[0] == 0 ? "file" : scheme;
  const UrlSchemeEntry* entry = FindUrlScheme(BmStr::FromText(name));
  if (entry == nullptr || entry->from_file_path == nullptr) return 3;
  return entry->from_file_path(path, scheme != nullptr ? scheme : "", out);
}

int UrlOrPathToFilePath(const char* text, const BmUrl& base, BmStr* path) {
  // "C:" at the start means a drive, so a scheme of one letter cannot be used here. A backslash
  // anywhere also makes the text a path, which is then copied as it stands without parsing or
  // mapping.
  const bool drive = ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':';
  if (drive || strchr(text, '\\') != nullptr) {
    path->AssignText(text);
    return 0;
  }
  BmUrl url;
  if (int status = url.Parse(text, base)) return status;
  return url.ToFilePath(path);
}
