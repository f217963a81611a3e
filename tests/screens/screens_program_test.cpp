// The program itself on a copy of the sample: UI templates registered by
// the module at start, the UiBuilder members from a page, get_app_info
// through curl and jq.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status_code.h"
#include "net/net_test_peer.h"
#include "support/command_peer.h"
#include "support/temp_dir.h"

namespace {

// Runs the real server on a temporary copy of the sample folder, sends it requests with curl and
// checks the saved answers with string searches and command-line tools. Prepare has to come first,
// since it copies the files and sets the address and settings file that Run uses; a test then adds
// its own pages and forms and calls Run. Run covers one whole life of the server, so changes on
// disk count from the next call, and several tests call it twice to compare a good start with a
// refused one. Everything is written below dir_, including the server's output in "out", which
// failing checks print.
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
    // The tests edit the copy, so the sample folder itself stays as it was and every test starts
    // from the same files.
    std::filesystem::copy(samples, root_, std::filesystem::copy_options::recursive);
    // The id "card" is in this file and again in ui_b.xml, which is listed after it; the first
    // test relies on that duplicate.
    dir_.WriteFile("samples/app/contacts/ui_a.xml",
                   "<QARSO-UI-TEMPLATE ID=\"card\" TITLE=\"Card\"/>");
    dir_.WriteFile("samples/app/contacts/ui_b.xml",
                   "<QARSO-UI-TEMPLATES><UI:TEMPLATE ID=\"card\"/><UI:TEMPLATE ID=\"row\"/>"
                   "</QARSO-UI-TEMPLATES>");
    dir_.WriteFile("samples/app/contacts/ui_more.xml", "<QARSO-UI-TEMPLATE/>");
    dir_.WriteFile("samples/web/ui.htm", kPage);
    const std::string module_path = (root_ / "app/contacts/contacts_module.xml").string();
    std::string module = dir_.ReadFile("samples/app/contacts/contacts_module.xml");
    // The text carries its own closing module tag because it replaces the old one. extra_entry
    // goes after the two good files, so they come before a bad entry in the list.
    const std::string list =
        "<ui_template_source_files><entry><url>ui_a.xml</url></entry>"
        "<entry><url>ui_b.xml</url></entry>" + extra_entry + "</ui_template_source_files>\n</module>";
    // 9 is the length of "</module>". If the tag were missing, rfind would give npos and replace
    // would throw instead of writing a damaged module.
    module.replace(module.rfind("</module>"), 9, list);
    dir_.WriteFile("samples/app/contacts/contacts_module.xml", module);
    // The port is picked once per test, and both the settings file and base_ are built from it, so
    // a second Run uses the same address.
    port_ = nettest::FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    const std::string r = root_.string();
    // Web, app and contacts folders point into the copy, while data and logs go beside it.
    // extra_settings is added after the last line break, so each setting in it must bring its own.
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
    // The tests assert that TARVO_BIN is set before they get here, as a null pointer cannot be
    // made into a string.
    const std::string bin = getenv("TARVO_BIN");
    // The wait loop makes up to 2400 tries with 0.05 s between them, about two minutes of sleep
    // plus the time curl takes. It ends early when curl gets an answer or when kill -0 finds the
    // process gone, so a refused start does not use up the wait. The commands must end in ";"
    // because the kill follows on the same line, and they may use $pid. wait still gives the exit
    // status of a process that has already ended.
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
  // The whole output is compared with "rc=0", so the commands send what they fetch to files and
  // print nothing themselves.
  EXPECT_EQ("rc=0", Run("curl -s -u admin:sample " + base_ + "api/qarso2/get_app_info >" + ShellQuote(info) +
                        "; curl -s " + base_ + "ui.htm >" + ShellQuote(page) + ";"))
      << dir_.ReadFile("out");
  const std::string ui_a = "x-app://contacts/ui_a.xml";
  // jq prints the string with its quotes, hence the escaped ones here. "card" appears once, with
  // the address of ui_a.xml: the first file listed keeps the id, and the duplicate in ui_b.xml
  // does not stop the start.
  EXPECT_EQ("\"card=" + ui_a + ",row=x-app://contacts/ui_b.xml\"",
            RunCommand("jq '.ui_templates | map(.id + \"=\" + .base_url) | join(\",\")' " +
                       ShellQuote(info)))
      << dir_.ReadFile("info.json");
  const std::string out = dir_.ReadFile("page.txt");
  // The page registers two fresh templates without naming them. Both have the name
  // QARSO-UI-TEMPLATE, so the second is refused, and its message is the first thing the page
  // prints.
  EXPECT_EQ(0u, out.find("UI template already registered: QARSO-UI-TEMPLATE")) << out;
  // The four templates are card and row from the module, the first unnamed one and the loaded one
  // renamed to "loaded". The refused duplicate is not counted, and dropping an unknown name
  // neither throws nor changes the number.
  EXPECT_NE(std::string::npos, out.find("|card|true|4|utf-8")) << out;
}

