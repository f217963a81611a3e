#include "util/bm_url.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "base/url_text.h"
#include "platform/program_path.h"

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsExactly(const BmStr& s, std::string_view text) { return View(s) == text; }

bool SameBytes(const BmStr& a, const BmStr& b) { return View(a) == View(b); }

// Joins base's folder and a relative path, removing "." and resolving ".."
// without climbing above the first segment.
std::string ResolveRelativePath(std::string_view base_path, std::string_view relative) {
  std::string combined;
  const size_t last_slash = base_path.rfind('/');
  if (last_slash != kNpos) combined.assign(base_path.substr(0, last_slash + 1));
  combined.append(relative);

  std::vector<std::string_view> segments;
  std::string_view rest = combined;
  bool first = true;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!(first && segment.empty()) && segment != ".") {
      if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
      } else {
        segments.push_back(segment);
      }
    }
    first = false;
    if (slash == kNpos) break;
    rest.remove_prefix(slash + 1);
  }
  // No segment left is the root: an empty path would read back as "/" once
  // the URL has a host.
  if (segments.empty()) return "/";
  std::string path;
  for (std::string_view segment : segments) {
    path += '/';
    path.append(segment);
  }
  return path;
}

}  // namespace

const BmUrl& BmUrl::Empty() {
  static const BmUrl empty;
  return empty;
}

void BmUrl::Clear() {
  scheme.Free();
  host.Free();
  path.Free();
  query.Free();
  fragment.Free();
}

int BmUrl::Parse(const char* text, const BmUrl& base) {
  const std::string_view t = text != nullptr ? text : "";
  if (t.empty()) {
    Clear();
    return 0;
  }
  BmUrl url;
  std::string_view w = t;

  const bool keeps_hash =
      t.substr(0, 5) == "file:" || (t.find(':') == kNpos && IsExactly(base.scheme, "file"));
  // The fragment runs from the first '#': a '#' inside it then reads back
  // as written, where a path holding '#' would lose a trailing empty
  // fragment on the way through ToText.
  const size_t hash = w.find('#');
  if (hash != kNpos && !keeps_hash) {
    url.fragment = ToStr(w.substr(hash + 1));
    w = w.substr(0, hash);
  }

  const size_t colon = w.find(':');
  const size_t slash = w.find('/');
  std::string rejoined;
  if (colon != kNpos && (slash == kNpos || slash > colon)) {
    if (colon == 0) {
      fragment = std::move(url.fragment);
      return 13;
    }
    url.scheme = ToStr(w.substr(0, colon));
    w.remove_prefix(colon + 1);
  } else if (hash != kNpos && !keeps_hash && IsExactly(base.scheme, "file")) {
    // A text without a scheme of its own becomes a "file" URL, and "file"
    // URLs keep '#' in the path: a fragment split off here would not
    // survive ToText and a second Parse.
    rejoined.assign(w);
    rejoined += '#';
    rejoined.append(View(url.fragment));
    url.fragment.Free();
    w = rejoined;
  }

  std::string with_root;
  if (w.substr(0, 2) == "//") {
    w.remove_prefix(2);
    // The host also ends where a query or a '#' begins, so that "http://h?q"
    // has the host h; the path is then "/".
    const size_t host_end = w.find_first_of("/?#");
    url.host = ToStr(w.substr(0, host_end));
    if (host_end == kNpos) {
      w = "/";
    } else if (w[host_end] == '/') {
      w.remove_prefix(host_end);
    } else {
      with_root = "/";
      with_root.append(w.substr(host_end));
      w = with_root;
    }
  }
  const size_t question = w.find('?');
  if (question != kNpos) {
    url.query = ToStr(w.substr(question + 1));
    w = w.substr(0, question);
  }
  url.path = ToStr(w);

  if (url.scheme.IsEmpty()) {
    url.scheme = base.scheme;
    if (url.host.IsEmpty()) {
      url.host = base.host;
      if (View(url.path).substr(0, 1) != "/") {
        if (!url.path.IsEmpty()) {
          url.path = ToStr(ResolveRelativePath(View(base.path), View(url.path)));
        } else {
          url.path = base.path;
          if (url.query.IsEmpty()) url.query = base.query;
        }
      }
    }
  }
  *this = std::move(url);
  return 0;
}

