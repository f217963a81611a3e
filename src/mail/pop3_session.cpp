#include "mail/pop3_session.h"

#include <strings.h>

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

int Pop3Session::ReadOkLine(BmStr* text) {
  BmStr line;
  if (int status = link.ReadLine(&line)) return status;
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
    if (int status = link.ReadLine(&line)) return status;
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
  for (;;) {
    BmStr line;
    if (int status = link.ReadLine(&line, false)) return status;
    std::string_view view = View(line);
    if (view == ".") return message->status;
    if (view.starts_with(".")) view.remove_prefix(1);
    if (message->size + view.size() + 2 > kMaxMailMessage) return RaiseError("Message too large");
    Append(message, view);
    Append(message, "\r\n");
  }
}

int Pop3Session::Quit() {
  link.SetQuiet();
  SendLine("QUIT");
  (void)ReadOkLine();  // the server may close first
  return link.Close();
}
