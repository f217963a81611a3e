#include "mail/pop3_session.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "base/bm_block.h"
#include "base/str_view.h"
#include "base/thread_error.h"

namespace {

void Append(BmBlock* block, std::string_view bytes) {
  uint64_t count = 0;
  if (!bytes.empty()) block->status = block->Write(bytes.data(), bytes.size(), &count);
}

}  // namespace

int Pop3Session::ReadSessionLine(BmStr* line, bool to_transcript) {
  if (!link.is_open()) return RaiseError("Not connected");
  const int status = link.ReadLine(line, to_transcript);
  // A line that failed part way (too long, a broken connection) leaves no
  // way to tell where the next reply starts.
  if (status != 0) (void)link.Close();  // the read failure is the one reported
  return status;
}

int Pop3Session::ReadOkLine(BmStr* text) {
  BmStr line;
  if (int status = ReadSessionLine(&line)) return status;
  std::string_view view = View(line);
  if (view.size() < 3 || strncasecmp(view.data(), "+OK", 3) != 0) return RaiseError(line);
  if (text != nullptr) {
    view.remove_prefix(3);
    if (view.starts_with(" ")) view.remove_prefix(1);
    *text = BmStr();
    if (!view.empty()) return text->AssignBytes(view.data(), view.size());
  }
  return 0;
}

int Pop3Session::Login(const BmStr& user, const BmStr& password) {
  if (int status = CheckMailLineText(View(user), "user name")) return status;
  if (int status = CheckMailLineText(View(password), "password")) return status;
  SendLine("USER " + std::string(View(user)));
  if (int status = ReadOkLine()) return status;
  SendLine("PASS " + std::string(View(password)), "PASS ***");
  return ReadOkLine();
}

int Pop3Session::List(std::vector<int64_t>* numbers) {
  numbers->clear();
  SendLine("LIST");
  if (int status = ReadOkLine()) return status;
  for (;;) {
    BmStr line;
    if (int status = ReadSessionLine(&line)) return status;
    std::string_view view = View(line);
    if (view == ".") return 0;
    if (view.empty() || view[0] < '0' || view[0] > '9') return 13;
    if (numbers->size() == kMaxPop3Messages) return RaiseError("Too many messages listed");
    int64_t number = 0;
    for (size_t i = 0; i < view.size() && view[i] >= '0' && view[i] <= '9'; ++i) {
      if (number > (INT64_MAX - 9) / 10) return 13;
      number = number * 10 + (view[i] - '0');
    }
    numbers->push_back(number);
  }
}

int Pop3Session::RetrieveStart(int64_t number) {
  SendLine("RETR " + std::to_string(number));
  return ReadOkLine();
}

int Pop3Session::ReadMessageLines(BmBlock* message) {
  message->size = 0;
  if (!link.is_open()) return RaiseError("Not connected");
  // A line too long to keep is read past to the message's end, so that the
  // next command finds its own reply; the message is refused after it.
  uint64_t passed_total = 0;
  bool cut = false;
  for (;;) {
    BmStr line;
    uint64_t passed = 0;
    const uint64_t room = kMaxMailMessage - std::min(kMaxMailMessage, message->size + passed_total);
    int status = link.ReadLineOrPass(&line, room, &passed);
    std::string_view view = View(line);
    if (status == 0 && passed == 0 && view == ".") {
      if (cut) return RaiseError("Server line too long");
      return message->status;
    }
    if (status == 0 && message->size + passed_total + passed + view.size() + 2 > kMaxMailMessage) {
      status = RaiseError("Message too large");
    }
    if (status != 0) {
      (void)link.Close();  // cut off inside the message: no reply after it can be found
      return status;
    }
    if (passed != 0) {
      cut = true;
      passed_total += passed;
      continue;
    }
    if (view.starts_with(".")) view.remove_prefix(1);
    if (!cut) {
      Append(message, view);
      Append(message, "\r\n");
    } else {
      passed_total += view.size() + 2;
    }
  }
}

int Pop3Session::Quit() {
  link.SetQuiet();
  SendLine("QUIT");
  (void)ReadOkLine();  // the server may close first
  return link.Close();
}
