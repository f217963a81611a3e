/*
 * Holds the process-wide hook table and the encoder for mail header texts, which one of those
 * hooks can replace.
 */
#include "web/web_hooks.h"

#include "base/base64.h"
#include "base/charset.h"

// The table is created on the first call and returned by reference, so an assignment to a field
// takes effect for the whole process.
WebAppHooks& GetWebAppHooks() {
  static WebAppHooks hooks;
  return hooks;
}

BmStr EncodeMimeHeaderTextDefault(const BmStr& text) {
  bool plain = true;
  for (uint64_t i = 0; i < text.length && plain; ++i) {
    char c = text.data[i];
    // A space is outside this set, so in utf-8 "Hello World" becomes
    // "=?utf-8?B?SGVsbG8gV29ybGQ=?=".
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '/' || c == '_';
  }
  if (plain) return text;
  BmStr charset = GetCharsetName(ProcessCodePage);
  if (charset.IsEmpty()) charset = BmStr::FromText("utf-8");
  BmStr out = StrConcatText("=?", charset);
  out = StrConcat(out, BmStr::FromText("?B?"));
  out = StrConcat(out, EncodeBase64(text.data, text.length));
  return StrConcat(out, BmStr::FromText("?="));
}

BmStr EncodeMimeHeaderText(const BmStr& text) {
  if (auto fn = GetWebAppHooks().encode_mime_header_text) return fn(text);
  return EncodeMimeHeaderTextDefault(text);
}
