/*
 * Keeps a per-user list of windows as pairs of files in one folder and carries messages between
 * processes as Unix datagrams. RegisteredWindow::Create binds a socket and then publishes its
 * entry; ListWindows probes each socket before it reads the entry; PostWindowMessage rebuilds the
 * socket path from the id alone; Receive waits on the bound socket. The programs find one another
 * only when they resolve the same folder. Process-wide state is the folder override, guarded by a
 * mutex, and an atomic counter for ids.
 */
#include "platform/window_registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/private_directory.h"

namespace platform {

namespace {

// 4 + 8 + 8 bytes; the offsets in EncodeMessage and DecodeMessage must add up to this.
constexpr size_t kMessageBytes = 20;
constexpr const char* kSocketSuffix = ".sock";
// ListWindows cuts exactly four characters to get the id, so a suffix of another length needs a
// change there too.
constexpr const char* kEntrySuffix = ".win";

std::mutex folder_lock;
std::string folder_override;
// Incremented before use, so the first window of process 4321 gets the id "4321-1".
std::atomic<uint64_t> window_counter{0};

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A folder that exists must be ours alone before its entries are trusted.
int CheckExistingFolder(const std::string& path, bool* exists) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link standing in the folder's place fails the
  // directory test below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    *exists = false;
    return 0;
  }
  *exists = true;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // 077 selects the group and other permission bits: mode 0700 passes, while 0750 leaves 050 and
  // is refused.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EPERM;
  return 0;
}

int FillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The comparison keeps one byte for the terminating zero: with the 108 bytes Linux has in
  // sun_path, the longest path accepted is 107 bytes.
  if (path.size() >= sizeof(address->sun_path)) return ENAMETOOLONG;
  memcpy(address->sun_path, path.data(), path.size());
  return 0;
}

// Whether a program still receives on the socket: a datagram connect to a
// socket file without a receiver is refused at once.
bool SocketIsLive(const std::string& path) {
  sockaddr_un address;
  // Create fails on the same length test, so no window can be bound at such a path.
  if (FillAddress(path, &address) != 0) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep the entry
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  // Only a refusal or a missing file proves that nobody receives. Any other error counts as live,
  // because ListWindows deletes the files of a window reported dead.
  return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

// The class line and the title line of an entry file; false when it cannot
// be read whole.
bool ReadEntry(const std::string& path, WindowEntry* entry) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > 65536) break;  // no entry of ours is this long
  }
  close(fd);
  const size_t first = bytes.find('\n');
  if (first == std::string::npos) return false;
  const size_t second = bytes.find('\n', first + 1);
  if (second == std::string::npos) return false;
  entry->class_name = bytes.substr(0, first);
  // For "Main\nReport\n" the breaks are at 4 and 11, so the title starts at 5 and is 11 - 4 - 1 =
  // 6 bytes long.
  entry->title = bytes.substr(first + 1, second - first - 1);
  return true;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so each round goes on from what is already done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The entry file appears whole: written under a temporary name, then
// renamed over the final one.
int PublishEntry(const std::string& path, const std::string& bytes) {
  // The name then ends in ".win.tmp", which the suffix test in ListWindows does not match, so an
  // unfinished entry is not listed.
  const std::string temporary = path + ".tmp";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes);
  // close can report a write error that came late. It counts only when WriteAll succeeded, so the
  // first error is the one returned.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

// Shifting fixes the byte order whatever the machine's own is: message 0x0102 is sent as 02 01 00
// 00.
void EncodeMessage(const WindowMessage& message, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(message.message >> (8 * i));
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(message.wparam >> (8 * i));
  for (int i = 0; i < 8; ++i) out[12 + i] = static_cast<uint8_t>(message.lparam >> (8 * i));
}

WindowMessage DecodeMessage(const uint8_t* bytes) {
  WindowMessage message;
  // The bytes are OR-ed in, which relies on the members of WindowMessage starting at zero. Each
  // byte is widened before the shift, since shifts up to 56 do not fit an int.
  for (int i = 0; i < 4; ++i) message.message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  for (int i = 0; i < 8; ++i) message.wparam |= static_cast<uint64_t>(bytes[4 + i]) << (8 * i);
  for (int i = 0; i < 8; ++i) message.lparam |= static_cast<uint64_t>(bytes[12 + i]) << (8 * i);
  return message;
}

// One datagram; false for one of the wrong size or from another user.
bool ReadDatagram(int fd, WindowMessage* out, int* error) {
  // The spare byte exposes oversized datagrams: one of 21 bytes reads as 21 and is refused, where
  // a 20-byte buffer would cut it to a valid length.
  uint8_t bytes[kMessageBytes + 1];
  iovec vector{bytes, sizeof(bytes)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  // Does not block even if the datagram that poll announced is gone; Receive then sees EAGAIN and
  // polls again.
  const ssize_t n = recvmsg(fd, &header, MSG_DONTWAIT);
  if (n < 0) {
    *error = errno;
    return false;
  }
  *error = 0;
  // Stays false when no credentials arrive, so a datagram without them is refused.
  bool same_user = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    ucred credentials;
    memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
    same_user = credentials.uid == geteuid();
  }
  // Returns false with *error still 0, which tells Receive that a datagram was consumed and
  // dropped rather than that the socket failed.
  if (!same_user || static_cast<size_t>(n) != kMessageBytes ||
      (header.msg_flags & MSG_TRUNC) != 0) {
    return false;
  }
  *out = DecodeMessage(bytes);
  return true;
}

}  // namespace

