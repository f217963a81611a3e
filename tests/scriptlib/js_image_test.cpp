/*
 * Checks the script image object, made by the Image function and driven through properties and
 * methods named by atom. Image bytes go in as a string argument of Load, after which Width and
 * Height tell what was recognised. The fixture makes a new object for a test and releases it
 * afterwards. Sample images come from the images folder below the directory in TARVO_FIXTURES.
 */
#include "scriptlib/js_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_standard_environments.h"
#include "support/variant_values.h"

namespace {

// TARVO_FIXTURES has to be set, as a path cannot be built from a null pointer. A file that cannot
// be opened gives an empty string, which Load answers with 3.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(std::getenv("TARVO_FIXTURES")) / "images" / name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class JsImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, so registering again must also give 0.
    ASSERT_EQ(RegisterImageClass(), 0);
    BmVariant result;
    ASSERT_EQ(ImageFunction(AtomOf("Image"), nullptr, nullptr, JsSourcePos{}, &result), 0);
    ASSERT_TRUE(result.IsObject());
    // Keeps the reference that came with the result; TearDown gives it up.
    image_ = result.object;
  }
  void TearDown() override { image_->Release(); }

  int64_t Int(const char* property) {
    BmVariant value;
    EXPECT_EQ(image_->GetProperty(AtomOf(property), &value), 0);
    EXPECT_EQ(value.kind, kKindInteger);
    return value.integer;
  }
  std::string Text(const char* property) {
    BmVariant value;
    EXPECT_EQ(image_->GetProperty(AtomOf(property), &value), 0);
    return std::string(value.text.Text(), value.text.length);
  }
  // Load with the bytes as a string argument.
  int Load(const std::string& bytes, JsEnvironment* env = nullptr) {
    VariantArray args;
    BmVariant* arg = nullptr;
    EXPECT_EQ(AppendNewVariant(&args, &arg), 0);
    // Assigned with a length because image data contains zero bytes, at which a C string would
    // end. This fills just the text, so the kind is set separately.
    EXPECT_EQ(arg->text.AssignBytes(bytes.data(), bytes.size()), 0);
    arg->kind = kKindString;
    BmVariant result;
    int status = image_->CallMethod(AtomOf("Load"), &args, env, JsSourcePos{}, &result);
    FreeVariantArray(&args);
    return status;
  }

  BmObject* image_ = nullptr;
};

TEST_F(JsImageTest, NewImageHasNoSize) {
  EXPECT_EQ(Int("Width"), 0);
  EXPECT_EQ(Int("Height"), 0);
  EXPECT_EQ(Text("UsageMode"), "Default");
  // The object reports the general class name, not Image.
  EXPECT_EQ(image_->GetClassName().Text(), std::string("BmObject"));
}

TEST_F(JsImageTest, LoadedImagesReportTheirSize) {
  struct Case {
    const char* file;
    int64_t width;
    int64_t height;
  } cases[] = {
      {"rgb_5x3.png", 5, 3},       {"grey_13x7.jpg", 13, 7}, {"two_colour_7x4.gif", 7, 4},
      {"bottom_up_3x2.bmp", 3, 2}, {"intel_6x5.tif", 6, 5},  {"icon_8x6.ico", 8, 6},
  };
  // One image object loads all six files in turn, so a load has to replace the size left by the
  // one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Load(Fixture(c.file)), 0);
    EXPECT_EQ(Int("Width"), c.width);
    EXPECT_EQ(Int("Height"), c.height);
  }
}

TEST_F(JsImageTest, DataThatIsNoImageLeavesNoSizeUntilTheNextLoad) {
  ASSERT_EQ(Load(Fixture("grey_13x7.jpg")), 0);
  // The text begins with a GIF signature, so looking at the first bytes is not enough to reject
  // it. The 13 by 7 of the earlier load must be gone afterwards.
  EXPECT_EQ(Load("GIF89a but then nothing useful"), 3);
  EXPECT_EQ(Int("Width"), 0);
  EXPECT_EQ(Int("Height"), 0);
  EXPECT_EQ(Load(std::string()), 3);
  ASSERT_EQ(Load(Fixture("rgb_5x3.png")), 0);
  EXPECT_EQ(Int("Width"), 5);
  EXPECT_EQ(Int("Height"), 3);
}

TEST_F(JsImageTest, UsageModeTakesOnlyItsTwoNames) {
  struct Case {
    const char* text;
    int status;
    const char* after;
  } cases[] = {
      {"ReadProperties", 0, "ReadProperties"},
      {"readproperties", 8, "ReadProperties"},
      {"Default", 0, "Default"},
      {"DEFAULT", 8, "Default"},
      {"", 8, "Default"},
      {"ReadProperties ", 8, "Default"},
  };
  // The rows build on one another: a refused name leaves the mode of the row before, as
  // "readproperties" leaves ReadProperties. Case counts, and a trailing blank is not trimmed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BmVariant value;
    value.SetText(c.text);
    int status = image_->SetProperty(AtomOf("UsageMode"), value);
    EXPECT_EQ(status, c.status);
    if (status == 8) {
      BmErrorInfo* error = CurrentErrorFor(8);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::string(error->message.Text()), "Invalid usage mode");
    }
    EXPECT_EQ(Text("UsageMode"), c.after);
  }
  // The mode changes nothing about loading.
  ASSERT_EQ(Load(Fixture("two_colour_7x4.gif")), 0);
  EXPECT_EQ(Int("Width"), 7);
}

TEST_F(JsImageTest, MembersAndTheirFailures) {
  bool is_method = false;
  EXPECT_TRUE(image_->HasMember(AtomOf("Load"), &is_method));
  EXPECT_TRUE(is_method);
  // HasMember answers for methods; a property such as Width gives false, just like an unknown
  // name.
  EXPECT_FALSE(image_->HasMember(AtomOf("Width"), &is_method));
  EXPECT_FALSE(image_->HasMember(AtomOf("Nothing"), &is_method));

  BmVariant value;
  EXPECT_EQ(image_->GetProperty(AtomOf("Depth"), &value), 15);
  value.SetInteger(10);
  // Width can be read but not set, and setting it gives the same 15 as an unknown member.
  EXPECT_EQ(image_->SetProperty(AtomOf("Width"), value), 15);
  EXPECT_EQ(image_->CallMethod(AtomOf("Save"), nullptr, nullptr, JsSourcePos{}, &value), 15);
  // Load is known but has no argument here, hence 16 rather than 15.
  EXPECT_EQ(image_->CallMethod(AtomOf("Load"), nullptr, nullptr, JsSourcePos{}, &value), 16);

  JsEnvironment restricted;
  restricted.restricted = 1;
  // Valid data is refused with 21 because of the caller, and the image stays without a size.
  EXPECT_EQ(Load(Fixture("rgb_5x3.png"), &restricted), 21);
  EXPECT_EQ(Int("Width"), 0);

  uint64_t name = AtomOf("Image");
  EXPECT_NE(GlobalEnvironment().FindVariable(name), nullptr);
  EXPECT_EQ(SafeEnvironment().FindVariable(name), nullptr);
}

}  // namespace
