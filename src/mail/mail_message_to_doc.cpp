/*
 * Fills the document from the record itself when no attachment has a content id, otherwise from a
 * copy with the ids emptied, so the caller's record stays unchanged.
 */
#include "mail/mail_message_to_doc.h"

#include "app/mail_message_doc.h"

int MailMessageToDocFill(const MimeMessageRecord& mail, XmElem* top) {
  bool has_ids = false;
  for (const MimeAttachment& attachment : mail.attachments) {
    has_ids |= !attachment.contentId.IsEmpty();
  }
  if (!has_ids) return FillMailMessageDoc(mail, top);
  MimeMessageRecord without_ids = mail;
  for (MimeAttachment& attachment : without_ids.attachments) attachment.contentId = BmStr();
  return FillMailMessageDoc(without_ids, top);
}
