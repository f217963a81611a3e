#include "util/temp_file_name.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/tick_clock.h"
#include "util/directory_tree.h"
#include "util/disk_services.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// The system's folder in the process code page.
BmStr SystemTempFolder() {
  char buf[4096];
  if (!platform::GetEnvText("TMPDIR", buf, sizeof(buf)) || buf[0] == '\0') {
    snprintf(buf, sizeof(buf), "/tmp");
  }
  if (Utf8Mode) return BmStr::FromText(buf);
  std::string utf8 = buf;
  std::u16string wide(utf8.size() + 1, u'\0');
  size_t units = platform::MultiByteToWide(platform::kCodePageUtf8, utf8.data(), utf8.size(),
                                           wide.data(), wide.size());
  wide.resize(units);
  return BmStr::FromWide(wide.c_str());
}

uint64_t TakeUniqueNumber() {
  if (auto fn = GetDiskServices().take_unique_number) return fn();
  // Without the process host (tools, tests of this folder) a counter of
  // our own keeps names unique.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

}  // namespace

int GetTempDir(BmStr* path) {
  BmStr folder = SystemTempFolder();
  if (!folder.IsEmpty() && !IsDiskDirectory(folder)) {
    if (int status = MakeDirectoryChain(folder)) return status;
  }
  *path = JoinPath(folder, BmStr::FromText("KavroTemp"));
  return 0;
}

int MakeTempFileName(BmStr* path, const char* suffix) {
  BmStr dir;
  if (int status = GetTempDir(&dir)) return status;
  if (!IsDirectoryPath(dir.Text())) {
    int status = MakeDirectory(dir.Text());
    // Another thread may have made it meanwhile.
    if (status != 0 && !(status == 9 && IsDirectoryPath(dir.Text()))) return status;
  }
  uint64_t number = (platform::GetSteadyNanoseconds() << 12) + TakeUniqueNumber();
  char digits[32];
  snprintf(digits, sizeof(digits), "%" PRIu64, number);
  std::string name = std::string(digits) + (suffix != nullptr ? suffix : "");
  *path = JoinPath(dir, BmStr::FromText(name.c_str()));
  return 0;
}
