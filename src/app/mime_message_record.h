// MimeMessageRecord: a MIME message as the mail code decodes and builds it,
// and the mail services the application layer calls.
//
// The mail subsystem (src/mail: readers, SMTP client, the MIME codec) sits
// above this layer. The application reaches its two services through the
// hooks below, which InstallMail sets at start-up; tests set fakes and
// restore the table. Read without a lock.
//   - decode: MIME text into a record. Unset: "Mail is not available" (8).
//   - fill_doc: a record into the top element of a mail message document.
//     Unset: the application's own filler (FillMailMessageDoc in
//     mail_message_doc.h) writes the fields the document form has.
// current_date stands in for the clock of MailDocToMimeMessage (tests).
#pragma once

#include <vector>

#include "app/mime_body.h"
#include "base/bm_str.h"
#include "base/date_time.h"

class BmBlock;
class XmElem;

struct MimeRecipient {
  BmStr address;
  BmStr name;
};

struct MimeAttachment {
  BmStr name;
  BmStr contentId;
  MimeBody content;  // the bytes (a text's bytes may hold zeros); a large one in a file
};

struct MimeMessageRecord {
  DateTime date;
  BmStr senderAddress;
  BmStr senderName;
  std::vector<MimeRecipient> recipients;
  BmStr subject;
  BmStr body;
  BmStr htmlBody;
  std::vector<MimeAttachment> attachments;
};

struct MailHooks {
  // BmDecodeMimeMessage: with html_body set a text/html part becomes the
  // record's HTML body.
  int (*decode)(const BmBlock& mime, bool html_body, MimeMessageRecord* out) = nullptr;
  // MailMessageToDoc: 0, or the failure to read an attachment kept in a
  // temporary file (the document then has the children filled before it).
  int (*fill_doc)(const MimeMessageRecord& record, XmElem* top) = nullptr;
  DateTime (*current_date)() = nullptr;
};

MailHooks& GetMailHooks();

// The hooks' calls (the unset behaviour above).
[[nodiscard]] int BmDecodeMimeMessage(const BmBlock& mime, bool html_body, MimeMessageRecord* out);
[[nodiscard]] int MailMessageToDoc(const MimeMessageRecord& record, XmElem* top);