TEST_F(ScreensProgramTest, AFailingTemplateFileStopsTheStart) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("<entry><url>ui_missing.xml</url></entry>");
  // No commands are needed: the server ends by itself, and the wait loop notices that.
  const std::string result = Run("");
  // Only the text from the last "rc=" on is compared, so anything the shell prints before it does
  // not matter.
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
  // The first setting allows attribute elements, the second selects the storage whose block file
  // is checked at the end. Both lines end in a break, as Prepare expects.
  Prepare("", "XML-DATA-ATTRIBUTES: 1\nDEFAULT-STORAGE-TYPE: xdb\n");
  std::string form = dir_.ReadFile("samples/app/contacts/note.xmc");
  const std::string id = "<id TYPE=\"integer\"/>";
  // The new element is put right behind id, so the rest of the sample form stays unchanged.
  form.replace(form.find(id), id.size(), id + "<kind TYPE=\"attribute\" TITLE=\"Kind\"/>");
  dir_.WriteFile("samples/app/contacts/note.xmc", form);
  dir_.WriteFile("samples/web/note_kind.htm", kNotePage);
  const std::string xml = (dir_.path() / "note.xml").string();
  EXPECT_EQ("rc=0", Run("curl -s " + base_ + "note_kind.htm >" + ShellQuote(xml) + ";"))
      << dir_.ReadFile("out");
  // The four values are the kind attribute, the number of kind child elements, the number of
  // channel elements anywhere, and the subject. "memo 0 0 Hello" thus shows that kind is an
  // attribute and not an element as well, that channel is not written as an element either, and
  // that subject still has its text.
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

