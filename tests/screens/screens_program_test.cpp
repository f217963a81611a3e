// The program itself on a copy of the sample: UI templates registered by
// the module at start, the UiBuilder members from a page, get_app_info
// through curl and jq.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/status_code.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

const char kPage[] =
    "<% var b = UiBuilder, out = [];\n"
    "var t = b.CreateUiTemplate(); b.RegisterUiTemplate(t);\n"
    "try { b.RegisterUiTemplate(b.CreateUiTemplate()); } catch (e) { out.push('' + e); }\n"
    "var l = b.LoadUiTemplateFromFile('../app/contacts/ui_more.xml'); l.Name = 'loaded';\n"
    "b.RegisterUiTemplate(l);\n"
    "out.push(b.GetUiTemplate('card').Name);\n"
    "out.push(b.GetOptUiTemplate('nosuch') == undefined);\n"
    "b.DropUiTemplate('nosuch');\n"
    "out.push(b.UiTemplates.length);\n"
    "out.push(AppCharset);  // the global properties reach pages\n"
    "Response.Write(out.join('|')); %>";

class ScreensProgramTest : public testing::Test {
 protected:
  // The sample with two template files in the contacts module; extra is
  // appended to the module's list of template files.
  void Prepare(const std::string& extra_entry, const std::string& extra_settings = "") {
    const std::filesystem::path samples =
        std::filesystem::path(getenv("TARVO_FIXTURES")) / "../../samples";
    root_ = dir_.path() / "samples";
    std::filesystem::copy(samples, root_, std::filesystem::copy_options::recursive);
    dir_.WriteFile("samples/app/contacts/ui_a.xml",
                   "<QARSO-UI-TEMPLATE ID=\"card\" TITLE=\"Card\"/>");
    dir_.WriteFile("samples/app/contacts/ui_b.xml",
                   "<QARSO-UI-TEMPLATES><UI:TEMPLATE ID=\"card\"/><UI:TEMPLATE ID=\"row\"/>"
                   "</QARSO-UI-TEMPLATES>");
    dir_.WriteFile("samples/app/contacts/ui_more.xml", "<QARSO-UI-TEMPLATE/>");
    dir_.WriteFile("samples/web/ui.htm", kPage);
    const std::string module_path = (root_ / "app/contacts/contacts_module.xml").string();
    std::string module = dir_.ReadFile("samples/app/contacts/contacts_module.xml");
    const std::string list =
        "<ui_template_source_files><entry><url>ui_a.xml</url></entry>"
        "<entry><url>ui_b.xml</url></entry>" + extra_entry + "</ui_template_source_files>\n</module>";
    module.replace(module.rfind("</module>"), 9, list);
    dir_.WriteFile("samples/app/contacts/contacts_module.xml", module);
    port_ = nettest::FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    const std::string r = root_.string();
    ini_ = dir_.WriteFile("Tarvo.ini", "APP-ID: screens\nPORT: " + std::to_string(port_) +
                                           "\nWEB-DIR: " + r + "/web\nLOG-DIR: " +
                                           (dir_.path() / "logs").string() +
                                           "\nAPPLICATION-MODULE: contacts\nDB-DIR: app " + r +
                                           "/app/app\nDB-DIR: contacts " + r +
                                           "/app/contacts\nDB-DIR: data " +
                                           (dir_.path() / "data").string() +
                                           "\nSAMPLE-LOGIN: admin\nSAMPLE-PASSWORD: sample\n" +
                                           extra_settings);
  }
  // Starts the program, runs the commands, stops it; the last line is the
  // exit status. The first answer may take long on a busy machine.
  std::string Run(const std::string& commands) {
    const std::string bin = getenv("TARVO_BIN");
    return RunCommand(bin + "/tarvo -ini=" + ShellQuote(ini_) + " /u >" +
                      ShellQuote((dir_.path() / "out").string()) + " 2>&1 & pid=$!; " +
                      "for i in $(seq 2400); do kill -0 $pid 2>/dev/null || break; curl -s -o "
                      "/dev/null " + base_ + " && break; sleep 0.05; done; " + commands +
                      " kill -TERM $pid 2>/dev/null; wait $pid; echo rc=$?");
  }

