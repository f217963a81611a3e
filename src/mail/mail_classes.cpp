#include "mail/mail_classes.h"

#include "mail/bm_smtp_client.h"
#include "script/js_standard_environments.h"

void RegisterMailClassMembers() { RegisterSmtpClientMembers(); }

int RegisterMailScriptFunctions() {
  RegisterMailClassMembers();  // the one-off roads skip the module's steps
  return BindGlobalFunction("SmtpClient", &SmtpClientFunction);
}
