// A form definition shared by live documents: form elements outlive their
// removal while documents use them, cycles and type changes are refused,
// restricted callers change nothing, and documents are read and written
// while another thread changes the form.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_block.h"
#include "elements/elem_json.h"
#include "elements/xm_integer.h"
#include "forms/xm_form_elem_attr_setter.h"
#include "note_form_support.h"
#include "script/js_member_tables.h"

namespace {

class SharedFormTest : public NoteFormTest {};

// Every way a form element leaves its list: the documents made from it keep
// it, and write their own data.
TEST_F(SharedFormTest, RemovedFormElementsLiveOnInTheirDocuments) {
  const char* removals[] = {
      "FormElem.items.Delete()",
      "FormElem.DeleteChild(2)",
      "FormElem[2] = FormElem.title.Clone()",
      "var other = FormElem.Clone(); other.AddChildElem(FormElem.items)",
      "var other = FormElem.Clone(); other.InsertChildElem(FormElem.items, 0)",
  };
  for (const char* removal : removals) {
    SCOPED_TRACE(removal);
    doc.Reset();
    form = LoadForm(kNoteForm);
    doc = NewDoc(form.get());
    note = doc->TopElem();
    ASSERT_EQ(Eval(note, "items.item.Add().v = 'one'; 1"), "1");
    ASSERT_EQ(Eval(note, std::string(removal) + "; FormElem.ChildExists('items')"), "false");
    // Another form's allocations would reuse freed memory.
    Ref<XmForm> other = LoadForm(kPersonForm);
    EXPECT_NE(WriteXml(note).find("<items><item><v>one</v></item></items>"), std::string::npos)
        << WriteXml(note);
    EXPECT_EQ(Eval(note, "items.item.Add().v = 'two'; items.ChildNum"), "2");
  }
}

// A thousand documents over the removed element: written correctly, then
// the documents and the form go (the leak checker sees every block).
TEST_F(SharedFormTest, ThousandDocumentsOutliveTheRemoval) {
  std::vector<Ref<FakeDoc>> docs;
  for (int i = 0; i < 1000; ++i) {
    docs.push_back(NewDoc(form.get()));
    XmElem* top = docs.back()->TopElem();
    ASSERT_EQ(Eval(top, "items.item.Add().v = 'n" + std::to_string(i) + "'; 1"), "1");
  }
  XmFormElem* items = form->topElem->ChildByName("items");
  items->AddRef();
  ASSERT_EQ(Eval(note, "FormElem.items.Delete(); FormElem.ChildExists('items')"), "false");
  EXPECT_TRUE(items->HasInstances());
  items->Release();
  for (int i = 0; i < 1000; ++i) {
    const std::string expected = "<v>n" + std::to_string(i) + "</v>";
    ASSERT_NE(WriteXml(docs[i]->TopElem()).find(expected), std::string::npos) << i;
  }
  docs.clear();
  doc.Reset();
  form.Reset();
}

TEST_F(SharedFormTest, AssignmentByIndexRefusesCyclesAndMovesTheElement) {
  static constexpr const char* kCycle =
      "ERR 3: A form element cannot contain itself or its ancestor";
  const Case cases[] = {
      {"var s = FormElem.items; s[0] = s; 1", kCycle},
      {"var s = FormElem.items; s[0] = FormElem; 1", kCycle},
      {"var s = FormElem.items; s[0] = FormElem.title; FormElem.ChildExists('title') + '|' + "
       "s[0].OptParent.Name + '|' + s.ChildExists('item')",
       "false|items|false"},
      // A later slot of the same list: the slots after the moved one shift.
      // (title has moved into items: age, items, free are left.)
      {"var s = FormElem; s[2] = s[0]; s[1].Name + '|' + s.ChildExists('free') + '|' + s[0].Name",
       "age|false|items"},
  };
  RunCases(note, cases);
}

// The class of an element is its own: a form element whose type changed
// under a live document does not make the writer or the readers cast it.
TEST_F(SharedFormTest, TypeChangesAreRefusedAndCastsFollowTheElementsClass) {
  restricted = false;
  EXPECT_EQ(Eval(note, "age = 5; FormElem.age.Type = 'string'; 1"),
            "ERR 3: The type of a form element in use cannot change");
  EXPECT_EQ(Eval(note, "FormElem.age.Type = 'integer'; FormElem.age.Type"), "integer");
  EXPECT_EQ(Eval(note, "var c = FormElem.Clone(); c.age.Type = 'date'; c.age.Type"), "date");
  // Changed behind the setter's back: the element stays an integer.
  XmFormElem* age = form->topElem->ChildByName("age");
  age->type = kFormElemString;
  EXPECT_NE(WriteXml(note).find("<age>5</age>"), std::string::npos);
  ASSERT_EQ(ReadXml(note, "<note><age>7</age></note>"), 0);
  EXPECT_EQ(static_cast<XmInteger*>(Child(note, "age"))->Value, 7);
  age->type = kFormElemInteger;
}

// Every member that changes the shared definition answers 21 to the Safe
// environment; nothing it tried runs later in trusted reads.
TEST_F(SharedFormTest, RestrictedCallersChangeNothing) {
  const std::string before = FormXml();
  const char* attempts[] = {
      "FormElem.title.Expr = \"note('planted')\"",
      "FormElem.title.ExprInit = \"note('planted')\"",
      "FormElem.title.ForeignArrayExpr = \"note('planted')\"",
      "FormElem.age.Type = 'string'",
      "FormElem.title.Name = 'x'",
      "FormElem.title.Title = 'x'",
      "FormElem.title.DefaultValue = 'x'",
      "FormElem.title.IsTemp = true",
      "FormElem.title.IsNotNull = true",
      "FormElem.title.IsMultiple = true",
      "FormElem.OptStrictParent.ScreenFormUrl = 'x.xms'",
      "FormElem.title.SetAttr('x-hint', '##note(2)##')",
      "FormElem.title.AddAttr('x-hint', '##note(2)##')",
      "FormElem.AddChild('c', 'string')",
      "FormElem.InsertChild('c', 'string', 0)",
      "FormElem.AddChildElem(FormElem.title.Clone())",
      "FormElem.InsertChildElem(FormElem.title.Clone(), 0)",
      "FormElem.items.Delete()",
      "FormElem.DeleteChild(0)",
      "FormElem.title.SetChildIndex(1)",
      "FormElem.title.EvalCodeAttr('x-hint')",
      "FormElem[0] = FormElem.age",
      "FormElem.LoadChildTags('<c/>')",
      "FormElem.Inherit(FormElem.items)",
      "title.SetOptAttrValue('x-hint', '##note(2)##')",
      "title.OptUiAttrValue('x-hint')",
      "FormElem.title.GetOptUiAttr('x-hint')",
  };
  restricted = true;
  for (const char* attempt : attempts) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Eval(note, std::string(attempt) + "; 1").substr(0, 7), "ERR 21:");
  }
  restricted = false;
  EXPECT_EQ(FormXml(), before);
  // Trusted reads of every element run nothing planted.
  EXPECT_EQ(Eval(note,
                 "title + '|' + age + '|' + items.ChildNum + '|' + "
                 "title.OptUiAttrValue('x-hint') + '|' + FormElem.title.GetOptUiAttr('x-hint')"),
            "||0||plain");
  EXPECT_TRUE(events.empty());
  // The Safe environment still changes its own free-form elements.
  restricted = true;
  EXPECT_EQ(Eval(note,
                 "free.AddDynamicChild('d', 'string'); free.d.SetOptAttrValue('k', 'v'); "
                 "free.d.OptAttrValue('k')"),
            "v");
  // Trusted code changes the same members.
  restricted = false;
  const Case trusted[] = {
      {"FormElem.title.Title = 'T'; FormElem.title.Title", "T"},
      {"FormElem.title.SetAttr('x-hint', 'h'); FormElem.title.GetOptAttr('x-hint')", "h"},
      {"title.SetOptAttrValue('k', 'v'); title.OptUiAttrValue('k')", "v"},
      {"FormElem.AddChild('c', 'string'); FormElem.ChildExists('c')", "true"},
      {"FormElem.c.Delete(); FormElem.ChildExists('c')", "false"},
  };
  RunCases(note, trusted);
}

