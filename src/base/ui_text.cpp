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

}  // namespace

BmStr GetUiText(const char* identifier, const char* default_text) {
  // Asked without a default, the program's English text stands in: a
  // missing (or empty) entry must not show its identifier or nothing.
  const bool english = *default_text == 0;
  if (english) default_text = EnglishUiText(identifier);
  auto getter = GetRuntimeHooks().ui_text_document;
  const UiTextDocument* document = getter != nullptr ? getter() : nullptr;
  if (document == nullptr) return BmStr::FromText(default_text);
  if (UiTextDocument::Node node = FindElement(*document, identifier)) {
    BmStr text = document->GetValueText(node);
    if (text.IsEmpty() && english) return BmStr::FromText(default_text);
    return text;
  }
  return BmStr::FromText(*default_text != 0 ? default_text : identifier);
}

BmStr FormatUiText(const char* identifier, const char* argument) {
  BmStr text = GetUiText(identifier, EnglishUiText(identifier));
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
