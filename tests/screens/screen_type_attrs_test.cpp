// Type-specific attributes of screen-form items, the per-type switch and
// the MULTIPLE-row expansion; a form of our own that uses every item tag
// loads cleanly, and one broken attribute at a time is reported with its
// line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "forms/form_files.h"
#include "screens/fa_attr_reader.h"
#include "screens/fa_style_attrs.h"
#include "screens/screen_form.h"
#include "script/js_syntax_node.h"

namespace {

// Each test writes a small screen form into the test folder, loads it through GetScreenForm and
// looks either at the item tree or at the error text. Form does the write and the load. Item and
// Failure wrap a fragment in the root tag and go through Form, one returning the first item, the
// other the bare message. The message comes from LastError(), so it has to be read before the next
// load. The first test instead starts from a complete form on disk and damages it one place at a
// time.
std::string FixtureText() {
  // The variable must be set before this runs, because a std::string cannot be built from a null
  // pointer; the caller asserts on it first. A file that does not open leaves the stream empty, so
  // the caller also asserts that the text is not empty.
  std::ifstream in(std::string(getenv("TARVO_FIXTURES")) + "/../screens/fixtures/full_form.xms");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScreenTypeAttrsTest : public FormFilesTest {
 protected:
  void SetUp() override {
    FormFilesTest::SetUp();
    // Written before every test body, so the file is there whichever tests are run and in whatever
    // order.
    Write("used.xms", "<QARSO-SCREEN><PANEL NAME=\"Lent\" SAMPLE=\"1\"/></QARSO-SCREEN>");
  }
  ScreenForm* Form(const std::string& name, const std::string& text) {
    Write(name, text);
    ScreenForm* form = nullptr;
    // The status itself is dropped here: null is the only sign of failure, and the reason stays in
    // LastError().
    return GetScreenForm(Url(name), &form) == 0 ? form : nullptr;
  }
  // Returns only the first item under the root; a test that needs its siblings calls Form. The
  // check is an EXPECT because the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  FaFormItem* Item(const std::string& name, const std::string& items) {
    ScreenForm* form = Form(name, "<QARSO-SCREEN>" + items + "</QARSO-SCREEN>");
    EXPECT_NE(nullptr, form) << items << ": " << LastError();
    return form != nullptr ? form->root->children[0] : nullptr;
  }
  // An empty result means that the form loaded, which is how a test states that a fragment is
  // valid. Otherwise the "Error in line N of screen form URL.\n" frame is cut off, so tests need
  // not repeat the line and the URL.
  std::string Failure(const std::string& name, const std::string& items) {
    if (Form(name, "<QARSO-SCREEN>" + items + "</QARSO-SCREEN>") != nullptr) return "";
    const std::string message = LastError();
    // The dot in ".xms" does not match, since the search wants a dot followed by a line break;
    // adding 2 then skips both characters.
    const size_t frame = message.find(".\n");
    // rfind with position 0 can only match at the start, so this is a prefix test. A message
    // without the frame is returned whole.
    return message.rfind("Error in line ", 0) == 0 ? message.substr(frame + 2) : message;
  }
};

TEST_F(ScreenTypeAttrsTest, TheFullFormLoadsAndEachMutationNamesItsLine) {
  ASSERT_NE(nullptr, getenv("TARVO_FIXTURES"));
  const std::string text = FixtureText();
  ASSERT_FALSE(text.empty());
  ScreenForm* form = Form("full.xms", text);
  ASSERT_NE(nullptr, form) << LastError();
  EXPECT_EQ(1, form->hasPages);
  EXPECT_EQ(1u, form->usedForms.size());

  // Expected texts are taken from the status table, so rewording a status does not break the cases
  // below.
  const std::string status3 = GetStatusText(3).Text();
  const std::string status13 = GetStatusText(13).Text();
  // An empty message marks a mutation that must still load. In the others the message is the part
  // after the frame.
  struct Mutation {
    const char* from;
    const char* to;
    std::string message;
    const char* anchor = nullptr;  // where the failure stands, when not at from
  } mutations[] = {
      {"HORIZ-SPACING-MULTIPLIER=\"1.5\"", "HORIZ-SPACING-MULTIPLIER=\"1.5x\"",
       "Attribute is not numeric: HORIZ-SPACING-MULTIPLIER"},
      {"LABEL-ALIGN=\"left\"", "LABEL-ALIGN=\"Left\"", "Invalid LABEL-ALIGN attribute"},
      {"<LOOP EXPR=\"Ps.items\" VAR=\"row\"", "<LOOP EXPR=\"Ps.items\"", "Attribute VAR required."},
      {"<IF EXPR=\"Ps.flag\"", "<IF", "EXPR attribute is required"},
      {"<SUBST UNIT=\"unit_a\" UNIT-EXPR=\"'u'\"", "<SUBST", "Either UNIT or FORM-EXPR required."},
      {"<CELL INDENT=\"2\"", "<CELL INDENT=\"x\"", status13},
      {"<WITH VAR=\"w\" EXPR=\"Ps\">", "<WITH VAR=\"w\">", status3},
      {"<COMMAND-HANDLER CMD-NAME=\"save\"", "<COMMAND-HANDLER", status3},
      {"<IF EXPR=\"Ps.flag\" VAR=\"f\"><LABEL/></IF>", "<LABEL/>", "<ELSE> without <IF>",
       "<ELSE>"},
      {"LABEL-SIDE=\"top\"", "LABEL-SIDE=\"right\"", "Invalid label side"},
      {"BOLD=\"1\"", "BOLD=\"true\"", "Invalid boolean attribute value"},
      {"STATES=\"hover,focused\"", "STATES=\"hover,x\"", "Unknown item state: x"},
      {"<ROW SOURCE=\"Ps.lines\" MULTIPLE=\"1\"", "<ROW MULTIPLE=\"1\"", status3},
      {"kind=\"rich\"", "", ""},  // optional with a default: still loads
      {"DEFAULT=\"plain\"", "REQUIRED=\"1\"", "'kind' attribute required.",
       "<ITEM TYPE=\"Card\""},
  };
  int n = 0;
  for (const Mutation& m : mutations) {
    const size_t at = text.find(m.from);
    // Stops with the missing fragment when the fixture no longer holds it; editing the fixture
    // therefore means keeping every from string in it.
    ASSERT_NE(std::string::npos, at) << m.from;
    std::string mutated = text;
    mutated.replace(at, strlen(m.from), m.to);
    // Every mutation gets a file and URL of its own, and that URL is part of the expected message.
    const std::string name = "mutation" + std::to_string(n++) + ".xms";
    ScreenForm* broken = Form(name, mutated);
    if (m.message.empty()) {
      EXPECT_NE(nullptr, broken) << m.from << ": " << LastError();
      continue;
    }
    ASSERT_EQ(nullptr, broken) << m.from;
    // Some damage shows up elsewhere. With the IF replaced by a LABEL, the failure stands at the
    // ELSE that lost its partner; with DEFAULT turned into REQUIRED, it stands at the Card item
    // that gives no kind.
    const size_t where = m.anchor != nullptr ? text.find(m.anchor) : at;
    int line = 1;
    for (size_t i = 0; i < where; ++i) line += text[i] == '\n';
    EXPECT_EQ("Error in line " + std::to_string(line) + " of screen form " +
                  Url(name).ToText().Text() + ".\n" + m.message,
              LastError())
        << m.from;
  }
}

TEST_F(ScreenTypeAttrsTest, GroupsBlocksAndBrowsers) {
  EXPECT_FLOAT_EQ(3.0F, Item("g0.xms", "<GROUP/>")->horizSpacingMultiplier);
  EXPECT_FLOAT_EQ(1.5F, Item("g1.xms", "<GROUP HORIZ-SPACING-MULTIPLIER=\"1.5\"/>")->horizSpacingMultiplier);
  // An empty multiplier is an error, not a request for the default of 3.0 that a missing attribute
  // gives.
  EXPECT_EQ("Attribute is not numeric: HORIZ-SPACING-MULTIPLIER",
            Failure("g2.xms", "<GROUP HORIZ-SPACING-MULTIPLIER=\"\"/>"));
  // Only plain digits count. A sign, a leading blank or a word gives 0 columns, and the form still
  // loads.
  struct Columns {
    const char* value;
    int32_t columns;
  } columns[] = {{"3", 3}, {"+3", 0}, {" 3", 0}, {"three", 0}};
  int n = 0;
  for (const Columns& c : columns) {
    const std::string tag = std::string("<COLUMN-BLOCK MAX-COLUMNS=\"") + c.value + "\"/>";
    EXPECT_EQ(c.columns, Item("cb" + std::to_string(n++) + ".xms", tag)->maxColumns) << c.value;
  }
  // The unclosed "(" does not fail the load, and typeScript is still set.
  FaFormItem* browser =
      Item("br.xms", "<HYPER ON-PAGE-LOAD=\"1\" NAVIGATE-COMPLETED-ACTION=\"(\"/>");
  EXPECT_NE(nullptr, browser->typeScript);
}

TEST_F(ScreenTypeAttrsTest, ControlItems) {
  EXPECT_EQ("EXPR attribute required.", Failure("l0.xms", "<LOOP/>"));
  FaFormItem* loop = Item("l1.xms", "<LOOP EXPR=\"a\" VAR=\"row\"/>");
  // The loop derives two more variable names from VAR: "row" gives row__HierLevel and row__Index.
  EXPECT_STREQ("row__HierLevel", MemberNameTable().GetName(loop->control->levelVarAtom).Text());
  EXPECT_STREQ("row__Index", MemberNameTable().GetName(loop->control->indexVarAtom).Text());
  // Even an empty LOOP gets a body item, so its children are always reached through that one
  // level.
  ASSERT_EQ(1u, loop->children.size());
  EXPECT_EQ(kFaLoopBody, loop->children[0]->type);
  loop = Item("l2.xms", "<LOOP EXPR=\"a\" VAR=\"r\"><PAGE/></LOOP>");
  EXPECT_EQ(1, loop->containsPage);
  EXPECT_EQ(1, loop->children[0]->containsPage);

  // TYPE wins over UNIT as the unit name. SOURCE and UNIT-EXPR are kept as passed-through pairs in
  // the order written, and the broken "(" among them does not fail the load.
  FaFormItem* subst = Item("s0.xms", "<SUBST TYPE=\"t\" UNIT=\"u\" SOURCE=\"(\" UNIT-EXPR=\"1\"/>");
  EXPECT_STREQ("t", subst->control->unitName.Text());
  ASSERT_EQ(2u, subst->passThrough.size());
  EXPECT_STREQ("SOURCE", subst->passThrough[0].first.Text());
  EXPECT_STREQ("UNIT-EXPR", subst->passThrough[1].first.Text());
  EXPECT_NE(nullptr, Item("s1.xms", "<SUBST FORM-DATA-EXPR=\"1\"/>")->control->formDataExpr);
  // FORM-EXPR takes precedence: FORM-DATA-EXPR is left null, and its broken expression raises no
  // error.
  subst = Item("s2.xms", "<SUBST FORM-EXPR=\"1\" FORM-DATA-EXPR=\"(\"/>");
  EXPECT_NE(nullptr, subst->control->formExpr);
  EXPECT_EQ(nullptr, subst->control->formDataExpr);
  EXPECT_EQ("Either UNIT or FORM-EXPR required.", Failure("s3.xms", "<SUBST MASTER-ITEM=\"1\"/>"));
}

TEST_F(ScreenTypeAttrsTest, EditAndListSettings) {
  // A bad length falls back to 0 without an error, even "12px", whose leading digits are not used.
  struct MaxLen {
    const char* value;
    uint32_t len;
  } lens[] = {{"12", 12}, {"12px", 0}, {"-1", 0}, {"", 0}};
  int n = 0;
  for (const MaxLen& c : lens) {
    const std::string tag = std::string("<EDIT MAX-LEN=\"") + c.value + "\"/>";
    EXPECT_EQ(c.len, Item("e" + std::to_string(n++) + ".xms", tag)->edit.maxLen) << c.value;
  }
  EXPECT_EQ(1, Item("li0.xms", "<GRID/>")->listSettings->gridLines);
  EXPECT_EQ(0, Item("li1.xms", "<LIST/>")->listSettings->gridLines);
  EXPECT_EQ(0, Item("li2.xms", "<GRID FULL-ROW-SELECT=\"1\"/>")->listSettings->rowMarks);
  EXPECT_EQ(1, Item("li3.xms", "<GRID SOLID-ROWS=\"0\"/>")->listSettings->rowMarks);
  EXPECT_EQ(1, Item("li4.xms", "<LIST SOLID-ROWS=\"0\" FULL-ROW-SELECT=\"1\"/>")
                   ->listSettings->fullRowSelect);
  EXPECT_EQ(4, Item("li5.xms", "<LIST STATES=\"hover\"/>")->states);
  // The setting has three outcomes: 2 without the attribute, 0 for "1", and 1 for a value such as
  // "x".
  EXPECT_EQ(2, Item("li6.xms", "<LIST/>")->listSettings->fast);
  EXPECT_EQ(0, Item("li7.xms", "<LIST FAST=\"1\"/>")->listSettings->fast);
  EXPECT_EQ(1, Item("li8.xms", "<LIST FAST=\"x\"/>")->listSettings->fast);
  ScreenForm* form = Form("li9.xms",
                          "<QARSO-SCREEN><GRID NAME=\"g\" SAMPLE=\"1\" GRID-LINES=\"0\"/>"
                          "<ITEM TYPE=\"g\" GRID-LINES=\"1\"/></QARSO-SCREEN>");
  ASSERT_NE(nullptr, form) << LastError();
  // An item made from a sample points at the sample's own list settings. The GRID-LINES="1" on the
  // use therefore has no effect, and a change made through one item would show in the other.
  EXPECT_EQ(form->root->children[0]->listSettings, form->root->children[1]->listSettings);
  EXPECT_EQ(0, form->root->children[1]->listSettings->gridLines);
}

TEST_F(ScreenTypeAttrsTest, MultipleRows) {
  ScreenForm* form = Form("rows.xms",
                          "<QARSO-SCREEN><GRID><LABEL/><ROW SOURCE=\"Doc.items\" MULTIPLE=\"1\">"
                          "<CELL/><CELL/></ROW></GRID></QARSO-SCREEN>");
  ASSERT_NE(nullptr, form) << LastError();
  const FaFormItem* grid = form->root->children[0];
  // One MULTIPLE row becomes two items: a loop whose body holds a copy for each element, and after
  // it the original row, now used for adding. With the label in front that makes three children.
  ASSERT_EQ(3u, grid->children.size());
  const FaFormItem* loop = grid->children[1];
  const FaFormItem* row = grid->children[2];
  ASSERT_EQ(kFaLoop, loop->type);
  ASSERT_EQ(1u, loop->children.size());
  const FaFormItem* body = loop->children[0];
  EXPECT_EQ(kFaLoopBody, body->type);
  const FaFormItem* copy = body->children[0];
  EXPECT_EQ(kFaRow, copy->type);
  EXPECT_EQ(2u, copy->children.size());
  // The flag is cleared on the copy and stays set on the original, which is how the two can be
  // told apart.
  EXPECT_EQ(0, copy->rowSettings->multiple);
  EXPECT_EQ(1, row->rowSettings->multiple);
  EXPECT_STREQ("{ ListElem.Doc.SetChanged(true); ListElem.Delete();  }",
               copy->scripts[kScriptDeleteAction]->ToSourceText().Text());
  EXPECT_EQ(nullptr, copy->scripts[kScriptSource]);
  // The original's two cells are gone from it; a single "+" link across all columns takes their
  // place.
  ASSERT_EQ(1u, row->children.size());
  const FaFormItem* add = row->children[0];
  EXPECT_STREQ("+", add->title.Text());
  EXPECT_EQ(1, add->isLink);
  ASSERT_NE(nullptr, add->FindStyledValue(kStyleBold));
  EXPECT_EQ(1, add->FindStyledValue(kStyleBold)->number);
  EXPECT_STREQ("List.Columns.length",
               add->FindStyledValue(kStyleHspan)->expr->ToSourceText().Text());
  EXPECT_STREQ("Doc.items.Add()", add->scripts[kScriptAction]->ToSourceText().Text());
  EXPECT_GT(row->itemNumber, copy->itemNumber);

  // The printed source keeps its meaning before ".Add()".
  form = Form("rows2.xms",
              "<QARSO-SCREEN><GRID><ROW SOURCE=\"a ? b : c\" MULTIPLE=\"1\"/></GRID></QARSO-SCREEN>");
  ASSERT_NE(nullptr, form) << LastError();
  // Appending the call to the text would give "a ? b : c.Add()", which calls Add on c alone. The
  // action must therefore go through addSource. The row comes first in this grid, so the add row
  // is child 1.
  const std::string action =
      form->root->children[0]->children[1]->children[0]->scripts[kScriptAction]->ToSourceText().Text();
  EXPECT_NE(std::string::npos, action.find("addSource.Add()")) << action;
  form = Form("rows3.xms", "<QARSO-SCREEN><GRID><ROW REPRO-SAMPLE=\"1\"><CELL/></ROW></GRID></QARSO-SCREEN>");
  ASSERT_NE(nullptr, form) << LastError();
  // With REPRO-SAMPLE the row is marked as multiple but not expanded, so the grid keeps its one
  // child.
  ASSERT_EQ(1u, form->root->children[0]->children.size());
  EXPECT_EQ(1, form->root->children[0]->children[0]->rowSettings->multiple);
}

TEST_F(ScreenTypeAttrsTest, TheSwitch) {
  // An empty INDENT means 1, while a value such as "x" is refused with status 13 in the mutation
  // test.
  EXPECT_EQ(1u, Item("c0.xms", "<ROW><CELL INDENT=\"\"/></ROW>")->children[0]->indent);
  EXPECT_EQ(3u, Item("c1.xms", "<ROW><CELL INDENT=\"3\"/></ROW>")->children[0]->indent);
  FaFormItem* row = Item("c2.xms", "<ROW><CHECK/><LINK/><CELL CHECK=\"1\"/></ROW>");
  EXPECT_EQ(1, row->children[0]->isCheck);
  EXPECT_EQ(1, row->children[1]->isLink);
  EXPECT_EQ(1, row->children[2]->isCheck);
  // A FRAME loads with labels inside but keeps none of them as children.
  EXPECT_TRUE(Item("f.xms", "<FRAME><LABEL/><LABEL/></FRAME>")->children.empty());
  EXPECT_EQ("", Failure("else0.xms", "<IF EXPR=\"1\"/><ELSE/>"));
  EXPECT_EQ("<ELSE> without <IF>", Failure("else1.xms", "<ELSE/>"));
  // ELSE must directly follow its IF; one item in between already separates them.
  EXPECT_EQ("<ELSE> without <IF>", Failure("else2.xms", "<IF EXPR=\"1\"/><LABEL/><ELSE/>"));
  // Registered first so that the expected number is known. The handler stores it in handleCmd, and
  // cmd stays 0.
  const uint32_t save = RegisterCommandName(BmStr::FromText("type-attrs-save"));
  FaFormItem* handler = Item("h0.xms", "<COMMAND-HANDLER CMD-NAME=\"type-attrs-save\"/>");
  EXPECT_EQ(save, handler->handleCmd);
  EXPECT_EQ(0u, handler->cmd);
  EXPECT_EQ(GetStatusText(3).Text(), Failure("h1.xms", "<COMMAND-HANDLER/>"));
  // The page sits two panels deep, so this checks that the mark travels all the way up to the root
  // and the form.
  ScreenForm* form = Form("pg.xms", "<QARSO-SCREEN><PANEL><PANEL><PAGE/></PANEL></PANEL></QARSO-SCREEN>");
  ASSERT_NE(nullptr, form);
  EXPECT_EQ(1, form->hasPages);
  EXPECT_EQ(1, form->root->containsPage);
  EXPECT_STREQ("MenuView", MemberNameTable().GetName(Item("m.xms", "<MENU/>")->viewAtom).Text());
  EXPECT_EQ(0u, Item("ci.xms", "<COMPLEX-ITEM/>")->viewAtom);
  EXPECT_EQ(GetStatusText(3).Text(), Failure("w.xms", "<WITH VAR=\"v\"/>"));
}

}  // namespace