  TempDir dir_;
  std::filesystem::path root_;
  uint16_t port_ = 0;
  std::string base_;
  std::string ini_;
};

TEST_F(ScreensProgramTest, ModuleTemplatesAndTheUiBuilderMembers) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("");
  const std::string info = (dir_.path() / "info.json").string();
  const std::string page = (dir_.path() / "page.txt").string();
  EXPECT_EQ("rc=0", Run("curl -s -u admin:sample " + base_ + "api/qarso2/get_app_info >" + ShellQuote(info) +
                        "; curl -s " + base_ + "ui.htm >" + ShellQuote(page) + ";"))
      << dir_.ReadFile("out");
  const std::string ui_a = "x-app://contacts/ui_a.xml";
  EXPECT_EQ("\"card=" + ui_a + ",row=x-app://contacts/ui_b.xml\"",
            RunCommand("jq '.ui_templates | map(.id + \"=\" + .base_url) | join(\",\")' " +
                       ShellQuote(info)))
      << dir_.ReadFile("info.json");
  const std::string out = dir_.ReadFile("page.txt");
  EXPECT_EQ(0u, out.find("UI template already registered: QARSO-UI-TEMPLATE")) << out;
  EXPECT_NE(std::string::npos, out.find("|card|true|4|utf-8")) << out;
}

TEST_F(ScreensProgramTest, AFailingTemplateFileStopsTheStart) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("<entry><url>ui_missing.xml</url></entry>");
  const std::string result = Run("");
  EXPECT_EQ("rc=1", result.substr(result.rfind("rc="))) << dir_.ReadFile("out");
  EXPECT_NE(std::string::npos, dir_.ReadFile("out").find("ui_missing.xml")) << dir_.ReadFile("out");
}

// The sample's note form with an element kept as an attribute: a note
// saved by a page lands in the notes' block file, and curl reads it back.
const char kNotePage[] =
    "<% var doc = OpenNewDoc('x-app://contacts/note.xmc');\n"
    "doc.BindToDbObjectType('data', 'note');\n"
    "doc.TopElem.kind = 'memo'; doc.TopElem.subject = 'Hello';\n"
    "doc.TopElem.publishing.channel = 'web'; doc.TopElem.publishing.draft = true;\n"
    "doc.Save(); var record, id = doc.TopElem.id;\n"
    "for (record in notes) if (record.id == id)\n"
    "  Response.Write(OpenDoc(ObjectDocUrl('data', 'note', record.id)).TopElem.Xml); %>";

TEST_F(ScreensProgramTest, AttributeElementsOfAComboFormAreXmlAttributes) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("", "XML-DATA-ATTRIBUTES: 1\nDEFAULT-STORAGE-TYPE: xdb\n");
  std::string form = dir_.ReadFile("samples/app/contacts/note.xmc");
  const std::string id = "<id TYPE=\"integer\"/>";
  form.replace(form.find(id), id.size(), id + "<kind TYPE=\"attribute\" TITLE=\"Kind\"/>");
  dir_.WriteFile("samples/app/contacts/note.xmc", form);
  dir_.WriteFile("samples/web/note_kind.htm", kNotePage);
  const std::string xml = (dir_.path() / "note.xml").string();
  EXPECT_EQ("rc=0", Run("curl -s " + base_ + "note_kind.htm >" + ShellQuote(xml) + ";"))
      << dir_.ReadFile("out");
  EXPECT_EQ("memo 0 0 Hello",
            RunCommand("xmllint --xpath 'concat(string(/note/@kind), \" \", count(/note/kind), "
                       "\" \", count(//channel), \" \", string(/note/subject))' " +
                       ShellQuote(xml) + " 2>&1"))
      << dir_.ReadFile("note.xml");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data/obj/notes.xdb"));

  // Without "XML-DATA-ATTRIBUTES" such a form is refused and the start fails.
  ini_ = dir_.WriteFile("Tarvo.ini", dir_.ReadFile("Tarvo.ini").replace(
                                         dir_.ReadFile("Tarvo.ini").find("XML-DATA-ATTRIBUTES: 1"),
                                         22, ""));
  const std::string result = Run("");
  EXPECT_EQ("rc=1", result.substr(result.rfind("rc="))) << dir_.ReadFile("out");
  EXPECT_NE(std::string::npos, dir_.ReadFile("out").find("Attribute element type is not allowed"))
      << dir_.ReadFile("out");
}

