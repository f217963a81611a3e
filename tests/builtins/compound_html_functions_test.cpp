// Compound HTML through the real engine: a page and its images packed and
// unpacked over real files (cmp as the oracle), attachments read back,
// pages cleaned and prepared for the web, declared charsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "builtins_fixture.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "script/script_harness.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test builds its input in a temporary folder or in the script text, runs one script and
// checks either the returned text or the files left on disk. Scripts are run without a caller
// file, so Url spells out the full file URL of each page.
class CompoundHtmlFunctionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartProgramOnce(); }
  std::string Url(const std::string& name) { return "file://" + (dir_.path() / name).string(); }
  TempDir dir_;
  ScriptHarness harness_;
};

TEST_F(CompoundHtmlFunctionsTest, PackAndUnpackAPageWithTwoImages) {
  // Only "out" itself is made for the result. Its img folder is missing on purpose: unpacking has
  // to create it for img/a.png.
  fs::create_directories(dir_.path() / "page/img");
  fs::create_directories(dir_.path() / "out");
  // The length is given because the data holds zero bytes, at which a plain C string would end.
  // The literal spells out 11 bytes, and its closing zero makes 12, so this image also ends in a
  // zero. The CR LF pair would show up any newline conversion.
  std::string png("\x89PNG\r\n\x1a\n\0\0\xff", 12);
  std::string gif("GIF89a\0\x01\x02\r\n", 11);
  dir_.WriteFile("page/img/a.png", png);
  dir_.WriteFile("page/b.gif", gif);
  // One image lies in a subfolder and one beside the page, so both kinds of relative path have to
  // survive.
  dir_.WriteFile("page/index.htm",
                 "<html><body><p>Two</p><img src=\"img/a.png\"><img src=\"b.gif\"></body></html>");
  // Packing and unpacking happen in one script, so the compound text stays in the engine. The test
  // stops on failure, since the rest reads the unpacked files.
  ASSERT_EQ(harness_.Run("var c = BuildCompoundHtml('" + Url("page/index.htm") +
                         "'); ExtractCompoundHtml(c, '" + Url("out/index.htm") +
                         "'); return StrLen(c) > 0"),
            "=> true\n");
  for (const char* image : {"img/a.png", "b.gif"}) {
    // cmp exits with 0 and prints nothing when the files are equal, so "same" is echoed just in
    // that case.
    EXPECT_EQ(RunCommand("cmp " + ShellQuote((dir_.path() / "page" / image).string()) + " " +
                         ShellQuote((dir_.path() / "out" / image).string()) + " && echo same"),
              "same")
        << image;
  }
  const std::string page = dir_.ReadFile("out/index.htm");
  // The reference must be back in its original relative form, and the next check shows that no
  // attachment element remains in the page.
  EXPECT_NE(page.find("<img src=\"img/a.png\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("compound-attc"), std::string::npos) << page;

  // An existing page stays and no attachment is written beside it.
  fs::create_directories(dir_.path() / "again");
  dir_.WriteFile("again/index.htm", "mine");
  EXPECT_EQ(harness_.Run("ExtractCompoundHtml(BuildCompoundHtml('" + Url("page/index.htm") +
                         "'), '" + Url("again/index.htm") + "')")
                .rfind("!! status 9\n", 0),
            0u);
  EXPECT_EQ(dir_.ReadFile("again/index.htm"), "mine");
  // b.gif would exist if attachments were written before the page was found to be there.
  EXPECT_FALSE(fs::exists(dir_.path() / "again/b.gif"));
}

// From inside/page.htm the path "../x" leads to x in the fixture's folder, which the last check
// looks for. The refusal is silent: the script ends with no output and no error.
TEST_F(CompoundHtmlFunctionsTest, AttachmentsThatClimbOutAreRefused) {
  fs::create_directories(dir_.path() / "inside");
  const std::string out = harness_.Run(
      "ExtractCompoundHtml('<html><body>x</body><compound-attc path=\"../x\" data=\"eA==\"/>"
      "</html>', '" +
      Url("inside/page.htm") + "')");
  // The page is written; the attachment is left out, not written above it.
  EXPECT_EQ(out, "");
  // The attachment element is removed from the written page even though its data was not stored.
  EXPECT_EQ(dir_.ReadFile("inside/page.htm"), "<html><body>x</body></html>");
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(CompoundHtmlFunctionsTest, TheFileRuleAppliesToFileUrls) {
  dir_.WriteFile("page.htm", "<html><body>x</body></html>");
  // The program's path rule is the current application's.
  GetCurrentApplication()->restrictedFileAccess = true;
  const std::string out = harness_.Run("return BuildCompoundHtml('" + Url("page.htm") + "')");
  // Switched off before the checks, so the setting is not left on when one of them fails.
  GetCurrentApplication()->restrictedFileAccess = false;
  EXPECT_EQ(out.rfind("!! status 21\n", 0), 0u) << out;
  EXPECT_EQ(harness_.Run("return BuildCompoundHtml()").rfind("!! status 16\n", 0), 0u);
}

TEST_F(CompoundHtmlFunctionsTest, TextFunctions) {
  // Two levels of escaping apply: four backslashes here are two in the script and one in the path,
  // Img\Pic.png. The image source uses a forward slash, and the two must still be matched.
  const std::string compound =
      "'<html><body><img src=\"Img/Pic.png\"></body>"
      "<compound-attc path=\"Img\\\\Pic.png\" data=\"UE5H\"/>\\r\\n</html>'";
  // The attachment lookup ignores case and the kind of slash. When url and doc-url are both given,
  // url is used; with neither, doc_url and elem_path are sent empty. Values are percent-encoded,
  // the dot included, and the ampersands are written as "&amp;" because they stand in an
  // attribute. A meta tag in the body declares no charset, and a found name is returned in lower
  // case.
  const std::pair<std::string, std::string> cases[] = {
      {"return GetCompoundHtmlAttc(" + compound + ", 'img/PIC.png')", "=> PNG\n"},
      {"return GetCompoundHtmlAttc(" + compound + ", 'other.png')", "!! status 4\n"},
      {"return BuildWebHtml(" + compound + ", 'url=a/b; doc-url=d')",
       "=> <img src=\"/tarvo_res?url=a%2Fb&amp;res_id=Img%2FPic%2Epng\">\n"},
      {"return BuildWebHtml(" + compound + ", '')",
       "=> <img src=\"/tarvo_res?doc_url=&amp;elem_path=&amp;res_id=Img%2FPic%2Epng\">\n"},
      {"return BuildWebHtml(" + compound + ", 'doc-url=d.x; elem-path=a b')",
       "=> <img src=\"/tarvo_res?doc_url=d%2Ex&amp;elem_path=a%20b&amp;res_id=Img%2FPic%2Epng\">\n"},
      {"return BuildWebHtml('x', 'bad name=1')", "!! status 8\nInvalid options."},
      {"return AdjustHtml('<p>x</p>', 'bad name=1')", "!! status 8\nInvalid options."},
      {"return GetHtmlCharset('<html><body><meta charset=\"UTF-8\"></body></html>')", "=> \n"},
      {"return GetHtmlCharset('<head><meta http-equiv=\"content-type\""
       " content=\"text/html; charset=KOI8-R\"></head>')",
       "=> koi8-r\n"},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    const std::string out = harness_.Run(script);
    // Compares as much of the output as the expected text is long. A shorter output is taken whole
    // and so fails the comparison instead of throwing.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
  }
}

// Only the exact option values switch a cleaning on.
TEST_F(CompoundHtmlFunctionsTest, AdjustHtmlOptions) {
  // Holds both a script and a negative margin, so each run shows that one cleaning works without
  // the other.
  const std::string page =
      "'<html><body><p style=\"margin-left:-5pt\">a</p><script>run()</script></body></html>'";
  const std::string scripts_only = harness_.Run(
      "return AdjustHtml(" + page + ", 'remove-scripts;adjust-margins=0')");
  EXPECT_EQ(scripts_only.find("run()"), std::string::npos) << scripts_only;
  EXPECT_NE(scripts_only.find("margin-left:-5pt"), std::string::npos) << scripts_only;
  // TRUE in capitals is not an accepted value, so the script stays. In the next run the option's
  // name is written in mixed case and still counts.
  const std::string nothing = harness_.Run("return AdjustHtml(" + page + ", 'remove-scripts=TRUE')");
  EXPECT_NE(nothing.find("run()"), std::string::npos) << nothing;
  const std::string margins =
      harness_.Run("return AdjustHtml(" + page + ", 'Adjust-Margins=true')");
  EXPECT_EQ(margins.find("margin-left:-5pt"), std::string::npos) << margins;
  EXPECT_NE(margins.find("run()"), std::string::npos) << margins;
}

}  // namespace
