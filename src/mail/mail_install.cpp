// The mail code's hooks into the lower folders.
#include "mail/mail_install.h"

#include "app/mime_message_record.h"
#include "clientapi/client_api_rfc2231.h"
#include "clientapi/mime_part_reader.h"
#include "documents/xm_module.h"
#include "mail/mail_classes.h"
#include "mail/mail_decode.h"
#include "mail/mail_form_body.h"
#include "mail/mail_message_to_doc.h"
#include "mail/mime_header_text.h"
#include "mail/mime_part_stream.h"
#include "net/http_client_settings.h"
#include "web/mime_body.h"
#include "web/web_hooks.h"

namespace {

// Plugs the mail functions into hooks of the HTTP client, the web server, the client API and the
// document module, which then reach mail code through pointers. DecodeHeaderWords is an adapter:
// the HTTP client's hook passes one argument, while DecodeMimeHeaderText takes a second, left
// empty here. The other functions are stored as they are.
BmStr DecodeHeaderWords(const BmStr& text) { return DecodeMimeHeaderText(text, {}); }

}  // namespace

void InstallMail() {
  GetHttpClientHooks().decode_mime_header_text = DecodeHeaderWords;
  GetWebAppHooks().encode_mime_header_text = EncodeMimeHeaderWords;
  SetEncodeRfc2231Value(EncodeRfc2231Parameter);
  SetOpenMimePartReaderHook(OpenMimePartStream);
  GetMailHooks().decode = DecodeMailMessage;
  GetMailHooks().fill_doc = MailMessageToDocFill;
  ParseMimeBodyHook = ParseFormBodyWithMail;
  SetXmModuleStep(kXmModuleMailClasses, &RegisterMailClassMembers);
}
