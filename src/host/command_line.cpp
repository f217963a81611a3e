/*
 * Builds a command-line text from argv, cuts it into name/value arguments and looks them up. The
 * text must be in ProcessCommandLine before ParseCommandLine runs, and lookups on ProcessArgs find
 * nothing until then. Parse appends, so after a second call the earlier arguments still win in
 * Find.
 */
#include "host/command_line.h"

#include <string.h>
#include <strings.h>

#include "base/owned_str_array.h"

int CommandLineArgs::Parse(const BmStr& command_line) {
  OwnedStrArray words;
  command_line.SplitQuotedList(&words);
  for (uint64_t i = 0; i < words.count; ++i) {
    const BmStr& word = *words.data[i];
    if (word.IsEmpty()) continue;
    if (int status = ParseWord(word)) return status;
  }
  return 0;
}

int CommandLineArgs::ParseWord(const BmStr& word) {
  CommandLineArg arg;
  if (word.data[0] != '-') {
    arg.name = word;
  } else {
    word.SplitAtChar('=', &arg.name, &arg.value, true);
  }
  if (arg.name.IsEmpty()) return 13;
  args_.push_back(std::move(arg));
  return 0;
}

const CommandLineArg* CommandLineArgs::Find(std::string_view name) const {
  for (const auto& arg : args_) {
    // The lengths must agree first: strncasecmp alone would let "/s" match an argument "/start".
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

BmStr CommandLineFromArgv(int argc, const char* const* argv) {
  BmStr text;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    bool wrap = strpbrk(word, " \t") != nullptr && strchr(word, '"') == nullptr;
    // An empty argv word adds only its separator: "" followed by "/s" gives " /s", and Parse drops
    // the empty word.
    if (i > 1) text = StrConcat(text, BmStr::FromText(" "));
    if (wrap) text = StrConcat(text, BmStr::FromText("\""));
    text = StrConcat(text, BmStr::FromText(word));
    if (wrap) text = StrConcat(text, BmStr::FromText("\""));
  }
  return text;
}

BmStr& ProcessCommandLine() {
  static BmStr text;
  return text;
}

CommandLineArgs& ProcessArgs() {
  static CommandLineArgs args;
  return args;
}

int ParseCommandLine() { return ProcessArgs().Parse(ProcessCommandLine()); }
