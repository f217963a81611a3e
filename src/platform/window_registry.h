// Top-level windows of desktop programs and messages posted to them.
//
// Stands in for the system's window list (enumerating the top-level windows
// with their class names and titles) and for posting a message to a window,
// which desktop plug-in programs use to be found and poked. Programs here
// have no windows: a "window" is an entry that a program registers in a
// per-user folder, by default "TarvoWindows-<uid>" in the system's temporary
// folder (TMPDIR, else /tmp), kept private to the user (mode 0700, checked
// as private_directory.h says):
//
//   <id>.sock   a Unix datagram socket bound by the program; messages for
//               the window arrive on it
//   <id>.win    the class name and the title, one line each, as bytes;
//               written under a temporary name and renamed, so a reader
//               never sees half of it
//
// <id> is the program's process id and a counter of that process. The
// socket is bound before the description appears and removed after it, so
// a description whose socket nobody receives on (the program ended without
// removing its entry) is stale: the search skips such an entry and removes
// its files.
//
// A posted message is one datagram of 20 bytes, little-endian: the message
// number (4 bytes), wParam (8) and lParam (8). The receiving side takes a
// datagram only from a process of its own user (the kernel's sender
// credentials), and only of exactly that size.
//
// Not done here: windows of other users, sent (waiting) messages, the
// window order of the desktop (entries are listed by id), window handles
// that stay valid across a restart of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct WindowEntry {
  std::string id;
  std::string class_name;
  std::string title;
};

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wparam = 0;
  uint64_t lparam = 0;
};

// The folder of the entries. A path set here replaces the default (tests
// and their programs use a folder of their own); an empty one restores the
// default. Set before other threads use the registry.
void SetWindowRegistryFolder(const std::string& path);
std::string WindowRegistryFolder();

// The live windows, sorted by id. A missing folder has none (0). 0, or the
// errno value of a folder that cannot be read or is not private.
[[nodiscard]] int ListWindows(std::vector<WindowEntry>* out);

// Posts the message to the window without waiting. 0, ENOENT or
// ECONNREFUSED for a window that is gone, EAGAIN when its queue is full,
// or another errno value.
[[nodiscard]] int PostWindowMessage(const std::string& id, const WindowMessage& message);

// The program side: one registered window, removed by Close or the
// destructor. One thread at a time.
class RegisteredWindow {
 public:
  RegisteredWindow() = default;
  RegisteredWindow(const RegisteredWindow&) = delete;
  RegisteredWindow& operator=(const RegisteredWindow&) = delete;
  ~RegisteredWindow() { Close(); }

  // Makes the folder when missing, binds the socket and publishes the
  // entry. A class name or title holding a line break is refused (EINVAL),
  // a folder path too long for a socket address with ENAMETOOLONG. 0 or the
  // errno value; nothing is left behind on failure.
  [[nodiscard]] int Create(const std::string& class_name, const std::string& title);
  // The next message, waiting up to timeout_ms (negative: without limit).
  // 0, ETIMEDOUT when none came, or the errno value. Datagrams of another
  // user or size are dropped.
  [[nodiscard]] int Receive(WindowMessage* out, int timeout_ms);
  // Removes the entry and closes the socket (nothing when not created).
  void Close();

  const std::string& id() const { return id_; }

 private:
  int fd_ = -1;
  std::string id_;
  std::string socket_path_;
  std::string entry_path_;
};

}  // namespace platform
