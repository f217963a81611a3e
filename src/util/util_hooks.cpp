/*
 * Adapts the date, log-file and folder functions of this folder to the signatures of the base
 * runtime's hooks and stores their addresses in its table. The hooks take effect once
 * InstallUtilHooks has run; a second call sets the same values.
 */
#include "util/util_hooks.h"

#include "base/runtime_hooks.h"
#include "util/bm_url.h"
#include "util/date_text.h"
#include "util/directory_tree.h"
#include "util/file_access.h"

namespace {

// Values show dates in the full display form with seconds.
BmStr DisplayDateText(DateTime value) { return FormatDateTime(value, 2, 2); }

int ParseDateText(const BmStr& text, DateTime* value) {
  return ParseDateTimeText(text.Text(), value);
}

int AppendLogBytes(const char* path, const BmStr& header, const char* bytes, size_t n) {
  return AppendToFile(BmStr::FromText(path), header, bytes, n);
}

// A folder that exists is a success at once; otherwise the missing chain is created and its status
// returned.
int EnsureLogFolder(const char* path) {
  return IsDirectoryPath(path) ? 0 : MakeDirectoryChain(BmStr::FromText(path));
}

}  // namespace

void InstallUtilHooks() {
  RuntimeHooks& hooks = GetRuntimeHooks();
  hooks.format_date = &DisplayDateText;
  hooks.parse_date = &ParseDateText;
  hooks.format_source_position = &FormatSourcePosition;
  hooks.append_to_file = &AppendLogBytes;
  hooks.ensure_directory = &EnsureLogFolder;
}
