/*
 * Runs the client side of an IMAP conversation: a command goes out as a tagged line, and replies
 * are read until the line with the same tag arrives. Open comes first and Login before
 * SelectFolder. SendCommand and Login set pending, ReadResponse refuses to run without it and
 * clears it at the completion, so one command is under way at a time. ReadResponseLine puts a line
 * into line_ and the recursive item parser moves at_ through it; a literal replaces line_ on the
 * way, so no view into it may be held across ParseItem.
 */
#include "mail/imap_session.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/str_view.h"
#include "base/thread_error.h"
#include "mail/imap_utf7.h"
#include "mail/mail_transcript.h"
#include "mail/mail_util.h"

namespace {

// '[' and '\' are left out, so BODY[] and flags such as \Seen read as atoms. The unsigned cast
// keeps 8-bit bytes from counting as controls.
bool IsImapAtomSpecial(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 32 || strchr("\"%()]{}", c) != nullptr;
}

int RaiseWords(const BmStr& word, const BmStr& text) {
  std::string message(View(word));
  message.append(" ").append(View(text));
  return RaiseError(BytesStr(message));
}

}  // namespace

std::string QuoteImapString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The width of three is a minimum: 7 gives "A007" and 1000 gives "A1000".
std::string FormatImapTag(uint64_t counter) {
  char tag[32];
  snprintf(tag, sizeof tag, "A%03" PRIu64, counter);
  return tag;
}

// For the user bob and a password of five bytes, one of them 8-bit, it sends A001 LOGIN "bob" {5},
// waits for "+", sends the five raw bytes and then the rest of the line, here empty, which ends
// the command.
int SendImapLogin(MailLink* link, std::string_view tag, std::string_view user,
                  std::string_view password, std::string* completion) {
  completion->clear();
  std::string shown = std::string(tag) + " LOGIN ***";
  std::string line = std::string(tag) + " LOGIN";
  bool first_line = true;
  for (std::string_view value : {user, password}) {
    line.push_back(' ');
    bool eight_bit = false;
    for (char c : value) eight_bit = eight_bit || static_cast<unsigned char>(c) >= 0x80;
    if (!eight_bit) {
      line += QuoteImapString(value);
      continue;
    }
    line += "{" + std::to_string(value.size()) + "}";
    link->SendLine(line, first_line ? shown.c_str() : "***");
    first_line = false;
    for (;;) {
      BmStr reply;
      if (int status = link->ReadLine(&reply)) return status;
      std::string_view text = View(reply);
      if (text.starts_with("+")) break;
      // Untagged lines may come before the "+"; they are skipped here and not handed to the
      // caller.
      if (text.starts_with("* ")) continue;
      completion->assign(text);
      return 0;
    }
    link->SendBytes(value.data(), value.size());
    // The announced part is already sent; what follows the literal starts a fresh line, such as
    // the blank and the quoted password.
    line.clear();
  }
  link->SendLine(line, first_line ? shown.c_str() : "***");
  return 0;
}

int ImapSession::Open(const BmStr& host) {
  if (opened) return RaiseError("Session already opened");
  if (int status = link_.Open(host, useTlsPort ? 993 : 143, useTlsPort)) return status;
  // After STARTTLS a failed read can leave pending set, so it is reset along with the close;
  // otherwise a later Open would have its own command refused with 3.
  if (int status = Greet()) {
    (void)link_.Close();
    pending = false;
    return status;
  }
  opened = true;
  authenticated = false;
  return 0;
}

int ImapSession::Greet() {
  BmStr tag, word, text;
  ImapItemList items;
  // No command is pending yet, so the line is read directly; ReadResponse would return 3.
  if (int status = ReadResponseLine(&tag, &word, &text, &items)) return status;
  if (View(tag) != "*") return RaiseError("Invalid server greeting");
  if (View(word) != "OK") return RaiseWords(word, text);
  if (!useTls || link_.tls_active()) return 0;
  // Works although opened is still false, because SendCommand asks the link and not that flag. The
  // handshake starts only after the tagged OK.
  if (int status = RunCommand("STARTTLS", false, "")) return status;
  return link_.StartTls();
}

