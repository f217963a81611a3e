// Combo forms read from real files: measures, the node tree, named types,
// directives, alt elements, layout blocks and the form elements built.
#include <gtest/gtest.h>

#include <string>

#include "base/status_code.h"
#include "elements/element_settings.h"
#include "forms/form_files.h"
#include "forms/form_registry.h"
#include "screens/combo_form_loader.h"
#include "screens/combo_node.h"
#include "screens/screens_install.h"
#include "util/global_settings.h"

namespace {

// Checks the parsing of measure strings first, then loads small combo forms and inspects both
// results of a load: the ComboFormRoot node tree and the XmFormElem tree built from it. LoadCombo
// returns the first and leaves the form that owns the second in form_, so a test reads form_ after
// a successful load, and a later LoadCombo replaces it. Refused forms go through LoadFailure,
// which checks the outer error and returns the inner one for comparison, often against text built
// by Framed. The fixture also switches process-wide state that the loader depends on, and undoes
// it after every test.
TEST(FaMeasureTest, NumbersUnitsAndKeywords) {
  struct Case {
    const char* text;
    int status;
    uint32_t kind;
    float value;
    const char* message;
  } cases[] = {
      {"0", 0, 3, 0, ""},      {"0px", 0, 3, 0, ""},      {"15", 0, 7, 15, ""},
      {"custom", 0, 3, 290, ""}, {"50%", 0, 2, 50, ""},    {"-3em", 0, 6, -3, ""},
      {"1.5zr", 0, 8, 1.5f, ""}, {"2zrc", 0, 9, 2, ""},    {"auto", 0, 0, 0, ""},
      {"button", 0, 14, 0, ""}, {"+4pt", 0, 5, 4, ""},
      {"12 px", 8, 0, 0, "Invalid measure unit:  px"},
      {"5PX", 8, 0, 0, "Invalid measure unit: PX"},
      {"abc", 8, 0, 0, "Invalid measure: abc"},
      {"infpx", 8, 0, 0, "Invalid measure: infpx"},
  };
  // The kind and value columns count for accepted texts alone; in the rows with status 8 they are
  // fillers. A zero without a unit gets the same kind 3 as "0px", while "15" without a unit gets
  // kind 7.
  for (const Case& c : cases) {
    FaMeasure measure;
    ASSERT_EQ(c.status, ParseMeasure(BmStr::FromText(c.text), &measure)) << c.text;
    if (c.status != 0) {
      // The unit is reported exactly as it stands after the number. For "12 px" the number ends at
      // the 2 and the unit is " px" with its space, hence two spaces in the expected message.
      // Units are case-sensitive, so "PX" is refused.
      EXPECT_EQ(c.message, LastError()) << c.text;
      continue;
    }
    EXPECT_EQ(c.kind, measure.kind) << c.text;
    EXPECT_FLOAT_EQ(c.value, measure.value) << c.text;
  }
}

// Fixture for tests that load combo forms by file name. The base class supplies Load, Write, Url
// and InnerError; this class adds the screens set-up, the step from form to node tree, and helpers
// for expected error texts.
class ComboFormTest : public FormFilesTest {
 protected:
  void SetUp() override {
    FormFilesTest::SetUp();
    InstallScreens();
    // With this flag off the loader refuses TYPE="attribute", as InvalidFilesNameTheirFault
    // checks. FormElementsTakeTheNodesProperties needs it on for its "at" element.
    XmlDataAttributes = true;
  }
  void TearDown() override {
    // The flag and GlobalSettings are globals that outlive the fixture, so they are reset here;
    // otherwise the outcome of a later test could depend on which tests ran before it.
    XmlDataAttributes = false;
    GlobalSettings.Clear();
    FormFilesTest::TearDown();
  }

