// Multipart request bodies through the mail parser.
#include "mail/mail_form_body.h"

#include <strings.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/thread_error.h"
#include "mail/mime_entity.h"

namespace {

// A part without headers begins with its empty line; the mail parser keeps
// such a part whole as raw text, a form wants the content after that line.
bool HeaderlessContent(const BmStr& raw, BmStr* content) {
  std::string_view text(raw.Text(), raw.length);
  size_t skip = text.starts_with("\r\n") ? 2 : text.starts_with("\n") ? 1 : 0;
  if (skip == 0) return false;
  text.remove_prefix(skip);
  content->Free();
  return text.empty() || content->AssignBytes(text.data(), text.size()) == 0;
}

bool IsQuotedPrintable(const MimeEntity& part) {
  std::string_view encoding = MimeHeaderValue(part.headers, "Content-Transfer-Encoding");
  return encoding.size() == 16 && strncasecmp(encoding.data(), "quoted-printable", 16) == 0;
}

// The leaves of the parsed tree as the web server's parts; the bodies are
// moved out of the tree, not copied (an upload may be large).
int MoveLeaves(MimeEntity* part, MimePartList* parts) {
  for (const auto& sub : part->parts) {
    if (sub->unreadableHeaders) {
      auto* leaf = new (std::nothrow) MimePart();
      if (leaf == nullptr) return 5;
      parts->emplace_back(leaf);
      if (!HeaderlessContent(sub->body, &leaf->content)) {
        return RaiseError("Invalid multipart part header");
      }
      continue;
    }
    if (!sub->parts.empty()) {
      if (int status = MoveLeaves(sub.get(), parts)) return status;
      continue;
    }
    auto* leaf = new (std::nothrow) MimePart();
    if (leaf == nullptr) return 5;
    parts->emplace_back(leaf);
    for (const NameValuePair* pair : sub->headers.pairs) {
      std::string_view name(pair->name.Text(), pair->name.length);
      std::string_view value(pair->value.Text(), pair->value.length);
      if (leaf->headers.AppendPair(name, value) == nullptr) return 5;
    }
    if (IsQuotedPrintable(*sub)) {
      leaf->content = DecodeQuotedPrintable(sub->body.Text(), sub->body.length);
    } else {
      leaf->content = std::move(sub->body);
    }
  }
  return 0;
}

}  // namespace

int ParseFormBodyWithMail(const NameValueList& headers, const void* body, uint64_t size,
                          MimePartList* parts) {
  MimeEntity root;
  // A field's value is what was sent: no line end added after its last
  // line, a malformed "=" kept, transport padding dropped.
  root.keepQuotedPrintable = true;
  BmStr type = GetMimeContentType(headers);
  if (root.headers.AppendPair("Content-Type", std::string_view(type.Text(), type.length)) ==
      nullptr) {
    return 5;
  }
  BmStr boundary = GetHeaderParam(std::string_view(type.Text(), type.length), "boundary");
  if (boundary.IsEmpty()) return RaiseError("Multipart boundary is missing");
  std::string close = "--";
  close.append(boundary.Text(), boundary.length);
  close += "--";
  std::string_view bytes(static_cast<const char*>(body), size);
  if (size == 0 || bytes.find(close) == std::string_view::npos) {
    return RaiseError("Multipart body has no closing boundary");
  }
  if (int status = ParseMimeEntityBody(&root, body, size)) return status;
  return MoveLeaves(&root, parts);
}
