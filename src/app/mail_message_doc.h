// Mail message documents: documents of the form
// x-local://app/qa_mail_message.xmd that scripts read and fill, and their
// conversions to and from MimeMessageRecord.
//
// Paths below the top element: sender.address, sender.name, date,
// recipients (one child per recipient: address, name), subject, body,
// html_body, attachments (one child per attachment: name, cid, data).
#pragma once

#include "app/mime_message_record.h"

class XmElem;

// The form of mail message documents.
inline constexpr const char* kMailMessageFormUrl = "x-local://app/qa_mail_message.xmd";

// Fills the record's date, sender, recipients, subject, bodies and
// attachments from the document; its other fields stay. A missing element
// counts as empty (a missing recipients or attachments element as an empty
// list, a missing data child as empty content); a date that is missing,
// empty or not a date becomes the current date. Always 0: what SendMessage
// builds from the record is its own matter.
[[nodiscard]] int MailDocToMimeMessage(XmElem* top, MimeMessageRecord* record);

// The application's filler of a new document from a record: the fields
// above, one recipient and attachment child each (data holds the bytes as
// text). Children the form lacks are reported as the path lookups do and
// skipped. 0, or the failure to read an attachment kept in a temporary
// file (5 when its bytes do not fit in memory).
int FillMailMessageDoc(const MimeMessageRecord& record, XmElem* top);

// The top element of a new, empty, unsaved mail message document, with one
// reference for the caller: the form of the current application's "app"
// database, or the main application's when a tenant's folders hold none.
// Form and document failures are returned.
[[nodiscard]] int NewMailMessageTop(XmElem** out);

// The top element of a new, unsaved mail message document filled from the
// record (MailMessageToDoc), with one reference for the caller; the
// document itself is released. Form, document and filling failures are
// returned.
[[nodiscard]] int NewMailMessageDoc(const MimeMessageRecord& record, XmElem** out);

// The top element of a new, unsaved mail message document made from MIME
// text (HTML parts become html_body), with one reference for the caller;
// the document itself is released. Decoding, form and document failures
// are returned.
[[nodiscard]] int MailMessageFromMime(const BmStr& mime, XmElem** out);
