#include "base/status_code.h"

#include <cstring>

#include "base/ui_text.h"

namespace {

// How a code's text is found: the English text alone, the UI text with the
// English text as its default, or the UI text with an empty default that
// falls back to the English text.
enum class TextSource : uint8_t { kEnglish, kUiText, kUiTextOrEnglish };

struct StatusTextEntry {
  const char* ui_identifier;
  const char* english;
  TextSource source;
};

constexpr const char kUnknownError[] = "Unknown error";

// Indexed by code; a null English text means the code has no text.
constexpr StatusTextEntry kStatusTexts[] = {
    {nullptr, "ok", TextSource::kEnglish},
    {nullptr, "Operation already in progress", TextSource::kEnglish},
    {nullptr, "Action cancelled", TextSource::kEnglish},
    {"errors.generic", "Unknown error", TextSource::kUiText},
    {"errors.no_such_item", "Item not found", TextSource::kUiTextOrEnglish},
    {nullptr, "Memory full", TextSource::kEnglish},
    {"errors.disk_full", "Disk full", TextSource::kUiText},
    {nullptr, "End of file", TextSource::kEnglish},
    {nullptr, nullptr, TextSource::kEnglish},
    {"errors.file_already_exists", "File already exists", TextSource::kUiText},
    {"errors.file_already_opened", "File already opened", TextSource::kUiText},
    {nullptr, "Not modified", TextSource::kEnglish},
    {nullptr, "Invalid argument", TextSource::kEnglish},
    {nullptr, "Invalid format", TextSource::kEnglish},
    {"errors.invalid_date", "Invalid date", TextSource::kUiText},
    {nullptr, "Unknown object property", TextSource::kEnglish},
    {nullptr, "Wrong number of arguments", TextSource::kEnglish},
    {"errors.url_locked", "Url is locked", TextSource::kUiText},
    {nullptr, nullptr, TextSource::kEnglish},
    {"errors.permission_denied", "Access is denied", TextSource::kUiText},
    {"errors.no_such_file", "File not found", TextSource::kUiTextOrEnglish},
    {nullptr, "Prohibited by security policy", TextSource::kEnglish},
    {nullptr, nullptr, TextSource::kEnglish},
    {nullptr, "Operation cancelled", TextSource::kEnglish},
};
constexpr int32_t kStatusTextCount = sizeof(kStatusTexts) / sizeof(kStatusTexts[0]);

}  // namespace

bool IsUserErrorCode(int32_t code) {
  return code == kStatusDiskFull || code == kStatusInvalidDate || code == kStatusAccessDenied ||
         code == kStatusFileNotFound;
}

BmStr GetStatusText(int32_t code) {
  if (code < 0 || code >= kStatusTextCount || kStatusTexts[code].english == nullptr) {
    return BmStr::FromText(kUnknownError);
  }
  const StatusTextEntry& entry = kStatusTexts[code];
  switch (entry.source) {
    case TextSource::kEnglish:
      return BmStr::FromText(entry.english);
    case TextSource::kUiText:
      return GetUiText(entry.ui_identifier, entry.english);
    case TextSource::kUiTextOrEnglish: {
      // A UI text document without the entry answers its identifier, which
      // no reader should see in place of a message.
      BmStr text = GetUiText(entry.ui_identifier, "");
      const bool missing = text.IsEmpty() || strcmp(text.Text(), entry.ui_identifier) == 0;
      return missing ? BmStr::FromText(entry.english) : text;
    }
  }
  return BmStr::FromText(kUnknownError);
}
