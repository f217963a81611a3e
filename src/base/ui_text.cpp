#include "base/ui_text.h"

#include <cstring>

#include "base/runtime_hooks.h"

namespace {

// The element that identifier names, or null when a segment is missing.
UiTextDocument::Node FindElement(const UiTextDocument& document, std::string_view identifier) {
  UiTextDocument::Node node = document.Root();
  while (node != nullptr && !identifier.empty()) {
    size_t dot = identifier.find('.');
    std::string_view segment = identifier.substr(0, dot);
    // Identifiers come from code and texts alike: an overlong segment is
    // simply unknown rather than cut to fit.
    if (segment.size() > kMaxUiTextSegment) return nullptr;
    node = document.FindChild(node, segment);
    identifier = dot == std::string_view::npos ? std::string_view() : identifier.substr(dot + 1);
  }
  return node;
}

// The English texts of the formatted messages that the program raises
// itself, used when the application's UI texts do not hold them (the
// program ships no UI text document).
const char* EnglishFormatText(const char* identifier) {
  static constexpr const char* kTexts[][2] = {
      {"errors.host_xxx_not_found", "Host not found: %s"},
      {"errors.unable_to_connect_to_host_xxx", "Unable to connect to host %s"},
  };
  for (const auto& [id, text] : kTexts) {
    if (strcmp(id, identifier) == 0) return text;
  }
  return "";
}

}  // namespace

BmStr GetUiText(const char* identifier, const char* default_text) {
  auto getter = GetRuntimeHooks().ui_text_document;
  const UiTextDocument* document = getter != nullptr ? getter() : nullptr;
  if (document == nullptr) return BmStr::FromText(default_text);
  if (UiTextDocument::Node node = FindElement(*document, identifier)) {
    return document->GetValueText(node);
  }
  return BmStr::FromText(*default_text != 0 ? default_text : identifier);
}

BmStr FormatUiText(const char* identifier, const char* argument) {
  BmStr text = GetUiText(identifier, EnglishFormatText(identifier));
  const char* mark = text.length != 0 ? strstr(text.Text(), "%s") : nullptr;
  if (mark == nullptr) {
    // A missing text must not lose what the message is about (the host
    // that did not answer): "<identifier>: <argument>".
    if (text.IsEmpty() || strcmp(text.Text(), identifier) == 0) {
      return StrConcatText(StrConcatText(identifier, BmStr::FromText(": ")).Text(),
                           BmStr::FromText(argument));
    }
    return text;
  }
  size_t before = static_cast<size_t>(mark - text.data);
  size_t argument_length = strlen(argument);
  size_t after = text.length - before - 2;
  BmStr result;
  if (result.SetLength(before + argument_length + after) != 0) return text;
  memcpy(result.data, text.data, before);
  memcpy(result.data + before, argument, argument_length);
  memcpy(result.data + before + argument_length, mark + 2, after);
  return result;
}
