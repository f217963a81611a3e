// Walking a parsed MIME tree into a mail message record.
#include "mail/mail_decode.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_block.h"
#include "base/char_tables.h"
#include "base/charset.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "host/unique_id.h"
#include "mail/mail_util.h"
#include "mail/mime_entity.h"
#include "mail/mime_header_text.h"
#include "mail/text_patterns.h"
#include "platform/code_page.h"
#include "util/compound_html.h"
#include "util/date_text.h"
#include "util/html_text.h"

namespace {

// The first Content-Type value as written (not the multipart-preferring
// choice of the parser).
std::string_view FirstContentType(const MimeEntity& part) {
  return MimeHeaderValue(part.headers, "Content-Type");
}

// Bodies in windows-1251 often carry a wrong charset label; a body holding
// one of these common Russian word stems is taken as windows-1251 already.
constexpr const char* kRussianStems[] = {
    "\xE7\xE4\xF0\xE0\xE2", "\xE4\xEE\xE1\xF0", "\xE4\xE5\xED\xFC",
    "\xE3\xEE\xF1\xEF\xEE\xE4", "\xF3\xE2\xE0\xE6", "\xF0\xE5\xE7\xFE\xEC\xE5",
    "\xE4\xEE\xEB\xE6\xED\xEE\xF1\xF2\xFC", "\xE2\xE0\xEA\xE0\xED\xF1\xE8",
    "\xEE\xE1\xF0\xE0\xE7\xEE\xE2\xE0\xED\xE8", "\xEE\xEF\xFB\xF2", "\xF0\xE0\xE1\xEE\xF2",
    "\xF6\xE5\xEB\xFC", "\xEF\xE8\xF1\xFC\xEC\xEE", "\xEE\xED\xE8", "\xE5\xF1\xEB\xE8",
    "\xEA\xE0\xEA", "\xE0\xE3\xE5\xED\xF2", "\xEE\xE2\xE8\xF7", "\xE5\xE2\xE8\xF7",
    "\xEE\xE2\xED\xE0", "\xE5\xE2\xED\xE0",
};

// Bodies are decoded from the message text only here, straight into the
// record's strings; *status records the first allocation failure.
void SetMailTextBody(const MimeEntity& part, MimeMessageRecord* mail, int* status) {
  BmStr text;
  if (int s = DecodeMimeEntityBody(part, &text)) {
    *status = s;
    return;
  }
  mail->body = std::move(text);
  if (!Utf8Mode) {
    if (ProcessLanguage == Language::kEnglish) return;
    for (const char* stem : kRussianStems) {
      if (mail->body.FindNoCase(stem)) return;
    }
  }
  BmStr charset = GetHeaderParam(FirstContentType(part), "charset");
  if (charset.IsEmpty()) charset = BmStr::FromText("koi8-r");
  uint64_t code_page = 0;
  if (BmStr::GetCodePage(charset.Text(), &code_page) != 0) return;  // raised; body stays
  // Text already in the process code page would be copied unchanged.
  if (platform::ResolveCodePage(code_page) == platform::ResolveCodePage(ProcessCodePage)) return;
  BmStr converted;
  DecodeCharsetStr(&converted, code_page, mail->body);
  mail->body = std::move(converted);
}

void SetMailHtmlBody(const MimeEntity& part, MimeMessageRecord* mail, int* status) {
  BmStr html;
  if (int s = DecodeMimeEntityBody(part, &html)) {
    *status = s;
    return;
  }
  mail->htmlBody = std::move(html);
  BmStr charset = GetHeaderParam(FirstContentType(part), "charset").ToLower();
  if (charset.IsEmpty()) return;
  if (!GetHtmlCharsetText(mail->htmlBody.Text(), mail->htmlBody.length).IsEmpty()) return;
  mail->htmlBody = SetHtmlCharsetMeta(std::move(mail->htmlBody), charset);
}

std::string ExtensionOf(std::string_view location) {
  size_t dot = location.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (location.find('\\', dot) != std::string_view::npos) return {};
  return std::string(location.substr(dot));
}

const char* ExtensionForType(std::string_view type) {
  if (StartsNoCase(type, "text/plain")) return ".txt";
  if (StartsNoCase(type, "text/html")) return ".htm";
  if (StartsNoCase(type, "text/rtf")) return ".rtf";
  if (StartsNoCase(type, "application/msword")) return ".doc";
  return ".bin";
}

// A parameter of a mail header value (RFC 2045): the quoted form reads its
// quoted-pairs, so "say \"hi\".pdf" is the name a writer escaped. (HTTP
// form uploads keep the plain reading of GetHeaderParam: browsers send
// Windows paths with unescaped '\'.) Empty when not there.
BmStr MailHeaderParam(std::string_view value, std::string_view name) {
  size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && IsSpaceByte(static_cast<uint8_t>(value[at]))) ++at;
    size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) return BmStr();
    std::string_view param = value.substr(at, equals - at);
    while (!param.empty() && IsSpaceByte(static_cast<uint8_t>(param.back()))) param.remove_suffix(1);
    at = equals + 1;
    while (at < value.size() && IsSpaceByte(static_cast<uint8_t>(value[at]))) ++at;
    std::string text;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        text.push_back(value[at]);
      }
      if (at >= value.size()) return BmStr();
      at = value.find(';', at);
    } else {
      size_t end = value.find(';', at);
      text.assign(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      while (!text.empty() && IsSpaceByte(static_cast<uint8_t>(text.back()))) text.pop_back();
      at = end;
    }
    if (param.size() == name.size() && strncasecmp(param.data(), name.data(), name.size()) == 0) {
      return ToStr(text);
    }
  }
  return BmStr();
}