// Adds sample screen forms to the prepared program. The module description gets a declaration of
// the new list, the contacts module gets the entries, and the folder gets a set of good and faulty
// forms for the pages to parse.
class ScreenFormsProgramTest : public ScreensProgramTest {
 protected:
  void PrepareScreens(const std::string& entries) {
    Prepare("");
    const std::string decl =
        "<sample_screen_forms><entry MULTIPLE=\"1\"><exist_req_expr TYPE=\"string\"/>"
        "<url TYPE=\"string\"/></entry></sample_screen_forms>\n    <ui_template_source_files>";
    std::string qa = dir_.ReadFile("samples/app/app/qa_module.xmd");
    // 26 is the length of the tag being replaced. decl ends in that same tag, so the effect is an
    // insertion in front of it.
    qa.replace(qa.find("<ui_template_source_files>"), 26, decl);
    dir_.WriteFile("samples/app/app/qa_module.xmd", qa);
    std::string module = dir_.ReadFile("samples/app/contacts/contacts_module.xml");
    // Prepare has already put its own list before the closing tag, so searching from the end
    // places this one after it.
    module.replace(module.rfind("</module>"), 9,
                   "<sample_screen_forms>" + entries + "</sample_screen_forms>\n</module>");
    dir_.WriteFile("samples/app/contacts/contacts_module.xml", module);
    // Of these items only Card and Phone should be listed as samples: the second panel has SAMPLE
    // but no name, and Other has a name but no SAMPLE.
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
  // The condition on hidden.xms is false, so that form must not be listed although its file exists
  // and holds a named sample.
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
  // cmp -s prints nothing and only sets its status, so "0" means that the served form equals the
  // file byte for byte.
  EXPECT_EQ("0", RunCommand("cmp -s " + ShellQuote(form) + " " +
                            ShellQuote((root_ / "app/contacts/samples.xms").string()) +
                            "; echo $?"));
  // Each failure carries the page's call position after its message; the
  // relative URL was resolved against the page's own.
  const std::string out = dir_.ReadFile("page.txt");
  // The leading "true" is from card.xms: a form that parses gives undefined. The second entry is
  // the call without arguments.
  EXPECT_EQ(0u, out.find("true|Wrong number of arguments\r\n(ParseScreenForm()")) << out;
  EXPECT_NE(std::string::npos,
            out.find("|Error in line 3 of screen form file://" + root_.string() +
                     "/app/contacts/broken.xms.\n" + GetStatusText(13).Text() + "\r\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("|Error in line 3 of screen form file://" + root_.string() +
                                        "/app/contacts/side.xms.\nInvalid label side\r\n"))
      << out;
  // The ")" ends the call position of the last failure. The 1 after it is the number of shared
  // forms, which shows that the hidden one was left out.
  EXPECT_NE(std::string::npos, out.find(")|1|" + url + "|Card,Phone")) << out;
}

TEST_F(ScreenFormsProgramTest, AnUnreadableSampleFormStopsTheStart) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  PrepareScreens("<entry><url>missing.xms</url></entry>");
  const std::string result = Run("");
  EXPECT_EQ("rc=1", result.substr(result.rfind("rc="))) << dir_.ReadFile("out");
  // The entry held only "missing.xms"; the output must name the full module address, so that the
  // faulty entry can be found.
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
  // An empty screen is enough here, since the page only parses the full form.
  dir_.WriteFile("samples/app/contacts/used.xms", "<QARSO-SCREEN/>");
  std::string align = full;
  // 18 is the length of LABEL-ALIGN="left". Only the case of one letter changes, so the value has
  // to be matched exactly.
  align.replace(align.find("LABEL-ALIGN=\"left\""), 18, "LABEL-ALIGN=\"Left\"");
  dir_.WriteFile("samples/app/contacts/align.xms", align);
  std::string loop = full;
  // The 10 characters include the blank before VAR, so the tag stays well formed and only the
  // attribute is missing.
  loop.replace(loop.find(" VAR=\"row\""), 10, "");
  dir_.WriteFile("samples/app/contacts/loop.xms", loop);
  // A failure has the frame on its first line and the reason on its second, so split('\n')[1]
  // picks the reason and leaves out the call position behind it.
  dir_.WriteFile("samples/web/full.htm",
                 "<% var out = [], names = ['full', 'align', 'loop'], i, m;\n"
                 "for (i = 0; i < names.length; i++) {\n"
                 "  try { out.push(ParseScreenForm('../app/contacts/' + names[i] + '.xms')); }\n"
                 "  catch (e) { m = '' + e; out.push(m.split('\\n')[1]); } }\n"
                 "Response.Write(out.join('|')); %>");
  const std::string page = (dir_.path() / "full.txt").string();
  EXPECT_EQ("rc=0", Run("curl -s " + base_ + "full.htm >" + ShellQuote(page) + ";"))
      << dir_.ReadFile("out");
  // The first entry is the value returned for the good form, printed as a word. The "\r" belongs
  // to the "\r\n" that ends each message, as the page splits at "\n" only.
  EXPECT_EQ("undefined|Invalid LABEL-ALIGN attribute\r|Attribute VAR required.\r",
            dir_.ReadFile("full.txt"));
}

// Forms whose named types, or screen samples, each hold two copies of the
// one before: every line doubles the copy.
std::string DoublingComboForm(int lines) {
  std::string text = "<QARSO-COMBO-FORM>\n<t0 SAMPLE=\"1\"><v TYPE=\"string\"/></t0>\n";
  // Type k holds two elements of type k-1, so fully copied it holds 2^k copies of t0. With 12
  // lines the last type is t11 and gives 2048 copies; with 24 it is t23 and gives 8,388,608.
  for (int k = 1; k < lines; ++k) {
    const std::string prev = "t" + std::to_string(k - 1);
    text += "<t" + std::to_string(k) + " SAMPLE=\"1\"><a TYPE=\"" + prev + "\"/><b TYPE=\"" + prev +
            "\"/></t" + std::to_string(k) + ">\n";
  }
  // The last type is used once outside the samples; its number is lines - 1 because counting
  // starts at t0.
  return text + "<top TYPE=\"t" + std::to_string(lines - 1) + "\"/>\n</QARSO-COMBO-FORM>\n";
}

