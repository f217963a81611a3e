// The body parameters of a page run.
#include <cstring>
#include <string>

#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/request_params.h"
#include "web/web_settings.h"

namespace {

// How many times its size a url-encoded body's parse holds at its peak
// besides the body and its copy.
constexpr uint64_t kFormBuildFactor = 4;

bool MediaTypeIs(const BmStr& media_type, const char* name) {
  return strcmp(media_type.ToLower().Text(), name) == 0;
}

}  // namespace

int KvTrans::ParseBodyParams() {
  const NameValuePair* header = reqHeaders.Find("Content-Type");
  BmStr media_type;
  if (header != nullptr) {
    const char* text = header->value.Text();
    const char* semicolon = strchr(text, ';');
    media_type = semicolon == nullptr
                     ? header->value
                     : BmStr::FromText(std::string(text, semicolon - text).c_str());
  }
  if (MediaTypeIs(media_type, "application/x-www-form-urlencoded")) {
    // The copy below and what splitting and decoding build from it (the
    // pieces, a value's raw and decoded texts, the kept members) are
    // charged before the body is read into memory: a form the budget
    // cannot hold allocates nothing.
    if (int status = ChargeBodyDerivedMemory((1 + kFormBuildFactor) * contentLength)) {
      return status;
    }
    if (int status = BufferRequestBody()) return status;
    // A raw zero byte is refused like its escape "%00": the page reads
    // zero-terminated texts, so the byte would cut what it sees and stores
    // without a word.
    BmStr body;
    if (bodyBuffer && bodyBuffer->size != 0) {
      const auto* bytes = reinterpret_cast<const char*>(bodyBuffer->data);
      if (memchr(bytes, 0, bodyBuffer->size) != nullptr) return RefuseZeroByte();
      if (int status = body.AssignBytes(bytes, bodyBuffer->size)) return status;
    }
    // Only the field names describe the thread: the values may be passwords.
    std::string names;
    for (const char* p = body.Text(); *p != 0;) {
      const char* end = p + strcspn(p, "=&");
      if (!names.empty()) names += ',';
      names.append(p, end - p);
      p = end + strcspn(end, "&");
      if (*p == '&') ++p;
      if (names.size() > 1024) break;
    }
    SetDesc(names.c_str());
    // Counted before anything is split: each member costs far more than
    // its bytes.
    const uint64_t limit = GetWebSettings().maxFormFields;
    uint64_t pieces = body.IsEmpty() ? 0 : 1;
    for (const char* p = body.Text(); (p = strchr(p, '&')) != nullptr && pieces <= limit; ++p) {
      ++pieces;
    }
    if (pieces > limit) {
      return SendPayloadTooLarge(BmStr::FromText(
          ("Form body has more than " + std::to_string(limit) + " fields (MAX-FORM-FIELDS)")
              .c_str()));
    }
    return ParseUrlEncodedParams(body, form);
  }
  if (MediaTypeIs(media_type, "multipart/form-data")) return ParseMultipartFormData(this, form);
  return 0;
}