void AddAttachment(const MimeEntity& part, std::string_view type, std::string_view disposition,
                   uint64_t file_threshold, MimeBodyWriter* files, std::string* step_buffer,
                   MimeMessageRecord* mail, int* status) {
  BmStr name = DecodeMimeHeaderText(MailHeaderParam(disposition, "filename"), {});
  if (name.IsEmpty()) name = DecodeRfc2231Param(disposition, "filename");
  if (name.IsEmpty()) name = DecodeMimeHeaderText(MailHeaderParam(type, "name"), {});
  if (name.IsEmpty()) name = DecodeRfc2231Param(type, "name");
  if (name.IsEmpty() || std::string_view(View(name)).find('.') == std::string_view::npos) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu%s", mail->attachments.size() + 1,
                  ExtensionForType(type));
    name = BmStr::FromText(number);
  }
  MimeAttachment& attachment = mail->attachments.emplace_back();
  attachment.name = std::move(name);
  if (int s = DecodeMimeEntityBody(part, &attachment.content, file_threshold, files, step_buffer)) {
    *status = s;
  }
}

// Parts met after the HTML body, kept until the body is final: which are
// inline is decided, and the HTML rewritten and given its elements, in one
// pass over it (a pass per part is quadratic in a message of thousands of
// images). Decisions follow the order the parts were met; references are
// rewritten in the HTML as received.
struct PendingPart {
  const MimeEntity* part;
  std::string_view type;
  std::string_view disposition;
  std::string_view cid;
  std::string_view location;
};

struct InlineEmbedding {
  const MimeEntity* part;
  std::string path;
};

struct MailWalk {
  bool keep_html;
  MimeMessageRecord* mail;
  uint64_t file_threshold;  // attachments that may decode larger go to files
  MimeBodyWriter* files;    // the one temporary file of the message's attachments
  // The decoding steps of every attachment written to files: one buffer,
  // not a new one each (an allocator hands out fresh blocks before reusing
  // freed ones, so each would add resident pages).
  std::string step_buffer;
  std::vector<PendingPart> pending;
  int status = 0;  // the first failure to decode a body
  // The text body is the last text part met, decoded once the walk is done:
  // the HTML body's rewrites (a charset meta, inline images) then run
  // without a text body of the same order of size held beside their copies.
  const MimeEntity* text_part = nullptr;
};

// The first "</html>" in any case, or npos.
size_t FindHtmlEndTag(std::string_view html) {
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.size() - at >= 7 && strncasecmp(html.data() + at, "</html>", 7) == 0) return at;
  }
  return std::string_view::npos;
}

// The text with every non-overlapping occurrence of a pattern replaced,
// left to right, the longest pattern winning where several start at one
// offset and, among equal ones, the first added.
std::string RewriteAll(std::string_view text,
                       const std::vector<std::pair<std::string, std::string>>& rewrites) {
  TextPatterns patterns(/*reversed=*/true);
  // An equal pattern keeps the place of the first (its id is returned).
  for (size_t i = 0; i < rewrites.size(); ++i) {
    (void)patterns.Add(rewrites[i].first, static_cast<uint32_t>(i));
  }
  patterns.Build();
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (const auto& [at, id] : patterns.LongestAt(text)) {
    if (at < done) continue;
    out.append(text.substr(done, at - done));
    out.append(rewrites[id].second);
    done = at + rewrites[id].first.size();
  }
  out.append(text.substr(done));
  return out;
}

