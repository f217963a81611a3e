#include "host/command_line.h"

#include <strings.h>

namespace {

std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

BmStr ToStr(std::string_view text) {
  BmStr s;
  (void)s.AssignBytes(text.data(), text.size());  // an empty name is caught by the caller
  return s;
}

}  // namespace

void CommandLineArgs::Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) ParseWord(argv[i]);
}

void CommandLineArgs::ParseWord(std::string_view word) {
  word = Unquote(word);
  if (word.empty()) return;
  if (word.front() != '-') {
    args_.push_back({ToStr(word), {}});
    return;
  }
  bool quoted = false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '"') {
      quoted = !quoted;
    } else if (word[i] == '=' && !quoted) {
      args_.push_back({ToStr(Unquote(word.substr(0, i))), ToStr(Unquote(word.substr(i + 1)))});
      return;
    }
  }
  args_.push_back({ToStr(word), {}});
}

const CommandLineArg* CommandLineArgs::Find(std::string_view name) const {
  for (const auto& arg : args_) {
    if (arg.name.length == name.size() &&
        strncasecmp(arg.name.Text(), name.data(), name.size()) == 0) {
      return &arg;
    }
  }
  return nullptr;
}

RunMode CommandLineArgs::GetRunMode() const {
  if (Find("/s") != nullptr) return RunMode::kService;
  if (Find("/u") != nullptr) return RunMode::kWindowless;
  return RunMode::kConsole;
}