// Two sample screen forms in the contacts module, one behind a false
// condition, and a page that parses forms through the script API.
const char kScreenPage[] =
    "<% var out = [];\n"
    "out.push(ParseScreenForm('../app/contacts/card.xms') === undefined);\n"
    "try { ParseScreenForm(); } catch (e) { out.push('' + e); }\n"
    "try { ParseScreenForm('../app/contacts/broken.xms'); } catch (e) { out.push('' + e); }\n"
    "try { ParseScreenForm('../app/contacts/side.xms'); } catch (e) { out.push('' + e); }\n"
    "var l = SharedSampleScreenForms;\n"
    "out.push(l.length, l[0].Url, l[0].SamplesDigest.join(','));\n"
    "Response.Write(out.join('|')); %>";

class ScreenFormsProgramTest : public ScreensProgramTest {
 protected:
  void PrepareScreens(const std::string& entries) {
    Prepare("");
    const std::string decl =
        "<sample_screen_forms><entry MULTIPLE=\"1\"><exist_req_expr TYPE=\"string\"/>"
        "<url TYPE=\"string\"/></entry></sample_screen_forms>\n    <ui_template_source_files>";
    std::string qa = dir_.ReadFile("samples/app/app/qa_module.xmd");
    qa.replace(qa.find("<ui_template_source_files>"), 26, decl);
    dir_.WriteFile("samples/app/app/qa_module.xmd", qa);
    std::string module = dir_.ReadFile("samples/app/contacts/contacts_module.xml");
    module.replace(module.rfind("</module>"), 9,
                   "<sample_screen_forms>" + entries + "</sample_screen_forms>\n</module>");
    dir_.WriteFile("samples/app/contacts/contacts_module.xml", module);
    dir_.WriteFile("samples/app/contacts/samples.xms",
                   "<QARSO-SCREEN>\n  <PANEL SAMPLE=\"1\" NAME=\"Card\"><LABEL/></PANEL>\n"
                   "  <PANEL SAMPLE=\"1\"/>\n  <EDIT SAMPLE=\"1\" NAME=\"Phone\"/>\n"
                   "  <PANEL NAME=\"Other\"/>\n</QARSO-SCREEN>\n");
    dir_.WriteFile("samples/app/contacts/hidden.xms",
                   "<QARSO-SCREEN><PANEL SAMPLE=\"1\" NAME=\"Hidden\"/></QARSO-SCREEN>");
    dir_.WriteFile("samples/app/contacts/card.xms", "<QARSO-SCREEN><PANEL/></QARSO-SCREEN>");
    dir_.WriteFile("samples/app/contacts/broken.xms", "<QARSO-SCREEN>\n<PANEL>\n</QARSO-SCREEN>");
    dir_.WriteFile("samples/app/contacts/side.xms",
                   "<QARSO-SCREEN>\n<PANEL\n LABEL-SIDE=\"right\"/>\n</QARSO-SCREEN>");
    dir_.WriteFile("samples/web/screens.htm", kScreenPage);
  }
};