// The pending parts in order: an inline part by content id when the HTML
// holds the id, else by location when it has one, else an attachment.
// Inline parts get their references rewritten, "<BASE " spelled "<BASE1 "
// (a base element no longer applies to the rewritten names) and one
// compound-attc element each before the first "</html>", in order.
void EmbedPending(MailWalk* walk) {
  if (walk->pending.empty()) return;
  MimeMessageRecord* mail = walk->mail;
  std::vector<PendingPart> pending = std::move(walk->pending);
  walk->pending.clear();
  std::string_view html = View(mail->htmlBody);

  TextPatterns ids;
  std::vector<uint32_t> id_of(pending.size());
  bool any_location = false;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!pending[i].cid.empty()) id_of[i] = ids.Add(pending[i].cid, static_cast<uint32_t>(i));
    any_location = any_location || !pending[i].location.empty();
  }
  ids.Build();
  std::vector<bool> found = ids.Occurring(html);
  BmStr base;
  if (any_location) base = FindHtmlBaseHref(mail->htmlBody).ToText();

  std::vector<std::pair<std::string, std::string>> rewrites;
  std::vector<InlineEmbedding> embedded;
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingPart& p = pending[i];
    if (!p.cid.empty() && found[id_of[i]]) {
      rewrites.emplace_back("cid:" + std::string(p.cid), std::string(p.cid));
      embedded.push_back({p.part, std::string(p.cid)});
    } else if (!p.location.empty()) {
      std::string name(View(FormatHex64(MakeUniqueID(true))));
      name += ExtensionOf(p.location);
      rewrites.emplace_back(std::string(p.location), name);
      if (!base.IsEmpty() && StartsNoCase(p.location, View(base))) {
        std::string_view rest = p.location.substr(base.length);
        if (!rest.empty()) {
          rewrites.emplace_back(rest[0] == '/' ? std::string(rest) : "/" + std::string(rest), name);
        }
      }
      embedded.push_back({p.part, std::move(name)});
    } else {
      AddAttachment(*p.part, p.type, p.disposition, walk->file_threshold, walk->files,
                    &walk->step_buffer, mail, &walk->status);
    }
  }
  if (embedded.empty()) return;
  rewrites.emplace_back("<BASE ", "<BASE1 ");
  std::string text = RewriteAll(html, rewrites);
  size_t end_tag = FindHtmlEndTag(text);
  if (end_tag == std::string::npos) end_tag = text.size();
  std::vector<BmStr> elements;
  elements.reserve(embedded.size());
  uint64_t total = text.size();
  const BmStr empty = BmStr::FromText("");
  for (const InlineEmbedding& e : embedded) {
    BmBlock data;
    if (int status = DecodeMimeEntityBody(*e.part, &data)) {
      walk->status = status;
      return;
    }
    elements.push_back(AddCompoundHtmlAttachment(empty, ToStr(e.path), data));
    total += elements.back().length;
  }
  // Assembled in a block of the exact size and handed over without a copy:
  // the text may be hundreds of megabytes.
  BmBlock out;
  uint64_t written = 0;
  if (out.Reserve(total + 1) != 0) return;  // no memory: the HTML stays as received
  (void)out.Write(text.data(), end_tag, &written);  // reserved: cannot fail
  for (const BmStr& element : elements) (void)out.Write(element.Text(), element.length, &written);
  (void)out.Write(text.data() + end_tag, text.size() - end_tag, &written);
  mail->htmlBody.TakeBlock(&out);
}

void SetHtmlBody(const MimeEntity& part, MailWalk* walk) {
  EmbedPending(walk);  // into the body being replaced, as met
  SetMailHtmlBody(part, walk->mail, &walk->status);
}

void ParseSinglePart(const MimeEntity& part, bool first, MailWalk* walk) {
  std::string_view type = FirstContentType(part);
  // A part without the header is text/plain (RFC 2045): a simple message's
  // text is its body, not a nameless attachment.
  if (part.headers.Find("Content-Type") == nullptr) type = "text/plain";
  std::string_view disposition = MimeHeaderValue(part.headers, "Content-Disposition");
  std::string_view cid = MimeHeaderValue(part.headers, "Content-ID");
  if (!cid.empty() && cid.front() == '<') cid.remove_prefix(1);
  if (!cid.empty() && cid.back() == '>') cid.remove_suffix(1);
  std::string_view location = MimeHeaderValue(part.headers, "Content-Location");
  if (first && disposition.empty()) {
    if (StartsNoCase(type, "text/plain")) {
      walk->text_part = &part;
      return;
    }
    if (walk->keep_html && StartsNoCase(type, "text/html")) return SetHtmlBody(part, walk);
  }
  // With an HTML body every later part waits, attachments too, so that the
  // attachments keep the order met.
  if (!walk->mail->htmlBody.IsEmpty()) {
    walk->pending.push_back({&part, type, disposition, cid, location});
    return;
  }
  AddAttachment(part, type, disposition, walk->file_threshold, walk->files, &walk->step_buffer,
                walk->mail, &walk->status);
}

