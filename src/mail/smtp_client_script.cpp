// The script class SmtpClient: its members and its constructor function.
#include <cstring>
#include <new>
#include <vector>

#include "app/mail_message_doc.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/thread_error.h"
#include "elements/xm_elem.h"
#include "mail/bm_smtp_client.h"
#include "mail/mail_util.h"

namespace {

// Unchecked cast: the functions below are registered only in BmSmtpClient's own tables.
BmSmtpClient* SmtpClientOf(BmObject* object) { return static_cast<BmSmtpClient*>(object); }

// The checks every method makes first: restricted scripts, then missing
// arguments, then the session state.
int CheckCall(BmObject* object, JsArgList* args, JsEnvironment* env, uint64_t arguments,
              bool opening) {
  // The order decides which failure a script sees: a restricted script gets 21 even when arguments
  // are missing or the session is in the wrong state.
  if (env != nullptr && env->restricted != 0) return 21;
  // args may be null when a method needs no arguments, as for CloseSession; for the others this
  // test must pass before args is dereferenced.
  if (arguments > 0 && (args == nullptr || args->count < arguments)) return 16;
  uint8_t state = SmtpClientOf(object)->state;
  // With opening set, only the not-connected state passes; otherwise only the connected one does.
  // A second OpenSession on a connected client therefore raises "Already connected" and never
  // reaches StartSession.
  if (opening) return state == kSmtpNotConnected ? 0 : RaiseError("Already connected");
  return state == kSmtpConnected ? 0 : RaiseError("Not connected");
}

int SetUseTls(BmObject* object, const BmVariant* value) {
  // The helper writes straight into the client's field, and its status is the setter's result.
  return SetBoolProperty(value, &SmtpClientOf(object)->useTls);
}
int SetUseTlsPort(BmObject* object, const BmVariant* value) {
  return SetBoolProperty(value, &SmtpClientOf(object)->useTlsPort);
}
int SetUseSsl(BmObject* object, const BmVariant* value) {
  return SetBoolProperty(value, &SmtpClientOf(object)->useSsl);
}

int OpenSession(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                BmVariant*) {
  if (int status = CheckCall(object, args, env, 1, true)) return status;
  return SmtpClientOf(object)->StartSession((*args)[0]->ToStr());
}

int Authenticate(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  if (int status = CheckCall(object, args, env, 2, false)) return status;
  return SmtpClientOf(object)->AuthLogin((*args)[0]->ToStr(), (*args)[1]->ToStr());
}

int SendMessage(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                BmVariant*) {
  if (int status = CheckCall(object, args, env, 1, false)) return status;
  const BmVariant* value = (*args)[0];
  // The class name is compared before the static_cast below, which has no check of its own: an
  // object of another class would be read as an XmElem. Values that are not objects, and null
  // objects, get the same status 3.
  if (!value->IsObject() || value->object == nullptr ||
      strcmp(value->object->GetClassName().Text(), "XmElem") != 0) {
    return 3;
  }
  MimeMessageRecord mail;
  // The document is converted in full into a local record first, so a failed conversion returns
  // before anything is handed to the session.
  if (int status = MailDocToMimeMessage(static_cast<XmElem*>(value->object), &mail)) {
    return status;
  }
  return SmtpClientOf(object)->SendMailRecord(mail);
}

int SendMimeMessage(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                    BmVariant*) {
  if (int status = CheckCall(object, args, env, 3, false)) return status;
  OwnedStrArray addresses;
  // The second argument is one string of recipients separated by semicolons: "a;b" gives two
  // entries, each with only its address set. The third argument is passed on as the finished
  // message text, without going through a MimeMessageRecord as in SendMessage.
  SplitStr((*args)[1]->ToStr(), ';', &addresses);
  std::vector<MimeRecipient> recipients(addresses.count);
  for (uint64_t i = 0; i < addresses.count; ++i) recipients[i].address = *addresses.data[i];
  return SmtpClientOf(object)->SendEnvelopeAndData((*args)[0]->ToStr(), recipients,
                                                   (*args)[2]->ToStr());
}

int CloseSession(BmObject* object, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  // Closing needs a connected session, so a second CloseSession after the state has left connected
  // raises "Not connected" instead of sending another QUIT.
  if (int status = CheckCall(object, args, env, 0, false)) return status;
  return SmtpClientOf(object)->Quit();
}

}  // namespace

int SmtpClientFunction(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&,
                       BmVariant* result) {
  // Tested here directly because CheckCall reads the state of an existing client, and none exists
  // yet.
  if (env != nullptr && env->restricted != 0) return 21;
  auto* client = new (std::nothrow) BmSmtpClient();
  if (client == nullptr) return 5;
  // The result takes over the new client's reference, so there is no Release here.
  result->SetObject(client);
  return 0;
}

void RegisterSmtpClientMembers() {
  // A method found from an earlier run ends the call, so repeated registration does not add the
  // members twice.
  if (BmSmtpClient::methods.Lookup(MemberNameTable().InternText("OpenSession")) != nullptr) return;
  BmSmtpClient::setters.Add("UseTLS", &SetUseTls);
  BmSmtpClient::setters.Add("UseTLSPort", &SetUseTlsPort);
  BmSmtpClient::setters.Add("UseSSL", &SetUseSsl);
  BmSmtpClient::methods.Add("OpenSession", &OpenSession);
  BmSmtpClient::methods.Add("Authenticate", &Authenticate);
  BmSmtpClient::methods.Add("SendMessage", &SendMessage);
  BmSmtpClient::methods.Add("SendMimeMessage", &SendMimeMessage);
  BmSmtpClient::methods.Add("CloseSession", &CloseSession);
}
