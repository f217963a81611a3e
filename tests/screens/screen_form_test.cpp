// Screen forms read from real files: the cache and its waiters, the parse
// frame with its error lines, the root attributes, the item tree and the
// light scan of sample forms.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "forms/form_files.h"
#include "screens/screen_form.h"

namespace {

// Writes small screen forms to disk and checks what reading them gives. Get stores a text and asks
// GetScreenForm for it, which parses through a cache shared between threads; LoadScreenForm makes
// a lighter scan, and ParseScreenFormText takes its text from memory. The thread tests slow and
// count the file reads through g_open_delay_ms and g_form_opens. A failed read returns status 8
// and leaves its text in LastError, which is compared with the frame built by Framed. Other tests
// build items by hand, without a parse.
class ScreenFormTest : public FormFilesTest {
 protected:
  // Writes the form and parses it through the cache.
  int Get(const std::string& name, const std::string& text, ScreenForm** out) {
    Write(name, text);
    return GetScreenForm(Url(name), out);
  }
  ScreenForm* Parsed(const std::string& name, const std::string& text) {
    ScreenForm* form = nullptr;
    EXPECT_EQ(0, Get(name, text, &form)) << LastError();
    return form;
  }
  std::string Framed(int line, const std::string& name, const std::string& message) {
    return "Error in line " + std::to_string(line) + " of screen form " +
           Url(name).ToText().Text() + ".\n" + message;
  }
};

TEST_F(ScreenFormTest, SixteenThreadsOnANewUrlReadItOnce) {
  Write("a.xms", "<QARSO-SCREEN><PANEL/></QARSO-SCREEN>");
  // The delay holds the first read open for 50 ms, so that other threads arrive while it is
  // running and have to wait for its result instead of opening the file themselves.
  g_open_delay_ms = 50;
  // Both vectors get their full size before the threads start, so each thread writes its own slot
  // and nothing is reallocated meanwhile. A status left at -1 fails the check for 0.
  std::vector<ScreenForm*> got(16, nullptr);
  std::vector<int> statuses(16, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] { statuses[i] = GetScreenForm(Url("a.xms"), &got[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1, g_form_opens.load());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(0, statuses[i]);
    EXPECT_EQ(got[0], got[i]);
  }
  ASSERT_NE(nullptr, got[0]);
  EXPECT_EQ(1u, got[0]->root->children.size());
}

// Threads that waited on a parse that fails report its error and hold no
// destroyed record; the next call reads the file again.
TEST_F(ScreenFormTest, AFailedParseIsReportedToEveryWaiterAndRetried) {
  Write("bad.xms", "<QARSO-SCREEN><PANEL></QARSO-SCREEN>");
  g_open_delay_ms = 50;
  std::vector<std::string> messages(8);
  std::vector<int> statuses(8, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ScreenForm* form = nullptr;
      statuses[i] = GetScreenForm(Url("bad.xms"), &form);
      messages[i] = LastError();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string expected = Framed(1, "bad.xms", GetStatusText(13).Text());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(8, statuses[i]);
    EXPECT_EQ(expected, messages[i]);
  }
  // The number of opens is not fixed: a thread that arrives after the failure starts a new read.
  // The count is taken as the base for the next step.
  const int opens = g_form_opens.load();
  EXPECT_GE(opens, 1);
  g_open_delay_ms = 0;
  ScreenForm* form = nullptr;
  // A failure is not cached, so this call opens the file once more, and after the rewrite below
  // the same URL loads.
  EXPECT_EQ(8, GetScreenForm(Url("bad.xms"), &form));
  EXPECT_EQ(opens + 1, g_form_opens.load());
  Write("bad.xms", "<QARSO-SCREEN/>");
  EXPECT_EQ(0, GetScreenForm(Url("bad.xms"), &form)) << LastError();
}

TEST_F(ScreenFormTest, AMissingFileNamesTheFormAroundTheLoadError) {
  ScreenForm* form = nullptr;
  ASSERT_EQ(8, GetScreenForm(Url("none.xms"), &form));
  EXPECT_EQ("Unable to load screen form " + std::string(Url("none.xms").ToText().Text()),
            LastError());
}

TEST_F(ScreenFormTest, FailuresAreFramedWithTheirLine) {
  struct Case {
    const char* text;
    int line;
    int status;  // the text of this status follows the frame
  } cases[] = {
      {"<QARSO-SCREEN>\n<PANEL>\n\n</QARSO-SCREEN>", 4, 13},
      {"<QARSO-SCREEN>\n<PANEL/>\n", 3, 7},
      {"<!-- a form -->\n<QARSO-FORM/>", 2, 13},
      {"<QARSO-SCREEN>\n<PANEL><LABEL></PANEL></LABEL>\n</QARSO-SCREEN>", 2, 13},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".xms";
    ScreenForm* form = nullptr;
    ASSERT_EQ(8, Get(name, c.text, &form)) << c.text;
    EXPECT_EQ(Framed(c.line, name, GetStatusText(c.status).Text()), LastError()) << c.text;
  }
  ScreenForm* form = nullptr;
  // A script error keeps its own message from the first character on and gets no line frame,
  // although the call returns the same status 8.
  ASSERT_EQ(8, Get("js.xms", "<QARSO-SCREEN\n INIT-ACTION=\"a = (\"/>", &form));
  EXPECT_EQ(0u, LastError().find("JavaScript syntax error.")) << LastError();
  EXPECT_EQ(std::string::npos, LastError().find("Error in line")) << LastError();
}

TEST_F(ScreenFormTest, RootAttributes) {
  // Neither attribute is kept: xcolor lacks the dash of the x- prefix, and UNKNOWN is dropped
  // without an error.
  ScreenForm* plain = Parsed("plain.xms", "<QARSO-SCREEN xcolor=\"1\" UNKNOWN=\"2\"/>");
  EXPECT_EQ(1, plain->caption);
  EXPECT_TRUE(plain->extraAttrs.empty());
  int n = 0;
  for (const char* value : {"0", "true", ""}) {
    const std::string text = std::string("<QARSO-SCREEN CAPTION=\"") + value + "\"/>";
    EXPECT_EQ(0, Parsed("c" + std::to_string(n++) + ".xms", text)->caption) << value;
  }
  // The x- prefix matches in either case and the names keep their spelling. resize comes out as 1
  // without an attribute for it.
  ScreenForm* form = Parsed(
      "root.xms",
      "<QARSO-SCREEN x-Color=\"red\" MAXIMIZED=\"1\" X-size=\"2\" xcolor=\"no\" "
      "TITLE-BAR-TYPE=\"slim\" LAYOUT-URL=\"lay.xml\" INIT-ACTION=\"Count++\" "
      "BEFORE-INIT-ACTION=\"Count++\" CLOSE-ACTION=\"Count++\" BEFORE-SAVE-ACTION=\"Count++\" "
      "SAVE-ACTION=\"Count++\" OK-ACTION=\"Count++\" EXIT-ACTION=\"Count++\" "
      "IS-DOC-CHANGED-EXPR=\"Count > 0\"><PANEL/></QARSO-SCREEN>");
  EXPECT_EQ(1, form->maximized);
  EXPECT_EQ(1, form->resize);
  EXPECT_STREQ("slim", form->titleBarType.Text());
  EXPECT_EQ(std::string(Url("lay.xml").ToText().Text()), form->layoutUrl.ToText().Text());
  ASSERT_EQ(2u, form->extraAttrs.size());
  EXPECT_STREQ("x-Color", form->extraAttrs[0].first.Text());
  EXPECT_STREQ("red", form->extraAttrs[0].second.Text());
  EXPECT_STREQ("X-size", form->extraAttrs[1].first.Text());
  // The tag above fills each slot of scripts, so a new root script needs its attribute added there
  // or this loop fails.
  for (const FaScript& script : form->scripts) EXPECT_NE(nullptr, script);
  EXPECT_EQ(nullptr, form->windowIconExpr);
}

TEST_F(ScreenFormTest, AFormReadFromTextTakesItsSourceFromTheRoot) {
  ScreenForm form;
  // The URL argument is empty, so the source name can come only from QARSO-SOURCE-URL. The item's
  // position holds a number that UrlNameTable turns back into text.
  ASSERT_EQ(0, ParseScreenFormText(&form,
                                   BmStr::FromText("<QARSO-SCREEN QARSO-SOURCE-URL=\"x-app://a/b.xms\">"
                                                   "<PANEL/></QARSO-SCREEN>"),
                                   BmUrl()))
      << LastError();
  ASSERT_EQ(1u, form.root->children.size());
  EXPECT_NE(0u, form.root->children[0]->sourcePos.source);
  EXPECT_STREQ("x-app://a/b.xms", UrlNameTable().GetName(form.root->children[0]->sourcePos.source).Text());
}

TEST_F(ScreenFormTest, ItemTypesAndNumbers) {
  // What a tag becomes depends on its surroundings. COL and LINK in a ROW turn into cells, and so
  // does a LABEL in a CONTAINER there, while a PANEL ends that effect. MULTILINE needs "1"; with
  // "true" the item stays a plain line.
  ScreenForm* form = Parsed(
      "tree.xms",
      "<QARSO-SCREEN>\n"
      "<!-- none -->\n"
      "<ROW><CONTAINER><LABEL/></CONTAINER><PANEL><LABEL/></PANEL><COL/><LINK/>"
      "<ACCELERATOR><LABEL/><LABEL/></ACCELERATOR></ROW>\n"
      "<COLUMNS><COL/></COLUMNS><PANEL><LINK><LABEL/></LINK><CHECK/></PANEL>\n"
      "<LINE MULTILINE=\"1\"/><LINE MULTILINE=\"true\"/><LINE ADAPTIVE=\"1\"/><LABEL/>\n"
      "</QARSO-SCREEN>");
  FaFormItem* root = form->root;
  EXPECT_EQ(1u, root->itemNumber);
  EXPECT_EQ(kFaPanel, root->type);
  ASSERT_EQ(7u, root->children.size());
  FaFormItem* row = root->children[0];
  EXPECT_EQ(2u, row->itemNumber);
  ASSERT_EQ(4u, row->children.size());  // the accelerator makes no item
  EXPECT_EQ(kFaCell, row->children[0]->children[0]->type);
  EXPECT_EQ(kFaLabel, row->children[1]->children[0]->type);
  EXPECT_EQ(kFaCell, row->children[2]->type);
  EXPECT_EQ(kFaCell, row->children[3]->type);
  EXPECT_EQ(kFaCol, root->children[1]->children[0]->type);
  FaFormItem* panel = root->children[2];
  ASSERT_EQ(2u, panel->children.size());
  EXPECT_EQ(kFaContainer, panel->children[0]->type);  // content unread
  EXPECT_TRUE(panel->children[0]->children.empty());
  EXPECT_EQ(kFaContainer, panel->children[1]->type);
  EXPECT_EQ(kFaMultiLine, root->children[3]->type);
  EXPECT_EQ(kFaLine, root->children[4]->type);
  EXPECT_EQ(kFaMultiLine, root->children[5]->type);
  EXPECT_EQ(kFaLabel, root->children[6]->type);
  // sourcePos.line counts from 0, unlike the messages: the label stands on the fifth line of the
  // text.
  EXPECT_EQ(4, root->children[6]->sourcePos.line);
}

TEST_F(ScreenFormTest, ConstructionDefaultsByType) {
  ScreenForm form;
  const FaFormItem group(kFaGroup, &form, nullptr);
  EXPECT_FLOAT_EQ(3.0F, group.horizSpacingMultiplier);
  EXPECT_EQ(1, group.flags[kFlagFreeChildLabels]);
  EXPECT_EQ(kFaNotGiven, group.border);
  EXPECT_EQ(1, group.flags[kFlagAutoUpdate]);
  const FaFormItem page(kFaPage, &form, nullptr);
  EXPECT_EQ(1, page.flags[kFlagOwnTitle]);
  const FaFormItem list(kFaList, &form, nullptr);
  ASSERT_NE(nullptr, list.listSettings);
  EXPECT_EQ(kFaNotGiven, list.listSettings->fast);
  const FaFormItem loop(kFaLoop, &form, nullptr);
  EXPECT_NE(nullptr, loop.control);
  // Constructing an item takes a number from the form's counter even when it has no parent; four
  // items were made.
  EXPECT_EQ(4u, form.itemCounter);
}

TEST_F(ScreenFormTest, PathsNamesAndChildren) {
  ScreenForm form;
  auto* root = new FaFormItem(kFaPanel, &form, nullptr);
  form.root = root;
  auto add = [&](FaFormItem* parent, const char* name) {
    auto* item = new FaFormItem(kFaPanel, &form, parent);
    if (name != nullptr) item->nameAtom = MemberNameTable().InternText(name);
    EXPECT_EQ(0, parent->AppendChild(item));
    return item;
  };
  FaFormItem* a = add(root, "a");
  FaFormItem* b = add(a, "b");
  FaFormItem* unnamed = add(a, nullptr);
  EXPECT_EQ(b, root->FindByPath(BmStr::FromText("a.b")));
  // The star is no wildcard: b comes first among the children of a, yet the unnamed item is found.
  // An empty part adds no step, so "" gives root and "a." gives a.
  EXPECT_EQ(unnamed, root->FindByPath(BmStr::FromText("a.*")));
  EXPECT_EQ(root, root->FindByPath(BmStr::FromText("")));
  EXPECT_EQ(a, root->FindByPath(BmStr::FromText("a.")));
  EXPECT_EQ(nullptr, root->FindByPath(BmStr::FromText("a.c")));
  // A component longer than any buffer is compared whole.
  const std::string long_name(5000, 'n');
  FaFormItem* far = add(b, long_name.c_str());
  EXPECT_EQ(far, root->FindByPath(BmStr::FromText(("a.b." + long_name).c_str())));
  EXPECT_EQ(nullptr, root->FindByPath(BmStr::FromText(("a.b." + long_name + "x").c_str())));
  EXPECT_EQ(b, root->FindByNameAtom(b->nameAtom));

  uint32_t count = 0;
  ASSERT_EQ(0, a->GetChildCount(&count));
  EXPECT_EQ(2u, count);
  BmVariant child;
  uint32_t next = 0;
  EXPECT_EQ(4, a->GetChild(count, &child, &next));
  EXPECT_EQ(15, a->GetMember(0, &child));
  EXPECT_EQ(3, a->SetChild(0, child));

  FaFormItem* copy = nullptr;
  EXPECT_EQ(3, FaFormItem::CloneTree(*a, nullptr, nullptr, &copy));
  const uint32_t before = form.itemCounter;
  ASSERT_EQ(0, FaFormItem::CloneTree(*a, root, nullptr, &copy));
  // a, b, the long-named item and the unnamed one take four new numbers, and the copy of a gets
  // the first of them.
  EXPECT_EQ(before + 4, form.itemCounter);
  EXPECT_EQ(before + 1, copy->itemNumber);
  ASSERT_EQ(2u, copy->children.size());
  EXPECT_EQ(b->nameAtom, copy->children[0]->nameAtom);
  EXPECT_EQ(copy, copy->children[0]->parent);
  // Adding the copy to its parent is left to the caller; a copy that is not appended has to be
  // released instead.
  ASSERT_EQ(0, root->AppendChild(copy));
}

TEST_F(ScreenFormTest, CommandNamesAreNumberedOnceAcrossThreads) {
  const uint32_t first = RegisterCommandName(BmStr::FromText("cmd-first"));
  const uint32_t second = RegisterCommandName(BmStr::FromText("cmd-second"));
  EXPECT_EQ(first + 1, second);
  EXPECT_EQ(first, RegisterCommandName(BmStr::FromText("cmd-first")));
  std::vector<std::thread> threads;
  std::vector<uint32_t> numbers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        numbers[i] = RegisterCommandName(BmStr::FromText(("cmd-" + std::to_string(k)).c_str()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint32_t number : numbers) EXPECT_EQ(numbers[0], number);
  // Each thread registers cmd-0 to cmd-49 in order and keeps the number of cmd-49. Whichever
  // thread adds that name first has already passed the 49 others, so it gets the last of 50 new
  // numbers, second + 50. A number lost or given twice in a race would change it.
  EXPECT_EQ(second + 50, numbers[0]);
}

TEST_F(ScreenFormTest, TheLightScanIndexesNamedSamplesOnly) {
  // Of the four panels A alone has both a name and SAMPLE="1": X is no sample, the second has no
  // name, and B says "true".
  Write("s.xms",
        "<QARSO-SCREEN><PANEL NAME=\"X\"><LABEL/></PANEL><PANEL SAMPLE=\"1\"/>"
        "<PANEL SAMPLE=\"1\" NAME=\"A\"><EDIT/></PANEL><PANEL SAMPLE=\"true\" NAME=\"B\"/>"
        "</QARSO-SCREEN>");
  std::unique_ptr<ScreenForm> form;
  ASSERT_EQ(0, LoadScreenForm(Url("s.xms"), &form)) << LastError();
  ASSERT_EQ(1u, form->sampleNames.size());
  EXPECT_STREQ("A", MemberNameTable().GetName(form->sampleNames[0]).Text());
  EXPECT_EQ(nullptr, form->root);
  EXPECT_EQ(0u, form->itemCounter);

  // The scan builds no items but still checks the structure: this end tag has one letter too many.
  Write("t.xms", "<QARSO-SCREEN>\n<PANEL/>\n</QARSO-SCREENX>");
  EXPECT_EQ(8, LoadScreenForm(Url("t.xms"), &form));
  EXPECT_EQ(Framed(3, "t.xms", GetStatusText(13).Text()), LastError());
  Write("u.xms", "\n<QARSO-FORM/>");
  EXPECT_EQ(8, LoadScreenForm(Url("u.xms"), &form));
  EXPECT_EQ(Framed(2, "u.xms", GetStatusText(13).Text()), LastError());
}

}  // namespace
