#include "mail/mail_classes.h"

#include "mail/bm_imap_client.h"
#include "mail/bm_smtp_client.h"
#include "mail/mail_reader_classes.h"
#include "mail/mime_message_class.h"
#include "script/js_standard_environments.h"

void RegisterMailClassMembers() {
  RegisterSmtpClientMembers();
  RegisterImapClientMembers();
  RegisterMailReaderMembers();
  RegisterMimeMessageMembers();
}

int RegisterMailScriptFunctions() {
  RegisterMailClassMembers();  // the one-off roads skip the module's steps
  if (int status = BindGlobalFunction("SmtpClient", &SmtpClientFunction)) return status;
  if (int status = BindGlobalFunction("ImapClient", &ImapClientFunction)) return status;
  if (int status = BindGlobalFunction("MailboxReader", &MailboxReaderFunction)) return status;
  if (int status = BindGlobalFunction("PopClient", &PopClientFunction)) return status;
  return BindGlobalFunction("MimeMessage", &MimeMessageFunction);
}