int ImapSession::Login(const BmStr& user, const BmStr& password) {
  if (int status = CheckMailLineText(View(user), "user name")) return status;
  if (int status = CheckMailLineText(View(password), "password")) return status;
  if (pending) return 3;
  if (!link_.is_open()) return RaiseError("Not connected");
  std::string tag = FormatImapTag(tagCounter++);
  currentTag = BmStr::FromText(tag.c_str());
  std::string completion;
  if (int status = SendImapLogin(&link_, tag, View(user), View(password), &completion)) {
    return status;
  }
  // "A001 NO login denied" loses its tag and is raised as "NO login denied". pending stays false,
  // since the server has already answered and nothing more is to be read.
  if (!completion.empty()) {
    // Refused before the last value went out.
    std::string_view rest = std::string_view(completion).substr(tag.size());
    if (!rest.starts_with(" ")) return 3;
    rest.remove_prefix(1);
    size_t blank = rest.find(' ');
    std::string_view text = blank == std::string_view::npos ? "" : rest.substr(blank + 1);
    return RaiseWords(BytesStr(rest.substr(0, blank)), BytesStr(text));
  }
  pending = true;
  bool done = false;
  BmStr word;
  ImapItemList items;
  while (!done) {
    items.clear();
    if (int status = ReadResponse(&done, &word, &items)) return status;
  }
  authenticated = true;
  return 0;
}

int ImapSession::SelectFolder(const BmStr& folder) {
  if (!authenticated) return RaiseError("Not authenticated");
  if (int status = CheckMailLineText(View(folder), "folder name")) return status;
  // Encoding comes before quoting: R&D becomes R&-D and then "R&-D" in quotes. INBOX goes out
  // bare.
  std::string name =
      folder.IsEmpty() ? std::string("INBOX") : QuoteImapString(View(EncodeImapUtf7(folder)));
  return RunCommand("SELECT", true, name);
}

int ImapSession::RunCommand(std::string_view command, bool has_arguments,
                            std::string_view arguments) {
  if (int status = SendCommand(command, has_arguments, arguments)) return status;
  bool done = false;
  BmStr word;
  ImapItemList items;
  while (!done) {
    // The parser only appends, so without this the items of earlier lines would pile up.
    items.clear();
    if (int status = ReadResponse(&done, &word, &items)) return status;
  }
  return 0;
}

int ImapSession::SendCommand(std::string_view command, bool has_arguments,
                             std::string_view arguments, bool masked) {
  if (pending) return 3;
  if (!link_.is_open()) return RaiseError("Not connected");
  if (int status = CheckMailLineText(command, "command")) return status;
  if (int status = CheckMailLineText(arguments, "command arguments")) return status;
  // The tag is taken after the checks, so a refused command uses up no number.
  std::string tag = FormatImapTag(tagCounter++);
  currentTag = BmStr::FromText(tag.c_str());
  std::string line = tag + " " + std::string(command);
  // Built before the arguments join the line, so they cannot reach the masked text.
  std::string shown = masked ? line + " ***" : std::string();
  if (!arguments.empty()) {
    line.append(" ").append(arguments);
  } else if (has_arguments) {
    line.append(" ''");
  }
  link_.SendLine(line, masked ? shown.c_str() : nullptr);
  pending = true;
  return 0;
}

int ImapSession::ReadResponse(bool* done, BmStr* status_word, ImapItemList* items) {
  if (!pending) return 3;
  BmStr tag, text;
  if (int status = ReadResponseLine(&tag, status_word, &text, items)) {
    if (status == 13) DropAfterBadReply();
    return status;
  }
  *done = false;
  if (View(tag) == "*") return 0;
  // A line with a foreign tag leaves the command pending.
  if (tag.length != currentTag.length || View(tag) != View(currentTag)) return 3;
  // Cleared before the status word is looked at, so that after a NO or BAD the next command can
  // still be sent.
  pending = false;
  *done = true;
  return View(*status_word) == "OK" ? 0 : RaiseWords(*status_word, text);
}

int ImapSession::ReadResponseLine(BmStr* tag, BmStr* status_word, BmStr* text,
                                  ImapItemList* items) {
  BmStr line;
  if (int status = link_.ReadLine(&line)) return status;
  line_.assign(line.Text(), line.length);
  // The count covers one response, including the lines that continue it after literals, since
  // ReadLiteral does not reset it.
  itemCount_ = 0;
  size_t blank = line_.find(' ');
  if (blank == std::string::npos) return 13;
  *tag = BytesStr(std::string_view(line_).substr(0, blank));
  // In "* 12 EXISTS" the word is "12" and EXISTS becomes an item. Without a second blank word_end
  // is npos, and the count below then exceeds what is left, so substr takes the whole rest.
  size_t word_end = line_.find(' ', blank + 1);
  *status_word = BytesStr(std::string_view(line_).substr(blank + 1, word_end - blank - 1));
  *text = BmStr();
  std::string_view word = View(*status_word);
  // Status lines carry free text for people, which need not follow the item syntax, so it is kept
  // unparsed.
  if (word == "OK" || word == "NO" || word == "BAD") {
    if (word_end != std::string::npos)
      *text = BytesStr(std::string_view(line_).substr(word_end + 1));
    return 0;
  }
  if (word_end == std::string::npos) return 0;
  at_ = word_end + 1;
  return ParseItems(items, 0, 0, SIZE_MAX);
}

