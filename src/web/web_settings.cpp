/*
 * Turns the text values of GlobalSettings into typed fields of one process-wide WebSettings
 * object; the ServerSettings object kept beside it is only handed out here, not filled.
 * ReadWebSettings goes through readers that differ in what a malformed value does: the strict one
 * ends the whole read with an error, the others fall back to a default or to off. Fields are
 * written in place, so a failed read keeps the keys already stored and leaves the later ones as
 * they were.
 */
#include "web/web_settings.h"

#include <cstring>

#include "documents/document_hooks.h"
#include "util/global_settings.h"
#include "web/web_auth_hooks.h"

namespace {

// All decimal digits, no overflow.
bool ParseDecimal(const char* text, uint64_t* out) {
  // Without this test an empty text would skip the loop and pass as 0.
  if (*text == 0) return false;
  uint64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before the multiplication, because unsigned arithmetic wraps silently. After
    // 1844674407370955161 a digit 5 passes and gives exactly UINT64_MAX; a digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

}  // namespace

WebSettings& GetWebSettings() {
  static WebSettings settings;
  return settings;
}

ServerSettings& GetServerSettings() {
  static ServerSettings settings;
  return settings;
}

bool ReadBoolSetting(const char* key, bool default_value) {
  const char* value = GlobalSettings.GetValue(key);
  if (value == nullptr) return default_value;
  return IsSwitchValueOn(value);
}

int64_t ReadIntSetting(const char* key, int64_t default_value, bool* valid) {
  int64_t value = 0;
  bool ok = GlobalSettings.GetInt(key, &value) == 0;
  if (valid != nullptr) *valid = ok;
  return ok ? value : default_value;
}

int ReadStrictDecimalSetting(const char* key, uint64_t default_value, uint64_t* out) {
  const char* value = GlobalSettings.GetValue(key);
  if (value == nullptr || *value == 0) {
    *out = default_value;
    return 0;
  }
  // On 13 *out keeps its former value, since ParseDecimal stores only a complete result.
  return ParseDecimal(value, out) ? 0 : 13;
}

int64_t ReadLenientDecimalSetting(const char* key, int64_t default_value) {
  const char* value = GlobalSettings.GetValue(key);
  uint64_t parsed = 0;
  // A number above INT64_MAX counts as malformed too; the cast below would make it negative.
  if (value == nullptr || !ParseDecimal(value, &parsed) || parsed > INT64_MAX) {
    return default_value;
  }
  return static_cast<int64_t>(parsed);
}

int ReadWebSettings() {
  WebSettings& s = GetWebSettings();
  if (int status = ReadStrictDecimalSetting("MAX-REQ-SIZE", 67108864, &s.maxReqSize)) {
    return status;
  }
  if (int status = ReadStrictDecimalSetting("MAX-FORM-FIELDS", 10000, &s.maxFormFields)) {
    return status;
  }
  if (int status = ReadStrictDecimalSetting("MAX-FORM-PARTS", 1000, &s.maxFormParts)) {
    return status;
  }
  s.urlPathUtf8 = ReadBoolSetting("URL-PATH-UTF8", false);
  s.fullErrorTexts = ReadBoolSetting("FULL-ERROR-TEXTS", false);
  s.sessionCookieSecure = ReadBoolSetting("SESSION-COOKIE-SECURE", false);
  const char* same_site = GlobalSettings.GetValue("SESSION-COOKIE-SAME-SITE");
  // The match is exact and case-sensitive: "strict" or an unknown word ends up as Lax, just like
  // an absent key.
  const char* word = "Lax";
  if (same_site != nullptr &&
      (strcmp(same_site, "None") == 0 || strcmp(same_site, "Strict") == 0)) {
    word = same_site;
  }
  s.sameSiteAttribute = StrConcatText("SameSite=", BmStr::FromText(word));
  s.sessionExtMode = ReadLenientDecimalSetting("SESSION-EXT-MODE", 0);
  // The flag tells a configured 0 from an absent or malformed key, which gives 0 as well.
  s.cacheControlMaxAge = ReadIntSetting("CACHE-CONTROL-MAX-AGE", 0, &s.hasCacheControlMaxAge);
  s.useKeepAlive = ReadBoolSetting("USE-KEEP-ALIVE", false);
  s.ntlmAuth = ReadBoolSetting("NTLM-AUTH", true);
  const char* external = GlobalSettings.GetValue("EXTERNAL-AUTH");
  s.externalAuthProvider = BmStr::FromText(external != nullptr ? external : "");
  s.externalAuth = !s.externalAuthProvider.IsEmpty();
  // Must follow the assignment of externalAuth, which picks the default: 900 without a provider,
  // 1000000000 with one. A valid AUTH-CACHE-TIMEOUT overrides either.
  s.authCacheTimeout = ReadIntSetting("AUTH-CACHE-TIMEOUT", s.externalAuth ? 1000000000 : 900);
  // An application whose data live on a remote data server leaves the
  // login to that server.
  auto load_provider = GetWebAuthHooks().load_auth_provider_library;
  // Comes last, so all fields are stored before the provider loads; its status becomes the result
  // of the whole read.
  if (s.externalAuth && !LdsClientMode() && load_provider != nullptr) return load_provider();
  return 0;
}
