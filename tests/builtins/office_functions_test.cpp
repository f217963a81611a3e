// Office automation through the real engine: no Word on this platform, an
// in-process Word double registered by ProgID, the program's in-process
// Excel, and the system-access switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/ui_text.h"
#include "builtins_fixture.h"
#include "host/excel_automation.h"
#include "host/fake_word.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "platform/ole_class_registry.h"
#include "platform/registry_store.h"
#include "script/script_harness.h"
#include "support/temp_dir.h"

namespace {

// Calls the Word, Outlook and Excel functions from scripts and checks both the printed status and
// what reached the automation object. Word exists just while a FakeWord is alive in the test; it
// logs the calls made to it, and the tests search that log. Excel is the program's own registered
// class, which one test removes and registers again. The registry folder and the access switch
// belong to the whole process, so SetUp and TearDown redirect and reset them around every test.
class OfficeFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  // Word's folders are recorded for a later run in the user's keys.
  void SetUp() override {
    // Sends the current user's keys to the temporary folder, so a test neither reads nor changes
    // what another run recorded. The folder is a member, so it exists before this call and
    // outlives TearDown.
    platform::SetRegistryRootFolder(platform::RegistryRoot::kCurrentUser,
                                    (dir_.path() / "user").string());
  }
  // Runs even when an ASSERT has ended the test early, which is why the switch is cleared here and
  // not at the end of the test that sets it.
  void TearDown() override {
    platform::ResetRegistryFolders();
    GetCurrentApplication()->restrictedFileAccess = false;
  }
  // Returns an empty text when the output begins with the expected one, otherwise the script with
  // its output. Comparing the result with "" thus shows both when a check fails.
  std::string Starts(const std::string& script, const std::string& expected) {
    const std::string out = harness_.Run(script);
    return out.rfind(expected, 0) == 0 ? "" : script + " gave " + out;
  }
  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(OfficeFunctionsTest, WithoutWordTheWordFunctionsSaySo) {
  const std::string doc = "file://" + (dir_.path() / "a.doc").string();
  for (const std::string& script :
       {"return LoadWordHtml('" + doc + "')", "PutWordHtml('" + doc + "', '<p>x</p>', '')",
        std::string("WordExecute('show', 'text/plain', 'x')")}) {
    EXPECT_EQ(Starts(script, "!! status 8\nMS Word is not installed"), "");
  }
  // The missing argument is reported although Word is absent too, so the argument count is checked
  // before Word is looked for.
  EXPECT_EQ(Starts("WordExecute('show', 'text/plain')", "!! status 16\n"), "");
  EXPECT_EQ(Starts("LoadWordHtml()", "!! status 16\n"), "");
}

TEST_F(OfficeFunctionsTest, WordExecutePrintsRtfThroughTheRegisteredWord) {
  FakeWord word;
  // The four backslashes are two in the script and one in the text Word gets, as the check of the
  // inserted text shows.
  ASSERT_EQ(harness_.Run("WordExecute('print', 'text/rtf', '{\\\\rtf1 x}')"), "");
  EXPECT_EQ(std::filesystem::path(word.inserted_path).filename(), "1.rtf");
  EXPECT_EQ(word.inserted, "{\\rtf1 x}");
  EXPECT_TRUE(word.Logged("PrintOut()"));
  EXPECT_TRUE(word.Logged("Quit()"));
  EXPECT_FALSE(word.Logged("Visible=1"));
  // The function hands the text to Word as a file and leaves its folder behind, so the test
  // removes it after reading the path.
  std::filesystem::remove_all(std::filesystem::path(word.inserted_path).parent_path());
}

// An empty third argument names no template; a URL names its file.
TEST_F(OfficeFunctionsTest, PutWordHtmlSavesThroughTheRegisteredWord) {
  const std::string target = "file://" + (dir_.path() / "out.doc").string();
  for (const auto& [third, added] : {std::pair{"''", "Add()"},
                                     std::pair{"'file:///templates/letter.dot'",
                                               "Add(/templates/letter.dot)"}}) {
    SCOPED_TRACE(third);
    // A new double for each round starts with an empty log, so a call from the first round can't
    // satisfy the checks of the second.
    FakeWord word;
    ASSERT_EQ(harness_.Run("PutWordHtml('" + target + "', '<p>x</p>', " + third + ")"), "");
    EXPECT_TRUE(word.Logged(added));
    EXPECT_TRUE(word.Logged("SaveAs(" + (dir_.path() / "out.doc").string() + ")"));
  }
}

TEST_F(OfficeFunctionsTest, OutlookEventChecksItsDate) {
  EXPECT_EQ(Starts("AddOutlookEvent(5, 's', 'b')", "!! status 8\nValue is not a date"), "");
  // Arguments in order give undefined and no error, even though the test registers no Outlook.
  EXPECT_EQ(harness_.Run("return AddOutlookEvent(Date(2024, 5, 1), 's', 'b') === undefined"),
            "=> true\n");
  EXPECT_EQ(Starts("AddOutlookEvent(Date(2024, 5, 1), 's')", "!! status 16\n"), "");
}

TEST_F(OfficeFunctionsTest, RestrictedSystemAccessRefusesWordAndOutlook) {
  // Word is registered on purpose: the refusal can't then come from a missing Word, and zero
  // starts show that it happens before Word is launched.
  FakeWord word;
  GetCurrentApplication()->restrictedFileAccess = true;  // as "RESTRICTED-SYS-ACCESS" sets it
  EXPECT_EQ(Starts("WordExecute('print', 'text/plain', 'x')", "!! status 21\n"), "");
  EXPECT_EQ(Starts("AddOutlookEvent(Date(2024, 5, 1), 's', 'b')", "!! status 21\n"), "");
  EXPECT_EQ(word.starts, 0);
}

// The program's Excel reads workbooks only: a code page starts it and
// fails at its first call of anything else; without it Excel cannot start.
TEST_F(OfficeFunctionsTest, ExcelCodePagesNeedExcel) {
  const std::string url = "file://" + (dir_.path() / "missing.xlsx").string();
  // The exact status is left open, because the point is that the call fails after Excel could be
  // started.
  const std::string with_reader = harness_.Run("ExcelCodePageExecute('print', '" + url + "')");
  EXPECT_EQ(with_reader.rfind("!! status ", 0), 0u) << with_reader;
  UnregisterOleClass(u"Excel.Application");
  const std::string without = harness_.Run("ExcelCodePageExecute('show', '" + url + "')");
  // Registered again right after the run and before any check, so that later tests find Excel in
  // place.
  RegisterExcelAutomation();
  const BmStr message = GetUiText("errors.unable_to_start_excel", "");
  // The message is built from the UI text, so a new wording there doesn't break the test.
  EXPECT_EQ(without.rfind("!! status 8\n" + std::string(message.Text(), message.length), 0), 0u)
      << without;
  EXPECT_NE(without.find("Invalid class string"), std::string::npos) << without;
  EXPECT_EQ(Starts("ExcelCodePageExecute('print')", "!! status 16\n"), "");
}

}  // namespace
