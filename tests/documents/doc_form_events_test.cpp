/*
 * Form files written by each test drive document creation and single calls on the new document,
 * and the tests check which expressions ran, what was logged and which values or errors came out.
 * Expressions report through note(), which the fixture's script probe appends to the events list;
 * tests that compare events empty the list after creation, so that only the call under test
 * counts. The shared-document tests instead use the counted test scheme and replace the storage
 * hooks, which the fixture puts back afterwards.
 */
#include "documents_fixture.h"
#include "elements/elem_factory.h"
#include "support/log_capture.h"

namespace {

using FormEventsTest = DocumentsTest;

DocRef NewDoc(XmForm* form) {
  XmDoc* raw = nullptr;
  // ASSERT_EQ needs a function that returns void, so a failed creation is only recorded here and
  // the helper still returns.
  EXPECT_EQ(CreateNewDoc(form, &raw, false, BmUrl()), 0) << LastError();
  return DocRef::Adopt(raw);
}

// An expression refuses access only when it gives false or fails to evaluate. The probe's note()
// sets no result and 'no' is a non-empty string, and both still allow; the failing call is also
// the one case that must leave a log line.
TEST_F(FormEventsTest, CheckWriteAccessRefusesOnlyFalseAndFailures) {
  struct Case {
    const char* expr;
    bool allowed;
    bool logged;
  };
  const Case cases[] = {
      {"note(elem == undefined ? 'no element' : 'element')", true, false},
      {"'no'", true, false},
      {"false", false, false},
      {"noSuchFunction()", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    // The increment happens here, so the first case writes cwa0.xmd and runs the rest of the body
    // with n at 1. The check for n == 1 below therefore belongs to the first row of the table, the
    // one that calls note().
    const std::string name = "cwa" + std::to_string(n++) + ".xmd";
    WriteForm(name, std::string(R"(<QARSO-FORM><doc><a/><METHOD NAME="OnCheckWriteAccess" )") +
                        "EXPR=\"" + c.expr +
                        "\"><PARAM NAME=\"elem\"/></METHOD></doc></QARSO-FORM>");
    DocRef doc = NewDoc(Form(name));
    // Capturing starts once the document exists, so messages from loading the form or creating the
    // document stay out of the count.
    ScopedLogCapture log;
    XmElem* a = doc->TopElem()->FindChildByName(Atom("a"));
    events.clear();
    EXPECT_EQ(doc->CheckWriteAccess(a), c.allowed);
    if (n == 1) {
      EXPECT_EQ(events, std::vector<std::string>{"element"});
    }
    const auto lines = log.TextsOf("");
    // This has to be an ASSERT: with no line captured, reading lines[0] below would go past the
    // end of the vector.
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << (lines.empty() ? "" : lines[0]);
    if (c.logged) {
      EXPECT_EQ(lines[0].rfind("OnCheckWriteAccess error: ", 0), 0u) << lines[0];
    }
  }
  // cwa2.xmd is the form of the third case, whose expression is false, yet a null element is still
  // allowed.
  EXPECT_TRUE(NewDoc(Form("cwa2.xmd"))->CheckWriteAccess(nullptr));
}

TEST_F(FormEventsTest, SharedDocumentsThatFailToLoad) {
  // Status 3 is passed on by the test scheme without raising a message, so the error is the single
  // "Unable to load" line. Status 8 raises "test scheme failure", which the second half expects as
  // an added line. Creation answers 8 both times.
  TestScheme::Set("/gone.xml", "", 3);
  WriteForm("share3.xmd",
            R"(<QARSO-FORM><doc><SHARE DOC="xtest://h/gone.xml"/></doc></QARSO-FORM>)");
  XmDoc* raw = nullptr;
  EXPECT_EQ(CreateNewDoc(Form("share3.xmd"), &raw, false, BmUrl()), 8);
  EXPECT_EQ(LastError(), "Unable to load document xtest://h/gone.xml");
  TestScheme::Set("/bad.xml", "", 8);
  WriteForm("share8.xmd",
            R"(<QARSO-FORM><doc><SHARE DOC="xtest://h/bad.xml"/></doc></QARSO-FORM>)");
  EXPECT_EQ(CreateNewDoc(Form("share8.xmd"), &raw, false, BmUrl()), 8);
  EXPECT_EQ(LastError(), "Unable to load document xtest://h/bad.xml\ntest scheme failure");
}

TEST_F(FormEventsTest, SharedDocumentLoadedBySelfIsSkipped) {
  // The shared document's own form shares it again: the inner open finds
  // it being loaded by this thread and skips it.
  const std::string form = WriteForm(
      "self.xmd", R"(<QARSO-FORM><doc><SHARE DOC="xtest://h/s.xml"/></doc></QARSO-FORM>)");
  TestScheme::Set("/s.xml", "<doc QARSO-FORM=\"" + form + "\"/>");
  std::vector<std::string> added;
  // The hooks below are lambdas without captures, so they cannot reach a local vector directly. A
  // static pointer can be used without capture, and it must be set before NewDoc runs the hooks.
  static std::vector<std::string>* sink;
  sink = &added;
  // Stands in for storage (src/storage), which sets the real hook in the program.
  GetStorageServices().obtain_db = [](const BmStr& name, BmObject** db) {
    *db = reinterpret_cast<BmObject*>(1);  // never dereferenced by documents
    sink->push_back("db " + TextOfStr(name));
    return 0;
  };
  GetStorageServices().add_shared_doc = [](BmObject*, XmDoc* doc) {
    sink->push_back("shared " + TextOfStr(doc->Url.ToText()));
  };
  DocRef doc = NewDoc(Form("self.xmd"));
  // The database is asked for twice, once for the outer document's share and once for the same
  // share inside s.xml, each time under the URL's host "h". Only the outer request ends in an
  // added document.
  EXPECT_EQ(added, (std::vector<std::string>{"db h", "db h", "shared xtest://h/s.xml"}));
  // One load shows that the inner share did not read the source a second time.
  EXPECT_EQ(TestScheme::Loads("/s.xml"), 1);
  EXPECT_NE(FindCachedDoc(Url("xtest://h/s.xml")), nullptr);
}

TEST_F(FormEventsTest, WideArraysWithoutExpressionsAreNotWalked) {
  WriteForm("wide.xmd", R"x(<QARSO-FORM><doc><items>
      <item MULTIPLE="1" EXIST-REQ="note('visit') || true"/>
    </items></doc></QARSO-FORM>)x");
  // The two counts lie on either side of the limit of 200 children: 250 items must give no visit
  // at all, 199 must give one event each. The item's EXIST-REQ records the visit and then yields
  // true.
  for (uint64_t count : {250u, 199u}) {
    SCOPED_TRACE(count);
    DocRef doc = NewDoc(Form("wide.xmd"));
    XmElem* items = doc->TopElem()->FindChildByName(Atom("items"));
    XmFormElem* item_form = items->FormElem->children.data[0];
    for (uint64_t i = 0; i < count; ++i) {
      ASSERT_EQ(items->AppendChild(Instantiate(item_form, items, 0)), 0);
    }
    // Building the array may evaluate EXIST-REQ as well, so the events are dropped before the pass
    // that is measured.
    events.clear();
    UpdateElemExprValues(doc.get(), nullptr, doc->TopElem());
    EXPECT_EQ(events.size(), count >= 200 ? 0u : count);
  }
}

// Each value is set by hand to something its expression would not give, so that an unwanted
// recalculation shows: c holds 30 against an EXPR of 3, and e holds 40 against 4.
TEST_F(FormEventsTest, ExpressionPassSkipsTheStopElementAndReadOnlySubtrees) {
  WriteForm("expr.xmd", R"x(<QARSO-FORM><doc>
      <a TYPE="integer" EXPR="1 + 1"/>
      <b TYPE="integer" EXPR-INIT="7"/>
      <c TYPE="integer" EXPR="3"/>
      <d><e TYPE="integer" EXPR="4"/></d>
    </doc></QARSO-FORM>)x");
  DocRef doc = NewDoc(Form("expr.xmd"));
  XmElem* top = doc->TopElem();
  auto value = [&](XmElem* e) {
    BmStr text;
    e->GetValueText(&text);
    return TextOfStr(text);
  };
  XmElem* a = top->FindChildByName(Atom("a"));
  XmElem* b = top->FindChildByName(Atom("b"));
  XmElem* c = top->FindChildByName(Atom("c"));
  XmElem* d = top->FindChildByName(Atom("d"));
  EXPECT_EQ(value(a), "2");
  EXPECT_EQ(value(b), "7");
  doc->SetInitialised(0);  // no refresh after each change
  ASSERT_EQ(b->SetValueFromText(BmStr::FromText("9")), 0);
  ASSERT_EQ(c->SetValueFromText(BmStr::FromText("30")), 0);
  ASSERT_EQ(d->Children.data[0]->SetValueFromText(BmStr::FromText("40")), 0);
  // Read-only is set on the parent d and only after its child has its value; the pass must then
  // leave the whole subtree alone, although e itself is not marked.
  d->SetReadOnly(true);
  UpdateElemExprValues(doc.get(), c, top);
  EXPECT_EQ(value(b), "9");   // EXPR-INIT only fills an empty value
  EXPECT_EQ(value(c), "30");  // the stop element
  EXPECT_EQ(value(d->Children.data[0]), "40");
}

}  // namespace
