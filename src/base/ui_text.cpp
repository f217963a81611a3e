#include "base/ui_text.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<UiTextDocumentGetter> gDocumentGetter{nullptr};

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

void SetUiTextDocumentGetter(UiTextDocumentGetter getter) { gDocumentGetter.store(getter); }

void GetUiText(BmStr* out, const char* identifier, const char* default_text) {
  UiTextDocumentGetter getter = gDocumentGetter.load();
  const UiTextDocument* document = getter != nullptr ? getter() : nullptr;
  if (document == nullptr) {
    out->AssignText(default_text);
    return;
  }
  if (UiTextDocument::Node node = FindElement(*document, identifier)) {
    *out = document->GetValueText(node);
    return;
  }
  out->AssignText(*default_text != 0 ? default_text : identifier);
}

void FormatUiText(BmStr* out, const char* identifier, const char* argument) {
  BmStr text;
  GetUiText(&text, identifier, "");
  const char* mark = text.length != 0 ? strstr(text.Text(), "%s") : nullptr;
  if (mark == nullptr) {
    *out = std::move(text);
    return;
  }
  size_t before = static_cast<size_t>(mark - text.data);
  size_t argument_length = strlen(argument);
  size_t after = text.length - before - 2;
  BmStr result;
  if (result.SetLength(before + argument_length + after) != 0) return;  // out unchanged
  memcpy(result.data, text.data, before);
  memcpy(result.data + before, argument, argument_length);
  memcpy(result.data + before + argument_length, mark + 2, after);
  *out = std::move(result);
}
