// Pop3Session: the POP3 dialogue (RFC 1939, STLS of RFC 2595) shared by
// the POP3 mailbox reader and the script class PopClient: status lines,
// login, LIST, RETR with dot-unstuffing, QUIT.
//
// The PASS line reaches the transcript as "PASS ***", and user names or
// passwords holding CR, LF or NUL are refused. Server answers are hostile:
// more than kMaxPop3Messages LIST lines or a message above kMaxMailMessage
// bytes fail. A read that fails part way through a reply closes the link,
// so that every later call answers "Not connected" instead of reading the
// rest of that reply as its own. One thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bm_str.h"
#include "mail/mail_link.h"

class BmBlock;

inline constexpr uint64_t kMaxPop3Messages = 1000000;
inline constexpr uint64_t kMaxMailMessage = 256ull * 1024 * 1024;

class Pop3Session {
 public:
  MailLink link;

  void SendLine(std::string_view text, const char* shown = nullptr) { link.SendLine(text, shown); }
  // One line beginning with "+OK" in any letter case (the text after it,
  // one blank dropped); otherwise the line is raised whole.
  [[nodiscard]] int ReadOkLine(BmStr* text = nullptr);
  // USER and PASS; a refusal's status passes on (the caller words it).
  [[nodiscard]] int Login(const BmStr& user, const BmStr& password);
  // LIST: the leading number of each line up to ".", 13 for a line that
  // does not begin with a digit.
  [[nodiscard]] int List(std::vector<int64_t>* numbers);
  // RETR n's reply and message lines, dot-unstuffed, each ended by CR LF.
  // A line over kMaxMailLine is read past to the message's final "." and
  // then fails the message ("Server line too long"), the session still in
  // step for the next one.
  [[nodiscard]] int RetrieveStart(int64_t number);
  [[nodiscard]] int ReadMessageLines(BmBlock* message);
  // QUIT, its answer ignored, and the close; the close status.
  [[nodiscard]] int Quit();

 private:
  // One reply line; a failed read closes the link.
  [[nodiscard]] int ReadSessionLine(BmStr* line, bool to_transcript = true);
};