std::string DoublingScreenForm(int lines) {
  std::string text = "<QARSO-SCREEN>\n<PANEL NAME=\"t0\" SAMPLE=\"1\"><LABEL/></PANEL>\n";
  // The same doubling with panels: each sample is used twice by its name as a tag, so the text
  // grows by one line while the items double.
  for (int k = 1; k < lines; ++k) {
    const std::string prev = "t" + std::to_string(k - 1);
    text += "<PANEL NAME=\"t" + std::to_string(k) + "\" SAMPLE=\"1\"><" + prev + "/><" + prev +
            "/></PANEL>\n";
  }
  return text + "<t" + std::to_string(lines - 1) + "/>\n</QARSO-SCREEN>\n";
}

// Each request's answer and the server's peak memory (VmHWM, kB) after it,
// one "answer|peak" line per request. A guard stops the server past 1 GB so
// that a form copied without a limit fails the test, not the machine.
std::string GuardedRequests(const std::string& base, const std::vector<std::string>& pages,
                            const std::string& out) {
  // The guard runs beside the requests and reads the resident memory every 0.05 s; 1048576 kB is 1
  // GB. An empty reading, as when the process has just ended, counts as 0. After the kill, wait
  // reports a status other than 0, so the "rc=0" check of the caller fails. $pid comes from the
  // shell line that Run builds.
  std::string commands =
      "( while kill -0 $pid 2>/dev/null; do r=$(awk '/VmRSS/{print $2}' /proc/$pid/status "
      "2>/dev/null); [ \"${r:-0}\" -gt 1048576 ] && { echo OVER >>" +
      ShellQuote(out) + "; kill -KILL $pid; }; sleep 0.05; done ) & guard=$!; ";
  for (const std::string& page : pages) {
    // curl adds a blank and the HTTP status to the body, which gives "opened 200". The peak is
    // read after the answer is complete, and requests go one at a time, so each figure covers all
    // requests up to that one. Answers contain line breaks, so a separate =END= line marks where
    // each one stops.
    commands += "a=$(curl -s -w ' %{http_code}' " + base + page +
                "); h=$(awk '/VmHWM/{print $2}' "
                "/proc/$pid/status); printf '%s|%s\\n=END=\\n' \"$a\" \"$h\" >>" +
                ShellQuote(out) + "; ";
  }
  // The requests are done, so the guard is stopped before Run ends the server.
  return commands + "kill $guard 2>/dev/null; ";
}

// Splits the file at the =END= lines. Text after the last marker is dropped, so an answer cut
// short is missing from the count instead of being taken for a whole one.
std::vector<std::string> Answers(const std::string& text) {
  static const std::string kEnd = "\n=END=\n";
  std::vector<std::string> answers;
  size_t start = 0;
  for (size_t end; (end = text.find(kEnd, start)) != std::string::npos; start = end + kEnd.size()) {
    answers.push_back(text.substr(start, end - start));
  }
  return answers;
}

// Searches from the end because the answer itself may contain "|". Without a number after it
// stoull throws, which fails the test.
uint64_t Peak(const std::string& line) { return std::stoull(line.substr(line.rfind('|') + 1)); }

const char kOpenPage[] =
    "<% try { var d = OpenNewDoc('x-app://contacts/%s.xmc'); Response.Write('opened'); }\n"
    "catch (e) { Response.Write('' + e); } %>";

std::string OpenPage(const std::string& form) {
  std::string page = kOpenPage;
  // The placeholder is replaced by hand because the page's own "<%" and "%>" would be read as
  // conversions by printf. Neither of them is followed by an s, so the search finds the right
  // place.
  page.replace(page.find("%s"), 2, form);
  return page;
}

