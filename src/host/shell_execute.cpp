/*
 * Checks that a request is a plain open, that a path can be found, and that an opener is
 * installed, in that order, and only then starts the child process. URLs skip the file check,
 * since they name nothing on disk.
 */
#include "host/shell_execute.h"

#include <sys/types.h>

#include <cctype>
#include <cstring>

#include "base/raise_error.h"
#include "base/thread_error.h"
#include "host/system_text.h"
#include "platform/child_process.h"
#include "platform/file_system.h"

namespace {

int RaiseNoAssociation() {
  return RaiseError("No application is associated with the specified file for this operation.");
}

// A URL begins with a scheme of two or more letters, digits, '+', '-' or
// '.' and a ':' ("https:", "mailto:"); anything else is a path.
bool IsUrlText(const char* text) {
  const char* p = text;
  while (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':' && p - text > 1;
}

}  // namespace

int ShellExecuteFile(const BmStr& verb, const BmStr& file, const BmStr& parameters) {
  const bool opens = verb.IsEmpty() || strcmp(verb.Text(), "open") == 0;
  if (!opens || !parameters.IsEmpty()) return RaiseNoAssociation();
  const std::string system_file = ProcessPathToSystem(file.Text());
  if (!IsUrlText(file.Text())) {
    platform::FileStatus st;
    if (int error = platform::GetFileStatus(system_file, &st)) {
      int status = StatusFromErrno(error);
      // Only these statuses get the file's name attached, in the caller's spelling and not the
      // converted one; others go back bare.
      if (status == 10 || status == 19 || status == 20) {
        return AddErrorParamText(status, "FilePath", file.Text());
      }
      return status;
    }
  }
  platform::ChildSpec child;
  child.program = platform::FindProgramOnPath("xdg-open");
  if (child.program.empty()) return RaiseNoAssociation();
  child.argv = {"xdg-open", system_file};
  pid_t pid = 0;
  if (int error = platform::SpawnChild(child, &pid)) return StatusFromErrno(error);
  platform::ReleaseChild(pid);
  return 0;
}
