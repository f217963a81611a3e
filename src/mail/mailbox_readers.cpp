/*
 * Drives an IMAP folder or a POP3 mailbox over its connection and decodes one message per read.
 * Connect logs in and fills the list of message numbers; each ReadMessage then steps a shared
 * index through that list, and the flag and delete calls act on the message at the index. IMAP
 * commands go out under a fresh tag and share one reply loop, which picks up search results and
 * message bytes on its way to the tagged completion. POP3 leaves its dialogue to the session
 * object. Deletions take effect at the end of the connection, so Close belongs to the sequence.
 */
#include "mail/mailbox_readers.h"

#include <strings.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "base/bm_block.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "base/ui_text.h"
#include "mail/imap_session.h"
#include "mail/imap_utf7.h"
#include "mail/mail_decode.h"
#include "mail/mail_transcript.h"

namespace {

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  }
  return false;
}

// Empty text is refused too, so a number that passes has at least one digit for std::stoull.
bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void WriteMessageToTranscript(const void* bytes, uint64_t length) {
  WriteMailTranscriptLine("---start---");
  WriteMailTranscriptBytes(bytes, length);
  WriteMailTranscriptLine("---end---");
}

}  // namespace

int RaiseInvalidLogin() {
  return RaiseUserError(GetUiText("errors.invalid_login", "Invalid login.").Text());
}

// The index moves even when the answer is false. With two messages the calls give 0, 1, then 2 and
// false; an index of 2 makes the store and delete calls answer 3.
bool BmMailboxReader::NextIndex(uint64_t count) {
  uint64_t index = firstRead_ ? 0 : currentIndex_ + 1;
  firstRead_ = false;
  currentIndex_ = index;
  return index < count;
}

// IMAP

namespace {

// The completion line's answer: 0 for OK, else its text raised (3
// without one).
int CompletionStatus(std::string_view rest) {
  // Without a blank the whole text is the word: a bare "NO" gives 3, while "NO Mailbox unknown"
  // raises "Mailbox unknown".
  size_t blank = rest.find(' ');
  std::string_view word = rest.substr(0, blank);
  if (word == "OK") return 0;
  std::string_view text = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
  return text.empty() ? 3 : RaiseError(std::string(text).c_str());
}

}  // namespace

int BmImapReader::RunCommand(std::string_view command, std::string_view arguments, bool masked) {
  std::string tag = FormatImapTag(++tagCounter_);
  std::string line = tag + " " + std::string(command);
  std::string shown = line + " ***";
  if (!arguments.empty()) line.append(" ").append(arguments);
  link_.SendLine(line, masked ? shown.c_str() : nullptr);
  return ReadToCompletion(tag, command);
}

int BmImapReader::Login(const BmStr& user, const BmStr& password) {
  std::string tag = FormatImapTag(++tagCounter_);
  std::string completion;
  if (int status = SendImapLogin(&link_, tag, View(user), View(password), &completion)) {
    return status;
  }
  // An empty completion means the answer is still to be read; otherwise it is the completion line
  // itself, and the tag and its blank are cut off before it is judged.
  if (completion.empty()) return ReadToCompletion(tag, "LOGIN");
  std::string_view rest = completion;
  if (rest.size() <= tag.size() || rest[tag.size()] != ' ') return 3;
  return CompletionStatus(rest.substr(tag.size() + 1));
}

// Untagged lines are handled as they arrive, and the loop ends at the tagged line or at a failed
// read. The prefix includes the blank, so a longer tag that begins with this one does not match.
int BmImapReader::ReadToCompletion(const std::string& tag, std::string_view command) {
  std::string prefix = tag + " ";
  bool search = strcasecmp(std::string(command).c_str(), "SEARCH") == 0;
  bool fetch = strcasecmp(std::string(command).c_str(), "FETCH") == 0;
  for (;;) {
    BmStr reply;
    if (int status = link_.ReadLine(&reply)) return status;
    std::string_view view = View(reply);
    if (view.size() >= prefix.size() &&
        strncasecmp(view.data(), prefix.data(), prefix.size()) == 0) {
      view.remove_prefix(prefix.size());
      return CompletionStatus(view);
    }
    // Other lines are passed over, such as the ")" that closes a FETCH answer after its message
    // bytes.
    if (!view.starts_with("* ")) continue;
    if (search && ContainsNoCase(view, " SEARCH")) ParseSearchResult(view);
    if (fetch && ContainsNoCase(view, " FETCH")) {
      if (int status = ReadFetchedMessage(view)) return status;
    }
  }
}