// Items separated by single blanks up to close (0: the end of the line)
// or, with most set, at most that many.
int ImapSession::ParseItems(ImapItemList* items, char close, int depth, size_t most) {
  for (;;) {
    // Tested before another item is added: with most 2, "[UIDNEXT 5]" passes and a third item
    // gives 13.
    if (items->size() == most) return 13;
    items->push_back(std::make_unique<ImapItem>());
    if (int status = ParseItem(items->back().get(), depth)) return status;
    // Running out of line is the normal end at the top level, but inside a list it means the
    // closing bracket is absent.
    if (at_ >= line_.size()) return close == 0 ? 0 : 13;
    char c = line_[at_];
    if (close != 0 && c == close) {
      ++at_;
      return 0;
    }
    if (c != ' ') return 13;
    ++at_;
  }
}

int ImapSession::ParseItem(ImapItem* item, int depth) {
  // The depth limit bounds the recursion and so the stack a reply can use. The end test also turns
  // a trailing blank into 13.
  if (depth > kMaxImapDepth || ++itemCount_ > kMaxImapItems || at_ >= line_.size()) return 13;
  char c = line_[at_];
  if (c == '"') {
    // '\' quotes the next byte ('"' or '\').
    std::string text;
    size_t i = at_ + 1;
    for (; i < line_.size() && line_[i] != '"'; ++i) {
      if (line_[i] == '\\' && ++i == line_.size()) return 13;
      text.push_back(line_[i]);
    }
    if (i >= line_.size()) return 13;
    item->kind = ImapItemKind::kString;
    item->text = DecodeImapUtf7(BytesStr(text));
    at_ = i + 1;
    return 0;
  }
  if (c == '{') return ReadLiteral(item);
  if (c == '(' || c == '[') {
    item->kind = ImapItemKind::kList;
    ++at_;
    // ParseItems demands at least one item, so "()" has to be caught here and leaves children
    // empty.
    if (c == '(' && at_ < line_.size() && line_[at_] == ')') {
      ++at_;
      return 0;
    }
    return ParseItems(&item->children, c == '(' ? ')' : ']', depth + 1, c == '(' ? SIZE_MAX : 2);
  }
  if (IsImapAtomSpecial(c)) return 13;
  size_t start = at_;
  while (at_ < line_.size()) {
    char next = line_[at_];
    // BODY[] is one atom.
    if (next == ']' && at_ > start && line_[at_ - 1] == '[') {
      ++at_;
      continue;
    }
    if (IsImapAtomSpecial(next)) break;
    ++at_;
  }
  item->kind = ImapItemKind::kAtom;
  item->text = DecodeImapUtf7(BytesStr(std::string_view(line_).substr(start, at_ - start)));
  return 0;
}

// "{n}" closing the line: n bytes as they come, then the next line.
int ImapSession::ReadLiteral(ImapItem* item) {
  size_t close = line_.find('}', at_);
  // The brace must end the line and enclose at least one digit, so "{}" and "{5} x" give 13.
  if (close == std::string::npos || close != line_.size() - 1 || close == at_ + 1) return 13;
  uint64_t length = 0;
  for (size_t i = at_ + 1; i < close; ++i) {
    if (line_[i] < '0' || line_[i] > '9') return 13;
    length = length * 10 + static_cast<uint64_t>(line_[i] - '0');
    // Tested after each digit, so a long row of digits stops here well before the 64-bit value
    // could overflow.
    if (length > kMaxImapLiteral) return 13;
  }
  item->kind = ImapItemKind::kString;
  // Literal bytes are stored undecoded, unlike quoted strings and atoms, which pass through
  // DecodeImapUtf7.
  if (int status = link_.ReadBytes(length, &item->text)) return status;
  WriteMailTranscriptBytes(item->text.Text(), item->text.length);
  BmStr next;
  if (int status = link_.ReadLine(&next)) return status;
  line_.assign(next.Text(), next.length);
  // After "(BODY[] {5}" and its bytes the next line may be ")"; parsing goes on at its first byte,
  // and the enclosing ParseItems finds its close there.
  at_ = 0;
  return 0;
}

// After a response line that did not parse the session cannot tell where
// the response goes on (a literal's bytes may follow): it closes, so the
// next command answers "Not connected" instead of finding the old one
// pending.
void ImapSession::DropAfterBadReply() {
  (void)link_.Close();  // the parse failure is the one reported
  pending = false;
  opened = false;
  authenticated = false;
}