// A form that copies without a limit is refused from the size of the copy
// before it is made: the answer comes at once and the server stays small
// and answers the next request; a USE cycle names its forms.
TEST_F(ScreensProgramTest, RunawayFormCopiesAreRefusedBeforeTheyGrowTheServer) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("");
  // The two forms differ only in the number of lines: 24 goes far past the limit on nodes, 12
  // stays below it and must open.
  dir_.WriteFile("samples/app/contacts/c_exp.xmc", DoublingComboForm(24));
  dir_.WriteFile("samples/app/contacts/c_ok.xmc", DoublingComboForm(12));
  dir_.WriteFile("samples/app/contacts/c_cyc_a.xmc",
                 "<QARSO-COMBO-FORM>\n<USE FORM=\"c_cyc_b.xmc\"/>\n<a TYPE=\"string\"/>\n"
                 "</QARSO-COMBO-FORM>\n");
  dir_.WriteFile("samples/app/contacts/c_cyc_b.xmc",
                 "<QARSO-COMBO-FORM>\n<USE FORM=\"c_cyc_a.xmc\"/>\n<b TYPE=\"string\"/>\n"
                 "</QARSO-COMBO-FORM>\n");
  dir_.WriteFile("samples/web/s_exp.xms", DoublingScreenForm(24));
  dir_.WriteFile("samples/web/warm.htm", OpenPage("c_ok"));
  dir_.WriteFile("samples/web/exp.htm", OpenPage("c_exp"));
  dir_.WriteFile("samples/web/cyc.htm", OpenPage("c_cyc_a"));
  dir_.WriteFile("samples/web/screen.htm",
                 "<% try { ParseScreenForm('s_exp.xms'); Response.Write('parsed'); }\n"
                 "catch (e) { Response.Write('' + e); } %>");
  const std::string out = (dir_.path() / "answers.txt").string();
  // The order matters. The first warm.htm loads what an ordinary form needs and sets the memory
  // baseline, the refusals follow, and the same page at the end shows that the server still
  // answers.
  EXPECT_EQ("rc=0", Run(GuardedRequests(
                        base_, {"warm.htm", "exp.htm", "screen.htm", "cyc.htm", "warm.htm"}, out)))
      << dir_.ReadFile("out");
  const std::string answers = dir_.ReadFile("answers.txt");
  const std::vector<std::string> lines = Answers(answers);
  ASSERT_EQ(5u, lines.size()) << answers;
  EXPECT_EQ(0u, lines[0].find("opened 200|")) << answers;
  const std::string exp_url = "x-app://contacts/c_exp.xmc";
  // Both limits are checked by their text, 50000 nodes for combo forms and 20000 items for screen
  // forms.
  EXPECT_NE(std::string::npos, lines[1].find(" of form " + exp_url +
                                             ".\nCombo form has more than "
                                             "50000 nodes"))
      << answers;
  EXPECT_NE(std::string::npos,
            lines[2].find("of screen form file://" + root_.string() +
                          "/web/s_exp.xms.\nScreen form has more than 20000 items"))
      << answers;
  EXPECT_NE(std::string::npos,
            lines[3].find("Error in line 2 of form x-app://contacts/c_cyc_b.xmc.\nCombo form "
                          "x-app://contacts/c_cyc_a.xmc uses itself through "
                          "x-app://contacts/c_cyc_b.xmc"))
      << answers;
  EXPECT_EQ(0u, lines[4].find("opened 200|")) << answers;
  // The peak memory grows by less than 64 MB over both refusals.
  EXPECT_LT(Peak(lines[1]), Peak(lines[0]) + 64 * 1024) << answers;
  // VmHWM is a high-water mark and never falls, so the difference between neighbouring answers is
  // what that one request added. The figures are in kB, so 64 * 1024 is 64 MB.
  EXPECT_LT(Peak(lines[2]), Peak(lines[1]) + 64 * 1024) << answers;

  // Listed among the module's object types, the runaway form stops the start.
  std::string module = dir_.ReadFile("samples/app/contacts/contacts_module.xml");
  const std::string entry =
      "<entry><form_url>" + exp_url + "</form_url><db_name>data</db_name></entry>";
  // 15 is the length of "</object_types>"; the entry is put in just before it. On a page the same
  // form gave only an error, but here it must end the program with status 1.
  module.replace(module.find("</object_types>"), 15, entry + "</object_types>");
  dir_.WriteFile("samples/app/contacts/contacts_module.xml", module);
  const std::string result = Run("");
  EXPECT_EQ("rc=1", result.substr(result.rfind("rc="))) << dir_.ReadFile("out");
  EXPECT_NE(std::string::npos, dir_.ReadFile("out").find("Combo form has more than 50000 nodes"))
      << dir_.ReadFile("out");
}