// The attribute setter of a form element writes nothing for a restricted
// caller, whether it was made by one or is assigned by one.
TEST_F(SharedFormTest, AttrSetterRefusesRestrictedWrites) {
  XmFormElem* title = form->topElem->ChildByName("title");
  BmVariant value;
  value.SetText("##note(1)##");
  auto made_restricted = Ref<XmFormElemAttrSetter>::Adopt(
      new XmFormElemAttrSetter(title, BmStr::FromText("x-hint"), true));
  EXPECT_EQ(made_restricted->SetValue(value), 21);
  auto trusted = Ref<XmFormElemAttrSetter>::Adopt(
      new XmFormElemAttrSetter(title, BmStr::FromText("x-hint"), false));
  {
    RestrictedPropertyRead mark(true);
    EXPECT_EQ(trusted->SetValue(value), 21);
  }
  EXPECT_EQ(Text(title->extraAttrs.FindExact("x-hint")->value), "plain");
  EXPECT_EQ(trusted->SetValue(value), 0);
}

// One thread changes the shared form while two others instantiate, read
// and write documents of it as XML and JSON.
TEST_F(SharedFormTest, DocumentsReadAndWrittenWhileTheFormChanges) {
  XmFormElem* top = form->topElem;
  FakeDoc::events = nullptr;  // the event list is the main thread's
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto reader = [&] {
    int rounds = 0;
    while (!stop || rounds < 20) {
      ++rounds;
      Ref<FakeDoc> d = NewDoc(form.get());
      XmElem* t = d->TopElem();
      if (ReadXml(t,
                  "<note><title>a</title><items><item><v>x</v></item></items>"
                  "<c1>z</c1></note>") != 0) {
        ++failures;
      }
      const std::string xml = WriteXml(t, d.get());
      if (xml.find("<title>a</title>") == std::string::npos) ++failures;
      BmBlock json;
      ElemJsonOptions options;
      t->WriteJson(&json, options, false, 0);
      if (json.status != 0) ++failures;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i % 7);
    ASSERT_EQ(Eval(note, "FormElem.AddChild('c" + n +
                             "', 'string'); "
                             "FormElem.title.SetAttr('x-n', '" +
                             n + "'); 1"),
              "1");
    if (i % 3 == 0) {
      ASSERT_EQ(Eval(note, "FormElem.c" + n + ".Delete(); 1"), "1");
    }
    if (i % 3 == 1) {
      ASSERT_EQ(Eval(note, "FormElem.DeleteChild(4); 1"), "1");
    }
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  EXPECT_NE(top->ChildByName("title"), nullptr);
}

}  // namespace
