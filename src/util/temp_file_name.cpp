#include "util/temp_file_name.h"

#include <errno.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/raise_error.h"
#include "base/thread_error.h"
#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/private_directory.h"
#include "platform/random_bytes.h"
#include "util/directory_tree.h"
#include "util/disk_services.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

// The system's folder as the kernel takes it (UTF-8).
std::string SystemTempFolderBytes() {
  char buf[4096];
  if (!platform::GetEnvText("TMPDIR", buf, sizeof(buf)) || buf[0] == '\0') {
    snprintf(buf, sizeof(buf), "/tmp");
  }
  return buf;
}

// A system text in the process code page.
BmStr FromSystemText(const std::string& utf8) {
  if (Utf8Mode) return BmStr::FromText(utf8.c_str());
  std::u16string wide(utf8.size() + 1, u'\0');
  size_t units = platform::MultiByteToWide(platform::kCodePageUtf8, utf8.data(), utf8.size(),
                                           wide.data(), wide.size());
  wide.resize(units);
  return BmStr::FromWide(wide.c_str());
}

// The system's temporary folder is shared by every user: ours is a
// subfolder of our own, so no other user can read our files, plant a file
// under a name we are about to use, or swap the folder for a link.
std::string PrivateFolderName() { return "KavroTemp-" + platform::EffectiveUserIdText(); }

uint64_t TakeUniqueNumber() {
  if (auto fn = GetDiskServices().take_unique_number) return fn();
  // Without the process host (tools, tests of this folder) a counter of
  // our own keeps names unique.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

// Random high bits make names that another process cannot guess; the
// counter in the low bits keeps the names of this process apart.
int UnpredictableNumber(uint64_t* number) {
  uint64_t random = 0;
  if (int error = platform::GetRandomBytes(&random, sizeof random)) return StatusFromErrno(error);
  *number = (random << 12) + TakeUniqueNumber();
  if (*number == 0) *number = 1;  // a name never begins with '0'
  return 0;
}

}  // namespace

int GetTempDir(BmStr* path) {
  BmStr folder = FromSystemText(SystemTempFolderBytes());
  if (!folder.IsEmpty() && !IsDiskDirectory(folder)) {
    if (int status = MakeDirectoryChain(folder)) return status;
  }
  *path = JoinPath(folder, BmStr::FromText(PrivateFolderName().c_str()));
  return 0;
}

int MakeTempFileName(BmStr* path, const char* suffix) {
  BmStr dir;
  if (int status = GetTempDir(&dir)) return status;
  const std::string system_dir = SystemTempFolderBytes() + "/" + PrivateFolderName();
  if (int error = platform::EnsurePrivateDirectory(system_dir)) {
    if (error != ENOTDIR && error != EPERM) return StatusFromErrno(error);
    const std::string message =
        "The temporary folder " + system_dir + " is not a private folder of this user";
    return RaiseError(message.c_str());
  }
  uint64_t number = 0;
  if (int status = UnpredictableNumber(&number)) return status;
  char digits[32];
  snprintf(digits, sizeof(digits), "%" PRIu64, number);
  std::string name = std::string(digits) + (suffix != nullptr ? suffix : "");
  *path = JoinPath(dir, BmStr::FromText(name.c_str()));
  return 0;
}
