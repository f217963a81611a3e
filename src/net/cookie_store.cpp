#include "net/cookie_store.h"

#include <strings.h>

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_error.h"
#include "util/bm_url.h"

namespace {

std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

std::vector<StoredCookie>& Store() {
  static auto* store = new std::vector<StoredCookie>();  // lives until the process ends
  return *store;
}

std::string_view Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return text.substr(a, b - a);
}

int CompareNoCase(const BmStr& a, const BmStr& b) { return strcasecmp(a.Text(), b.Text()); }

int CompareKeys(const StoredCookie& a, const StoredCookie& b) {
  if (int c = CompareNoCase(a.domain, b.domain)) return c;
  if (int c = CompareNoCase(a.path, b.path)) return c;
  return CompareNoCase(a.name, b.name);
}

BmStr Text(std::string_view text) {
  BmStr out;
  (void)out.AssignBytes(text.data(), text.size());
  return out;
}

bool EqualsNoCase(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// An HTTP date (RFC 1123 form) in the past.
bool IsPastDate(std::string_view value) {
  std::tm tm{};
  std::string text(value);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (end == nullptr) end = strptime(text.c_str(), "%a, %d-%b-%Y %H:%M:%S", &tm);
  return end != nullptr && timegm(&tm) <= time(nullptr);
}

// The domain rule: H ends with the domain on a label boundary.
int CheckDomain(const std::string& h, const std::string& domain) {
  if (domain.size() > h.size() || h.compare(h.size() - domain.size(), domain.size(), domain) != 0) {
    return RaiseError("Cookie domain is not allowed");
  }
  bool boundary = domain.size() == h.size() || (!domain.empty() && domain[0] == '.') ||
                  h[h.size() - domain.size() - 1] == '.';
  if (!boundary) return RaiseError("Cookie domain is not allowed");
  size_t dot = domain.rfind('.');
  if (dot == std::string::npos || dot == 0) return RaiseError("Invalid cookie domain");
  return 0;
}

std::string_view WithoutDot(const BmStr& domain) {
  std::string_view d(domain.Text(), domain.length);
  if (!d.empty() && d[0] == '.') d.remove_prefix(1);
  return d;
}

// One domain is the other or ends with it on a label boundary (case
// ignored).
bool DomainsOverlap(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (b.empty()) return a.empty();
  return strncasecmp(a.data() + a.size() - b.size(), b.data(), b.size()) == 0 &&
         (a.size() == b.size() || a[a.size() - b.size() - 1] == '.');
}

// A stored Secure cookie of that name whose domain overlaps the cookie's:
// a reply over plain http may not replace, shadow or delete it.
bool ShadowsSecureCookie(const StoredCookie& cookie) {
  for (const StoredCookie& stored : Store()) {
    if (stored.secure && CompareNoCase(stored.name, cookie.name) == 0 &&
        DomainsOverlap(WithoutDot(stored.domain), WithoutDot(cookie.domain)))
      return true;
  }
  return false;
}

// Inserts, replaces or (remove) deletes the cookie under the lock. A cookie
// from a plain-http reply (secure_origin false) may not touch Secure ones.
int PutCookie(const StoredCookie& cookie, bool remove, bool secure_origin) {
  std::lock_guard<std::mutex> guard(StoreLock());
  auto& store = Store();
  if (!secure_origin && (cookie.secure || ShadowsSecureCookie(cookie)))
    return RaiseError("A Secure cookie may only be set over https");
  for (auto it = store.begin(); it != store.end(); ++it) {
    int c = CompareKeys(cookie, *it);
    if (c == 0) {
      if (remove) {
        store.erase(it);
      } else {
        *it = cookie;
      }
      return 0;
    }
    if (c < 0) {
      if (!remove) store.insert(it, cookie);
      return 0;
    }
  }
  if (!remove) store.push_back(cookie);
  return 0;
}

// The host of a host field without its port; IPv6 literals keep their
// brackets.
std::string_view HostName(std::string_view field) {
  if (!field.empty() && field[0] == '[') return field.substr(0, field.find(']') + 1);
  return field.substr(0, field.find(':'));
}

// An IPv6 literal, or a name whose last label is a number (an IPv4
// address in any of its forms): such hosts have no parent domains.
bool IsAddressHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') return true;
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

// A control byte in a name or value would forge header lines of every
// later request to the host (or cut its Cookie line short, for a NUL).
bool CookieTextHasControlByte(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

int StoreResponseCookie(const BmUrl& url, const BmStr& text) {
  StoredCookie cookie;
  cookie.domain = url.host;
  cookie.path = BmStr::FromText("/");
  std::string h = "." + std::string(url.host.Text(), url.host.length);
  std::string_view host_name = HostName(std::string_view(url.host.Text(), url.host.length));
  // An address has no parent domain to share cookies with (10.0.0.5 must
  // not set 0.0.5): its cookies go back to it alone.
  cookie.hostOnly = IsAddressHost(host_name);
  bool remove = false;
  std::string_view rest(text.Text(), text.length);
  bool first = true;
  while (true) {
    size_t semicolon = rest.find(';');
    std::string_view part = Trim(rest.substr(0, semicolon));
    size_t eq = part.find('=');
    std::string_view name = Trim(part.substr(0, eq));
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Trim(part.substr(eq + 1));
    if (first) {
      if (CookieTextHasControlByte(name) || CookieTextHasControlByte(value)) return 3;
      cookie.name = Text(name);
      cookie.value = Text(value);
      first = false;
    } else if (EqualsNoCase(name, "domain") && cookie.hostOnly) {
      std::string_view bare = value.substr(!value.empty() && value[0] == '.' ? 1 : 0);
      if (bare.size() != host_name.size() ||
          strncasecmp(bare.data(), host_name.data(), bare.size()) != 0)
        return RaiseError("Cookie domain is not allowed");
    } else if (EqualsNoCase(name, "domain")) {
      if (int status = CheckDomain(h, std::string(value))) return status;
      cookie.domain = Text(value);
    } else if (EqualsNoCase(name, "path")) {
      cookie.path = Text(value);
    } else if (EqualsNoCase(name, "secure")) {
      cookie.secure = true;
    } else if (EqualsNoCase(name, "max-age")) {
      remove = remove || (!value.empty() && (value[0] == '-' || value.find_first_not_of('0') ==
                                                                    std::string_view::npos));
    } else if (EqualsNoCase(name, "expires")) {
      remove = remove || IsPastDate(value);
    }
    if (semicolon == std::string_view::npos) break;
    rest = rest.substr(semicolon + 1);
  }
  if (cookie.name.IsEmpty()) return 3;
  return PutCookie(cookie, remove, strcasecmp(url.scheme.Text(), "https") == 0);
}

int InsertCookie(const StoredCookie& cookie) { return PutCookie(cookie, false, true); }

bool CookieMatchesUrl(const StoredCookie& cookie, const BmUrl& url) {
  bool https = strcasecmp(url.scheme.Text(), "https") == 0;
  if (!https && strcasecmp(url.scheme.Text(), "http") != 0) return false;
  if (cookie.secure && !https) return false;
  std::string_view d = WithoutDot(cookie.domain);
  std::string_view host(url.host.Text(), url.host.length);
  bool domain_ok = host == d || (!cookie.hostOnly && host.size() > d.size() &&
                                 host.substr(host.size() - d.size()) == d &&
                                 host[host.size() - d.size() - 1] == '.');
  if (!domain_ok) return false;
  return strncasecmp(url.path.Text(), cookie.path.Text(), cookie.path.length) == 0 &&
         url.path.length >= cookie.path.length;
}

BmStr BuildCookieHeader(const BmUrl& url) {
  std::string text;
  std::lock_guard<std::mutex> guard(StoreLock());
  for (const StoredCookie& cookie : Store()) {
    if (!CookieMatchesUrl(cookie, url)) continue;
    if (!text.empty()) text += "; ";
    text.append(cookie.name.Text(), cookie.name.length);
    text += '=';
    text.append(cookie.value.Text(), cookie.value.length);
  }
  return Text(text);
}

uint64_t ClearHttpCookies(const BmUrl& url, const char* name_pattern) {
  std::lock_guard<std::mutex> guard(StoreLock());
  auto& store = Store();
  uint64_t removed = 0;
  for (auto it = store.begin(); it != store.end();) {
    if (CookieMatchesUrl(*it, url) && it->name.MatchesPatternNoCase(name_pattern)) {
      it = store.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void ClearCookieStoreForTest() {
  std::lock_guard<std::mutex> guard(StoreLock());
  Store().clear();
}