  // Loads the combo file; its tree on success.
  ComboFormRoot* LoadCombo(const std::string& name, const std::string& text) {
    XmForm* form = nullptr;
    const int status = Load(name, text, &form);
    // EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
    // value. The caller stops on the null result instead.
    EXPECT_EQ(0, status) << LastError() << "\n" << InnerError();
    if (status != 0) return nullptr;
    form_ = form;
    // Null as well when the file loaded but its form holds no ComboFormRoot, so callers check the
    // result before using it.
    return dynamic_cast<ComboFormRoot*>(form->comboForm);
  }
  // The message inside "Unable to load form <url>".
  std::string LoadFailure(const std::string& name, const std::string& text) {
    XmForm* form = nullptr;
    // A failed load is expected to give status 8 whatever the cause. The outer message names just
    // the form's URL; the cause has to be read from InnerError.
    EXPECT_EQ(8, Load(name, text, &form)) << text;
    EXPECT_EQ("Unable to load form " + std::string(Url(name).ToText().Text()), LastError());
    return InnerError();
  }
  std::string Framed(const std::string& name, int line, const std::string& text) {
    return "Error in line " + std::to_string(line) + " of form " + Url(name).ToText().Text() +
           ".\n" + text;
  }
  // An absent expression gives the empty string, so a test can compare with "" to assert that a
  // node has no such expression.
  static std::string Source(const FormExprRef& expr) {
    if (!expr) return "";
    const BmStr text = expr->ToSourceText();
    return std::string(text.Text(), text.length);
  }

