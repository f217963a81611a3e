/*
 * Sends mail over SMTP in strict turns: a command line goes out, the server's reply is read, and
 * its code decides whether to go on. A session is opened and greeted, with TLS if set, may then be
 * authenticated, and carries messages until it is quit. A message is checked and built completely
 * before its envelope and text are sent. The methods share one connection and a state value, which
 * tells the destructor whether a session is still open.
 */
#include "mail/bm_smtp_client.h"

#include <sys/stat.h>

#include <string>

#include "base/base64.h"
#include "base/bm_block.h"
#include "base/log_registry.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "forms/form_settings.h"
#include "host/disk_files.h"
#include "mail/mail_transcript.h"
#include "mail/mime_message_builder.h"
#include "util/file_access.h"
#include "util/global_settings.h"

namespace {

// Bounds one reply, so a server that keeps sending continuation lines cannot hold ReadReply in its
// loop for ever.
constexpr int kMaxReplyLines = 1000;

int RaiseWithReply(const char* prefix, const BmStr& reply) {
  std::string message = prefix != nullptr ? prefix : "";
  message.append(View(reply));
  return RaiseError(BmStr::FromText(message.c_str()));
}

// CR or LF alone becomes CR LF; a line beginning with a dot gets a second.
std::string PrepareDataText(const BmStr& text) {
  std::string_view source = View(text);
  // The text ends at its first NUL byte; with none, find gives npos and substr keeps everything.
  source = source.substr(0, source.find('\0'));
  std::string out;
  out.reserve(source.size() + source.size() / 32 + 8);
  // Starts true so that a dot opening the text is doubled as well. As an example, "a\n.b" becomes
  // "a\r\n..b".
  bool line_start = true;
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\r' || c == '\n') {
      out.append("\r\n");
      // Skips the LF of a CR LF pair, which would otherwise count as a second line end and add a
      // blank line.
      if (c == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = false;
  }
  return out;
}

BmStr EhloDomain() {
  const char* value = GlobalSettings.GetValue("SMTP-EHLO-DOMAIN");
  // A setting that is present but empty counts as unset, so EHLO always has an argument.
  return BmStr::FromText(value != nullptr && *value != 0 ? value : "client");
}

void WriteMessageCopy(const BmBlock& text) {
  if (!IsMailTranscriptOn() && !ShowDebugMsg) return;
  // Beside the logs, where the transcript goes too.
  std::string path(View(GetLogDir()));
  if (path.empty()) return;
  (void)mkdir(path.c_str(), 0755);  // present already, or the write below fails
  if (path.back() != '/') path.push_back('/');
  path.append("mime_message.mht");
  (void)WriteBlockToFile(BmStr::FromText(path.c_str()), text);  // a diagnostic copy only
}

}  // namespace

JsSetterTable BmSmtpClient::setters;
JsMethodTable BmSmtpClient::methods;

BmSmtpClient::~BmSmtpClient() {
  // A failed greeting or a successful Quit has already reset the state, so no second QUIT is sent
  // in those cases.
  if (state == kSmtpConnected) (void)Quit();  // nobody is left to tell
}

int BmSmtpClient::GetProperty(uint64_t, BmVariant*) { return 15; }

int BmSmtpClient::SetProperty(uint64_t atom, const BmVariant& value) {
  // A restricted script (SafeEval) may use no member, properties included.
  if (IsRestrictedPropertyRead()) return 21;
  return SetPropertyFromTable(setters, this, atom, value);
}

