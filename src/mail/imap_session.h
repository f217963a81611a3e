// ImapSession: an IMAP4rev1 client connection (RFC 3501) for scripts:
// greeting, STARTTLS or TLS from the first byte, LOGIN, SELECT and tagged
// commands whose untagged response lines are parsed into items (atoms,
// strings, lists, literals).
//
// Tags are "A" and a counter of at least three digits that never resets.
// LOGIN's values go out as they are (quoted strings for 7-bit text,
// literals for 8-bit bytes); folder names are modified UTF-7 in quoted
// strings. CR, LF or NUL in any argument is refused, so outside input
// cannot end a command line and write one of its own; the LOGIN line
// reaches the transcript masked. Server lines are hostile: literals above
// kMaxImapLiteral, more than kMaxImapItems items in a response or lists
// nested deeper than kMaxImapDepth give 13, and the session then closes
// (the next command answers "Not connected" rather than finding the old
// one still pending). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_str.h"
#include "mail/mail_link.h"

inline constexpr uint64_t kMaxImapLiteral = 64ull * 1024 * 1024;
inline constexpr uint64_t kMaxImapItems = 100000;
inline constexpr int kMaxImapDepth = 32;

enum class ImapItemKind : uint8_t { kAtom, kString, kList };

struct ImapItem {
  ImapItemKind kind = ImapItemKind::kAtom;
  BmStr text;                                       // atoms and strings
  std::vector<std::unique_ptr<ImapItem>> children;  // lists
};
using ImapItemList = std::vector<std::unique_ptr<ImapItem>>;

// A double-quoted IMAP string with '"' and '\' escaped by '\'.
std::string QuoteImapString(std::string_view text);

// The command tag of a counter value: "A" and at least three digits.
std::string FormatImapTag(uint64_t counter);

// Sends "<tag> LOGIN <user> <password>" with each value as it is: a quoted
// string when it is 7-bit text, a synchronizing literal when it holds
// 8-bit bytes, whose bytes follow only after the server's "+" line. The
// transcript shows "<tag> LOGIN ***". 0 when the command went out whole;
// 0 with *completion set to the server's tagged line when it answered a
// literal's announcement with the completion instead of "+". The values
// must be free of CR, LF and NUL (CheckMailLineText).
[[nodiscard]] int SendImapLogin(MailLink* link, std::string_view tag, std::string_view user,
                                std::string_view password, std::string* completion);

class ImapSession {
 public:
  // Connects and reads the greeting ("Invalid server greeting" unless
  // tagged "*", status word + " " + text unless OK); STARTTLS with
  // use_tls. Any failure closes the connection.
  [[nodiscard]] int Open(const BmStr& host);
  [[nodiscard]] int Login(const BmStr& user, const BmStr& password);
  // "Not authenticated" before a login; an empty name selects INBOX.
  [[nodiscard]] int SelectFolder(const BmStr& folder);
  // Sends and reads to the tagged completion, discarding untagged data.
  [[nodiscard]] int RunCommand(std::string_view command, bool has_arguments,
                               std::string_view arguments);
  // 3 while a command is pending. masked: the transcript shows the tag,
  // the command and " ***".
  [[nodiscard]] int SendCommand(std::string_view command, bool has_arguments,
                                std::string_view arguments, bool masked = false);
  // One line of the pending command's response: an untagged line (0 with
  // *done false), or its completion (0 with *done true for OK, else the
  // status word, a blank and the text raised). 3 for another tag.
  [[nodiscard]] int ReadResponse(bool* done, BmStr* status_word, ImapItemList* items);
  [[nodiscard]] int ReadResponseLine(BmStr* tag, BmStr* status_word, BmStr* text,
                                     ImapItemList* items);

  bool useTls = false;
  bool useTlsPort = false;
  bool opened = false;
  bool authenticated = false;
  bool pending = false;
  uint64_t tagCounter = 1;
  BmStr currentTag;

 private:
  [[nodiscard]] int Greet();
  [[nodiscard]] int ParseItem(ImapItem* item, int depth);
  [[nodiscard]] int ParseItems(ImapItemList* items, char close, int depth, size_t most);
  [[nodiscard]] int ReadLiteral(ImapItem* item);
  void DropAfterBadReply();

  MailLink link_;
  std::string line_;  // the current response line
  size_t at_ = 0;     // the read position in it
  uint64_t itemCount_ = 0;
};