  // Set by LoadCombo on success; a failed load leaves the previous value in place.
  XmForm* form_ = nullptr;
};

TEST_F(ComboFormTest, NamedTypesCopyTheirNodesUnderTheElementsName) {
  ComboFormRoot* root = LoadCombo("a.xmc",
                                  "<QARSO-COMBO-FORM>\n"
                                  "<types SAMPLE=\"1\"><address><city TYPE=\"string\" TITLE=\"City\"/>"
                                  "</address></types>\n"
                                  "<doc><home TYPE=\"types.address\" TITLE=\"Home\"/></doc>\n"
                                  "</QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->topElem);
  const ComboNode* home = root->topElem->ChildByName(Atom("home"));
  ASSERT_NE(nullptr, home);
  // home takes over the children of types.address but not the SAMPLE mark of the enclosing types
  // element, and it keeps its own name and title.
  EXPECT_FALSE(home->data.sample);
  EXPECT_EQ("Home", std::string(home->data.title.Text()));
  ASSERT_EQ(1u, home->children.size());
  EXPECT_EQ(Atom("city"), home->children[0]->data.name);
  // The copied child must point to its new parent; a link left to the address node would lead back
  // into the sample.
  EXPECT_EQ(home, home->children[0]->parent);
  // The form's elements: doc/home/city as a record and a string.
  ASSERT_NE(nullptr, form_->topElem);
  const XmFormElem* city = form_->topElem->ChildByName("home")->ChildByName("city");
  ASSERT_NE(nullptr, city);
  EXPECT_EQ(kFormElemString, city->type);
  EXPECT_EQ(form_->url.ToText().Text(), std::string(form_->screenFormUrl.ToText().Text()));

  // A type can be used only after its top-level sample is complete. In the first text x refers to
  // types.address while types is still open; in the second the use stands before the definition.
  for (const char* text :
       {"<QARSO-COMBO-FORM><types SAMPLE=\"1\"><address/><x TYPE=\"types.address\"/></types>"
        "</QARSO-COMBO-FORM>",
        "<QARSO-COMBO-FORM><doc><x TYPE=\"types.address\"/></doc><types SAMPLE=\"1\"><address/>"
        "</types></QARSO-COMBO-FORM>"}) {
    EXPECT_NE(std::string::npos, LoadFailure("b.xmc", text).find("Undefined type: 'types.address'"));
  }
}

TEST_F(ComboFormTest, UsedFormsLendTheirTypesEachOnce) {
  Write("c.xmc", "<QARSO-COMBO-FORM><t SAMPLE=\"1\"><from_c TYPE=\"string\"/></t>"
                 "<both SAMPLE=\"1\" TYPE=\"integer\"/></QARSO-COMBO-FORM>");
  Write("b.xmc", "<QARSO-COMBO-FORM><USE FORM=\"c.xmc\"/></QARSO-COMBO-FORM>");
  ComboFormRoot* root = LoadCombo("a.xmc",
                                  "<QARSO-COMBO-FORM><USE FORM=\"b.xmc\"/><USE FORM=\"c.xmc\"/>"
                                  "<both SAMPLE=\"1\" TYPE=\"date\"/>"
                                  "<doc><x TYPE=\"t\"/><y TYPE=\"both\"/></doc></QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  // c.xmc is reached twice, through b.xmc and directly, yet is listed once.
  ASSERT_EQ(2u, root->usedForms.size());
  // Both this form and c.xmc define "both". The form's own date type wins over the integer type
  // lent by c.xmc.
  EXPECT_EQ(kComboDate, root->topElem->ChildByName(Atom("y"))->data.kind);
  EXPECT_NE(nullptr, root->topElem->ChildByName(Atom("x"))->ChildByName(Atom("from_c")));
  Write("plain.xmd", "<QARSO-FORM><p/></QARSO-FORM>");
  // A USE must name a combo form. The fault is reported at the USE line of the using form, not in
  // plain.xmd.
  EXPECT_EQ(Framed("d.xmc", 1, std::string(GetStatusText(3).Text())),
            LoadFailure("d.xmc", "<QARSO-COMBO-FORM><USE FORM=\"plain.xmd\"/></QARSO-COMBO-FORM>"));
}

// Samples of n nodes in all: the sample and n - 1 string children.
std::string ComboSample(const std::string& name, int n) {
  std::string text = "<" + name + " SAMPLE=\"1\">";
  // Starts at 1 because the sample element itself is the first of the n nodes.
  for (int i = 1; i < n; ++i) text += "<v" + std::to_string(i) + " TYPE=\"string\"/>";
  return text + "</" + name + ">\n";
}

// Every node counts against the form's budget, copies included, and a copy
// that would pass it is refused before it is made. The root, s (1000
// nodes), r (998) and doc make 2000; 48 copies of s reach the budget.
TEST_F(ComboFormTest, ANodeBudgetBoundsTheCopies) {
  // The sample sizes and copy counts below are worked out for this limit. If the constant changes,
  // stop here, since the cases would no longer sit on the boundary.
  ASSERT_EQ(50000u, kMaxComboNodes);
  std::string copies;
  // 2000 nodes plus 47 copies of 1000 make 49000, which leaves 1000. A 48th copy fills that
  // exactly. INHERIT adds the 999 children of s without a node of its own, so one plain element
  // beside it reaches 50000 and two give 50001.
  for (int i = 1; i <= 47; ++i) copies += "<c" + std::to_string(i) + " TYPE=\"s\"/>";
  const struct {
    const char* what;
    std::string doc;
    bool refused;
  } cases[] = {
      {"named types at the budget", copies + "<c48 TYPE=\"s\"/>", false},
      {"a named type one above", "<x/>" + copies + "<c48 TYPE=\"s\"/>", true},
      {"INHERIT at the budget", copies + "<INHERIT TYPE=\"s\"/><y/>", false},
      {"INHERIT one above", copies + "<z/><y/><INHERIT TYPE=\"s\"/>", true},
      {"a plain node one above", copies + "<c48 TYPE=\"s\"/><x/>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "budget" + std::to_string(++n) + ".xmc";
    const std::string text = "<QARSO-COMBO-FORM>\n" + ComboSample("s", 1000) +
                             ComboSample("r", 998) + "<doc>" + c.doc +
                             "</doc>\n</QARSO-COMBO-FORM>";
    if (!c.refused) {
      ComboFormRoot* root = LoadCombo(name, text);
      ASSERT_NE(nullptr, root) << c.what;
      // Exact equality shows that the unused sample r and the copied nodes are counted, and that
      // the limit itself is still allowed.
      EXPECT_EQ(kMaxComboNodes, root->nodeCount) << c.what;
      continue;
    }
    EXPECT_EQ(Framed(name, 4, "Combo form has more than 50000 nodes"), LoadFailure(name, text))
        << c.what;
  }
}

// A USE cycle names the forms it runs through.
TEST_F(ComboFormTest, AUseCycleNamesItsForms) {
  Write("cyc_b.xmc", "<QARSO-COMBO-FORM>\n<USE FORM=\"cyc_c.xmc\"/></QARSO-COMBO-FORM>");
  Write("cyc_c.xmc", "<QARSO-COMBO-FORM>\n\n<USE FORM=\"cyc_a.xmc\"/></QARSO-COMBO-FORM>");
  const std::string a = Url("cyc_a.xmc").ToText().Text();
  const std::string b = Url("cyc_b.xmc").ToText().Text();
  const std::string c = Url("cyc_c.xmc").ToText().Text();
  const std::string message =
      LoadFailure("cyc_a.xmc", "<QARSO-COMBO-FORM><USE FORM=\"cyc_b.xmc\"/></QARSO-COMBO-FORM>");
  // The fault is framed in cyc_c.xmc, where the circle closes, and not in the form first asked
  // for. The list after "through" gives the forms in the order they were entered.
  EXPECT_NE(std::string::npos,
            message.find(
                Framed("cyc_c.xmc", 3, "Combo form " + a + " uses itself through " + b + ", " + c)))
      << message;
  const std::string self = Url("self.xmc").ToText().Text();
  // A form that uses itself directly has no forms in between, so the message ends without a
  // "through" list.
  EXPECT_EQ(
      Framed("self.xmc", 1, "Combo form " + self + " uses itself"),
      LoadFailure("self.xmc", "<QARSO-COMBO-FORM><USE FORM=\"self.xmc\"/></QARSO-COMBO-FORM>"));
}

TEST_F(ComboFormTest, InheritAndShare) {
  // Written before the load, because the SHARE directive names this file.
  Write("bound.xmd", "<QARSO-FORM><bound/></QARSO-FORM>");
  ComboFormRoot* root = LoadCombo(
      "a.xmc",
      "<QARSO-COMBO-FORM>\n"
      "<SHARE DOC=\"x-local://data/shared.xml\" FORM=\"bound.xmd\"/>\n"
      "<base SAMPLE=\"1\"><p TYPE=\"string\" EXIST-REQ=\"1 == 1\"/><q TYPE=\"string\"/></base>\n"
      "<doc><INHERIT TYPE=\"base\" EXIST-REQ=\"2 == 2\"/></doc>\n"
      "</QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  const ComboNode* p = root->topElem->ChildByName(Atom("p"));
  const ComboNode* q = root->topElem->ChildByName(Atom("q"));
  ASSERT_NE(nullptr, p);
  ASSERT_NE(nullptr, q);
  // The condition on INHERIT is put before the node's own and joined by &&, with both sides in
  // brackets. q has no condition of its own and takes the inherited one unchanged.
  EXPECT_EQ("(2 == 2) && (1 == 1)", Source(p->data.exprs[kComboExistReq]));
  EXPECT_EQ("2 == 2", Source(q->data.exprs[kComboExistReq]));
  ASSERT_EQ(1u, form_->shares.count);
  EXPECT_STREQ("x-local://data/shared.xml", form_->shares[0]->docUrl.ToText().Text());
  XmForm* bound = nullptr;
  // Loading the combo form also registers the share: looking up the document URL must give the
  // very form object the share holds, not a second one.
  ASSERT_EQ(0, FindAutoDocForm(form_->shares[0]->docUrl, &bound));
  EXPECT_EQ(form_->shares[0]->form, bound);

  // INHERIT does not override: a name already present among the siblings makes the load fail.
  EXPECT_NE(std::string::npos,
            LoadFailure("b.xmc",
                        "<QARSO-COMBO-FORM><base SAMPLE=\"1\"><p/></base>"
                        "<doc><p/><INHERIT TYPE=\"base\"/></doc></QARSO-COMBO-FORM>")
                .find("'p' element already defined."));
}

TEST_F(ComboFormTest, InvalidFilesNameTheirFault) {
  struct Case {
    const char* text;
    int line;
    std::string message;
  } cases[] = {
      {"<QARSO-COMBO-FORM><a/>\n<b/></QARSO-COMBO-FORM>", 2,
       "Only one top level element is allowed ."},
      {"<QARSO-COMBO-FORM><doc><INHERIT/></doc></QARSO-COMBO-FORM>", 1,
       "'type' attribute required."},
      {"<QARSO-COMBO-FORM><SHARE/></QARSO-COMBO-FORM>", 1, "'DOC' attribute required."},
      {"<QARSO-COMBO-FORM><doc><ELEM NAME=\"\"/></doc></QARSO-COMBO-FORM>", 1, std::string(GetStatusText(3).Text())},
      {"<QARSO-COMBO-FORM><doc><a HSPAN=\"256\"/></doc></QARSO-COMBO-FORM>", 1,
       std::string(GetStatusText(3).Text())},
      {"<QARSO-COMBO-FORM><doc><a MAX-LEN=\"12a\"/></doc></QARSO-COMBO-FORM>", 1,
       std::string(GetStatusText(13).Text())},
      {"<QARSO-COMBO-FORM><doc><a WIDTH=\"12 px\"/></doc></QARSO-COMBO-FORM>", 1,
       "Invalid measure unit:  px"},
      {"<QARSO-COMBO-FORM>\n\n\n\n\n\n\n\n\n\n<doc>\n<a></b>\n</doc></QARSO-COMBO-FORM>", 12,
       std::string(GetStatusText(13).Text())},
      {"<QARSO-FORM/>", 1, std::string(GetStatusText(13).Text())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Framed("e.xmc", c.line, c.message), LoadFailure("e.xmc", c.text)) << c.text;
  }
  // Needs no restoring here, since TearDown turns the flag off in any case.
  XmlDataAttributes = false;
  EXPECT_EQ(Framed("e.xmc", 1, "Attribute element type is not allowed"),
            LoadFailure("e.xmc", "<QARSO-COMBO-FORM><doc><a TYPE=\"attribute\"/></doc>"
                                 "</QARSO-COMBO-FORM>"));
  // A script error carries its own position.
  const std::string script = LoadFailure(
      "f.xmc", "<QARSO-COMBO-FORM><doc><a TYPE=\"integer\" EXPR=\"1 +\"/></doc></QARSO-COMBO-FORM>");
  EXPECT_EQ(std::string::npos, script.find("Error in line")) << script;
}

TEST_F(ComboFormTest, AttributeDefaultsAndFragments) {
  ComboFormRoot* root = LoadCombo(
      "a.xmc",
      "<QARSO-COMBO-FORM TOC-AUTO-ORDER=\"true\" SHOW-SCREEN-TOC=\"true\">\n"
      "<doc>\n"
      "<flag TYPE=\"bool\"/><text TYPE=\"string\"/><pct TYPE=\"real\" PERCENT=\"1\"/>\n"
      "<PAGE/><PAGE-END/><PANEL/><PANEL-END/>\n"
      "<a HSPAN=\"257\" TOCID=\"1.2..\"/><b HSPAN=\"2a\" TOCID=\"3.\"/>\n"
      "<SCREEN-FRAGMENT><div class=\"x\">text<!--c--></div><SCREEN-FRAGMENT/>"
      "</SCREEN-FRAGMENT>\n"
      "</doc></QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  // The word "true" leaves this flag off, whereas the plain form at the end, which lacks the
  // attribute, has it on.
  EXPECT_FALSE(root->tocAutoOrder);
  EXPECT_FALSE(root->showScreenToc);
  const ComboNode& doc = *root->topElem;
  EXPECT_EQ("false", std::string(doc.ChildByName(Atom("flag"))->data.defaultValue.Text()));
  EXPECT_EQ("", std::string(doc.ChildByName(Atom("text"))->data.defaultValue.Text()));
  EXPECT_EQ(10, doc.ChildByName(Atom("pct"))->data.precision);
  // Layout directives are nodes too and take up positions among the children: flag, text and pct
  // are 0 to 2, PAGE is 3, PAGE-END 4 and PANEL 5.
  EXPECT_EQ(0, doc.children[3]->data.expanded);  // PAGE
  EXPECT_EQ(2, doc.children[5]->data.expanded);  // PANEL
  // 257 comes out as 1, which is 257 less 256, and is accepted; 256 itself is refused in
  // InvalidFilesNameTheirFault. The malformed "2a" gives 1, not 2.
  EXPECT_EQ(1, doc.ChildByName(Atom("a"))->data.hspan);
  // One trailing dot is dropped, not all of them: "1.2.." becomes "1.2." and "3." becomes "3".
  EXPECT_EQ("1.2.", std::string(doc.ChildByName(Atom("a"))->data.tocId.Text()));
  EXPECT_EQ(1, doc.ChildByName(Atom("b"))->data.hspan);
  EXPECT_EQ("3", std::string(doc.ChildByName(Atom("b"))->data.tocId.Text()));
  EXPECT_TRUE(doc.data.hasPages);
  const ComboNode& fragment = *doc.children.back();
  EXPECT_EQ(kComboScreenFragment, fragment.data.kind);
  // The content is kept as text with a CR LF after every tag, text run and comment. The inner
  // SCREEN-FRAGMENT is part of that text and becomes no node.
  EXPECT_EQ("<div class=\"x\">\r\ntext\r\n<!--c-->\r\n</div>\r\n<SCREEN-FRAGMENT/>\r\n",
            fragment.data.fragmentText);
  EXPECT_TRUE(fragment.children.empty());
  ComboFormRoot* plain = LoadCombo("b.xmc", "<QARSO-COMBO-FORM/>");
  ASSERT_NE(nullptr, plain);
  EXPECT_TRUE(plain->tocAutoOrder);
  // A form without elements is valid: the load succeeds and both trees have a null top element.
  EXPECT_EQ(nullptr, plain->topElem);
  EXPECT_EQ(nullptr, form_->topElem);
}

TEST_F(ComboFormTest, LayoutBlocksNestLikeBrackets) {
  ComboFormRoot* root = LoadCombo("a.xmc",
                                  "<QARSO-COMBO-FORM><doc>"
                                  "<GRID/><g/><GRID-END/><LIST/><l MULTIPLE=\"1\"/><LIST-END/><r/>"
                                  "</doc></QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  const ComboNode& doc = *root->topElem;
  // The kind depends on the block round the element: g and l become grid and list records, while
  // r, after both blocks are closed, is an ordinary record again.
  EXPECT_EQ(kComboGridRecord, doc.ChildByName(Atom("g"))->data.kind);
  EXPECT_EQ(kComboListRecord, doc.ChildByName(Atom("l"))->data.kind);
  EXPECT_EQ(kComboRecord, doc.ChildByName(Atom("r"))->data.kind);
  // The closing directive points back to the node that opened its block: child 0 is GRID and child
  // 2 is GRID-END.
  EXPECT_EQ(doc.children[0].get(), doc.children[2]->opener);

  const std::string file = Url("b.xmc").ToText().Text();
  std::string failure = LoadFailure(
      "b.xmc", "<QARSO-COMBO-FORM><doc>\n<PANEL/>\n<LINE/>\n<PANEL-END/>\n</doc></QARSO-COMBO-FORM>");
  EXPECT_EQ(0u, failure.find("Unbalanced <PANEL-END/>. ")) << failure;
  EXPECT_NE(std::string::npos, failure.find("line 4")) << failure;
  failure = LoadFailure("b.xmc",
                        "<QARSO-COMBO-FORM><doc>\n<LIST/>\n<x/><LIST-END/></doc></QARSO-COMBO-FORM>");
  EXPECT_EQ(0u, failure.find("Only MULTIPLE record is allowed inside LIST.")) << failure;
  failure = LoadFailure("b.xmc", "<QARSO-COMBO-FORM><doc>\n<LINE/>\n</doc></QARSO-COMBO-FORM>");
  // Here the block is never closed at all, which gives a different message from a wrong closing
  // tag.
  EXPECT_EQ(0u, failure.find("Unbalanced element. ")) << failure;
  EXPECT_NE(std::string::npos, failure.find("\r\n(In ")) << failure;
}

TEST_F(ComboFormTest, AltElementsHideTheirSiblings) {
  ComboFormRoot* root = LoadCombo(
      "a.xmc",
      "<QARSO-COMBO-FORM><doc>"
      "<before TYPE=\"string\"/><a TYPE=\"alt\"/><b TYPE=\"string\" EXIST-REQ=\"x == 1\"/>"
      "<c TYPE=\"string\" IGNORE-ALT-START=\"1\"/>"
      "<s TYPE=\"string\"><k TYPE=\"alt\"/><m TYPE=\"alt\"/></s>"
      "</doc></QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  const ComboNode& doc = *root->topElem;
  // "before" stands ahead of the alt element, yet it is hidden too: the condition reaches siblings
  // on both sides.
  EXPECT_EQ("a != true", Source(doc.ChildByName(Atom("before"))->data.exprs[kComboExistReq]));
  // The alt condition goes in front of the element's own, as with INHERIT.
  EXPECT_EQ("(a != true) && (x == 1)", Source(doc.ChildByName(Atom("b"))->data.exprs[kComboExistReq]));
  EXPECT_EQ("", Source(doc.ChildByName(Atom("c"))->data.exprs[kComboExistReq]));
  // Alt children of a string element act on the parent's enable expression, addressed through
  // Source. Of the two alt children, k and m, just the first appears in it.
  EXPECT_EQ("Source.k != true",
            Source(doc.ChildByName(Atom("s"))->data.exprs[kComboEnableExpr]));
  const XmFormElem* a = form_->topElem->ChildByName("a");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(kFormElemBool, a->type);
}

TEST_F(ComboFormTest, FormElementsTakeTheNodesProperties) {
  ASSERT_NE(nullptr, GlobalSettings.Obtain("APPLICATION-MODULE"));
  ComboFormRoot* root = LoadCombo(
      "a.xmc",
      "<QARSO-COMBO-FORM><doc>"
      "<w1 TYPE=\"string\" WIDTH=\"120zr\"/><w2 TYPE=\"string\" WIDTH=\"33.9%\"/>"
      "<w3 TYPE=\"string\" WIDTH=\"100px\" MAX-LEN=\"7\"/>"
      "<notes TYPE=\"string\" MULTILINE=\"true\"><more TYPE=\"string\"/></notes>"
      "<bin TYPE=\"binary\"/><fa TYPE=\"string\" FOREIGN-ARRAY=\"[]\"/>"
      "<n TYPE=\"integer\" DEFAULT=\"0\" TRIGGER=\"x = 1\"/><d TYPE=\"date\"/>"
      "<at TYPE=\"attribute\"/><LABEL/><PANEL><inner TYPE=\"string\"/></PANEL><PANEL-END/>"
      "</doc></QARSO-COMBO-FORM>");
  ASSERT_NE(nullptr, root);
  const XmFormElem* doc = form_->topElem;
  ASSERT_NE(nullptr, doc);
  // Gives "none" for a missing attribute, because a std::string can't be built from a null
  // pointer.
  auto width = [&](const char* name) {
    const char* value = doc->ChildByName(name)->extraAttrs.GetValue("UI:WIDTH");
    return std::string(value != nullptr ? value : "none");
  };
  EXPECT_EQ("120zr", width("w1"));
  // The percentage is cut to a whole number, not rounded: 33.9 gives 33.
  EXPECT_EQ("33%", width("w2"));
  // A width in px is not passed on as UI:WIDTH, unlike the zr and percent widths above.
  EXPECT_EQ("none", width("w3"));
  EXPECT_EQ(255u, doc->ChildByName("w3")->settings.str.maxLen);
  const XmFormElem* notes = doc->ChildByName("notes");
  EXPECT_EQ(0u, notes->settings.str.maxLen);
  ASSERT_EQ(2u, notes->children.count);
  // The multiline string gets a rich_text_type child ahead of its declared child "more", hence two
  // children in all.
  EXPECT_EQ(Atom("rich_text_type"), notes->children[0]->name);
  EXPECT_TRUE(notes->children[0]->optional);
  EXPECT_EQ(0u, doc->ChildByName("bin")->settings.str.maxLen);
  EXPECT_TRUE(doc->ChildByName("bin")->settings.str.binary);
  EXPECT_EQ(63u, doc->ChildByName("fa")->settings.str.maxLen);
  const XmFormElem* n = doc->ChildByName("n");
  EXPECT_TRUE(n->notNull);
  // The node's compiled trigger itself, shared rather than compiled again.
  ASSERT_TRUE(n->updateAction);
  EXPECT_EQ(root->topElem->ChildByName(Atom("n"))->data.exprs[kComboTrigger].get(),
            n->updateAction.get());
  EXPECT_EQ(kTimeWithoutTime, doc->ChildByName("d")->settings.date.timeMode);
  EXPECT_TRUE(doc->ChildByName("at")->attrElem);
  EXPECT_EQ(nullptr, doc->ChildByName("inner"));  // inside a layout tag: no element
  // w1, w2, w3, notes, bin, fa, n, d and at. LABEL, PANEL and PANEL-END add no form elements.
  EXPECT_EQ(9u, doc->children.count);
}

}  // namespace