void ParseMimePart(const MimeEntity& part, bool first, MailWalk* walk) {
  if (part.kind == kMimeMultipart) {
    for (size_t i = 0; i < part.parts.size(); ++i) {
      ParseMimePart(*part.parts[i], i == 0 && first, walk);
    }
    return;
  }
  if (part.kind == kMimeSingle) return ParseSinglePart(part, first, walk);
  if (part.parts.empty()) return;
  if (!first) return ParseMimePart(*part.parts[0], false, walk);
  bool matched = false;
  for (const auto& sub : part.parts) {
    std::string_view type = FirstContentType(*sub);
    type = type.substr(0, type.find(';'));
    if (type.size() == 10 && strncasecmp(type.data(), "text/plain", 10) == 0) {
      walk->text_part = sub.get();
      matched = true;
    } else if (type.size() == 9 && strncasecmp(type.data(), "text/html", 9) == 0 &&
               walk->keep_html) {
      SetHtmlBody(*sub, walk);
      matched = true;
    } else if (walk->keep_html && sub->kind == kMimeMultipart &&
               StartsNoCase(type, "multipart/related")) {
      // The HTML with its images: entered as a message's top-level part is.
      ParseMimePart(*sub, true, walk);
      matched = true;
    }
  }
  if (!matched) ParseMimePart(*part.parts[0], false, walk);
}

DateTime MessageDate(const MimeEntity& root) {
  const char* text = root.headers.GetValue("Date");
  DateTime date{};
  if (text != nullptr && (ParseDateTimeText(text, &date) == 0 || ParseRfc822Date(text, &date) == 0)) {
    return date;
  }
  return GetCurDate();
}

}  // namespace

int ParseMailAddress(std::string_view value, BmStr* name, BmStr* address) {
  if (value.empty() || value.back() != '>') {
    name->Free();
    *address = ToStr(value);
    return 0;
  }
  size_t open = value.rfind('<');
  if (open == std::string_view::npos) return 13;
  *address = ToStr(value.substr(open + 1, value.size() - open - 2));
  std::string_view text = value.substr(0, open);
  while (!text.empty() && IsSpaceByte(static_cast<uint8_t>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsSpaceByte(static_cast<uint8_t>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  *name = DecodeMimeHeaderText(ToStr(text), {});
  return 0;
}

int DecodeMailMessageBytes(const void* bytes, uint64_t length, bool keep_html,
                           MimeMessageRecord* mail, uint64_t file_threshold) {
  // The tree views the message's bytes; each body the record keeps is
  // decoded once, as the walk reaches it. The record is filled aside and
  // handed over whole, so a failure leaves the caller's as it was.
  MimeEntity root;
  root.deferBody = true;
  if (int status = ParseMimeEntity(bytes, length, &root)) return status;
  MimeMessageRecord decoded;
  decoded.date = MessageDate(root);
  if (ParseMailAddress(MimeHeaderValue(root.headers, "From"), &decoded.senderName,
                       &decoded.senderAddress) != 0) {
    decoded.senderName.Free();
    decoded.senderAddress.Free();
  }
  BmStr charset = GetHeaderParam(FirstContentType(root), "charset");
  decoded.subject =
      DecodeMimeHeaderText(ToStr(MimeHeaderValue(root.headers, "Subject")), View(charset));
  MimeBodyWriter files;
  MailWalk walk{keep_html, &decoded, file_threshold, &files, {}, {}};
  ParseMimePart(root, true, &walk);
  if (walk.status == 0) EmbedPending(&walk);
  if (walk.status == 0 && walk.text_part != nullptr) {
    SetMailTextBody(*walk.text_part, &decoded, &walk.status);
  }
  if (walk.status != 0) return walk.status;
  if (!decoded.htmlBody.IsEmpty() && decoded.body.IsEmpty()) {
    decoded.body = ConvertHtmlToPlainText(decoded.htmlBody, HtmlTextOptions{});
  }
  *mail = std::move(decoded);
  return 0;
}

int DecodeMailMessage(const BmBlock& message, bool keep_html, MimeMessageRecord* mail) {
  return DecodeMailMessageBytes(message.data, message.size, keep_html, mail);
}