// Replaces the list: "* SEARCH 2 5 9" leaves 2, 5 and 9. A line with nothing after the word
// returns early, and the list stays as Connect cleared it. Doubled blanks give empty pieces, which
// the digit test drops.
void BmImapReader::ParseSearchResult(std::string_view line) {
  size_t at = line.find("SEARCH ");
  if (at == std::string_view::npos) return;
  messageNumbers_.clear();
  std::string_view rest = line.substr(at + 7);
  while (!rest.empty() && messageNumbers_.size() < kMaxPop3Messages) {
    size_t blank = rest.find(' ');
    std::string_view number = rest.substr(0, blank);
    // Only numbers go back to the server in FETCH and STORE lines.
    if (IsDigits(number)) messageNumbers_.emplace_back(number);
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
}

// The line announces its bytes as a literal: after "* 1 FETCH (BODY[] {342}" the next 342 bytes
// are the message. A line without braces gives 3.
int BmImapReader::ReadFetchedMessage(std::string_view line) {
  size_t open = line.find('{');
  size_t close = open == std::string_view::npos ? open : line.find('}', open);
  if (close == std::string_view::npos) return 3;
  std::string_view digits = line.substr(open + 1, close - open - 1);
  // Twelve digits fit easily in 64 bits, so std::stoull cannot overflow before the size limit is
  // tested.
  if (!IsDigits(digits) || digits.size() > 12) return 13;
  uint64_t length = std::stoull(std::string(digits));
  if (length > kMaxMailMessage) return 13;
  BmStr bytes;
  // The bytes are taken off the connection before deciding whether they are wanted; otherwise the
  // reply loop would read message text as protocol lines.
  if (int status = link_.ReadBytes(length, &bytes)) return status;
  if (ContainsNoCase(line, ".TEXT")) return 0;
  WriteMessageToTranscript(bytes.Text(), bytes.length);
  // Once one message has been decoded, further literals of the same answer are read and dropped.
  if (!messagePending_) return 0;
  currentMessage = MimeMessageRecord();
  if (int status =
          DecodeMailMessageBytes(bytes.Text(), bytes.length, detectHtmlBody, &currentMessage)) {
    return status;
  }
  messagePending_ = false;
  return 0;
}

int BmImapReader::Connect(const BmStr& host, const BmStr& user, const BmStr& password,
                          const BmStr& folder, bool unread_only) {
  tagCounter_ = 0;
  messageNumbers_.clear();
  // These checks come before Open, so a refused value returns with no connection to close.
  if (int status = CheckMailLineText(View(user), "user name")) return status;
  if (int status = CheckMailLineText(View(password), "password")) return status;
  if (int status = CheckMailLineText(View(folder), "folder name")) return status;
  if (int status = link_.Open(host, useTlsPort ? 993 : 143, useTlsPort)) return status;
  int status = 0;
  // The upgrade must precede the login, so that the user name and password travel encrypted. A
  // link opened with TLS on port 993 skips it.
  if (useTls && !link_.tls_active()) {
    status = RunCommand("STARTTLS", "");
    if (status == 0) status = link_.StartTls();
  }
  if (status == 0) {
    status = Login(user, password);
    if (status == 3 || status == 8) status = RaiseInvalidLogin();
  }
  if (status == 0) {
    std::string name =
        folder.IsEmpty() ? std::string("INBOX") : QuoteImapString(View(EncodeImapUtf7(folder)));
    status = RunCommand("SELECT", name);
    if (status == 3 || status == 8) {
      status =
          RaiseUserError(FormatUiText("errors.mail_folder_xxx_not_found", folder.Text()).Text());
    }
  }
  // The reply loop fills messageNumbers_ while this command runs.
  if (status == 0) status = RunCommand("SEARCH", unread_only ? "UNSEEN" : "ALL");
  if (status != 0) {
    (void)link_.Close();  // the first failure is the one reported
    return status;
  }
  firstRead_ = true;
  deleted_ = false;
  messagePending_ = false;
  return 0;
}

int BmImapReader::ReadMessage() {
  if (!NextIndex(messageNumbers_.size())) return 4;
  // Set before the command and cleared by ReadFetchedMessage after decoding. If it is still set
  // after an OK, the server sent no message and the answer is 3.
  messagePending_ = true;
  const std::string& number = messageNumbers_[currentIndex_];
  // PEEK leaves the message unread on the server; marking it is left to SetReadFlag. The second
  // form is tried when the first fails.
  if (RunCommand("FETCH", number + " (BODY.PEEK[])") != 0) {
    if (int status = RunCommand("FETCH", number + " (RFC822.PEEK)")) return status;
  }
  return messagePending_ ? 3 : 0;
}

// The plus sign adds to the flags the message has: for number 7, "STORE 7 +FLAGS (\Seen)".
int BmImapReader::Store(const char* flags) {
  if (currentIndex_ >= messageNumbers_.size()) return 3;
  return RunCommand("STORE", messageNumbers_[currentIndex_] + " +FLAGS " + flags);
}

int BmImapReader::SetReadFlag() { return Store("(\\Seen)"); }

int BmImapReader::DeleteMessage() {
  if (int status = Store("(\\Deleted)")) return status;
  // The message is only marked so far. EXPUNGE renumbers the remaining messages, so it waits for
  // Close, when the numbers from SEARCH are no longer needed.
  deleted_ = true;
  return 0;
}

int BmImapReader::Close() {
  if (deleted_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    (void)RunCommand("EXPUNGE", "");  // the close matters more
    deleted_ = false;
  }
  return link_.Close();
}

// POP3

int BmPop3Reader::Connect(const BmStr& host, const BmStr& user, const BmStr& password) {
  messageNumbers_.clear();
  MailLink& link = session_.link;
  if (int status = link.Open(host, useTlsPort ? 995 : 110, false)) return status;
  WriteMailTranscriptLine("Connected to " + std::string(View(host)));
  // On port 995 TLS starts before the greeting is read. On port 110 the greeting comes first, then
  // STLS and its answer, then TLS.
  int status = useTlsPort ? link.StartTls(kTlsFromStartMarker) : 0;
  if (status == 0) status = session_.ReadOkLine();
  if (status == 0 && useTls && !link.tls_active()) {
    session_.SendLine("STLS");
    status = session_.ReadOkLine();
    if (status == 0) status = link.StartTls();
  }
  if (status == 0) {
    status = session_.Login(user, password);
    // With the link closed, status 8 is returned as it is instead of being reported as a refused
    // login.
    if (status == 8 && link.is_open()) status = RaiseInvalidLogin();
  }
  if (status != 0) {
    (void)link.Close();
    return status;
  }
  if (int list_status = session_.List(&messageNumbers_)) {
    session_.SendLine("QUIT");
    (void)link.Close();
    return list_status;
  }
  firstRead_ = true;
  return 0;
}

int BmPop3Reader::ReadMessage() {
  if (!NextIndex(messageNumbers_.size())) return 4;
  // The index has already moved, so after a failure here the next call goes on to the following
  // message.
  if (int status = session_.RetrieveStart(messageNumbers_[currentIndex_])) {
    WriteMailTranscriptLine("ReadResp() failed.");
    return status;
  }
  BmBlock message;
  if (int status = session_.ReadMessageLines(&message)) {
    WriteMailTranscriptLine("ReadMsg() failed.");
    return status;
  }
  WriteMessageToTranscript(message.data, message.size);
  currentMessage = MimeMessageRecord();
  if (int status = DecodeMailMessage(message, detectHtmlBody, &currentMessage)) {
    WriteMailTranscriptLine("BmDecodeMimeMessage() failed.");
    return status;
  }
  return 0;
}

int BmPop3Reader::SetReadFlag() { return RaiseError("Read/unread flag is not supported for POP3"); }

// DELE marks the message, and the server removes it when the session ends with QUIT (RFC 1939).
// Message numbers therefore hold until Close.
int BmPop3Reader::DeleteMessage() {
  if (currentIndex_ >= messageNumbers_.size()) return 3;
  session_.SendLine("DELE " + std::to_string(messageNumbers_[currentIndex_]));
  return session_.ReadOkLine();
}

int BmPop3Reader::Close() { return session_.Quit(); }
