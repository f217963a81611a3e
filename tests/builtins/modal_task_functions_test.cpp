// Cutting one size out of icon files built by python3, and the modal-task
// message of a stopped thread.
#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Writes an icon of the listed (size, bits) images and answers its path.
const char kIconBuilder[] =
    "import struct, sys\n"
    "def image(size, bits):\n"
    "    colors = 2 ** bits if bits <= 8 else 0\n"
    "    row = ((size * bits + 31) // 32) * 4\n"
    "    mask_row = ((size + 31) // 32) * 4\n"
    "    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, 0, 0, 0, colors, 0)\n"
    "    return header + b'\\x10\\x20\\x30\\x00' * colors + bytes([bits]) * (row * size) + "
    "b'\\x00' * (mask_row * size)\n"
    "out, specs = sys.argv[1], sys.argv[2:]\n"
    "images = [image(int(s.split('x')[0]), int(s.split('x')[1])) for s in specs]\n"
    "data = struct.pack('<HHH', 0, 1, len(images))\n"
    "offset = 6 + 16 * len(images)\n"
    "for s, img in zip(specs, images):\n"
    "    size, bits = int(s.split('x')[0]), int(s.split('x')[1])\n"
    "    data += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, bits, len(img), "
    "offset)\n"
    "    offset += len(img)\n"
    "open(out, 'wb').write(data + b''.join(images))\n";

// The (width, bits) pairs of an icon's directory.
const char kIconLister[] =
    "import struct, sys\n"
    "d = open(sys.argv[1], 'rb').read()\n"
    "n = struct.unpack('<H', d[4:6])[0]\n"
    "print(' '.join('%dx%d' % (d[6 + 16 * i], struct.unpack('<H', d[6 + 16 * i + 6:6 + 16 * i + "
    "8])[0]) for i in range(n)))\n";

// Builds icon files with one Python script, cuts an image out of them with ExtractIconImage, and
// lists the result with a second Python script. Image data never has to be compared, because the
// size and bit depth in the directory tell which image was chosen.
class ModalTaskFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // The paths are quoted for the shell but specs is not, so that "16x8 32x32" splits into one
  // argument for each image.
  std::string Icon(const std::string& name, const std::string& specs) {
    const std::string path = (dir_.path() / name).string();
    RunCommand("python3 " + ShellQuote(builder_) + " " + ShellQuote(path) + " " + specs);
    return path;
  }
  // Gives the directory as text such as "16x8 32x32", width first and then bits. The width is a
  // single byte there, so 256 would be listed as 0; the sizes used here are all smaller.
  std::string List(const std::string& path) {
    std::string out = RunCommand("python3 " + ShellQuote(lister_) + " " + ShellQuote(path));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Extract(const std::string& source, const std::string& target,
                      const std::string& size) {
    // The size goes into the script without quotes, so a caller can pass a number, or "'x'" to try
    // a value of the wrong type.
    return harness_.Run("ExtractIconImage('" + source + "', '" + target + "', " + size + ")");
  }
  // Must stay above builder_ and lister_: members are initialised in the order they are declared,
  // and both of those write their script into this folder.
  TempDir dir_;
  std::string builder_ = dir_.WriteFile("build.py", kIconBuilder);
  std::string lister_ = dir_.WriteFile("list.py", kIconLister);
  ScriptHarness harness_;
};

TEST_F(ModalTaskFunctionsTest, IconImagesOfOneSize) {
  const std::string out = (dir_.path() / "out.ico").string();
  const std::string mixed = Icon("mixed.ico", "16x8 32x8 32x32 48x32");
  ASSERT_EQ(List(mixed), "16x8 32x8 32x32 48x32");
  // Two images are 32 wide, with 8 and 32 bits, and the deeper one is to be taken. Size 16 exists
  // only with 8 bits, and that image is accepted.
  EXPECT_EQ(Extract(mixed, out, "32"), "");
  EXPECT_EQ(List(out), "32x32");
  EXPECT_EQ(Extract(mixed, out, "16"), "");
  EXPECT_EQ(List(out), "16x8");
  // The size alone is not enough: images 32 wide with only 4 and 8 bits are refused with status 3,
  // the same answer as for 24, a size the file doesn't hold.
  EXPECT_EQ(Extract(Icon("shallow.ico", "32x4 32x8"), out, "32").rfind("!! status 3\n", 0), 0u);
  EXPECT_EQ(Extract(mixed, out, "24").rfind("!! status 3\n", 0), 0u);
  // The length is given because the text starts with a null character, where a plain C string
  // would end. It is 6 header bytes plus the 7 of "garbage". The header announces one image, but a
  // directory entry takes 16 bytes, so the file ends inside it.
  const std::string broken = dir_.WriteFile("broken.ico", std::string("\0\0\1\0\1\0garbage", 13));
  EXPECT_EQ(Extract(broken, out, "16").rfind("!! status", 0), 0u);
  EXPECT_EQ(Extract(mixed, out, "'x'").rfind("!! status 8\nValue is not integer", 0), 0u);
  EXPECT_EQ(harness_.Run("ExtractIconImage('a', 'b')").rfind("!! status 16\n", 0), 0u);
}

TEST_F(ModalTaskFunctionsTest, AStoppedThreadEndsAtItsNextMessage) {
  auto* thread = new ScriptThread("ModalTaskMsg('never shown')", true);
  ASSERT_EQ(thread->Start(), 0);
  thread->RequestStop();
  // The output is read only once the thread has finished; if the wait fails, the test ends here.
  ASSERT_TRUE(WaitDone(*thread));
  EXPECT_EQ(thread->out.rfind("!! status 2\n", 0), 0u) << thread->out;
  thread->Release();
  // Without a message the call fails with status 16, in a script that no one has asked to stop.
  EXPECT_EQ(harness_.Run("ModalTaskMsg()").rfind("!! status 16\n", 0), 0u);
}

}  // namespace
