// The body parameters of a page run.
#include <cstring>
#include <string>

#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/request_params.h"
#include "web/web_settings.h"

namespace {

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
    if (int status = BufferRequestBody()) return status;
    // Copied once; the copy is body memory too. A raw zero byte is refused
    // like its escape "%00": the page reads zero-terminated texts, so the
    // byte would cut what it sees and stores without a word.
    BmStr body;
    if (bodyBuffer && bodyBuffer->size != 0) {
      const auto* bytes = reinterpret_cast<const char*>(bodyBuffer->data);
      if (memchr(bytes, 0, bodyBuffer->size) != nullptr) return RefuseZeroByte();
      const uint64_t length = bodyBuffer->size;
      if (!ChargeBodyMemory(length)) return SendBodyMemorySpent();
      if (int status = body.AssignBytes(bytes, length)) return status;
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
