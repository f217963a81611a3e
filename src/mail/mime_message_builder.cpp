/*
 * Writes a mail message as MIME text into a BmBlock, and checks the texts meant for its header
 * lines. BuildMimeMessage puts out the message headers, lets WriteMimeAlternativeParts add the
 * body with its own Content-Type, either as the whole content or as the first part of a multipart,
 * and then appends the attachments in base64. The helpers write one after another to the same
 * block, so the order of calls is the order of the message. A returned status reports a failure to
 * read attachment content, while the result of a write goes to the block's status.
 * BuildMimeMessage does not call CheckMimeMessageFields itself.
 */
#include "mail/mime_message_builder.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/number_text.h"
#include "base/str_view.h"
#include "host/app_charset_name.h"
#include "host/unique_id.h"
#include "mail/mail_link.h"
#include "mail/mime_header_text.h"
#include "platform/tick_clock.h"
#include "util/content_type.h"
#include "util/date_text.h"
#include "util/html_text.h"

namespace {

// Keeps no text of its own, so two writers on one block, as in BuildMimeMessage and
// WriteMimeAlternativeParts, continue each other's output. The block must outlive the writer.
class MimeWriter {
 public:
  explicit MimeWriter(BmBlock* out) : out_(out) {}
  MimeWriter& operator<<(std::string_view text) {
    uint64_t count = 0;
    // An empty text is not written and leaves the block's status as it was.
    if (!text.empty()) out_->status = out_->Write(text.data(), text.size(), &count);
    return *this;
  }
  MimeWriter& operator<<(const BmStr& text) { return *this << View(text); }

