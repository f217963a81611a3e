// The window registry: entries that programs publish, found by a search,
// messages posted to them, and the exclusive-open probe.
#include "platform/window_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/exclusive_file_open.h"
#include "support/temp_dir.h"

namespace {

class WindowRegistryTest : public testing::Test {
 protected:
  // Only the path is set here; the folder does not exist until a window is created or a test makes
  // it.
  void SetUp() override { platform::SetWindowRegistryFolder((dir_.path() / "windows").string()); }
  void TearDown() override { platform::SetWindowRegistryFolder(""); }

  // A failed listing is reported as a test failure, so an empty result here means that there are
  // no windows.
  static std::vector<platform::WindowEntry> List() {
    std::vector<platform::WindowEntry> windows;
    EXPECT_EQ(platform::ListWindows(&windows), 0);
    return windows;
  }

  TempDir dir_;
};

TEST_F(WindowRegistryTest, PublishedWindowsAreListedUntilClosed) {
  EXPECT_TRUE(List().empty());  // no folder yet: no windows
  platform::RegisteredWindow first, second;
  ASSERT_EQ(first.Create("PluginClass", "Report plug-in 1.0"), 0);
  ASSERT_EQ(second.Create("Other", ""), 0);
  const auto windows = List();
  ASSERT_EQ(windows.size(), 2u);
  // The order of the listing is not promised, so the window is picked by its id.
  const auto& found = windows[0].id == first.id() ? windows[0] : windows[1];
  EXPECT_EQ(found.class_name, "PluginClass");
  EXPECT_EQ(found.title, "Report plug-in 1.0");
  // The folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(lstat(platform::WindowRegistryFolder().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: all rights for the owner and none
  // for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The id is copied while the window is open, to post later to a window that is gone.
  const std::string closed = first.id();
  first.Close();
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0].id, second.id());
  EXPECT_EQ(platform::PostWindowMessage(closed, {}), ENOENT);
  // A line break in the class name is refused with EINVAL.
  EXPECT_EQ(first.Create("a\nb", "t"), EINVAL);
}

TEST_F(WindowRegistryTest, PostedMessagesArriveWhole) {
  platform::RegisteredWindow window;
  ASSERT_EQ(window.Create("C", "T"), 0);
  platform::WindowMessage message;
  // With nothing queued and a wait of zero, Receive returns ETIMEDOUT at once instead of blocking.
  EXPECT_EQ(window.Receive(&message, 0), ETIMEDOUT);
  // Each byte of wparam differs, so a value that was cut to 32 bits or had its bytes swapped would
  // not compare equal.
  const platform::WindowMessage sent{0x5101, 0x0102030405060708ull, 42};
  ASSERT_EQ(platform::PostWindowMessage(window.id(), sent), 0);
  // Posting the second message before the first is received shows that messages queue in order and
  // do not run together.
  ASSERT_EQ(platform::PostWindowMessage(window.id(), {0x5102, 1, 0}), 0);
  ASSERT_EQ(window.Receive(&message, 1000), 0);
  EXPECT_EQ(message.message, 0x5101u);
  EXPECT_EQ(message.wparam, 0x0102030405060708ull);
  EXPECT_EQ(message.lparam, 42u);
  ASSERT_EQ(window.Receive(&message, 1000), 0);
  EXPECT_EQ(message.message, 0x5102u);
}

TEST_F(WindowRegistryTest, DatagramsOfAnotherShapeAreDropped) {
  platform::RegisteredWindow window;
  ASSERT_EQ(window.Create("C", "T"), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = platform::WindowRegistryFolder() + "/" + window.id() + ".sock";
  // The address was zero-filled, so the copied path is terminated without copying its null. The
  // path has to be shorter than sun_path, since nothing here checks its length.
  memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sendto(fd, "short", 5, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 5);
  close(fd);
  // A valid message follows the 5-byte one. Receive must pass over the short datagram and return
  // this one, not fail or hand out a partly filled message.
  ASSERT_EQ(platform::PostWindowMessage(window.id(), {7, 8, 9}), 0);
  platform::WindowMessage message;
  ASSERT_EQ(window.Receive(&message, 1000), 0);
  EXPECT_EQ(message.message, 7u);
  EXPECT_EQ(message.wparam, 8u);
}

TEST_F(WindowRegistryTest, EntriesOfEndedProgramsAreNoWindowsAndAreRemoved) {
  platform::RegisteredWindow window;
  ASSERT_EQ(window.Create("C", "T"), 0);
  const std::string folder = platform::WindowRegistryFolder();
  // A program that ended without closing: its description stays, nobody
  // receives on its socket.
  std::filesystem::copy_file(folder + "/" + window.id() + ".win", folder + "/999999-1.win");
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string dead = folder + "/999999-1.sock";
  memcpy(address.sun_path, dead.c_str(), dead.size());
  // bind creates the socket file and close leaves it in place, so the path exists but refuses
  // datagrams, just as after a program that died.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
  const auto windows = List();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, window.id());
  // Listing does the cleaning itself: the entry whose socket no longer answers loses both its
  // description and its socket file.
  EXPECT_FALSE(std::filesystem::exists(folder + "/999999-1.win"));
  EXPECT_FALSE(std::filesystem::exists(dead));
}

TEST_F(WindowRegistryTest, AFolderOpenToOthersIsNotTrusted) {
  const std::string folder = platform::WindowRegistryFolder();
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // The mode given at creation is narrowed by the umask, so chmod is needed to get exactly 0777.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::vector<platform::WindowEntry> windows;
  // The caller gets EPERM, not an empty list, so a folder with the wrong mode cannot pass for one
  // without windows.
  EXPECT_EQ(platform::ListWindows(&windows), EPERM);
}

TEST(ExclusiveOpenTest, ALockedFileIsRefusedUntilReleased) {
  TempDir dir;
  const std::string path = dir.WriteFile("resp.xml", "<x/>");
  EXPECT_EQ(platform::ProbeExclusiveOpen(path), 0);
  EXPECT_EQ(platform::ProbeExclusiveOpen(path + ".missing"), ENOENT);
  // flock locks belong to the open file and not to the process, so a lock held here blocks the
  // probe's own open even within one process.
  const int holder = open(path.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(platform::ProbeExclusiveOpen(path), EWOULDBLOCK);
  // Closing the only descriptor of this open file releases its lock, so the last probe succeeds
  // without an explicit unlock.
  close(holder);
  EXPECT_EQ(platform::ProbeExclusiveOpen(path), 0);
}

}  // namespace
