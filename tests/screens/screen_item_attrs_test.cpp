// The attributes every screen-form item accepts, read from real tags by
// the real parse: style values, sub-records, states and tips, compiled
// scripts, and the common rules with their messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "forms/form_files.h"
#include "screens/fa_attr_reader.h"
#include "screens/fa_style_attrs.h"
#include "util/xm_tag_reader.h"
#include "screens/screen_form.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "util/ui_language_hooks.h"

namespace {

// Checks how the attributes of an item tag end up in the parsed item. ParseForm wraps the tag in a
// root element and parses it from memory; Item hands out the first child, Style looks up one style
// record in it, and Failure returns the error text without its line frame. Each of these calls
// replaces the form in form_, so pointers from an earlier call are dead. A native function counts
// its calls in g_native_calls to show that scripts are compiled but not run.
std::atomic<int> g_native_calls{0};

int CountingNative(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  ++g_native_calls;
  return 0;
}

class ScreenItemAttrsTest : public FormFilesTest {
 protected:
  // The form's text with items in the root; status of the parse.
  int ParseForm(const std::string& items, const std::string& root_attrs = "") {
    form_ = std::make_unique<ScreenForm>();
    const std::string text = "<QARSO-SCREEN" + root_attrs + ">" + items + "</QARSO-SCREEN>";
    // With an empty URL the frame reads "of screen form ." with nothing before the dot; Failure
    // and the last test rely on that.
    return ParseScreenFormText(form_.get(), BmStr::FromText(text.c_str()), BmUrl());
  }
  // The first item of a form holding only tag.
  FaFormItem* Item(const std::string& tag) {
    const int status = ParseForm(tag);
    EXPECT_EQ(0, status) << tag << ": " << LastError();
    if (status != 0 || form_->root->children.empty()) return nullptr;
    return form_->root->children[0];
  }
  // The message of a failing item; "" when it parsed.
  std::string Failure(const std::string& tag) {
    if (ParseForm(tag) == 0) return "";
    const std::string message = LastError();
    const std::string frame = "Error in line 1 of screen form .\n";
    return message.rfind(frame, 0) == 0 ? message.substr(frame.size()) : message;
  }
  const FaStyledValue* Style(const std::string& tag, uint32_t code) {
    FaFormItem* item = Item(tag);
    return item != nullptr ? item->FindStyledValue(code) : nullptr;
  }