TEST_F(ScreenFormsProgramTest, ModuleSampleFormsAndTheScriptApi) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  PrepareScreens(
      "<entry><exist_req_expr>1 == 2</exist_req_expr><url>hidden.xms</url></entry>"
      "<entry><url>samples.xms</url></entry>");
  const std::string info = (dir_.path() / "info.json").string();
  const std::string form = (dir_.path() / "form.xms").string();
  const std::string page = (dir_.path() / "page.txt").string();
  const std::string url = "x-app://contacts/samples.xms";
  EXPECT_EQ("rc=0", Run("curl -s -u admin:sample " + base_ + "api/qarso2/get_app_info >" +
                        ShellQuote(info) + "; curl -s -u admin:sample '" + base_ +
                        "api/qarso2/get_form?url=" + url + "' >" + ShellQuote(form) +
                        "; curl -s " + base_ + "screens.htm >" + ShellQuote(page) + ";"))
      << dir_.ReadFile("out");
  EXPECT_EQ("\"" + url + "=Card,Phone\"",
            RunCommand("jq '.shared_sample_screen_forms | map(.url + \"=\" + "
                       "(.samples | map(.name) | join(\",\"))) | join(\";\")' " +
                       ShellQuote(info)))
      << dir_.ReadFile("info.json");
  EXPECT_EQ("0", RunCommand("cmp -s " + ShellQuote(form) + " " +
                            ShellQuote((root_ / "app/contacts/samples.xms").string()) +
                            "; echo $?"));
  // Each failure carries the page's call position after its message; the
  // relative URL was resolved against the page's own.
  const std::string out = dir_.ReadFile("page.txt");
  EXPECT_EQ(0u, out.find("true|Wrong number of arguments\r\n(ParseScreenForm()")) << out;
  EXPECT_NE(std::string::npos,
            out.find("|Error in line 3 of screen form file://" + root_.string() +
                     "/app/contacts/broken.xms.\n" + GetStatusText(13).Text() + "\r\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("|Error in line 3 of screen form file://" + root_.string() +
                                        "/app/contacts/side.xms.\nInvalid label side\r\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find(")|1|" + url + "|Card,Phone")) << out;
}

TEST_F(ScreenFormsProgramTest, AnUnreadableSampleFormStopsTheStart) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  PrepareScreens("<entry><url>missing.xms</url></entry>");
  const std::string result = Run("");
  EXPECT_EQ("rc=1", result.substr(result.rfind("rc="))) << dir_.ReadFile("out");
  EXPECT_NE(std::string::npos, dir_.ReadFile("out").find("x-app://contacts/missing.xms"))
      << dir_.ReadFile("out");
}

// The form of our own that uses every item tag, and two broken copies,
// through "ParseScreenForm" on a page of the real program.
TEST_F(ScreenFormsProgramTest, TheFullFormAndItsMutationsThroughAPage) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  PrepareScreens("<entry><url>samples.xms</url></entry>");
  // An absolute name reads outside the folder.
  std::string full = dir_.ReadFile(std::string(getenv("TARVO_FIXTURES")) +
                                   "/../screens/fixtures/full_form.xms");
  ASSERT_FALSE(full.empty());
  dir_.WriteFile("samples/app/contacts/full.xms", full);
  dir_.WriteFile("samples/app/contacts/used.xms", "<QARSO-SCREEN/>");
  std::string align = full;
  align.replace(align.find("LABEL-ALIGN=\"left\""), 18, "LABEL-ALIGN=\"Left\"");
  dir_.WriteFile("samples/app/contacts/align.xms", align);
  std::string loop = full;
  loop.replace(loop.find(" VAR=\"row\""), 10, "");
  dir_.WriteFile("samples/app/contacts/loop.xms", loop);
  dir_.WriteFile("samples/web/full.htm",
                 "<% var out = [], names = ['full', 'align', 'loop'], i, m;\n"
                 "for (i = 0; i < names.length; i++) {\n"
                 "  try { out.push(ParseScreenForm('../app/contacts/' + names[i] + '.xms')); }\n"
                 "  catch (e) { m = '' + e; out.push(m.split('\\n')[1]); } }\n"
                 "Response.Write(out.join('|')); %>");
  const std::string page = (dir_.path() / "full.txt").string();
  EXPECT_EQ("rc=0", Run("curl -s " + base_ + "full.htm >" + ShellQuote(page) + ";"))
      << dir_.ReadFile("out");
  EXPECT_EQ("undefined|Invalid LABEL-ALIGN attribute\r|Attribute VAR required.\r",
            dir_.ReadFile("full.txt"));
}

}  // namespace
