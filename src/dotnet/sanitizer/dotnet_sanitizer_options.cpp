// Sanitizer defaults of a program that may host the .NET runtime. The
// runtime turns faults in managed code into exceptions through its own
// SIGSEGV handler, so the sanitizer leaves that signal to it while a built
// core assembly lies beside the program; without one the full check stays.
// The runtime's own blocks live until the process ends and are kept out of
// the leak report.
//
// The sanitizer asks before it is ready: only raw system calls here, no
// function it intercepts, and no checks of its own in this code.
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#define TARVO_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

namespace {

TARVO_UNCHECKED bool CoreAssemblyBesideProgram() {
  static char path[PATH_MAX];
  long n = syscall(SYS_readlink, "/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return false;
  long slash = n - 1;
  while (slash >= 0 && path[slash] != '/') --slash;
  static const char kCore[] = "/dotnetcore/core/Kavro.Core.dll";
  if (slash < 0 || slash + static_cast<long>(sizeof(kCore)) > static_cast<long>(sizeof(path))) {
    return false;
  }
  for (unsigned long i = 0; i < sizeof(kCore); ++i) path[slash + i] = kCore[i];
  return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
}

}  // namespace

extern "C" TARVO_UNCHECKED const char* __asan_default_options() {
  return CoreAssemblyBesideProgram() ? "handle_segv=0:allow_user_segv_handler=1" : "";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcoreclr.so\nleak:libclrjit.so\nleak:libSystem.Native.so\n"
         "leak:libSystem.Security.Cryptography.Native.OpenSsl.so\n";
}