  std::unique_ptr<ScreenForm> form_;
};

TEST_F(ScreenItemAttrsTest, StyleValues) {
  // Two values mean vertical, then horizontal, as in CSS, but measures are stored left, top,
  // right, bottom: "4px 8px" becomes 8, 4, 8, 4.
  const FaStyledValue* padding = Style("<PANEL PADDING=\"4px 8px\"/>", kStylePadding);
  ASSERT_NE(nullptr, padding);
  EXPECT_FLOAT_EQ(8, padding->measures[0].value);  // left
  EXPECT_FLOAT_EQ(4, padding->measures[1].value);  // top
  EXPECT_FLOAT_EQ(8, padding->measures[2].value);  // right
  EXPECT_FLOAT_EQ(4, padding->measures[3].value);  // bottom
  EXPECT_EQ(kMeasurePixels, padding->measures[3].kind);
  // Three values are top, sides and bottom, so "1 2 3" is stored as 2, 1, 2, 3. A number without a
  // unit is kMeasurePlain, not pixels.
  padding = Style("<PANEL PADDING=\"1 2 3\"/>", kStylePadding);
  ASSERT_NE(nullptr, padding);
  EXPECT_FLOAT_EQ(2, padding->measures[0].value);
  EXPECT_FLOAT_EQ(1, padding->measures[1].value);
  EXPECT_FLOAT_EQ(2, padding->measures[2].value);
  EXPECT_FLOAT_EQ(3, padding->measures[3].value);
  EXPECT_EQ(kMeasurePlain, padding->measures[0].kind);
  // One value fills both coordinates, and a negative one is accepted here, unlike in PADDING or
  // BORDER-WIDTH.
  const FaStyledValue* position = Style("<PANEL POSITION=\"-10px\"/>", kStylePosition);
  ASSERT_NE(nullptr, position);
  EXPECT_FLOAT_EQ(-10, position->measures[0].value);
  EXPECT_FLOAT_EQ(-10, position->measures[1].value);
  const FaStyledValue* opacity =
      Style("<PANEL SHADOW-GRADIENT-OPACITY=\"1\"/>", kStyleShadowGradientOpacity);
  ASSERT_NE(nullptr, opacity);
  EXPECT_FLOAT_EQ(1, opacity->fraction);
  // Numbers outside the signed 32-bit range are clamped to its ends, not refused: 99999999999
  // becomes 2147483647.
  struct Integer {
    const char* value;
    int64_t number;
  } integers[] = {{"+700", 700}, {"-3", -3}, {"99999999999", 2147483647}, {"-99999999999", INT32_MIN}};
  for (const Integer& c : integers) {
    const FaStyledValue* weight =
        Style(std::string("<PANEL FONT-WEIGHT=\"") + c.value + "\"/>", kStyleFontWeight);
    ASSERT_NE(nullptr, weight) << c.value;
    EXPECT_EQ(c.number, weight->number) << c.value;
  }
  const FaStyledValue* debug = Style("<PANEL DEBUG-BK-COLOR=\"1\"/>", kStyleDebugBkColor);
  ASSERT_NE(nullptr, debug);
  EXPECT_EQ(0xFFC942, debug->number);
  const FaStyledValue* extra = Style("<PANEL EXTRA-INFO-EXPR=\"1 + 1\"/>", kStyleExtraInfo);
  ASSERT_NE(nullptr, extra);
  EXPECT_NE(nullptr, extra->expr);
}

TEST_F(ScreenItemAttrsTest, StyleFailures) {
  const std::string status13 = GetStatusText(13).Text();
  // The whole text has to fit: a blank after 0.5, an empty opacity or 7.5 for an integer fails
  // with status 13, as does a fifth padding value or a third position value. BOLD refuses "true",
  // where CAPTION on the root reads it as 0. In "12 px" everything after the digits is the unit,
  // blank included, hence the two spaces in the message.
  struct Case {
    const char* tag;
    std::string message;
  } cases[] = {
      {"<PANEL PADDING=\"1 2 3 4 5\"/>", status13},
      {"<PANEL POSITION=\"1px 2px 3px\"/>", status13},
      {"<PANEL BORDER-WIDTH=\"-1px\"/>", "Negative value is not allowed"},
      {"<PANEL PADDING=\"1 -2\"/>", "Negative value is not allowed"},
      {"<PANEL SHADOW-GRADIENT-OPACITY=\"1.5\"/>", "Value must be between 0 and 1"},
      {"<PANEL SHADOW-GRADIENT-OPACITY=\"0.5 \"/>", status13},
      {"<PANEL SHADOW-GRADIENT-OPACITY=\"\"/>", status13},
      {"<PANEL FONT-WEIGHT=\"bold\"/>", status13},
      {"<PANEL FONT-WEIGHT=\"7.5\"/>", status13},
      {"<PANEL BOLD=\"true\"/>", "Invalid boolean attribute value"},
      {"<PANEL EXTRA-INFO=\"x\"/>", "Expression required"},
      {"<PANEL FONT-CLASS=\"Bold\"/>", "Invalid font class: Bold"},
      {"<PANEL FONT-SIZE=\"12 px\"/>", "Invalid measure unit:  px"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, Failure(c.tag)) << c.tag;
  // BK-COLOR has no shortcut: "1" goes to the colour parser, which refuses it.
  EXPECT_NE("", Failure("<PANEL BK-COLOR=\"1\"/>"));
  EXPECT_EQ("", Failure("<PANEL FONT-CLASS=\"small-bold\" TEXT-COLOR=\"#102030\"/>"));
}

TEST_F(ScreenItemAttrsTest, StyleRecordsAndTips) {
  // A later attribute for the same style overwrites the record in place, so the plain colour and
  // tip win and their expressions are gone: two records, not four. FOO-EXPR names no style, and
  // its broken script causes no error.
  FaFormItem* item = Item(
      "<PANEL TEXT-COLOR-EXPR=\"c\" TEXT-COLOR=\"#010203\" FOO-EXPR=\"(\" "
      "TIP-TEXT-EXPR=\"t\" TIP-TEXT=\"plain\"/>");
  ASSERT_NE(nullptr, item);
  ASSERT_EQ(2u, item->styledValues.size());
  EXPECT_EQ(kStyleTextColor, item->styledValues[0].code);
  EXPECT_EQ(nullptr, item->styledValues[0].expr);
  // Red goes into the lowest byte, so #010203 is stored as 0x030201.
  EXPECT_EQ(0x030201, item->styledValues[0].number);
  const FaStyledValue* tip = item->FindStyledValue(kStyleTipText);
  ASSERT_NE(nullptr, tip);
  EXPECT_STREQ("plain", tip->text.Text());
  EXPECT_EQ(nullptr, tip->expr);
  // With -EXPR cut off no style name is left. The attribute is passed over without an error and
  // adds no record.
  XmTagAttr bare;
  bare.name = "-EXPR";
  bare.value = BmStr::FromText("(");
  bool localized = false;
  EXPECT_EQ(0, ParseStyleAttr(item, FaAttrReader{nullptr, item}, bare, &localized));
  EXPECT_EQ(2u, item->styledValues.size());

  GetUiLanguageHooks().ui_language = [] { return BmStr::FromText("ru"); };
  tip = Style("<PANEL lang-ru:TIP-TEXT=\"podskazka\"/>", kStyleTipText);
  ASSERT_NE(nullptr, tip);
  EXPECT_STREQ("podskazka", tip->text.Text());
  // The localized title wins although the plain one comes later; CommonRules checks the other
  // order. A title makes no tip record.
  item = Item("<PANEL lang-ru:TITLE=\"zagolovok\" TITLE=\"title\"/>");
  ASSERT_NE(nullptr, item);
  EXPECT_STREQ("zagolovok", item->title.Text());
  EXPECT_EQ(nullptr, item->FindStyledValue(kStyleTipText));
}

TEST_F(ScreenItemAttrsTest, States) {
  // States are bits: hover and pressed together give 3, and normal adds none. An EDIT starts with
  // 4 unless BORDER="0" takes it away, and a SPLIT starts with 3 unless it is FIXED.
  struct Case {
    const char* tag;
    int states;
  } cases[] = {
      {"<PANEL STATES=\"hover,pressed\"/>", 3},
      {"<PANEL STATES=\"normal\"/>", 0},
      {"<EDIT BORDER=\"0\"/>", 0},
      {"<EDIT/>", 4},
      {"<EDIT BORDER=\"1\"/>", 4},
      {"<CODE-EDIT/>", 4},
      {"<SPLIT/>", 3},
      {"<SPLIT FIXED=\"1\"/>", 0},
  };
  for (const Case& c : cases) {
    FaFormItem* item = Item(c.tag);
    ASSERT_NE(nullptr, item) << c.tag;
    EXPECT_EQ(c.states, item->states) << c.tag;
  }
  // Names are split at the comma and not trimmed, so the blank belongs to the unknown name.
  EXPECT_EQ("Unknown item state:  pressed", Failure("<PANEL STATES=\"hover, pressed\"/>"));
  // The flag is dropped unless the item has the pressed state.
  EXPECT_EQ(0, Item("<PANEL TRANSFERABLE-PRESSED-STATE=\"1\"/>")->flags[kFlagTransferablePressedState]);
  EXPECT_EQ(1, Item("<PANEL STATES=\"pressed\" TRANSFERABLE-PRESSED-STATE=\"1\"/>")
                   ->flags[kFlagTransferablePressedState]);
}

// Scripts are compiled where they stand and never run while a form loads.
TEST_F(ScreenItemAttrsTest, ScriptsCompiledNeverRun) {
  ASSERT_EQ(0, GlobalEnvironment().AddNativeFunctionByName("ScreenCountCall", &CountingNative));
  // Cleared before the parse, so that a script run while loading would show as a count above 0.
  g_native_calls = 0;
  // DESTROY-ACTION holds a broken script and the parse still succeeds, so it is not compiled on
  // this PANEL. WIDTH and WIDTH-EXPR are both kept, and the given width cancels FULL-CELL-WIDTH.
  FaFormItem* item = Item(
      "<PANEL ON-UPDATE-SOURCE=\"ScreenCountCall()\" DESTROY-ACTION=\"(\" "
      "WIDTH=\"10px\" WIDTH-EXPR=\"ScreenCountCall()\" FULL-CELL-WIDTH=\"1\" "
      "ACTION=\"ScreenCountCall()\" OnCommand=\"ScreenCountCall()\" "
      "URL-EXPR=\"ScreenCountCall()\" ITALIC-EXPR=\"ScreenCountCall()\"/>");
  ASSERT_NE(nullptr, item);
  EXPECT_NE(nullptr, item->scripts[kScriptOnUpdateSource]);
  EXPECT_NE(nullptr, item->scripts[kScriptWidthExpr]);
  EXPECT_NE(nullptr, item->scripts[kScriptAction]);
  EXPECT_FLOAT_EQ(10, item->width.value);
  EXPECT_EQ(0, item->flags[kFlagFullCellWidth]);
  ASSERT_TRUE(item->urlSettings.has_value());
  EXPECT_NE(nullptr, item->urlSettings->urlExpr);
  ASSERT_TRUE(item->font.has_value());
  EXPECT_NE(nullptr, item->font->italicExpr);
  EXPECT_EQ(0, g_native_calls.load());
  // In a SUBST with UNIT the broken SOURCE raises no error, and its script slot stays null.
  item = Item("<SUBST UNIT=\"u\" SOURCE=\"(\"/>");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(nullptr, item->scripts[kScriptSource]);

  // Of two broken scripts the first in reading order is reported, at its
  // own line, without a frame.
  ASSERT_EQ(8, ParseForm("\n<PANEL\n UPDATE-ACTION=\"(\"\n KEY=\"[\"/>"));
  const std::string message = LastError();
  EXPECT_EQ(0u, message.find("JavaScript syntax error.")) << message;
  EXPECT_NE(std::string::npos, message.find("line 4")) << message;
  EXPECT_EQ(std::string::npos, message.find("Error in line")) << message;
}

TEST_F(ScreenItemAttrsTest, CommonRules) {
  EXPECT_EQ(0, Item("<PANEL SAMPLE=\"true\"/>")->sample);
  FaFormItem* selector = Item("<SELECTOR><PANEL/></SELECTOR>");
  ASSERT_EQ(1u, selector->children.size());
  EXPECT_EQ(1, selector->children[0]->sample);
  EXPECT_EQ(0u, Item("<PANEL ALIGN=\"left\"/>")->align);
  EXPECT_EQ(3u, Item("<PANEL ALIGN=\"right\"/>")->align);
  // The fields do not hold the attribute's own number: V2-SPACING="1" leaves both at 0, while
  // V3-SPACING="0" gives 2 and 1.
  FaFormItem* item = Item("<PANEL V2-SPACING=\"1\"/>");
  EXPECT_EQ(0, item->v2Spacing);
  EXPECT_EQ(0, item->v3Spacing);
  item = Item("<PANEL V3-SPACING=\"0\"/>");
  EXPECT_EQ(2, item->v2Spacing);
  EXPECT_EQ(1, item->v3Spacing);
  EXPECT_EQ(1, Item("<PANEL LEFT-MARGIN=\"0\"/>")->stdMargins);
  EXPECT_EQ(0, Item("<PANEL STD-MARGINS=\"1\" LEFT-MARGIN=\"0\"/>")->stdMargins);
  EXPECT_EQ(0, Item("<PANEL KEEP-TO-PREV=\"1\" KEEP-WITH-PREV=\"0\"/>")->flags[kFlagKeepToPrev]);
  EXPECT_EQ(2u, Item("<PANEL CMD=\"2\"/>")->cmd);
  const uint32_t number = RegisterCommandName(BmStr::FromText("screen-attrs-cmd"));
  // A command name has to be registered before the form is read: "other" is not, and gives 0
  // without an error.
  item = Item("<PANEL CMD-NAME=\"screen-attrs-cmd\" HANDLE-CMD=\"other\"/>");
  EXPECT_EQ(number, item->cmd);
  EXPECT_EQ(0u, item->handleCmd);
  EXPECT_EQ(number, Item("<PANEL HANDLE-CMD=\"screen-attrs-cmd\"/>")->handleCmd);
  EXPECT_EQ(0, Item("<PANEL FULL-CELL-WIDTH=\"1\" WIDTH=\"5\"/>")->flags[kFlagFullCellWidth]);
  EXPECT_EQ(1, Item("<PANEL FULL-CELL-WIDTH=\"1\"/>")->flags[kFlagFullCellWidth]);
  item = Item("<PANEL HEIGHT=\"auto\"/>");
  EXPECT_EQ(1, item->flags[kFlagAutoHeight]);
  EXPECT_EQ(kMeasureAuto, item->height.kind);
  // HEIGHT is read before HEIGHT-EXPR whatever the tag's order.
  EXPECT_NE(nullptr, Item("<PANEL HEIGHT-EXPR=\"1\" HEIGHT=\"5\"/>")->scripts[kScriptHeightExpr]);
  EXPECT_FALSE(Item("<PANEL HREF-CHECK-ALWAYS=\"1\"/>")->link.has_value());
  EXPECT_EQ(1, Item("<PANEL HREF=\"a.htm\" HREF-CHECK-ALWAYS=\"1\"/>")->link->checkAlways);
  // The empty name keeps its place as atom 0, so positions in the list still match the text.
  item = Item("<PANEL INNER-ZONE=\"a,,b\"/>");
  ASSERT_EQ(3u, item->innerZones.size());
  EXPECT_EQ(0u, item->innerZones[1]);
  EXPECT_STREQ("b", MemberNameTable().GetName(item->innerZones[2]).Text());
  // Text between two ## marks is evaluated while the form loads, so 1+1 becomes 2; a mark without
  // its partner stays as text.
  EXPECT_STREQ("a2b", Item("<PANEL TITLE=\"a##1+1##b\"/>")->title.Text());
  EXPECT_STREQ("a##b", Item("<PANEL TITLE=\"a##b\"/>")->title.Text());
  GetUiLanguageHooks().ui_language = [] { return BmStr::FromText("ru"); };
  EXPECT_STREQ("ru", Item("<PANEL TITLE=\"en\" lang-ru:TITLE=\"ru\"/>")->title.Text());
  EXPECT_STREQ("col", Item("<ROW><CELL COL-TITLE=\"col\" LABEL-TITLE=\"l\"/></ROW>")
                          ->children[0]->labelTitle.Text());

  // A maximized root ignores its WIDTH, which stays 0.
  ASSERT_EQ(0, ParseForm("", " MAXIMIZED=\"1\" WIDTH=\"400\""));
  EXPECT_FLOAT_EQ(0, form_->root->width.value);
  ASSERT_EQ(0, ParseForm("", " WIDTH=\"400\""));
  EXPECT_FLOAT_EQ(400, form_->root->width.value);
}

TEST_F(ScreenItemAttrsTest, MessagesAreFramedWithTheTagsLine) {
  struct Case {
    const char* attr;
    const char* message;
  } cases[] = {
      {"SWITCH-TYPE=\"tab\" LABEL-SIDE=\"right\"", "Invalid label side"},
      {"BORDER-SHAPE=\"square\"", "Invalid border shape"},
      {"BK-GRADIENT-DIRECTION=\"x\"", "Invalid direction: x"},
      {"POSITION-BASE=\"middle\"", "Invalid POSITION-BASE attribute value"},
      {"SWITCH-TYPE=\"tab\"", "Invalid switch type"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(8, ParseForm(std::string("\n\n<PANEL ") + c.attr + "/>")) << c.attr;
    EXPECT_EQ(std::string("Error in line 3 of screen form .\n") + c.message, LastError());
  }
  // The items share compiled scripts with their copies.
  FaFormItem* item = Item("<PANEL ACTION=\"1\" FONT-NAME=\"Arial\"/>");
  FaFormItem* copy = nullptr;
  ASSERT_EQ(0, FaFormItem::CloneTree(*item, form_->root, nullptr, &copy));
  EXPECT_EQ(item->scripts[kScriptAction], copy->scripts[kScriptAction]);
  copy->font->name = BmStr::FromText("Courier");
  EXPECT_STREQ("Arial", item->font->name.Text());
  // The copy was not appended to a parent, so the test has to release it.
  copy->Release();
}

}  // namespace
