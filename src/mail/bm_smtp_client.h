// BmSmtpClient: an SMTP client session (RFC 5321) with the ESMTP greeting,
// STARTTLS (RFC 3207) or TLS from the first byte, and AUTH LOGIN (RFC
// 4954), behind the script class "SmtpClient".
//
// Every command and reply line goes to the mail transcript; the two login
// lines go there masked and the message text not at all. The message text
// follows DATA only after the server's 354, and addresses holding CR, LF
// or NUL are refused before anything is sent, so outside input cannot
// write commands of its own. Used by the script thread that owns it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/mime_message_record.h"
#include "base/bm_object.h"
#include "base/bm_str.h"
#include "mail/mail_link.h"
#include "script/js_member_tables.h"

enum SmtpSessionState : uint8_t { kSmtpNotConnected = 0, kSmtpConnecting = 2, kSmtpConnected = 3 };

class BmSmtpClient : public BmObject {
 public:
  static JsSetterTable setters;
  static JsMethodTable methods;

  BmSmtpClient() = default;
  ~BmSmtpClient() override;

  BmStr GetClassName() const override { return BmStr::FromText("SmtpClient"); }
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // Connects, reads the greeting and greets with EHLO (HELO when refused),
  // switching to TLS first or after STARTTLS as the switches say. Any
  // failure closes the connection and leaves state 0.
  [[nodiscard]] int StartSession(const BmStr& host);
  [[nodiscard]] int AuthLogin(const BmStr& user, const BmStr& password);
  // MAIL FROM, RCPT TO for each recipient, DATA and, after 354, the text
  // with CR LF line ends and dot-stuffing.
  [[nodiscard]] int SendEnvelopeAndData(const BmStr& sender,
                                        const std::vector<MimeRecipient>& recipients,
                                        const BmStr& text);
  // A mail message record built and sent (with the mime_message.mht copy
  // while the transcript is on or SHOW-DEBUG-MSG is set).
  [[nodiscard]] int SendMailRecord(const MimeMessageRecord& mail);
  // QUIT, its reply ignored, and the close; state 0 when the close worked.
  [[nodiscard]] int Quit();

  // The reply's last line and its code; 13 for a line without a leading
  // digit.
  [[nodiscard]] int ReadReply(int* code, BmStr* text);

  bool useTls = false;
  bool useTlsPort = false;
  bool useSsl = false;  // accepted from scripts; nothing reads it
  uint8_t state = kSmtpNotConnected;

 private:
  [[nodiscard]] int Greet();
  // Sends line, reads the reply: 0 when its code is expected, else raises
  // prefix + the reply line.
  [[nodiscard]] int Exchange(std::string_view line, int expected, const char* prefix,
                             const char* shown = nullptr);

  MailLink link_;
};

// The script function SmtpClient(): a new client; 21 in a restricted
// script.
[[nodiscard]] int SmtpClientFunction(uint64_t name, JsArgList* args, JsEnvironment* env,
                                     const JsSourcePos& position, BmVariant* result);
// Fills the member tables (again changes nothing).
void RegisterSmtpClientMembers();
