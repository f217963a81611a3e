/*
 * Sends messages to the hosted runtime's console method when that hook is set, otherwise to
 * standard output as system text, and converts child output the other way.
 */
#include "host/console.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/runtime_hooks.h"
#include "host/system_text.h"

namespace {

std::atomic<bool> console_allocated{false};

void WriteConsoleBytes(int fd, const char* bytes, size_t n) {
  // write may take only part of the bytes: 4 taken of 10 leaves 6 for the next turn.
  while (n > 0) {
    ssize_t done = write(fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot be written loses the message
    }
    bytes += done;
    n -= static_cast<size_t>(done);
  }
}

}  // namespace

int AllocDaemonConsole() {
  if (console_allocated.exchange(true)) return 0;
  return fcntl(STDOUT_FILENO, F_GETFD) != -1 ? 0 : 3;
}

void PrintConsoleOem(const char* text) {
  std::string bytes = ProcessToSystemText(text);
  // The empty test must come first, since back() needs at least one character; an empty message
  // still prints a line break.
  if (bytes.empty() || bytes.back() != '\n') bytes += "\r\n";
  WriteConsoleBytes(STDOUT_FILENO, bytes.data(), bytes.size());
}

void HostConsoleMessage(const char* text) {
  if (auto fn = GetRuntimeHooks().dotnet_console_message) {
    fn(text);  // the managed side prints it; a failure loses the message
    return;
  }
  PrintConsoleOem(text);
}

BmStr OemToText(const BmStr& bytes) {
  if (bytes.IsEmpty()) return BmStr();
  return SystemToProcessText(bytes.data, bytes.length);
}
