// Mailbox readers: walk the messages of one IMAP folder or POP3 mailbox,
// one at a time, decoding each into a MimeMessageRecord for the script
// class MailboxReader. The list of messages is fixed at Connect; reading
// only moves forward.
//
// ReadMessage answers 0 with currentMessage filled, 4 after the last
// message, and (IMAP) 3 when the server's answer held no message. Login
// values go out as they are (IMAP: quoted strings, literals for 8-bit
// bytes), the IMAP folder as modified UTF-7 in a quoted string (CR, LF and
// NUL refused); the LOGIN and PASS lines reach the transcript masked. Used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/mime_message_record.h"
#include "base/bm_str.h"
#include "mail/mail_link.h"
#include "mail/pop3_session.h"

class BmMailboxReader {
 public:
  virtual ~BmMailboxReader() = default;
  [[nodiscard]] virtual int ReadMessage() = 0;
  [[nodiscard]] virtual int SetReadFlag() = 0;
  [[nodiscard]] virtual int DeleteMessage() = 0;
  [[nodiscard]] virtual int Close() = 0;

  bool detectHtmlBody = false;
  bool markRead = false;  // kept for the owner; no step reads it
  bool useTls = false;
  bool useTlsPort = false;
  MimeMessageRecord currentMessage;

 protected:
  // The next index (the first after Connect), or false past the end.
  bool NextIndex(uint64_t count);
  bool firstRead_ = false;
  uint64_t currentIndex_ = 0;
};

class BmImapReader : public BmMailboxReader {
 public:
  // LOGIN refused: the "errors.invalid_login" text; SELECT refused:
  // "errors.mail_folder_xxx_not_found" with the folder. Then SEARCH UNSEEN
  // or ALL.
  [[nodiscard]] int Connect(const BmStr& host, const BmStr& user, const BmStr& password,
                            const BmStr& folder, bool unread_only);
  int ReadMessage() override;
  int SetReadFlag() override;
  int DeleteMessage() override;
  // EXPUNGE a second after deletions (its status ignored), then the close.
  int Close() override;

  // The completion: 0 for OK, else its text raised (3 without one).
  [[nodiscard]] int RunCommand(std::string_view command, std::string_view arguments,
                               bool masked = false);

 private:
  // Reads to the completion of the command tagged tag.
  [[nodiscard]] int ReadToCompletion(const std::string& tag, std::string_view command);
  [[nodiscard]] int Login(const BmStr& user, const BmStr& password);
  [[nodiscard]] int ReadFetchedMessage(std::string_view line);
  void ParseSearchResult(std::string_view line);
  [[nodiscard]] int Store(const char* flags);

  MailLink link_;
  uint64_t tagCounter_ = 0;
  std::vector<std::string> messageNumbers_;
  bool deleted_ = false;
  bool messagePending_ = false;
};

class BmPop3Reader : public BmMailboxReader {
 public:
  // USER or PASS refused: the "errors.invalid_login" text. Then LIST.
  [[nodiscard]] int Connect(const BmStr& host, const BmStr& user, const BmStr& password);
  int ReadMessage() override;
  int SetReadFlag() override;  // "Read/unread flag is not supported for POP3"
  int DeleteMessage() override;
  int Close() override;

 private:
  Pop3Session session_;
  std::vector<int64_t> messageNumbers_;
};

// The user error of a refused login.
[[nodiscard]] int RaiseInvalidLogin();
