// Samples of screen forms read from real files: ITEM, instances by tag
// name, inner zones, INHERIT and USE, shared sample forms, sample
// parameters and mappings, and the further attributes of item tags.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/current_application.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "forms/form_files.h"
#include "screens/screen_form.h"
#include "screens/shared_sample_screens.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

// Checks how items made from samples look once a form is loaded. Form writes the tags into a file
// and loads it through GetScreenForm; Failure does the same for a form expected to fail and
// returns the bare message. Typically a tag marked SAMPLE="1" is declared first and then copied by
// ITEM, by a tag with its name or by INHERIT, and the copy is compared with the sample, which
// stays in the same tree. Other tests take samples from further files and count the reads in
// g_form_opens. Each text gets its own file name, because loaded forms are cached by URL.
class ScreenSamplesTest : public FormFilesTest {
 protected:
  // The parsed form; null with the message in LastError().
  ScreenForm* Form(const std::string& name, const std::string& items) {
    Write(name, "<QARSO-SCREEN>" + items + "</QARSO-SCREEN>");
    ScreenForm* form = nullptr;
    return GetScreenForm(Url(name), &form) == 0 ? form : nullptr;
  }
  // The message of a form that fails, without its frame.
  std::string Failure(const std::string& name, const std::string& items) {
    if (Form(name, items) != nullptr) return "";
    const std::string message = LastError();
    // The frame ends at the first dot followed by a line break, so the dot in the file name does
    // not match. A message that does not start with "Error in line " is returned whole.
    const size_t frame = message.find(".\n");
    return message.rfind("Error in line ", 0) == 0 ? message.substr(frame + 2) : message;
  }
  static std::string NameOf(const FaFormItem* item) {
    return MemberNameTable().GetName(item->nameAtom).Text();
  }
};

// A native that answers "Item not found" (4) without a message.
int ItemNotFound(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) { return 4; }

