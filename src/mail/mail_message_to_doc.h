// Received mail into mail message documents (form
// x-local://app/qa_mail_message.xmd); NewMailMessageDoc (app) makes them.
#pragma once

#include "app/mime_message_record.h"

class XmElem;

// The program's MailHooks::fill_doc: date, sender, recipients, subject,
// bodies and the attachments' names and bytes; content ids stay out (the
// inline images are in the HTML body already). 0, or the failure to read
// an attachment kept in a temporary file.
int MailMessageToDocFill(const MimeMessageRecord& mail, XmElem* top);
