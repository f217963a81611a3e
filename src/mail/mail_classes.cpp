/*
 * Makes the mail classes available to scripts by filling their member tables and binding their
 * constructor functions by name, with MimeMessage under a different access class from the four
 * clients and readers.
 */
#include "mail/mail_classes.h"

#include "mail/bm_imap_client.h"
#include "mail/bm_smtp_client.h"
#include "mail/mail_reader_classes.h"
#include "mail/mime_message_class.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

void RegisterMailClassMembers() {
  RegisterSmtpClientMembers();
  RegisterImapClientMembers();
  RegisterMailReaderMembers();
  RegisterMimeMessageMembers();
}

// Stops at the first binding that fails and returns its status; names bound before it stay bound,
// and the later ones are not tried.
int RegisterMailScriptFunctions() {
  RegisterMailClassMembers();  // the one-off roads skip the module's steps
  if (int status =
          BindGlobalFunction("SmtpClient", CodeAccessClass::kUnrestricted, &SmtpClientFunction))
    return status;
  if (int status =
          BindGlobalFunction("ImapClient", CodeAccessClass::kUnrestricted, &ImapClientFunction))
    return status;
  if (int status = BindGlobalFunction("MailboxReader", CodeAccessClass::kUnrestricted,
                                      &MailboxReaderFunction))
    return status;
  if (int status =
          BindGlobalFunction("PopClient", CodeAccessClass::kUnrestricted, &PopClientFunction))
    return status;
  return BindGlobalFunction("MimeMessage", CodeAccessClass::kApplication, &MimeMessageFunction);
}