TEST_F(ScreenSamplesTest, ItemsCopyTheirSample) {
  ASSERT_EQ(0, GlobalEnvironment().AddNativeFunctionByName("ScreenItemNotFound", &ItemNotFound));
  ScreenForm* form = Form("item.xms",
                          "<PANEL NAME=\"s\" SAMPLE=\"1\" ACTION=\"x()\"><LABEL NAME=\"a\"/>"
                          "<EDIT NAME=\"b\"/></PANEL>"
                          "<ITEM TYPE=\"s\" FONT-NAME=\"Arial\"><LABEL NAME=\"own\"/></ITEM>"
                          "<ITEM TYPE=\"s\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  ASSERT_EQ(3u, form->root->children.size());
  const FaFormItem* sample = form->root->children[0];
  const FaFormItem* first = form->root->children[1];
  const FaFormItem* second = form->root->children[2];
  // The children copied from the sample come first and the tag's own follow: a, b, own.
  ASSERT_EQ(3u, first->children.size());
  EXPECT_EQ("a", NameOf(first->children[0]));
  EXPECT_EQ("own", NameOf(first->children[2]));
  EXPECT_EQ(0, first->sample);
  // Compiled once: every copy shares the sample's script.
  EXPECT_EQ(sample->scripts[kScriptAction], first->scripts[kScriptAction]);
  EXPECT_EQ(sample->scripts[kScriptAction], second->scripts[kScriptAction]);
  // FONT-NAME on the first ITEM changes that copy alone, not the sample or the second copy.
  ASSERT_TRUE(first->font.has_value());
  EXPECT_FALSE(second->font.has_value());
  EXPECT_FALSE(sample->font.has_value());
  EXPECT_GT(second->itemNumber, first->children[2]->itemNumber);

  // ITEM with FORM copies the sample itself when the file has one; with two samples it makes a
  // panel that holds both.
  Write("one.xms", "<QARSO-SCREEN><PANEL NAME=\"x\" SAMPLE=\"1\"><LABEL/></PANEL></QARSO-SCREEN>");
  Write("two.xms",
        "<QARSO-SCREEN><PANEL SAMPLE=\"1\"/><PANEL SAMPLE=\"1\"/></QARSO-SCREEN>");
  form = Form("forms.xms", "<ITEM FORM=\"one.xms\"/><ITEM FORM=\"two.xms\"/><NOSUCH><LABEL/></NOSUCH>");
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ("x", NameOf(form->root->children[0]));
  EXPECT_EQ(kFaPanel, form->root->children[1]->type);
  EXPECT_EQ(2u, form->root->children[1]->children.size());
  // An unknown tag is no error: it becomes an empty container and its content is skipped.
  EXPECT_EQ(kFaContainer, form->root->children[2]->type);
  EXPECT_TRUE(form->root->children[2]->children.empty());

  EXPECT_EQ("Unknown sample item: '..s'", Failure("dots.xms", "<PANEL NAME=\"s\"/><ITEM TYPE=\"..s\"/>"));
  EXPECT_EQ("Either TYPE or FORM attribute required", Failure("neither.xms", "<ITEM/>"));
  // The native returns a bare status, so the text of that status is put below the separator.
  EXPECT_EQ(0u, Failure("data4.xms", "<ITEM FORM-DATA-EXPR=\"ScreenItemNotFound()\"/>")
                    .find("Unable to evaluate form data expression\r\n---\r\nItem not found"));
  // The expression runs while the form loads, and its result is parsed as a form of its own. The
  // escaped characters turn into the brackets and quotes of that inner text when the attribute is
  // read.
  form = Form("data.xms",
              "<ITEM FORM-DATA-EXPR=\"'&lt;QARSO-SCREEN&gt;&lt;EDIT SAMPLE=&quot;1&quot; "
              "ACTION=&quot;1&quot;/&gt;&lt;/QARSO-SCREEN&gt;'\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ(kFaEdit, form->root->children[0]->type);
  // The evaluated form is kept in dataForms, and the copy shares the compiled script of the sample
  // there.
  ASSERT_EQ(1u, form->dataForms.size());
  EXPECT_EQ(form->dataForms[0]->root->children[0]->scripts[kScriptAction],
            form->root->children[0]->scripts[kScriptAction]);
}

// A panel sample of n items: the panel and n - 1 labels.
std::string PanelSample(const std::string& name, int n) {
  std::string text = "<PANEL NAME=\"" + name + "\" SAMPLE=\"1\">";
  for (int i = 1; i < n; ++i) text += "<LABEL/>";
  return text + "</PANEL>";
}

// The size of a copy is known before it is made: a form that a copy would
// take past the item cap is refused before the copy, through ITEM, an
// instance by tag name and INHERIT alike. The root, s (1000 items) and r
// (999) make 2000; 18 copies of s reach the cap.
TEST_F(ScreenSamplesTest, TheItemCapComesBeforeTheCopy) {
  std::string copies;
  // Seventeen copies bring the count from 2000 to 19000, so one more of 1000 reaches exactly
  // 20000, which is allowed.
  for (int i = 0; i < 17; ++i) copies += "<ITEM TYPE=\"s\"/>";
  // One LABEL more makes 20001, and the form is refused. INHERIT comes to the same total another
  // way: the PANEL around it is one item and the 999 labels of s follow, without the panel of s.
  const struct {
    const char* what;
    std::string items;
    bool refused;
  } cases[] = {
      {"ITEM at the cap", copies + "<ITEM TYPE=\"s\"/>", false},
      {"ITEM one above", "<LABEL/>" + copies + "<ITEM TYPE=\"s\"/>", true},
      {"an instance at the cap", copies + "<s/>", false},
      {"an instance one above", "<LABEL/>" + copies + "<s/>", true},
      {"INHERIT at the cap", copies + "<PANEL><INHERIT TYPE=\"s\"/></PANEL>", false},
      {"INHERIT one above", copies + "<LABEL/><PANEL><INHERIT TYPE=\"s\"/></PANEL>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "cap" + std::to_string(++n) + ".xms";
    const std::string items = PanelSample("s", 1000) + PanelSample("r", 999) + c.items;
    EXPECT_EQ(c.refused ? "Screen form has more than 20000 items" : "", Failure(name, items))
        << c.what;
  }
}

TEST_F(ScreenSamplesTest, InnerZonesInheritAndUse) {
  // INNER-ZONE names children of the sample. A child of the instance named like a zone goes into
  // that zone, and the others go into the first one: the label called right lands in the second
  // child, x and PAGE in the first. INHERIT gives host the two zones without the Box panel around
  // them.
  ScreenForm* form = Form(
      "zones.xms",
      "<PANEL NAME=\"Box\" SAMPLE=\"1\" INNER-ZONE=\"left,right\"><PANEL NAME=\"left\"/>"
      "<PANEL NAME=\"right\"/></PANEL>"
      "<Box><LABEL NAME=\"right\"/><LABEL NAME=\"x\"/><PAGE/></Box>"
      "<PANEL NAME=\"host\"><INHERIT TYPE=\"Box\"/></PANEL>");
  ASSERT_NE(nullptr, form) << LastError();
  const FaFormItem* box = form->root->children[1];
  // The instance does not take over the sample's name; sampleSource leads back to the sample.
  EXPECT_EQ(0u, box->nameAtom);
  EXPECT_EQ(form->root->children[0], box->sampleSource);
  ASSERT_EQ(2u, box->children[0]->children.size());
  EXPECT_EQ("x", NameOf(box->children[0]->children[0]));
  ASSERT_EQ(1u, box->children[1]->children.size());
  // A PAGE marks the items above it, here the zone and the instance around it.
  EXPECT_EQ(1, box->containsPage);
  EXPECT_EQ(1, box->children[0]->containsPage);
  EXPECT_EQ(2u, form->root->children[2]->children.size());

  EXPECT_EQ("Missing inner zone: right",
            Failure("zone_missing.xms",
                    "<PANEL NAME=\"B\" SAMPLE=\"1\" INNER-ZONE=\"left,right\"><PANEL NAME=\"left\"/>"
                    "</PANEL><B><LABEL NAME=\"right\"/></B>"));
  EXPECT_EQ("Element is not allowed here",
            Failure("zone_use.xms",
                    "<PANEL NAME=\"B\" SAMPLE=\"1\" INNER-ZONE=\"l\"><PANEL NAME=\"l\"/></PANEL>"
                    "<B><USE FORM=\"x.xms\"/></B>"));

  Write("c.xms", "<QARSO-SCREEN/>");
  Write("b.xms", "<QARSO-SCREEN><USE FORM=\"c.xms\"/></QARSO-SCREEN>");
  // usedForms holds the forms this one names itself, in reading order: b, then c from the USE
  // inside PANEL.
  form = Form("a.xms", "<USE FORM=\"b.xms\"/><PANEL><USE FORM=\"c.xms\"/></PANEL>");
  ASSERT_NE(nullptr, form) << LastError();
  ASSERT_EQ(2u, form->usedForms.size());
  EXPECT_TRUE(form->usedForms[0]->url.Equals(Url("b.xms")));
  EXPECT_TRUE(form->usedForms[1]->url.Equals(Url("c.xms")));
}

// Forms that use each other, first asked for on two threads at once, both
// load: first parses run one at a time.
TEST_F(ScreenSamplesTest, FormsUsingEachOtherLoadOnTwoThreads) {
  Write("x.xms", "<QARSO-SCREEN><USE FORM=\"y.xms\"/><PANEL NAME=\"X\" SAMPLE=\"1\"/></QARSO-SCREEN>");
  Write("y.xms", "<QARSO-SCREEN><USE FORM=\"x.xms\"/><PANEL NAME=\"Y\" SAMPLE=\"1\"/></QARSO-SCREEN>");
  // The delay makes the two loads overlap. If each thread held its own form while waiting for the
  // other's, neither join would return.
  g_open_delay_ms = 30;
  ScreenForm* x = nullptr;
  ScreenForm* y = nullptr;
  int status_x = -1;
  int status_y = -1;
  std::thread first([&] { status_x = GetScreenForm(Url("x.xms"), &x); });
  std::thread second([&] { status_y = GetScreenForm(Url("y.xms"), &y); });
  first.join();
  second.join();
  EXPECT_EQ(0, status_x);
  EXPECT_EQ(0, status_y);
  // x and y are each asked for twice, by a thread and by the other form's USE, but read once.
  EXPECT_EQ(2, g_form_opens.load());
}

TEST_F(ScreenSamplesTest, SharedSampleFormsAreReadWhenFirstNamed) {
  XmApplication* app = GlobalApplication();
  Write("shared.xms",
        "<QARSO-SCREEN><EDIT NAME=\"SharedPhoneField\" SAMPLE=\"1\" WIDTH=\"10\"/></QARSO-SCREEN>");
  Write("shared_bad.xms",
        "<QARSO-SCREEN><EDIT NAME=\"SharedBrokenField\" SAMPLE=\"1\" BOLD=\"x\"/></QARSO-SCREEN>");
  // Registering opens each file once but does not yet check its attributes: the invalid BOLD
  // passes.
  ASSERT_EQ(0, RegisterSharedSampleScreenForm(app, Url("shared.xms"))) << LastError();
  ASSERT_EQ(0, RegisterSharedSampleScreenForm(app, Url("shared_bad.xms"))) << LastError();
  EXPECT_EQ(2, g_form_opens.load());
  ScreenForm* form = Form("user.xms", "<PANEL/>");
  ASSERT_NE(nullptr, form);
  EXPECT_EQ(3, g_form_opens.load());
  form = Form("user2.xms", "<SharedPhoneField/><SharedPhoneField/>");
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ(5, g_form_opens.load());  // the form and the shared one, once
  EXPECT_EQ(kFaEdit, form->root->children[1]->type);
  EXPECT_FLOAT_EQ(10, form->root->children[1]->width.value);
  // A shared form that fails to parse does not fail the form that names it. The tag is treated
  // like an unknown one and becomes a container.
  form = Form("user3.xms", "<SharedBrokenField/>");
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ(kFaContainer, form->root->children[0]->type);
}

TEST_F(ScreenSamplesTest, DeclaredAttributes) {
  const std::string sample =
      "<PANEL NAME=\"S\" SAMPLE=\"1\" PARAM-code=\"optional=1;default=a;subtype=code\" "
      "PARAM-req=\"default=a\"><ATTRIBUTE NAME=\"p\" TYPE=\"string\" REQUIRED=\"1\"/>"
      "<ATTRIBUTE NAME=\"flag\" TYPE=\"bool\" DEFAULT=\"1\"/>"
      "<ATTRIBUTE NAME=\"n\" TYPE=\"integer\"/></PANEL>";
  // Declared attributes are kept in reading order, those of the tag before the ATTRIBUTE children:
  // code, req, p, flag, n. The declaredValues of an instance use the same indexes.
  ScreenForm* form = Form("decl.xms", sample + "<S p=\"v\" req=\"r\" n=\"-5\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  const FaFormItem* declaring = form->root->children[0];
  ASSERT_EQ(5u, declaring->declaredAttrs.size());
  const FaDeclaredAttr& code = declaring->declaredAttrs[0];
  EXPECT_EQ(kKindString, code.kind);
  EXPECT_EQ(1, code.expression);
  EXPECT_EQ(0, code.required);
  EXPECT_STREQ("a", code.defaultText.Text());
  // A PARAM- attribute without optional=1 is required, and its default is then dropped.
  EXPECT_EQ(1, declaring->declaredAttrs[1].required);
  EXPECT_EQ(0, declaring->declaredAttrs[1].hasDefault);
  const FaFormItem* instance = form->root->children[1];
  ASSERT_EQ(5u, instance->declaredValues.size());
  EXPECT_NE(nullptr, instance->declaredValues[0].expr);  // the default, compiled
  EXPECT_STREQ("v", instance->declaredValues[2].text.Text());
  EXPECT_EQ(1, instance->declaredValues[3].boolean);
  EXPECT_EQ(-5, instance->declaredValues[4].integer);

  // PARAM- and ATTRIBUTE share one set of names, so x declared by both is a duplicate. Values are
  // read strictly: a bool does not take "true", and an integer does not take the plus sign that
  // FONT-WEIGHT accepts.
  struct Case {
    std::string items;
    std::string message;
  } cases[] = {
      {sample + "<S req=\"r\"/>", "'p' attribute required."},
      {sample + "<S p=\"v\" req=\"r\" flag=\"true\"/>", "Invalid boolean value: \"true\""},
      {sample + "<S p=\"v\" req=\"r\" n=\"+5\"/>", GetStatusText(13).Text()},
      {"<PANEL SAMPLE=\"1\" PARAM-x=\"subtype=html\"/>", "Invalid parameter subtype: html"},
      {"<PANEL SAMPLE=\"1\" PARAM-x=\"a\"><ATTRIBUTE NAME=\"x\"/></PANEL>",
       "Attribute already declared"},
      {"<PANEL SAMPLE=\"1\"><ATTRIBUTE NAME=\"x\" TYPE=\"float\"/></PANEL>",
       "Invalid property type: float"},
      {"<PANEL SAMPLE=\"1\"><ATTRIBUTE/></PANEL>", "'NAME' attribute required"},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, Failure("decl" + std::to_string(n++) + ".xms", c.items)) << c.items;
  }
}

TEST_F(ScreenSamplesTest, AttributeMappings) {
  const std::string sample =
      "<PANEL NAME=\"M\" SAMPLE=\"1\"><LABEL NAME=\"inner\"/><LABEL NAME=\"other\"/>"
      "<ATTRIBUTE-MAPPING NAME=\"TITLE\" TARGET=\"inner\"/>"
      "<ATTRIBUTE-MAPPING NAME=\"VALUE\" TARGET=\"inner,other\" KEEP-ORIGINAL=\"1\"/></PANEL>";
  // TITLE moves to inner and leaves the instance without one. VALUE is copied to both targets and,
  // because of KEEP-ORIGINAL, stays on the instance too. WIDTH has no mapping and is read as
  // usual.
  ScreenForm* form = Form("map.xms", sample +
                                         "<M TITLE=\"t\" VALUE=\"v\" WIDTH=\"5\"/>"
                                         "<M TITLE-EXPR=\"1 + 1\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  const FaFormItem* instance = form->root->children[1];
  EXPECT_STREQ("", instance->title.Text());
  EXPECT_STREQ("t", instance->children[0]->title.Text());
  EXPECT_STREQ("v", instance->value.Text());
  EXPECT_STREQ("v", instance->children[0]->value.Text());
  EXPECT_STREQ("v", instance->children[1]->value.Text());
  EXPECT_FLOAT_EQ(5, instance->width.value);
  const FaFormItem* by_expr = form->root->children[2];
  // The mapping of TITLE carries TITLE-EXPR along, so the script sits on inner.
  EXPECT_EQ(nullptr, by_expr->scripts[kScriptTitleExpr]);
  EXPECT_NE(nullptr, by_expr->children[0]->scripts[kScriptTitleExpr]);

  // The first three are errors in the sample's own mapping and need no instance. The missing
  // target is met with an instance that sets the mapped attribute. DROP-ATTRIBUTE takes WIDTH but
  // refuses HEIGHT.
  struct Case {
    std::string items;
    std::string message;
  } cases[] = {
      {"<PANEL SAMPLE=\"1\"><ATTRIBUTE-MAPPING NAME=\"a,b\" TARGET=\"x\" NEW-NAME=\"c\"/></PANEL>",
       "NEW-NAME cannot be used for multiple attributes"},
      {"<PANEL SAMPLE=\"1\"><ATTRIBUTE-MAPPING NAME=\"SAMPLE\" TARGET=\"x\"/></PANEL>",
       "Invalid mapped attribute name"},
      {"<PANEL SAMPLE=\"1\"><ATTRIBUTE-MAPPING TARGET=\"x\"/></PANEL>", "NAME attribute is required"},
      {"<PANEL NAME=\"N\" SAMPLE=\"1\"><ATTRIBUTE-MAPPING NAME=\"TITLE\" TARGET=\"gone\"/></PANEL>"
       "<N TITLE=\"t\"/>",
       "Mapping target has not been found: gone"},
      {"<PANEL NAME=\"D\" SAMPLE=\"1\" WIDTH=\"3\"/><D DROP-ATTRIBUTE=\"WIDTH,HEIGHT\"/>",
       "Attribute is not droppable: HEIGHT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, Failure("map" + std::to_string(n++) + ".xms", c.items)) << c.items;
  }
  form = Form("drop.xms", "<PANEL NAME=\"D\" SAMPLE=\"1\" WIDTH=\"3\"/><D DROP-ATTRIBUTE=\"WIDTH\" X=\"1\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  // The dropped WIDTH is not taken from the sample, so the instance has 0 instead of 3.
  EXPECT_FLOAT_EQ(0, form->root->children[1]->width.value);
  ASSERT_EQ(2u, form->root->children[1]->passThrough.size());
  EXPECT_STREQ("X", form->root->children[1]->passThrough[1].first.Text());
}

TEST_F(ScreenSamplesTest, FurtherTagAttributesAndSortKeys) {
  // The switch is global, so it is set back before the first ASSERT, which could leave the test
  // early and pass the mode on to later ones.
  StandardDataDbMode = true;
  ScreenForm* form = Form("with_std.xms", "<WITH VAR=\"v\" EXPR=\"1\"/><LABEL/>");
  StandardDataDbMode = false;
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ(1, form->root->children[0]->flags[kFlagIgnoreErrors]);
  EXPECT_EQ(0, form->root->children[1]->flags[kFlagIgnoreErrors]);
  form = Form("tags.xms",
              "<WITH VAR=\"v\" EXPR=\"1\"/><GRID RAISED=\"1\"/><LABEL SUNKEN=\"0\" RAISED=\"1\"/><LABEL HEIGHT=\"auto\"/>"
              "<LABEL AUTO-UPDATE-CMD=\"true\"/><LABEL ORDER=\"\" ORDER-DIR=\"-\"/>"
              "<LABEL URL-EXPR=\"1\"/><LABEL URL=\"a.htm\"/>"
              "<LABEL NAME=\"sunk\" SAMPLE=\"1\" SUNKEN=\"1\"/><ITEM TYPE=\"sunk\" SUNKEN=\"0\"/>");
  ASSERT_NE(nullptr, form) << LastError();
  const auto& items = form->root->children;
  EXPECT_EQ(0, items[0]->flags[kFlagIgnoreErrors]);
  // RAISED has no effect on this GRID, which comes out sunken.
  EXPECT_EQ(1, items[1]->flags[kFlagSunken]);
  EXPECT_EQ(0, items[1]->flags[kFlagRaised]);
  EXPECT_EQ(0, items[2]->flags[kFlagSunken]);
  EXPECT_EQ(1, items[2]->flags[kFlagRaised]);
  EXPECT_EQ(1, items[3]->flags[kFlagActiveAutoHeight]);
  EXPECT_EQ(0, items[4]->autoUpdateCmd);
  // An empty ORDER sets a flag of its own, and ORDER-DIR then has no effect.
  EXPECT_EQ(1, items[5]->flags[kFlagEmptyOrder]);
  EXPECT_EQ(0, items[5]->flags[kFlagOrderDesc]);
  EXPECT_EQ(0, items[6]->flags[kFlagUrlNoUpdate]);
  EXPECT_EQ(1, items[7]->flags[kFlagUrlNoUpdate]);
  // SUNKEN="0" on the ITEM does not clear what the sample set.
  EXPECT_EQ(1, items[9]->flags[kFlagSunken]);

  // Sort keys run from ORDER to ORDER1 and on without gaps: ORDER1 alone gives none, and ORDER
  // with ORDER2 gives one, because ORDER1 is missing. A direction of "desc" fails with status 13
  // and an empty ORDER1 with status 3; for such cases keys is not looked at.
  struct Case {
    const char* attrs;
    int status;
    size_t keys;
  } cases[] = {
      {"ORDER=\"a\" ORDER1=\"b\"", 0, 2},
      {"ORDER1=\"b\"", 0, 0},
      {"ORDER=\"a\" ORDER2=\"b\"", 0, 1},
      {"ORDER=\"a\" ORDER-DIR=\"-\"", 0, 1},
      {"ORDER=\"a\" ORDER1=\"b\" ORDER-DIR1=\"desc\"", 13, 0},
      {"ORDER=\"a\" ORDER1=\"\"", 3, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "sort" + std::to_string(n++) + ".xms";
    form = Form(name, std::string("<LIST ") + c.attrs + "/>");
    if (c.status != 0) {
      EXPECT_EQ(nullptr, form) << c.attrs;
      EXPECT_NE(std::string::npos, LastError().find(GetStatusText(c.status).Text())) << c.attrs;
      continue;
    }
    ASSERT_NE(nullptr, form) << c.attrs << LastError();
    EXPECT_EQ(c.keys, form->root->children[0]->sortKeys.size()) << c.attrs;
  }
  EXPECT_EQ(0, Form("sortdir.xms", "<LIST ORDER=\"a\" ORDER-DIR=\"-\"/>")
                   ->root->children[0]->sortKeys[0].ascending);
}

}  // namespace
