/*
 * Runs ReadImageSize over image bytes held in memory and checks either the size it reports or that
 * it refuses. Whole fixture files are loaded through Fixture and compared with the kFixtures
 * table. The later tests cut those same bytes short or patch single header bytes at fixed offsets,
 * so each input differs from a valid file in one known way.
 */
#include "platform/image_size.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using platform::ImageSize;
using platform::ReadImageSize;

std::string Fixture(const std::string& name) {
  // Without TARVO_FIXTURES the path is relative, so the tests must then start in the directory
  // that holds tests/fixtures.
  const char* root = std::getenv("TARVO_FIXTURES");
  std::ifstream in(
      std::filesystem::path(root != nullptr ? root : "tests/fixtures") / "images" / name,
      std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Known {
  const char* file;
  uint32_t width;
  uint32_t height;
};

// Sizes as the files were made (make_images.py) and as `file` reports them.
constexpr Known kFixtures[] = {
    {"rgb_5x3.png", 5, 3},       {"grey_13x7.jpg", 13, 7},   {"two_colour_7x4.gif", 7, 4},
    {"bottom_up_3x2.bmp", 3, 2}, {"top_down_4x3.bmp", 4, 3}, {"intel_6x5.tif", 6, 5},
    {"motorola_9x2.tif", 9, 2},  {"icon_8x6.ico", 8, 6},
};

TEST(ImageSizeTest, ReadsTheSizeOfEachFormat) {
  for (const Known& known : kFixtures) {
    SCOPED_TRACE(known.file);
    std::string bytes = Fixture(known.file);
    // A fixture that could not be opened arrives as an empty string; stopping here keeps that
    // apart from a parser failure.
    ASSERT_FALSE(bytes.empty());
    ImageSize size;
    ASSERT_TRUE(ReadImageSize(bytes.data(), bytes.size(), &size));
    EXPECT_EQ(size.width, known.width);
    EXPECT_EQ(size.height, known.height);
  }
}

// Every cut of every file either still holds the whole header (the same
// size) or is refused; none reads past its end (the sanitizer watches).
TEST(ImageSizeTest, TruncatedFilesGiveTheSizeOrNothing) {
  for (const Known& known : kFixtures) {
    SCOPED_TRACE(known.file);
    std::string bytes = Fixture(known.file);
    for (size_t n = 0; n < bytes.size(); ++n) {
      // The cut gets a string of its own, so a read past n leaves that string instead of landing
      // on the rest of the file.
      std::string cut = bytes.substr(0, n);
      ImageSize size;
      if (ReadImageSize(cut.data(), cut.size(), &size)) {
        EXPECT_EQ(size.width, known.width) << n;
        EXPECT_EQ(size.height, known.height) << n;
      }
    }
  }
}

TEST(ImageSizeTest, HeaderVariants) {
  // A progressive frame header, a fill byte and a restart marker before it.
  std::string jpeg = Fixture("grey_13x7.jpg");
  // FF C0 opens a baseline JPEG frame header. A progressive one, FF C2, has the same layout, so
  // changing one byte must still give 13 by 7.
  size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string progressive = jpeg;
  progressive[sof + 1] = '\xC2';
  // The restart marker FF D0 has no length field; a parser that took the next two bytes as a
  // length would jump past the frame header.
  std::string padded = jpeg.substr(0, sof) + "\xFF\xFF\xD0" + jpeg.substr(sof);
  // The 12-byte core header of early bitmaps: 16-bit sizes.
  std::string core("BM\0\0\0\0\0\0\0\0\x1A\0\0\0\x0C\0\0\0\x2C\x01\xC8\0\x01\0\x18\0", 26);
  // The core sizes are stored low byte first: 2C 01 is 0x012C, or 300, and C8 00 is 200.
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t width;
    uint32_t height;
  } cases[] = {
      {"progressive jpeg", progressive, 13, 7},
      {"jpeg fill and restart", padded, 13, 7},
      {"core bitmap", core, 300, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSize size;
    ASSERT_TRUE(ReadImageSize(c.bytes.data(), c.bytes.size(), &size));
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(ImageSizeTest, RefusesWhatIsNoImage) {
  std::string png = Fixture("rgb_5x3.png");
  std::string zero_width_png = png;
  // The PNG width follows the 8-byte signature and the chunk's length and type, 4 bytes each, so
  // it fills bytes 16 to 19.
  zero_width_png[16] = zero_width_png[17] = zero_width_png[18] = zero_width_png[19] = '\0';
  std::string jpeg = Fixture("grey_13x7.jpg");
  std::string jpeg_without_frame = jpeg;
  jpeg_without_frame[jpeg.find("\xFF\xC0") + 1] = '\xC4';  // a table instead of the frame
  std::string gif = Fixture("two_colour_7x4.gif");
  std::string gif_zero_height = gif;
  // The height is stored low byte first in bytes 8 and 9; 4 fits in byte 8, so clearing that byte
  // makes it zero.
  gif_zero_height[8] = '\0';
  std::string bmp = Fixture("bottom_up_3x2.bmp");
  std::string negative_width = bmp;
  // Byte 21 is the top byte of the signed 32-bit width at 18, so FF sets the sign bit.
  negative_width[21] = '\xFF';
  std::string tiff = Fixture("intel_6x5.tif");
  std::string tiff_far_directory = tiff;
  // Bytes 4 to 7 hold the directory offset, low byte first; 7F in byte 6 moves it beyond 8
  // million.
  tiff_far_directory[6] = '\x7F';
  std::string icon_without_images = Fixture("icon_8x6.ico");
  icon_without_images[4] = '\0';
  // The running-past-the-end JPEG segment claims FF FF, or 65535 bytes, in an input of 8. The
  // small bitmap header claims 8 bytes, fewer than the 12 of the core form.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "this is plainly not an image, though it is long enough to have a header"},
      {"png with zero width", zero_width_png},
      {"png without IHDR first", png.substr(0, 12) + "IDAT" + png.substr(16)},
      {"jpeg scan before any frame", jpeg_without_frame},
      {"jpeg segment running past the end", std::string("\xFF\xD8\xFF\xE0\xFF\xFF\0\0", 8)},
      {"gif with zero height", gif_zero_height},
      {"gif signature and text", "GIF89a followed by text rather than a screen"},
      {"gif without an image", gif.substr(0, 19) + "\x3B"},
      {"bmp with negative width", negative_width},
      {"bmp with a too small header",
       bmp.substr(0, 14) + std::string("\x08\0\0\0", 4) + bmp.substr(18)},
      {"tiff directory past the end", tiff_far_directory},
      {"icon without images", icon_without_images},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset values reveal a refusal that wrote part of a result: on failure the caller's size
    // must stay as it was.
    ImageSize size{77, 88};
    EXPECT_FALSE(ReadImageSize(c.bytes.data(), c.bytes.size(), &size));
    EXPECT_EQ(size.width, 77u);
    EXPECT_EQ(size.height, 88u);
  }
}

}  // namespace