 private:
  BmBlock* out_;
};

constexpr std::string_view kCrLf = "\r\n";
// The line length a header is folded at where it may be (RFC 5322's
// recommended 78).
constexpr size_t kFoldAfter = 78;

// "type/subtype" of token characters (RFC 2045) and nothing else.
bool IsContentTypeToken(std::string_view text) {
  auto token = [](std::string_view part) {
    if (part.empty()) return false;
    for (char c : part) {
      auto byte = static_cast<unsigned char>(c);
      if (byte <= 32 || byte >= 127 || std::string_view("()<>@,;:\\\"/[]?=").find(c) !=
                                           std::string_view::npos) {
        return false;
      }
    }
    return true;
  };
  size_t slash = text.find('/');
  // text[0] is read only after a slash was found, so an empty text is refused before that. A
  // second slash fails in the subtype: "image/png" passes, "a/b/c" does not.
  return slash != std::string_view::npos && text[0] != '.' && token(text.substr(0, slash)) &&
         token(text.substr(slash + 1));
}

bool IsInline(const MimeAttachment& attachment) {
  return View(attachment.name).starts_with("cid:") || !attachment.contentId.IsEmpty();
}

// A display name as one encoded word before the address in angle brackets.
BmStr FormatMailbox(const BmStr& name, const BmStr& address) {
  if (name.IsEmpty()) return address;
  // A long name comes back with line folds in it, which is why WriteHeaderBlock looks for the last
  // line break of a mailbox.
  std::string text(View(FoldMimeHeaderWords(name)));
  text.append(" <").append(View(address)).append(">");
  BmStr out;
  (void)out.AssignBytes(text.data(), text.size());  // empty on failure: the write shows nothing
  return out;
}

BmStr MakeMessageId() {
  // The second number spreads two 15-bit draws over 60 bits.
  double r1 = static_cast<double>(RandomInRange(0, 32767));
  double r2 = static_cast<double>(RandomInRange(0, 32767));
  // r1 * 65536 + r2 is at most 2147450879, below 2^31, so scaling by 2^60 / 2^31 keeps the result
  // below 2^60. With r1 = 1 and r2 = 0 it is 65536 * 2^29 = 2^45.
  auto second = static_cast<uint64_t>((r1 * 65536 + r2) * 1152921504606846976.0 / 2147483648.0);
  std::string text = "<";
  text.append(View(FormatHex64(MakeUniqueID(true)))).append(".");
  text.append(View(FormatHex64(second))).append("@").append(kMessageIdDomain).append(">");
  BmStr out;
  (void)out.AssignBytes(text.data(), text.size());
  return out;
}

// Ends without the blank line that closes a header block: the caller must go on with a
// Content-Type line.
void WriteHeaderBlock(const MimeMessageRecord& mail, MimeWriter& w) {
  w << "Date: " << FormatRfc822Date(mail.date) << kCrLf;
  w << "From: " << FormatMailbox(mail.senderName, mail.senderAddress) << kCrLf;
  w << "To: ";
  // A long list goes on over several lines, one fold between two
  // recipients, so that no line passes 998 characters.
  size_t line = 4;
  for (size_t i = 0; i < mail.recipients.size(); ++i) {
    const BmStr mailbox = FormatMailbox(mail.recipients[i].name, mail.recipients[i].address);
    // The 1 is the comma. With 60 characters on the line, a mailbox of 17 makes 78 and stays, one
    // of 18 goes to a new line, whose count starts at 1 for its blank.
    if (i > 0 && line + 1 + mailbox.length > kFoldAfter) {
      w << "," << kCrLf << " ";
      line = 1;
    } else if (i > 0) {
      w << ",";
      ++line;
    }
    w << mailbox;
    const std::string_view text = View(mailbox);
    const size_t last_break = text.rfind('\n');
    // A mailbox with folds of its own leaves only the text after its last break on the current
    // line.
    line = last_break == std::string_view::npos ? line + text.size() : text.size() - last_break - 1;
  }
  w << kCrLf;
  if (!mail.subject.IsEmpty()) w << "Subject: " << FoldMimeHeaderWords(mail.subject) << kCrLf;
  w << "Message-Id: " << MakeMessageId() << kCrLf;
  w << "MIME-Version: 1.0" << kCrLf;
}

void WriteTextPartHeader(MimeWriter& w, std::string_view type, const BmStr& charset) {
  w << "Content-Type: " << type << "; charset=\"" << charset << "\"" << kCrLf;
  // The second line break is the blank line that ends the part's headers; the text must follow
  // directly.
  w << "Content-Transfer-Encoding: 8bit" << kCrLf << kCrLf;
}

// Bytes encoded per step: 45 bytes make one line of 60 characters, so the
// steps' lines are the lines of the whole.
constexpr uint64_t kBase64StepBytes = 45 * 1456;

// 0, or the failure to read a body kept in a file.
int WriteBase64Lines(const MimeBody& data, MimeWriter& w) {
  return data.ForEachPiece(kBase64StepBytes, [&w](std::string_view piece) {
    BmStr encoded = EncodeBase64(piece.data(), piece.size());
    std::string_view text = View(encoded);
    for (size_t at = 0; at < text.size(); at += 60) w << text.substr(at, 60) << kCrLf;
    return 0;
  });
}

int WriteAttachment(const MimeAttachment& attachment, std::string_view boundary, MimeWriter& w) {
  std::string_view name = View(attachment.name);
  BmStr file_name, cid;
  // "cid:logo.png@1" gives the content id "logo.png@1" and the file name "logo.png"; without an
  // "@" the whole id is the file name. attachment.contentId is not used in this case.
  if (name.starts_with("cid:")) {
    std::string_view id = name.substr(4);
    (void)cid.AssignBytes(id.data(), id.size());
    std::string_view stem = id.substr(0, id.find('@'));
    (void)file_name.AssignBytes(stem.data(), stem.size());
  } else {
    file_name = attachment.name;
    cid = attachment.contentId;
  }
  // A name is taken as the part's type only when it is one; otherwise the
  // type comes from its suffix.
  BmStr type = IsContentTypeToken(View(file_name)) ? file_name : ContentTypeForPath(file_name);
  if (type.IsEmpty()) type = BmStr::FromText("application/binary");
  // A quote or backslash in the name is no plain byte and turns the name into B words, whose
  // base64 has neither, so the quotes written around it below enclose all of it.
  BmStr word = FoldMimeHeaderWords(file_name);
  w << "--" << boundary << kCrLf;
  w << "Content-Type: " << type << "; name=\"" << word << "\"" << kCrLf;
  w << "Content-Transfer-Encoding: base64" << kCrLf;
  w << "Content-Disposition: attachment; filename=\"" << word << "\"" << kCrLf;
  if (!cid.IsEmpty()) w << "Content-ID: <" << cid << ">" << kCrLf;
  w << kCrLf;
  // On failure the block keeps what was written of the part so far.
  if (int status = WriteBase64Lines(attachment.content, w)) return status;
  w << kCrLf;
  return 0;
}

}  // namespace

