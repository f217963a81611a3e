// The process-wide cookie store of the outgoing HTTP client.
//
// Every "Set-Cookie" header of every final reply is stored here and every
// request gets a "Cookie" header from the cookies matching its URL. The
// store is sorted by (domain, path, name), each compared without case, one
// cookie per triple. A cookie's domain is the request's host field (with
// its port) unless the reply names an allowed parent domain; its path is
// "/" unless given. A host that is an IP address (IPv6 literal, or a last
// label of digits) gets host-only cookies: a Domain attribute other than
// the address itself is refused, and the cookie goes to that host field
// alone. A Secure cookie goes only to https URLs, and only an https reply
// may set one, or set, replace or delete a cookie of the same name on an
// overlapping domain while a Secure one is stored. Max-Age of 0 or less,
// or an Expires date in the past, deletes the cookie instead of storing
// it. Other attributes are ignored and cookies never expire. Public
// suffixes are not looked up: a host may set its parent domain whatever
// registry owns it (evil.co.uk may set co.uk); only domains without an
// inner dot are refused.
//
// One lock guards the store; parsing happens outside it. Any thread.
#pragma once

#include "base/bm_str.h"

class BmUrl;

struct StoredCookie {
  BmStr name;
  BmStr value;
  BmStr domain;
  BmStr path;
  bool secure = false;
  bool hostOnly = false;  // sent to the exact host field only
};

// Parses one Set-Cookie value received for url and stores (or deletes) the
// cookie. "Cookie domain is not allowed" (8) for a domain the host may not
// set; "Invalid cookie domain" (8) for one without an inner dot; "A Secure
// cookie may only be set over https" (8) for a reply over http that would
// set or touch a Secure cookie; 3 for an empty name and for a control
// byte (below a blank, or DEL) in the name or the value, whoever sets it.
[[nodiscard]] int StoreResponseCookie(const BmUrl& url, const BmStr& text);
// Inserts or replaces a cookie.
[[nodiscard]] int InsertCookie(const StoredCookie& cookie);
// "name=value" pairs joined by "; " for every matching cookie, in store
// order; empty when none matches.
BmStr BuildCookieHeader(const BmUrl& url);
bool CookieMatchesUrl(const StoredCookie& cookie, const BmUrl& url);
// Removes the cookies that match url and whose name matches the pattern
// ('*' wildcards, case ignored); the number removed.
uint64_t ClearHttpCookies(const BmUrl& url, const char* name_pattern);
// Empties the store (tests).
void ClearCookieStoreForTest();
