// Sanitizer defaults of a program that may host the .NET runtime. The
// runtime turns faults in managed code into exceptions through its own
// SIGSEGV handler, so the sanitizer leaves that signal to it while a built
// core assembly lies beside the program; without one the full check stays.
// The runtime's own blocks live until the process ends and are kept out of
// the leak report.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool CoreAssemblyBesideProgram() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  constexpr char kCore[] = "/dotnetcore/core/Kavro.Core.dll";
  if (slash == nullptr || (slash - path) + sizeof(kCore) > sizeof(path)) return false;
  memcpy(slash, kCore, sizeof(kCore));
  struct stat info;
  return stat(path, &info) == 0;
}

}  // namespace

extern "C" const char* __asan_default_options() {
  return CoreAssemblyBesideProgram() ? "handle_segv=0:allow_user_segv_handler=1" : "";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcoreclr.so\nleak:libclrjit.so\nleak:libSystem.Native.so\n"
         "leak:libSystem.Security.Cryptography.Native.OpenSsl.so\n";
}
