// ParsePhones and UnifyPhones over a double of the phone pass: what the
// functions make of the numbers the pass finds (the recognition itself is
// the resume folder's and tested there).
#include <gtest/gtest.h>

#include <string>

#include "builtins/phone_functions.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"

namespace {

// Holds the text the phone pass was last given, so a test can see what the script function passed
// on. FakePhonePass overwrites it on each call, and it isn't reset between tests, so it has to be
// read straight after the run in question.
std::string gPhoneInput;

PhoneNumber Number(const char* country, const char* region, const char* main, const char* ext) {
  PhoneNumber phone;
  phone.CountryCode = BmStr::FromText(country);
  phone.RegionCode = BmStr::FromText(region);
  phone.MainPart = BmStr::FromText(main);
  phone.Extension = BmStr::FromText(ext);
  return phone;
}

// Three numbers for any text but the bare keyword.
int FakePhonePass(const BmStr& text, std::vector<PhoneNumber>* phones) {
  // The length is passed along, so the copy doesn't depend on a closing zero byte.
  gPhoneInput.assign(text.Text(), text.length);
  if (gPhoneInput == "Phone: ") return 0;
  phones->push_back(Number("7", "495", "1234567", ""));
  phones->push_back(Number("", "495", "1234567", ""));
  phones->push_back(Number("", "", "7654321", "12"));
  return 0;
}

// Puts FakePhonePass in place of the real phone pass for the length of each test, so results
// depend on the three fixed numbers and not on recognising the text.
class PhoneFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void SetUp() override { GetPhonePassHooks().extract_phones = &FakePhonePass; }
  void TearDown() override { GetPhonePassHooks().extract_phones = saved_; }
  ScriptHarness harness_;
  // Initialised while the fixture is being built, before SetUp replaces the hook, so it holds the
  // previous pass for TearDown to restore.
  int (*saved_)(const BmStr&, std::vector<PhoneNumber>*) = GetPhonePassHooks().extract_phones;
};

TEST_F(PhoneFunctionsTest, UnifyPhonesWritesThePartsThatAreThere) {
  // The three numbers drop one part after another: with a country code, with a region alone, then
  // with neither but an extension. A missing part takes its plus sign, brackets or # along.
  EXPECT_EQ(harness_.Run("return UnifyPhones('call 8 495 123 45 67').join('|')"),
            "=> +7 (495) 1234567|(495) 1234567|7654321 #12\n");
  // The function puts "Phone: " before the text. Check this before the next run, which overwrites
  // the recorded input.
  EXPECT_EQ(gPhoneInput, "Phone: call 8 495 123 45 67");
  // An empty text still goes to the pass as the bare keyword, for which the double finds nothing;
  // the result is an empty array.
  EXPECT_EQ(harness_.Run("return UnifyPhones('').length + ' ' + ParsePhones('').length"),
            "=> 0 0\n");
  for (const char* script : {"return UnifyPhones()", "return ParsePhones()"}) {
    EXPECT_EQ(harness_.Run(script).rfind("!! status 16\n", 0), 0u) << script;
  }
}

TEST_F(PhoneFunctionsTest, ParsePhonesSetsAllFourPropertiesEvenWhenEmpty) {
  // The third number has neither country nor region, yet both properties appear as empty texts, so
  // a script may read them without testing for undefined.
  EXPECT_EQ(harness_.Run("return EncodeJson(ParsePhones('x')[2])"),
            "=> {\"CountryCode\":\"\",\"RegionCode\":\"\",\"MainPart\":\"7654321\","
            "\"Extension\":\"12\"}\n");
  EXPECT_EQ(harness_.Run("return EncodeJson(ParsePhones('x')[0])"),
            "=> {\"CountryCode\":\"7\",\"RegionCode\":\"495\",\"MainPart\":\"1234567\","
            "\"Extension\":\"\"}\n");
}

TEST_F(PhoneFunctionsTest, SafeScriptsDoNotSeeThem) {
  ScriptHarness safe(true);
  for (const char* name : {"ParsePhones", "UnifyPhones"}) {
    const std::string out = safe.Run(std::string("return ") + name + "('x')");
    EXPECT_EQ(out.rfind("!! status 8\n" + std::string(name) + "() not defined", 0), 0u) << out;
  }
}

}  // namespace
