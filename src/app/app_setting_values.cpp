/*
 * Turns raw settings text into switches, split pairs and a base URL; a key that is missing (null)
 * is told apart from one present with empty text.
 */
#include "app/app_setting_values.h"

#include <cstring>

#include "platform/program_path.h"
#include "util/bm_url.h"
#include "util/global_settings.h"

bool IsSettingOn(const NameValueList& list, std::string_view key, bool absent_value) {
  const char* value = list.GetValue(key);
  if (value == nullptr) return absent_value;
  return IsSwitchValueOn(value);
}

void SplitAtFirstBlank(const BmStr& value, BmStr* first, BmStr* rest) {
  const char* text = value.Text();
  const char* blank = std::strchr(text, ' ');
  if (blank == nullptr) {
    *first = value;
    rest->Free();
    return;
  }
  (void)first->AssignBytes(text, static_cast<uint64_t>(blank - text));  // empty on no memory
  *rest = BmStr::FromText(blank + 1);
}

// Without the final '/', resolving a relative URL would replace the folder's own name.
BmUrl ProgramFolderUrl() {
  return FilePathToFileUrl((platform::GetProgramDirectory() + "/").c_str());
}