BmStr BmUrl::ToText() const {
  std::string text;
  if (!scheme.IsEmpty()) {
    text.append(View(scheme));
    text += ':';
  }
  // "//" also goes before an empty host when the path itself begins with
  // "//" (else the next Parse would read a host from it), and a "file" URL
  // gets it only before a rooted path: "file:a/b" and "file:" read back as
  // written.
  const std::string_view p = View(path);
  const bool rooted = p.substr(0, 1) == "/";
  if (!host.IsEmpty() || p.substr(0, 2) == "//" || (rooted && IsExactly(scheme, "file"))) {
    text += "//";
    text.append(View(host));
  }
  text.append(View(path));
  if (!query.IsEmpty()) {
    text += '?';
    text.append(View(query));
  }
  if (!fragment.IsEmpty()) {
    text += '#';
    text.append(View(fragment));
  }
  return ToStr(text);
}

bool BmUrl::Equals(const BmUrl& other) const {
  return SameBytes(scheme, other.scheme) && SameBytes(host, other.host) &&
         SameBytes(path, other.path) && SameBytes(query, other.query) &&
         SameBytes(fragment, other.fragment);
}

uint64_t BmUrl::ToAtom() const {
  if (scheme.IsEmpty()) return 0;
  return UrlNameTable().Intern(ToText());
}

BmUrl BmUrl::FromAtom(uint64_t atom) {
  BmUrl url;
  if (atom == 0) return url;
  const BmStr text = UrlNameTable().GetName(atom);
  (void)url.Parse(text.Text(), Empty());  // a stored URL text parsed once before
  return url;
}

BmStr BmUrl::FileUrlToPath() const {
  const BmStr decoded = UrlDecodeStr(path);
  if (host.IsEmpty()) return decoded;
  std::string text = "//";
  text.append(View(host));
  text.append(View(decoded));
  return ToStr(text);
}

bool IsAbsoluteUrlText(const char* text) {
  BmUrl url;
  if (url.Parse(text, BmUrl::Empty()) != 0) return false;
  return !url.scheme.IsEmpty() && View(url.path).substr(0, 1) == "/";
}

BmStr GetUrlPathLastSegment(const BmStr& path) {
  const std::string_view p = View(path);
  const size_t slash = p.rfind('/');
  return slash == kNpos ? path : ToStr(p.substr(slash + 1));
}

BmStr GetUrlPathSuffix(const BmStr& path) {
  const BmStr segment = GetUrlPathLastSegment(path);
  const std::string_view s = View(segment);
  const size_t dot = s.rfind('.');
  return dot == kNpos ? BmStr() : ToStr(s.substr(dot));
}

BmUrl FilePathToFileUrl(const char* path) {
  std::string p = path != nullptr ? path : "";
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  BmUrl url;
  url.scheme = ToStr("file");
  std::string url_path;
  const size_t third = p.size() > 2 && p.compare(0, 2, "//") == 0 ? p.find('/', 2) : kNpos;
  if (third != kNpos) {
    url.host = ToStr(std::string_view(p).substr(2, third - 2));
    url_path = p.substr(third);
  } else {
    url_path = p;
    if (url_path.empty() || url_path[0] != '/') url_path.insert(0, 1, '/');
  }
  std::string escaped;
  for (char c : url_path) {
    if (c == '%') {
      escaped += "%25";
    } else {
      escaped += c;
    }
  }
  url.path = ToStr(escaped);
  return url;
}

int ParseUrlOrFilePath(const char* text, const BmUrl& base, BmUrl* out) {
  std::string t = text != nullptr ? text : "";
  if (!t.empty() && (t[0] == '/' || t[0] == '\\')) {
    *out = FilePathToFileUrl(t.c_str());
    return 0;
  }
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  return out->Parse(t.c_str(), base);
}

BmStr FormatSourcePosition(uint64_t url_atom, int64_t line) {
  const BmUrl url = BmUrl::FromAtom(url_atom);
  std::string text;
  const std::string_view scheme = View(url.scheme);
  const bool is_file = scheme.size() == 4 && (scheme[0] | 0x20) == 'f' &&
                       (scheme[1] | 0x20) == 'i' && (scheme[2] | 0x20) == 'l' &&
                       (scheme[3] | 0x20) == 'e';
  if (is_file) {
    text.assign(View(url.FileUrlToPath()));
    std::string dir = platform::GetProgramDirectory();
    if (!dir.empty()) {
      if (dir.back() != '/') dir += '/';
      if (text.compare(0, dir.size(), dir) == 0) text.erase(0, dir.size());
    }
  } else {
    text.assign(View(url.ToText()));
  }
  if (text.empty()) text = "Unknown source";
  text += ",   line ";
  text.append(View(Int64ToStr(line + 1)));
  return ToStr(text);
}
