#include "web/request_params.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/owned_str_array.h"
#include "base/raise_error.h"
#include "base/str_edit.h"
#include "base/url_text.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "util/name_value_list.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether URL-decoding the raw text meets an escape of a zero byte ("%00",
// or "%u0000" in the 16-bit form): the decoder ends its text there, so
// the decoded text alone cannot tell. Escapes are read in the decoder's
// order: "%2500" is "%" and "00".
bool EncodesZeroByte(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    if (i + 5 < raw.size() && raw[i + 1] == 'u') {
      int value = 0;
      bool hex = true;
      for (size_t k = 2; k < 6 && hex; ++k) {
        const int digit = HexDigit(raw[i + k]);
        hex = digit >= 0;
        value = value * 16 + digit;
      }
      if (hex) {
        if (value == 0) return true;
        i += 5;
        continue;
      }
    }
    if (i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
      if (raw[i + 1] == '0' && raw[i + 2] == '0') return true;
      i += 2;
    }
  }
  return false;
}

// Calls add(i, name, value) for piece i of the text, decoded by the form
// rules (names lower-cased, '+' a blank in values) or the query-string
// rules; stops at the first failure. The piece count goes to start first.
template <typename Start, typename Add>
int SplitParams(const BmStr& text, bool form_rules, Start start, Add add) {
  if (text.IsEmpty()) return start(0);
  OwnedStrArray pieces;
  SplitStr(text, '&', &pieces);
  if (int status = start(pieces.count)) return status;
  for (uint64_t i = 0; i < pieces.count; ++i) {
    const BmStr& piece = pieces.At(i);
    std::string_view raw(piece.Text(), piece.length);
    size_t eq = raw.find('=');
    // Scripts read names and values as zero-terminated texts: a zero byte
    // would cut what the page sees and stores without a word.
    if (EncodesZeroByte(raw)) return RefuseZeroByte();
    BmStr raw_name;
    BmStr value;
    const std::string_view name_text = raw.substr(0, eq);
    if (int status = raw_name.AssignBytes(name_text.data(), name_text.size())) return status;
    if (eq != std::string_view::npos) {
      if (int status = value.AssignBytes(raw.data() + eq + 1, raw.size() - eq - 1)) return status;
    }
    BmStr name = UrlDecodeStr(raw_name);
    if (form_rules) {
      name = name.ToLower();
      for (uint64_t k = 0; k < value.length; ++k) {
        if (value.data[k] == '+') value.data[k] = ' ';
      }
    }
    if (int status = add(i, name, UrlDecodeStr(value))) return status;
  }
  return 0;
}

// Names are the client's: they are looked up, never interned.
int ParseIntoObject(const BmStr& text, RequestParamObject* target, bool form_rules) {
  target->RemoveAll();
  return SplitParams(
      text, form_rules, [](uint64_t) { return 0; },
      [target](uint64_t, const BmStr& name, BmStr value) {
        BmVariant member;
        member.SetString(std::move(value));
        return target->AddClientMember(name, std::move(member));
      });
}

}  // namespace

int ParseUrlEncodedParams(const BmStr& text, RequestParamObject* target) {
  return ParseIntoObject(text, target, true);
}

int ParseQueryString(const BmStr& text, RequestParamObject* target) {
  return ParseIntoObject(text, target, false);
}

int ParseUrlEncodedParams(const BmStr& text, NameValueList* target) {
  target->Clear();
  return SplitParams(
      text, true, [](uint64_t) { return 0; },
      [target](uint64_t, const BmStr& name, const BmStr& value) {
        return target->AppendPair(std::string_view(name.Text(), name.length),
                                  std::string_view(value.Text(), value.length)) != nullptr
                   ? 0
                   : 5;
      });
}

bool HoldsZeroByte(const BmStr& text) {
  return text.length != 0 && memchr(text.data, 0, text.length) != nullptr;
}

int RefuseZeroByte() {
  (void)RaiseError(kZeroByteParamMessage);
  return kZeroByteParamStatus;
}

int AnswerRefusedParams(KvTrans* trans, int status) {
  if (status == kZeroByteParamStatus && !trans->headersSent) {
    trans->keepAlive = false;
    (void)trans->SendBadRequest();
  }
  return status;
}
