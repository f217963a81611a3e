#include "mail/mail_classes.h"

#include "mail/bm_imap_client.h"
#include "mail/bm_smtp_client.h"
#include "script/js_standard_environments.h"

void RegisterMailClassMembers() {
  RegisterSmtpClientMembers();
  RegisterImapClientMembers();
}

int RegisterMailScriptFunctions() {
  RegisterMailClassMembers();  // the one-off roads skip the module's steps
  if (int status = BindGlobalFunction("SmtpClient", &SmtpClientFunction)) return status;
  return BindGlobalFunction("ImapClient", &ImapClientFunction);
}