// The outer and the nested boundary of one message can share second and tick count; the random
// third number is then what tells them apart.
BmStr NewMimeBoundary() {
  char text[96];
  // %08 sets a least width only. Three numbers of up to 20 digits, four dashes, two dots and the
  // zero byte need 67 characters, which text holds.
  snprintf(text, sizeof text, "----%08" PRIu64 ".%08" PRIu64 ".%08" PRIu64,
           static_cast<uint64_t>(time(nullptr)), platform::GetTickCount64(),
           RandomInRangeCoarse(0, 99999999));
  return BmStr::FromText(text);
}

// Starts with a Content-Type line, so the block must stand inside an open header block: after
// WriteHeaderBlock or after a delimiter line.
int WriteMimeAlternativeParts(const MimeMessageRecord& mail, BmBlock* out, bool related) {
  MimeWriter w(out);
  BmStr charset = GetAppCharsetName();
  if (mail.htmlBody.IsEmpty()) {
    WriteTextPartHeader(w, "text/plain", charset);
    w << mail.body;
    return 0;
  }
  // Inside multipart/related the HTML stands alone, and mail.body is not written.
  if (related) {
    WriteTextPartHeader(w, "text/html", charset);
    w << mail.htmlBody;
    return 0;
  }
  BmStr boundary = NewMimeBoundary();
  w << "Content-Type: multipart/alternative; boundary=\"" << boundary << "\"" << kCrLf << kCrLf;
  w << "--" << boundary << kCrLf;
  // The plain text goes first because readers show the last alternative they can handle (RFC
  // 2046), here the HTML.
  WriteTextPartHeader(w, "text/plain", charset);
  w << (mail.body.IsEmpty() ? ConvertHtmlToPlainText(mail.htmlBody, HtmlTextOptions{}) : mail.body)
    << kCrLf;
  w << "--" << boundary << kCrLf;
  WriteTextPartHeader(w, "text/html", charset);
  w << mail.htmlBody << kCrLf;
  w << "--" << boundary << "--" << kCrLf;
  return 0;
}

int BuildMimeMessage(const MimeMessageRecord& mail, BmBlock* out) {
  MimeWriter w(out);
  bool related = false;
  for (const MimeAttachment& attachment : mail.attachments) related |= IsInline(attachment);
  // One inline attachment makes the whole message multipart/related, ordinary attachments
  // included. Without HTML there is no text to refer to a content id, so the message stays
  // multipart/mixed.
  related = related && !mail.htmlBody.IsEmpty();
  WriteHeaderBlock(mail, w);
  if (mail.attachments.empty()) return WriteMimeAlternativeParts(mail, out, false);
  BmStr boundary = NewMimeBoundary();
  w << (related ? "Content-Type: multipart/related; boundary=\""
                : "Content-Type: multipart/mixed; boundary=\"")
    << boundary << "\"" << kCrLf << kCrLf << "--" << boundary << kCrLf;
  if (int status = WriteMimeAlternativeParts(mail, out, related)) return status;
  // The body may end without a line break, and the next delimiter has to start a line.
  w << kCrLf;
  for (const MimeAttachment& attachment : mail.attachments) {
    if (int status = WriteAttachment(attachment, View(boundary), w)) return status;
  }
  w << "--" << boundary << "--" << kCrLf;
  return 0;
}

// Returns the status of the first text refused. The bodies are not looked at, as they do not stand
// in header lines.
int CheckMimeMessageFields(const MimeMessageRecord& mail) {
  // Every text that lands in a header line.
  if (int status = CheckMailLineText(View(mail.senderAddress), "sender address")) return status;
  if (int status = CheckMailLineText(View(mail.senderName), "sender name")) return status;
  if (int status = CheckMailLineText(View(mail.subject), "subject")) return status;
  for (const MimeRecipient& recipient : mail.recipients) {
    if (int status = CheckMailLineText(View(recipient.address), "recipient address")) {
      return status;
    }
    if (int status = CheckMailLineText(View(recipient.name), "recipient name")) return status;
  }
  for (const MimeAttachment& attachment : mail.attachments) {
    if (int status = CheckMailLineText(View(attachment.contentId), "content id")) return status;
    bool cid = View(attachment.name).starts_with("cid:");
    // The label follows the use: WriteAttachment turns a "cid:" name into the Content-ID, any
    // other into the file name.
    if (int status = CheckMailLineText(View(attachment.name), cid ? "content id" : "attachment name")) {
      return status;
    }
  }
  return 0;
}
