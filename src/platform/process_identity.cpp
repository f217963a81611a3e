#include "platform/process_identity.h"

#include <stdlib.h>

#include <string>

#include "platform/atomic_file.h"

namespace platform {

bool GetProcessStartTicks(int pid, uint64_t* ticks) {
  if (pid <= 0) return false;
  std::string stat;
  if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat) != 0) return false;
  // The command name (field 2) may hold blanks and parentheses: count the
  // fields after its last ')'. The start time is field 22.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    size_t end = stat.find(' ', pos);
    if (end == std::string::npos) end = stat.size();
    if (field == 22) {
      *ticks = strtoull(stat.substr(pos, end - pos).c_str(), nullptr, 10);
      return true;
    }
    pos = end;
  }
  return false;
}

bool IsProcessRunning(int pid, uint64_t start_ticks) {
  uint64_t ticks = 0;
  return GetProcessStartTicks(pid, &ticks) && ticks == start_ticks;
}

}  // namespace platform
