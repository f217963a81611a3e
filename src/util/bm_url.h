// BmUrl: a parsed URL of five parts, each held exactly as written.
//
// No part is ever percent-decoded, encoded or case-folded here: URLs are
// compared, composed and interned as written. Only FileUrlToPath decodes
// escapes and only FilePathToFileUrl escapes '%'. File paths use '/' (a '\'
// in an input path reads as '/'); drive letters have no meaning.
// A URL is a value owned by one thread at a time; the URL atom table has
// its own lock.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"

class TFile;
struct UrlLoadOptions;
struct UrlMapping;
struct UrlResourceInfo;

class BmUrl {
 public:
  BmStr scheme;    // as written, before ':'
  BmStr host;      // after "//" up to the next '/', '?' or '#'
  BmStr path;      // keeps its leading '/'
  BmStr query;     // after the first '?' behind the host
  BmStr fragment;  // after the first '#'; "file" URLs keep '#' in the path

  // The process-wide empty URL, never written: the base of a text parsed on
  // its own.
  static const BmUrl& Empty();

  // Parses text against base into this URL (base may be this URL). A text
  // without scheme takes base's scheme, a text without host base's host, and
  // a relative path is joined to base's folder with "." and ".." resolved
  // (a path that resolves to nothing is "/").
  // A text that becomes a "file" URL keeps its '#' in the path (also when
  // it holds a ':' but has no scheme of its own).
  // 0; 13 when the text, without its fragment, begins with ':' (the URL
  // then holds the new fragment and its other parts unchanged).
  [[nodiscard]] int Parse(const char* text, const BmUrl& base);
  // The URL as text; nothing is escaped. "//" and the host come when the
  // host is not empty, when the path begins with "//", or for a "file" URL
  // whose path begins with '/'; so Parse of the text against the empty URL
  // gives back the same five parts for every URL Parse produces.
  BmStr ToText() const;
  // All five parts have the same bytes; letter case matters.
  bool Equals(const BmUrl& other) const;
  void Clear();

  // The atom of ToText() in the URL table; 0 when the scheme is empty,
  // NameAtomTable::kNoAtom when memory runs out (it names no URL).
  uint64_t ToAtom() const;
  // The URL of an atom of the URL table; the empty URL for atom 0.
  static BmUrl FromAtom(uint64_t atom);

  // The file path of a "file" URL (the scheme is not looked at): the path
  // with %XX and %uXXXX decoded, after "//" and the host when there is one.
  // Callers that serve a folder check the decoded path for ".." and for
  // separators that were escaped.
  BmStr FileUrlToPath() const;

  // The content type for the suffix of the path; empty when unknown.
  BmStr GetStdContentType() const;

  // --- Loading and storing by URL (url_dispatch.cpp). Each applies the URL
  // mappings first (url_mapping.h), then calls the operation of the
  // scheme registered for the mapped URL (url_scheme_table.h). Statuses of
  // the scheme pass up unchanged.

  // The first mapping whose prefix begins the URL's text, with the URL it
  // gives in *mapped; null when none applies or the rewritten text does not
  // parse.
  static const UrlMapping* ApplyMapping(const BmUrl& url, BmUrl* mapped);
  // On 0 *out is an open stream the caller closes. info (optional) gets the
  // content type from the scheme and this URL as its url, even when a
  // mapping sent the load elsewhere. "Empty url scheme" (also logged with
  // the URL) or "Unknown url scheme: <scheme>", each 8.
  [[nodiscard]] int Load(const UrlLoadOptions& options, TFile** out,
                         UrlResourceInfo* info = nullptr) const;
  // The disk path of the URL's data, for reading. "Empty url", or
  // "Unable to map url with <scheme> schema to a file path", each 8.
  [[nodiscard]] int ToFilePath(BmStr* path) const;
  // Stores the rest of stream at the URL, or deletes the data there when
  // stream is null. 3 without a message when the scheme is not registered,
  // empty or cannot store.
  [[nodiscard]] int Put(TFile* stream, uint8_t flag1 = 0, uint8_t flag2 = 0) const;
  // Put of the text; in UTF-8 mode the bytes EF BB BF come first unless the
  // text begins with them.
  [[nodiscard]] int PutText(const BmStr& text) const;
  // The URLs under this one (caller frees them with FreeUrlArray). 3 for a
  // scheme that is not registered; "Not supported for this url scheme" (8)
  // for one that cannot list.
  [[nodiscard]] int Enumerate(TArray<BmUrl*>* out) const;
  // Content type from the suffix and the modification time of the file
  // behind the URL (ToFilePath, then the layered file access). The other
  // fields of info are left as they are.
  [[nodiscard]] int StatFile(UrlResourceInfo* info) const;

  // The check of a "file" URL before it becomes a path (file_url_scheme.h):
  // "Invalid url hostname" or "Special path elements are prohibited in
  // url", each 8.
  [[nodiscard]] int CheckSpecialElements() const;
};

// The text parsed on its own has a scheme and a path beginning with '/'.
bool IsAbsoluteUrlText(const char* text);
// The text after the last '/'; all of it without '/'; empty after a
// trailing '/'.
BmStr GetUrlPathLastSegment(const BmStr& path);
// The last segment from its last '.', dot included; empty without a '.'.
BmStr GetUrlPathSuffix(const BmStr& path);

// The "file" URL of a path: '\' becomes '/', a relative path gets a leading
// '/', "//host/rest" gives a host, and '%' is escaped as "%25".
BmUrl FilePathToFileUrl(const char* path);
// A text that begins with '/' or '\' is a file path (FilePathToFileUrl, 0);
// anything else is parsed against base with '\' read as '/'.
[[nodiscard]] int ParseUrlOrFilePath(const char* text, const BmUrl& base, BmUrl* out);

// The URL of a file path in a scheme (empty: "file"), by the scheme's
// FromFilePath; 3 without a message when the scheme has none. No mapping.
[[nodiscard]] int FilePathToUrlByScheme(const char* path, const char* scheme, BmUrl* out);
// A text holding '\' or beginning with a letter and ':' is already a path
// (returned unchanged); anything else is parsed against base and mapped to
// a path by ToFilePath.
[[nodiscard]] int UrlOrPathToFilePath(const char* text, const BmUrl& base, BmStr* path);

// "<source>,   line <line + 1>" for messages and call stacks: the source is
// the URL of url_atom in the URL table, a "file" URL as its path relative to
// the program's folder when it lies inside it, "Unknown source" for none.
BmStr FormatSourcePosition(uint64_t url_atom, int64_t line);
