// Reports: the whole form BuildFullReport makes, and the print-form table's
// writers behind ReportToRtf (a double here: its writer is filled by the
// RTF folder) and ReportToHtml (the real writer the start-up installs).
#include <gtest/gtest.h>

#include <string>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "builtins/print_form_hooks.h"
#include "builtins_fixture.h"
#include "script/script_harness.h"

namespace {

const char kEmptyReport[] =
    "<QARSO-PRINT LANDSCAPE=\"1\">\r\n"
    "<FORMAT FONT-NAME=\"Arial\" FONT-SIZE=\"8\" SPACE-BEFORE=\"2\" SPACE-AFTER=\"2\">\r\n"
    "</FORMAT>\r\n"
    "</QARSO-PRINT>\r\n";

std::string gRtfInput;

// The RTF writer's double: what it was given, and a parse failure for a
// text without the form's root, as the real parser raises it.
int FakeRtfWriter(const char* text, uint64_t n, const PrintFormCaller&, BmBlock* out) {
  gRtfInput.assign(text, n);
  if (gRtfInput.find("<QARSO-PRINT") == std::string::npos) {
    return RaiseError("Error in line 1 of form");
  }
  uint64_t written = 0;
  return out->Write("{\\rtf1 landscape}", 17, &written);
}

class ReportFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  void TearDown() override { GetPrintFormHooks().write_print_form_rtf = saved_rtf_; }
  ScriptHarness harness_;
  decltype(PrintFormHooks::write_print_form_rtf) saved_rtf_ =
      GetPrintFormHooks().write_print_form_rtf;
};

TEST_F(ReportFunctionsTest, BuildFullReportWrapsTheBodyAsItIs) {
  EXPECT_EQ(harness_.Run("return BuildFullReport('')"), "=> " + std::string(kEmptyReport) + "\n");
  std::string with_body = kEmptyReport;
  with_body.insert(with_body.find("</FORMAT>"), "<P>a & b</P>");
  EXPECT_EQ(harness_.Run("return BuildFullReport('<P>a & b</P>')"), "=> " + with_body + "\n");
  for (const char* name : {"BuildFullReport", "ReportToRtf", "ReportToHtml"}) {
    EXPECT_EQ(harness_.Run(std::string("return ") + name + "()").rfind("!! status 16\n", 0), 0u);
  }
}

TEST_F(ReportFunctionsTest, ReportToRtfAnswersTheWritersBytesOrItsParseError) {
  GetPrintFormHooks().write_print_form_rtf = nullptr;
  EXPECT_EQ(harness_.Run("return ReportToRtf(BuildFullReport(''))").rfind("!! status 3\n", 0), 0u);
  GetPrintFormHooks().write_print_form_rtf = &FakeRtfWriter;
  EXPECT_EQ(harness_.Run("return ReportToRtf(BuildFullReport(''))"), "=> {\\rtf1 landscape}\n");
  EXPECT_EQ(gRtfInput, kEmptyReport);
  // A form without pictures reads nothing: restricted code writes it too.
  EXPECT_EQ(harness_.Run("return ArrayExtract([1], \"ReportToRtf(BuildFullReport(''))\")[0]"),
            "=> {\\rtf1 landscape}\n");
  const std::string failed = harness_.Run("return ReportToRtf('<P>x</P>')");
  EXPECT_EQ(failed.rfind("!! status 8\nError in line 1 of form", 0), 0u) << failed;
}

// The HTML writer the program installs: the script gets exactly its bytes,
// and a text whose root is not the form's gets the parser's error.
TEST_F(ReportFunctionsTest, ReportToHtmlRunsTheProgramsWriter) {
  const std::string form = std::string(kEmptyReport).insert(
      std::string(kEmptyReport).find("</FORMAT>"), "<P>Hello</P>");
  BmBlock block;
  ASSERT_EQ(GetPrintFormHooks().write_print_form_html(form.data(), form.size(), &block), 0);
  const std::string expected(reinterpret_cast<const char*>(block.data), block.size);
  EXPECT_NE(expected.find("Hello"), std::string::npos);
  EXPECT_EQ(harness_.Run("return ReportToHtml(BuildFullReport('<P>Hello</P>'))"),
            "=> " + expected + "\n");
  const std::string failed = harness_.Run("return ReportToHtml('<FORM/>')");
  EXPECT_EQ(failed.rfind("!! status 8\nError in line 1 of form", 0), 0u) << failed;
}

}  // namespace