void SetWindowRegistryFolder(const std::string& path) {
  std::lock_guard<std::mutex> guard(folder_lock);
  folder_override = path;
}

std::string WindowRegistryFolder() {
  {
    std::lock_guard<std::mutex> guard(folder_lock);
    // The copy for the caller is made while the lock is still held.
    if (!folder_override.empty()) return folder_override;
  }
  const char* temp = getenv("TMPDIR");
  std::string base = temp != nullptr && temp[0] != '\0' ? temp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/TarvoWindows-" + EffectiveUserIdText();
}

int ListWindows(std::vector<WindowEntry>* out) {
  out->clear();
  const std::string folder = WindowRegistryFolder();
  bool exists = false;
  if (int error = CheckExistingFolder(folder, &exists)) return error;
  if (!exists) return 0;
  DIR* dir = opendir(folder.c_str());
  // The folder may vanish after the check above; that counts as an empty list too.
  if (dir == nullptr) return errno == ENOENT ? 0 : errno;
  // Names are gathered first, so no file is removed while readdir is still walking the folder.
  // They sort as text, which puts "4321-10" before "4321-2".
  std::vector<std::string> ids;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (EndsWith(name, kEntrySuffix)) ids.push_back(name.substr(0, name.size() - 4));
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    const std::string entry_path = Join(folder, id + kEntrySuffix);
    const std::string socket_path = Join(folder, id + kSocketSuffix);
    if (!SocketIsLive(socket_path)) {
      // Left behind by a program that ended: not a window any more.
      unlink(entry_path.c_str());
      unlink(socket_path.c_str());
      continue;
    }
    WindowEntry entry;
    entry.id = id;
    // An entry that cannot be read is left out but not deleted, since its socket is live; its
    // program may just be closing it.
    if (ReadEntry(entry_path, &entry)) out->push_back(std::move(entry));
  }
  return 0;
}

int PostWindowMessage(const std::string& id, const WindowMessage& message) {
  // A slash could lead the joined path out of the registry folder.
  if (id.empty() || id.find('/') != std::string::npos) return EINVAL;
  sockaddr_un address;
  if (int error = FillAddress(Join(WindowRegistryFolder(), id + kSocketSuffix), &address)) {
    return error;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  uint8_t bytes[kMessageBytes];
  EncodeMessage(message, bytes);
  // A datagram is sent whole or not at all, so a result that is not negative needs no length
  // check.
  const ssize_t n = sendto(fd, bytes, sizeof(bytes), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int error = n < 0 ? errno : 0;
  close(fd);
  return error;
}

int RegisteredWindow::Create(const std::string& class_name, const std::string& title) {
  // Drops an earlier window of this object first. The members are set only after every step has
  // succeeded, so a failed Create leaves the object closed and the destructor has nothing to
  // remove.
  Close();
  if (class_name.find('\n') != std::string::npos || title.find('\n') != std::string::npos) {
    return EINVAL;
  }
  const std::string folder = WindowRegistryFolder();
  if (int error = EnsurePrivateDirectory(folder)) return error;
  const std::string id =
      std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(++window_counter);
  const std::string socket_path = Join(folder, id + kSocketSuffix);
  sockaddr_un address;
  if (int error = FillAddress(socket_path, &address)) return error;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  unlink(socket_path.c_str());  // a stale socket of an earlier process with our id
  int error = 0;
  // Credentials are switched on before bind gives the socket a name, so no sender can reach it
  // while they are off.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = errno;
    close(fd);
    return error;
  }
  const std::string entry_path = Join(folder, id + kEntrySuffix);
  if ((error = PublishEntry(entry_path, class_name + "\n" + title + "\n")) != 0) {
    // The socket file already exists at this point and has to be undone along with the descriptor.
    close(fd);
    unlink(socket_path.c_str());
    return error;
  }
  fd_ = fd;
  id_ = id;
  socket_path_ = socket_path;
  entry_path_ = entry_path;
  return 0;
}

int RegisteredWindow::Receive(WindowMessage* out, int timeout_ms) {
  if (fd_ < 0) return EBADF;
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    if (ReadDatagram(fd_, out, &error)) return 0;
    // Zero means a dropped datagram, EAGAIN or EINTR that nothing was read; in these cases the
    // loop polls again.
    if (error != 0 && error != EAGAIN && error != EINTR) return error;
    // A datagram we do not take: wait on for the next one.
  }
}

void RegisteredWindow::Close() {
  // fd_ alone marks a created window, so a second Close, or the destructor after it, does nothing.
  if (fd_ < 0) return;
  // The description goes first, so no reader finds it without its socket
  // while the program still runs.
  unlink(entry_path_.c_str());
  unlink(socket_path_.c_str());
  close(fd_);
  fd_ = -1;
  id_.clear();
}

}  // namespace platform
