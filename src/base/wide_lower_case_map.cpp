/*
 * Fills the one global lower-case table from big-endian bytes. The loader without arguments builds
 * the path beside the program and passes it to the loader by path, which reads the file into a
 * scratch buffer and gives that to the byte loader, the one place that sets the pointer to a
 * table. Each of the three returns 0 at once while a table is present, so a second load changes
 * nothing.
 */
#include "base/wide_lower_case_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/bm_alloc.h"
#include "platform/program_path.h"

const uint16_t* WideLowerCaseMap = nullptr;

namespace {

int MapStatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 20;
    case EACCES:
    case EPERM:
      return 19;
    case ENOMEM:
      return 5;
    default:
      return 3;
  }
}

// Reads exactly n bytes, retrying short reads. 0, 7 at end of data, or the
// status of the failed read.
int ReadExact(int fd, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, buffer + done, n - done);
    if (got < 0) {
      // A signal broke in before any byte arrived; done is unchanged, so the same range is asked
      // for again.
      if (errno == EINTR) continue;
      return MapStatusFromErrno(errno);
    }
    if (got == 0) return 7;
    done += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

int SetLowerCaseMappingBytes(const uint8_t* bytes, uint64_t n) {
  if (WideLowerCaseMap != nullptr) return 0;
  if (n < kWideLowerCaseMapBytes) return 7;
  auto* table = static_cast<uint16_t*>(BmAlloc(kWideLowerCaseMapBytes));
  if (table == nullptr) return 5;
  for (size_t i = 0; i < 65536; ++i) {
    // The high byte comes first, so the bytes 0x04 0x30 give 0x0430 whatever the byte order of the
    // host.
    table[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  // Set only after all 65536 entries are filled, so a failed load leaves the pointer null.
  WideLowerCaseMap = table;
  return 0;
}

int LoadLowerCaseMappingFrom(const char* path) {
  if (WideLowerCaseMap != nullptr) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MapStatusFromErrno(errno);
  auto* raw = static_cast<uint8_t*>(BmAlloc(kWideLowerCaseMapBytes));
  int status = raw == nullptr ? 5 : ReadExact(fd, raw, kWideLowerCaseMapBytes);
  close(fd);
  if (status == 0) status = SetLowerCaseMappingBytes(raw, kWideLowerCaseMapBytes);
  BmFree(raw);
  return status;
}

int LoadLowerCaseMapping() {
  if (WideLowerCaseMap != nullptr) return 0;
  std::string path = platform::GetProgramDirectory() + "/" + kWideLowerCaseMapFile;
  return LoadLowerCaseMappingFrom(path.c_str());
}

void UnloadLowerCaseMappingForTest() {
  BmFree(const_cast<uint16_t*>(WideLowerCaseMap));
  WideLowerCaseMap = nullptr;
}