// The height of the first word of pdftotext -bbox output that is text.
double WordHeight(const std::string& bbox, const std::string& text) {
  // The search includes ">" and "</word>", so only a whole word matches. Going back from there to
  // the nearest "<word " finds the tag of that same word.
  const size_t end = bbox.find(">" + text + "</word>");
  if (end == std::string::npos) return 0;
  const size_t start = bbox.rfind("<word ", end);
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  // All four numbers must be read; with fewer the result is 0, the same as for a word that is not
  // there.
  if (std::sscanf(bbox.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                  &x_min, &y_min, &x_max, &y_max) != 4) {
    return 0;
  }
  return y_max - y_min;
}

// An invoice printed from a page: its small italic note keeps its size and
// face in a word processor, and the footer keeps the blank before the page
// number.
TEST_F(ScreensProgramTest, AnRtfInvoiceKeepsItsNoteStyleAndFooterBlank) {
  ASSERT_NE(getenv("TARVO_BIN"), nullptr);
  Prepare("");
  dir_.WriteFile("samples/web/invoice.htm",
                 "<% Response.Write(ReportToRtf('<QARSO-PRINT>"
                 "<STYLE NAME=\"Small Note\" FONT-SIZE=\"8\" ITALIC=\"1\"/>"
                 "<FOOTER>Page <FIELD VALUE=\"PAGE\"/></FOOTER>"
                 "<P>Invoice Total</P>"
                 "<P SPACE-BEFORE=\"12\" CLASS=\"Small Note\">Payment due</P>"
                 "</QARSO-PRINT>')); %>");
  const std::string rtf = (dir_.path() / "invoice.rtf").string();
  EXPECT_EQ("rc=0", Run("curl -s " + base_ + "invoice.htm >" + ShellQuote(rtf) + ";"))
      << dir_.ReadFile("out");
  const std::string text = dir_.ReadFile("invoice.rtf");
  // RTF counts font sizes in half points, so 8 becomes \fs16. The style name keeps its blank.
  EXPECT_NE(std::string::npos, text.find("{\\stylesheet {\\cs1 \\fs16 \\i1 Small Note;}}")) << text;
  // The paragraph repeats the style's size and italics beside \cs1. Spacing is in twentieths of a
  // point, so 12 becomes \sb240.
  EXPECT_NE(std::string::npos, text.find("{\\cs1 \\fs16 \\i1 \\sb240 Payment due")) << text;
  // The blank has to stand before the brace that opens the field, or the printed footer would read
  // "Page1".
  EXPECT_NE(std::string::npos, text.find("Page {\\field{\\*\\fldinst PAGE}}")) << text;
  // The checks on the RTF text have already run by now; without the converter only the part on the
  // printed result is skipped.
  if (RunCommand("command -v soffice").empty()) GTEST_SKIP() << "no LibreOffice";
  const std::string folder = ShellQuote(dir_.path().string());
  // The time-out only stops a hung converter on a loaded machine.
  ASSERT_EQ("0", RunCommand("cd " + folder + " && timeout 900 soffice -env:UserInstallation=" +
                            ShellQuote("file://" + (dir_.path() / "lo_profile").string()) +
                            " --headless --convert-to pdf invoice.rtf >soffice.log 2>&1; echo $?"))
      << dir_.ReadFile("soffice.log");
  const std::string pdf = ShellQuote((dir_.path() / "invoice.pdf").string());
  const std::string fonts = RunCommand("pdffonts " + pdf);
  EXPECT_NE(std::string::npos, fonts.find("Italic")) << fonts;
  const std::string bbox = RunCommand("pdftotext -bbox " + pdf + " -");
  const double note = WordHeight(bbox, "Payment");
  const double body = WordHeight(bbox, "Invoice");
  // Checked first because body is the divisor below. A missing note needs no check of its own: its
  // height of 0 gives a ratio of 0, well outside the tolerance.
  ASSERT_GT(body, 0) << bbox;
  // The note has 8 points, and 2/3 is its ratio to body text of 12. Had it lost its size the ratio
  // would be near 1. The tolerance allows for rounding in the measured boxes.
  EXPECT_NEAR(2.0 / 3, note / body, 0.1) << bbox;
  // Here the field has been replaced by a real number, so this shows the blank in the finished
  // page and not only in the RTF.
  EXPECT_NE(std::string::npos, RunCommand("pdftotext " + pdf + " -").find("Page 1"));
}

}  // namespace
