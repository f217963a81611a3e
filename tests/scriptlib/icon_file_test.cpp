/*
 * Checks that icon bytes become images through IconFile and come back out unchanged. The usual
 * path is bytes into a BmBlock through Fill, the block into images through Load, and the images
 * into a RecordingSink through Save, whose status and data are then compared. Rows are top first
 * in memory but bottom first in the file, so a round trip alone would not show a missing flip;
 * separate tests look at the memory side and the file side. Damaged input is made by patching
 * single bytes of a good fixture at offsets counted from the directory entry and the image.
 */
#include "scriptlib/icon_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/alloc_fault.h"
#include "support/command_peer.h"
#include "support/test_streams.h"

namespace {

// The fixtures are written by tests/fixtures/icons/make_icons.py.
std::string IconFixture(const std::string& name) {
  // TARVO_FIXTURES must be set, because a path cannot be built from the null that getenv gives for
  // an unset variable.
  std::filesystem::path path =
      std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "icons" / name;
  // Binary mode keeps every byte as stored. A file that cannot be opened yields an empty string
  // here, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
// calling test runs on with whatever the block holds.
void Fill(BmBlock* block, const std::string& bytes) {
  uint64_t count = 0;
  ASSERT_EQ(block->Write(bytes.data(), bytes.size(), &count), 0);
}

// Built from pointer and length, so zero bytes inside the block do not end the string.
std::string Bytes(const BmBlock& b) { return std::string(reinterpret_cast<char*>(b.data), b.size); }

// Overwrites four bytes in place, lowest byte first: 400 (0x190) is stored as 90 01 00 00. The
// string must already reach at + 4.
void Put32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// Offsets in a one-image file: the directory entry at 6, the image at 22.
constexpr size_t kEntry = 6;
// 6 bytes of file header plus one directory entry of 16 bytes.
constexpr size_t kImage = 22;

TEST(IconFileTest, LoadsAndSavesByteForByte) {
  for (const char* name : {"four_bit_16.ico", "two_sizes.ico"}) {
    SCOPED_TRACE(name);
    std::string original = IconFixture(name);
    ASSERT_FALSE(original.empty());
    BmBlock block;
    Fill(&block, original);
    IconFile icons;
    ASSERT_EQ(icons.Load(block), 0);
    RecordingSink out;
    icons.Save(&out);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.data, original);
  }
}

TEST(IconFileTest, KeepsRowsTopFirstWithTheirPalette) {
  BmBlock block;
  Fill(&block, IconFixture("two_sizes.ico"));
  IconFile icons;
  ASSERT_EQ(icons.Load(block), 0);
  ASSERT_EQ(icons.images.count, 2u);

  const IconImage& small = *icons.images[0];
  EXPECT_EQ(small.width, 16u);
  EXPECT_EQ(small.height, 16u);
  EXPECT_EQ(small.bitCount, 4u);
  EXPECT_EQ(small.maskWidth, 16u);
  EXPECT_EQ(small.maskHeight, 16u);
  EXPECT_EQ(small.palette.size, 64u);
  // Palette entry 1 as blue, green, red and a zero byte; the explicit length 4 keeps that zero in
  // the expected string.
  EXPECT_EQ(Bytes(small.palette).substr(4, 4), std::string("\x10\xef\x25\x00", 4));
  // Sixteen 4-bit pixels fill 8 bytes, already a multiple of four.
  ASSERT_EQ(small.colorBits.size, 16u * 8);
  // Sixteen mask bits need 2 bytes, but rows are padded to 4, which is why the first mask row
  // below ends in two zero bytes.
  ASSERT_EQ(small.maskBits.size, 16u * 4);
  // The top row holds the colours 0, 1, 2, ... and the next one starts at 1.
  EXPECT_EQ(Bytes(small.colorBits).substr(0, 8), "\x01\x23\x45\x67\x89\xab\xcd\xef");
  EXPECT_EQ(Bytes(small.colorBits).substr(8, 2), "\x12\x34");
  EXPECT_EQ(Bytes(small.maskBits).substr(0, 4), std::string("\xf0\x0f\x00\x00", 4));

  const IconImage& large = *icons.images[1];
  EXPECT_EQ(large.width, 48u);
  EXPECT_EQ(large.bitCount, 32u);
  EXPECT_EQ(large.palette.size, 0u);
  EXPECT_EQ(large.colorBits.size, 48u * 48 * 4);
  // 48 mask bits take 6 bytes, padded to 8 per row.
  EXPECT_EQ(large.maskBits.size, 48u * 8);
  // Top row, second pixel: blue 5, green 0, red 1, alpha 255.
  EXPECT_EQ(Bytes(large.colorBits).substr(4, 4), std::string("\x05\x00\x01\xff", 4));
}

TEST(IconFileTest, SavesImagesBuiltInMemory) {
  IconFile icons;
  ASSERT_EQ(icons.SetImageCount(1), 0);
  IconImage& image = *icons.images[0];
  image.width = image.height = image.maskWidth = image.maskHeight = 48;
  image.bitCount = 32;
  ASSERT_EQ(image.colorBits.SetSize(48 * 48 * 4), 0);
  ASSERT_EQ(image.maskBits.SetSize(48 * 8), 0);
  // A colour row is 48 * 4 = 192 bytes, so each byte holds the number of its row: 0 at the top, 47
  // (0x2f) at the bottom. The mask loop does the same with rows of 8 bytes.
  for (uint64_t i = 0; i < image.colorBits.size; ++i)
    image.colorBits.data[i] = static_cast<uint8_t>(i / 192);
  for (uint64_t i = 0; i < image.maskBits.size; ++i)
    image.maskBits.data[i] = static_cast<uint8_t>(i / 8);
  RecordingSink out;
  icons.Save(&out);
  ASSERT_EQ(out.status, 0);
  // File header and one entry (22), bitmap header (40), colour rows (9216) and mask rows (384); a
  // 32-bit image has no palette in between.
  ASSERT_EQ(out.data.size(), 22u + 40 + 48 * 48 * 4 + 48 * 8);
  EXPECT_EQ(out.data.substr(kEntry, 4), std::string("\x30\x30\x00\x00", 4));  // no colour count
  // The bitmap header counts both pictures in its height: 48 + 48 = 96 = 0x60.
  EXPECT_EQ(out.data.substr(kImage + 8, 4),
            std::string("\x60\x00\x00\x00", 4));  // colour + mask height
  // The bottom row comes first in the file.
  EXPECT_EQ(out.data[kImage + 40], '\x2f');
  // The mask follows the colour rows and is flipped in the same way, so it also starts with row
  // 47.
  EXPECT_EQ(out.data[kImage + 40 + 48 * 48 * 4], '\x2f');

  BmBlock block;
  Fill(&block, out.data);
  IconFile again;
  ASSERT_EQ(again.Load(block), 0);
  EXPECT_EQ(Bytes(again.images[0]->colorBits), Bytes(image.colorBits));
  EXPECT_EQ(Bytes(again.images[0]->maskBits), Bytes(image.maskBits));
}

TEST(IconFileTest, RefusesInvalidAndTruncatedFiles) {
  const std::string good = IconFixture("four_bit_16.ico");
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Each case changes its own copy of the good file, so a refusal comes from that one change.
  auto patched = [&](const std::function<void(std::string*)>& change) {
    std::string bytes = good;
    change(&bytes);
    return bytes;
  };
  // Status 13 stands for content that is refused, 7 for data that ends inside a header or the
  // directory. The good file has 22 + 296 = 318 bytes and its image needs all 296: an entry size
  // of 297 runs one byte past the file, while 295 fits the file but cuts the rows.
  const Case cases[] = {
      {"PNG image", IconFixture("png_16.ico"), 13},
      {"1-bit image", IconFixture("one_bit_16.ico"), 13},
      {"reserved header field", patched([](std::string* b) { (*b)[0] = 1; }), 13},
      {"cursor type", patched([](std::string* b) { (*b)[2] = 2; }), 13},
      {"reserved directory byte", patched([](std::string* b) { (*b)[kEntry + 3] = 1; }), 13},
      {"offset past the end", patched([](std::string* b) { Put32(b, kEntry + 12, 400); }), 13},
      {"size past the end", patched([](std::string* b) { Put32(b, kEntry + 8, 297); }), 13},
      {"offset near 2^32", patched([](std::string* b) { Put32(b, kEntry + 12, 0xfffffff0u); }), 13},
      {"planes", patched([](std::string* b) { (*b)[kImage + 12] = 2; }), 13},
      {"compression", patched([](std::string* b) { (*b)[kImage + 16] = 1; }), 13},
      {"2-bit image", patched([](std::string* b) { (*b)[kImage + 14] = 2; }), 13},
      // A width of 2^32 - 1 would ask for gigabytes if it were trusted.
      {"huge header width", patched([](std::string* b) { Put32(b, kImage + 4, 0xffffffffu); }), 13},
      {"rows beyond the entry", patched([](std::string* b) { Put32(b, kEntry + 8, 295); }), 13},
      {"header cut", good.substr(0, 5), 7},
      {"directory cut", good.substr(0, 20), 7},
      {"image header cut", patched([](std::string* b) { Put32(b, kEntry + 8, 30); }), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmBlock block;
    Fill(&block, c.bytes);
    IconFile icons;
    EXPECT_EQ(icons.Load(block), c.status);
  }
}

TEST(IconFileTest, FailedLoadLeavesNoImages) {
  std::string bad_second = IconFixture("two_sizes.ico");
  // Two directory entries end at 22 + 16 = 38, the first image takes 296 bytes, and the
  // compression field lies 16 bytes into the second bitmap header. The first image is intact, so
  // Load has to drop it again when the second one fails.
  bad_second[22 + 16 + 296 + 16] = 3;  // compression of the 48-pixel image
  // A 6-byte file whose header announces 65,535 images.
  const std::string announced("\0\0\1\0\xff\xff", 6);
  for (const auto& [bytes, status] : {std::pair{bad_second, 13}, std::pair{announced, 7}}) {
    BmBlock block;
    Fill(&block, bytes);
    IconFile icons;
    EXPECT_EQ(icons.Load(block), status);
    EXPECT_EQ(icons.images.count, 0u);
  }
}

TEST(IconFileTest, BitmapWidthOtherThanTheDirectorysReadsBackAfterSaving) {
  // The directory says 16 pixels, the bitmap header 8: rows are 4 bytes of
  // 4-bit colour, so the entry's bytes still cover them.
  std::string bytes = IconFixture("four_bit_16.ico");
  // Sixteen rows of 4 bytes make 64 colour bytes instead of 128, well inside the entry's 296.
  Put32(&bytes, kImage + 4, 8);
  BmBlock block;
  Fill(&block, bytes);
  IconFile icons;
  ASSERT_EQ(icons.Load(block), 0);
  ASSERT_EQ(icons.images.count, 1u);
  EXPECT_EQ(icons.images[0]->width, 16u);
  const std::string colors = Bytes(icons.images[0]->colorBits);
  RecordingSink out;
  icons.Save(&out);
  ASSERT_EQ(out.status, 0);
  BmBlock saved;
  Fill(&saved, out.data);
  IconFile again;
  ASSERT_EQ(again.Load(saved), 0);
  EXPECT_EQ(again.images[0]->width, 16u);
  EXPECT_EQ(Bytes(again.images[0]->colorBits), colors);
}

TEST(IconFileTest, SaveStopsAtTheFirstFailedWrite) {
  BmBlock block;
  Fill(&block, IconFixture("two_sizes.ico"));
  IconFile icons;
  ASSERT_EQ(icons.Load(block), 0);
  RecordingSink out;
  // The two-image file needs more than two writes, so Save meets the failure midway and must not
  // write on.
  out.fail_after = 2;
  icons.Save(&out);
  EXPECT_EQ(out.status, 6);
  EXPECT_EQ(out.writes.size(), 2u);
}

TEST(IconFileTest, ImageListOperations) {
  IconFile icons;
  ASSERT_EQ(icons.SetImageCount(3), 0);
  icons.images[2]->width = 7;
  // Both ends of the range are included. The images go but their slots stay as nulls, so the list
  // is still three long until Erase closes the gaps and moves image 2 down to index 0.
  icons.DeleteImageRange(0, 1);
  EXPECT_EQ(icons.images[0], nullptr);
  EXPECT_EQ(icons.images[1], nullptr);
  icons.images.Erase(0);
  icons.images.Erase(0);
  ASSERT_EQ(icons.images.count, 1u);
  EXPECT_EQ(icons.images[0]->width, 7u);
  ASSERT_EQ(icons.SetImageCount(0), 0);
  EXPECT_EQ(icons.images.count, 0u);
  {
    // Allocation fails up to the end of this block, and SetImageCount reports that as status 5.
    ScopedAllocFault fail;
    EXPECT_EQ(icons.SetImageCount(2), 5);
  }
  icons.DeleteImages();
  EXPECT_EQ(icons.images.data, nullptr);
}

// icotool (Debian icoutils) reads what Save writes the same as the fixture.
TEST(IconFileTest, IcotoolReadsSavedFiles) {
  if (RunCommand("command -v icotool").empty()) GTEST_SKIP() << "icotool is not installed";
  TempDir dir;
  std::string original = IconFixture("two_sizes.ico");
  BmBlock block;
  Fill(&block, original);
  IconFile icons;
  ASSERT_EQ(icons.Load(block), 0);
  RecordingSink out;
  icons.Save(&out);
  std::string out_path = dir.WriteFile("out.ico", out.data);
  std::string listing = RunCommand("icotool -l " + ShellQuote(out_path));
  EXPECT_EQ(listing,
            "--icon --index=1 --width=16 --height=16 --bit-depth=4 --palette-size=16\n"
            "--icon --index=2 --width=48 --height=48 --bit-depth=32 --palette-size=0");
  // The word ok is printed only if icotool exits with success, so the comparison covers the
  // extraction itself.
  EXPECT_EQ(RunCommand("icotool -x -o " + ShellQuote(dir.path().string()) + " " +
                       ShellQuote(out_path) + " && echo ok"),
            "ok");
}

}  // namespace