int BmSmtpClient::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool BmSmtpClient::HasMember(uint64_t atom, bool* is_method) {
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int BmSmtpClient::ReadReply(int* code, BmStr* text) {
  for (int lines = 0;; ++lines) {
    if (lines == kMaxReplyLines) return RaiseError("Server reply too long");
    if (int status = link_.ReadLine(text)) return status;
    std::string_view line = View(*text);
    // An empty line, or one that does not begin with a digit, is not an SMTP reply and ends the
    // exchange with 13.
    if (line.empty() || line[0] < '0' || line[0] > '9') return 13;
    int value = 0;
    // Stopping after nine digits keeps the value at 999999999 or below, which fits an int whatever
    // the server sends.
    for (size_t i = 0; i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9'; ++i) {
      value = value * 10 + (line[i] - '0');
    }
    *code = value;
    // A dash after the three-digit code announces another line: "250-SIZE" continues, "250 HELP"
    // or a bare "250" ends the reply. Code and text are those of the last line read.
    if (line.size() <= 3 || line[3] != '-') return 0;
  }
}

int BmSmtpClient::Exchange(std::string_view line, int expected, const char* prefix,
                           const char* shown) {
  link_.SendLine(line, shown);
  int code = 0;
  BmStr reply;
  if (int status = ReadReply(&code, &reply)) return status;
  // The code must match exactly; otherwise the server's own words, after the prefix if there is
  // one, become the error message.
  return code == expected ? 0 : RaiseWithReply(prefix, reply);
}

int BmSmtpClient::Greet() {
  int code = 0;
  BmStr reply;
  if (int status = ReadReply(&code, &reply)) return status;
  if (code != 220) return RaiseWithReply("Unable to open SMTP session:\r\n", reply);
  // With useTls on a plain connection this normally runs twice: EHLO, STARTTLS, the handshake,
  // then EHLO again, because what the server announced before TLS no longer counts. Otherwise one
  // round is enough.
  for (;;) {
    link_.SendLine("EHLO " + std::string(View(EhloDomain())));
    if (int status = ReadReply(&code, &reply)) return status;
    // A server that refuses EHLO gets the older HELO. If useTls is set, STARTTLS is still tried
    // afterwards, and its refusal fails the session instead of continuing unencrypted.
    if (code != 250) {
      if (int status = Exchange("HELO client", 250, "Unable to start SMTP session:\r\n")) {
        return status;
      }
    }
    if (!useTls || link_.tls_active()) return 0;
    if (int status = Exchange("STARTTLS", 220, "Unable to start TLS mode:\r\n")) return status;
    if (int status = link_.StartTls()) return status;
  }
}

int BmSmtpClient::StartSession(const BmStr& host) {
  state = kSmtpConnecting;
  // Port 465 speaks TLS from the first byte, whereas on port 25 the connection starts plain and
  // Greet may upgrade it.
  if (int status = link_.Open(host, useTlsPort ? 465 : 25, useTlsPort)) {
    state = kSmtpNotConnected;
    return status;
  }
  state = kSmtpConnected;
  if (int status = Greet()) {
    (void)link_.Close();
    state = kSmtpNotConnected;
    return status;
  }
  return 0;
}

int BmSmtpClient::AuthLogin(const BmStr& user, const BmStr& password) {
  constexpr char kFailed[] = "SMTP authentication failed:\r\n";
  // The dialogue has three steps: 334 asks for the user name, 334 again for the password, and 235
  // confirms the login.
  if (int status = Exchange("AUTH LOGIN", 334, kFailed)) return status;
  // The Base64 forms are the secrets themselves: the transcript shows
  // that they were sent, not what.
  BmStr user64 = EncodeBase64(user.Text(), user.length);
  if (int status = Exchange(View(user64), 334, kFailed, "***")) return status;
  BmStr password64 = EncodeBase64(password.Text(), password.length);
  return Exchange(View(password64), 235, kFailed, "***");
}

int BmSmtpClient::SendEnvelopeAndData(const BmStr& sender,
                                      const std::vector<MimeRecipient>& recipients,
                                      const BmStr& text) {
  // All addresses are checked before MAIL FROM, so a rejected one leaves no half-begun message on
  // the server.
  if (int status = CheckMailLineText(View(sender), "sender address")) return status;
  for (const MimeRecipient& recipient : recipients) {
    if (int status = CheckMailLineText(View(recipient.address), "recipient address")) {
      return status;
    }
  }
  if (int status = Exchange("MAIL FROM:<" + std::string(View(sender)) + ">", 250, nullptr)) {
    return status;
  }
  for (const MimeRecipient& recipient : recipients) {
    std::string line = "RCPT TO:<" + std::string(View(recipient.address)) + ">";
    // The first refused recipient ends the attempt before DATA, so nobody receives the message,
    // including recipients already accepted.
    if (int status = Exchange(line, 250, nullptr)) return status;
  }
  // After a refused DATA the text would be read as commands.
  if (int status = Exchange("DATA", 354, nullptr)) return status;
  std::string data = PrepareDataText(text);
  link_.SendBytes(data.data(), data.size());
  // A lone dot on a line ends the message. PrepareDataText has doubled leading dots, so a text
  // line "." went out as ".." and cannot end it early.
  link_.SendBytes("\r\n.\r\n", 5);
  if (int status = link_.Flush()) return status;
  int code = 0;
  BmStr reply;
  if (int status = ReadReply(&code, &reply)) return status;
  return code == 250 ? 0 : RaiseWithReply(nullptr, reply);
}

int BmSmtpClient::SendMailRecord(const MimeMessageRecord& mail) {
  if (mail.recipients.empty()) return RaiseError("No recipients specified.");
  if (int status = CheckMimeMessageFields(mail)) return status;
  BmBlock text;
  if (int status = BuildMimeMessage(mail, &text)) return status;
  if (text.status != 0) return text.status;
  // Written before sending, so the copy is there to look at even when the server refuses the
  // message.
  WriteMessageCopy(text);
  BmStr data;
  if (int status = data.AssignBytes(text.data, text.size)) return status;
  return SendEnvelopeAndData(mail.senderAddress, mail.recipients, data);
}

int BmSmtpClient::Quit() {
  link_.SetQuiet();
  link_.SendLine("QUIT");
  int code = 0;
  BmStr reply;
  (void)ReadReply(&code, &reply);  // the server may close first
  // If closing fails, the state stays connected and the destructor will try to quit once more.
  if (int status = link_.Close()) return status;
  state = kSmtpNotConnected;
  return 0;
}
