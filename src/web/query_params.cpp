/*
 * Cuts a raw query into pieces first and decodes each name and value afterwards, so an escaped
 * "%26" or "%3D" stays inside its text instead of splitting it.
 */
#include "web/query_params.h"

#include <string>

#include "base/url_text.h"

namespace {

BmStr DecodePart(const std::string& part) {
  std::string text = part;
  for (char& c : text) {
    // Runs before the escapes are decoded: "a+b%2Bc" becomes "a b+c".
    if (c == '+') c = ' ';
  }
  return UrlDecodeStr(BmStr::FromText(text.c_str()));
}

}  // namespace

int ParseQueryParams(const BmStr& query, NameValueList* out) {
  out->Clear();
  std::string text(query.Text(), query.length);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Without an '=' eq is npos, so substr takes the whole piece as the name and the value stays
    // empty.
    BmStr name = DecodePart(pair.substr(0, eq));
    BmStr value = eq == std::string::npos ? BmStr() : DecodePart(pair.substr(eq + 1));
    for (uint64_t i = 0; i < name.length; ++i) {
      if (name.data[i] >= 'A' && name.data[i] <= 'Z')
        name.data[i] = static_cast<char>(name.data[i] + 32);
    }
    if (out->AppendPair(std::string_view(name.Text(), name.length),
                        std::string_view(value.Text(), value.length)) == nullptr) {
      return 5;
    }
  }
  return 0;
}
