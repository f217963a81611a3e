// Tree assignment, clearing, comparison, EXPR evaluation into the real
// "expr-err" log, form re-application and secondary elements.
#include "elements/elem_tree_ops.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/log_registry.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_date.h"
#include "elements/xm_integer.h"
#include "elements_fixture.h"
#include "support/temp_dir.h"

namespace {

// rec { n (integer), s (string), d (date), item* { v (integer) } }
class TreeOpsTest : public ElementsTest {
 protected:
  // The order of the Add calls fixes the child positions the tests index by: n is
  // Children.data[0], s is data[1] and d is data[2]. The numbers are the element types: 6 record,
  // 1 integer, 0 string, 4 date.
  TreeOpsTest() {
    rec_form = form.Add(nullptr, 6, "rec");
    n_form = form.Add(rec_form, 1, "n");
    s_form = form.Add(rec_form, 0, "s");
    d_form = form.Add(rec_form, 4, "d");
    item_form = form.AddMultiple(rec_form, 6, "item");
    v_form = form.Add(item_form, 1, "v");
  }
  // A record built with an empty list has just its three fixed children n, s and d; each value
  // given adds one item after them, so Record({1, 2}) has five children.
  Ref<XmElem> Record(std::initializer_list<int64_t> item_values) {
    Ref<XmElem> rec = Make(rec_form);
    for (int64_t v : item_values) AddItem(rec.get(), v);
    return rec;
  }
  // A separate void function because gtest's ASSERT macros return without a value and so cannot
  // stand in Record, which returns a Ref. A failed assert leaves this helper, not the calling
  // test.
  static void AddItem(XmElem* rec, int64_t v) {
    XmElem* item = Instantiate(rec->FormElem->ChildByName("item"), rec, 1);
    ASSERT_EQ(rec->AppendChild(item), 0);
    ASSERT_EQ(item->Children.data[0]->SetValue(IntValue(v)), 0);
  }
  // Collects the v of each item in child order. The IsMultiple check passes over n, s and d;
  // without it the cast would be applied to children that have no v.
  static std::vector<int64_t> Items(XmElem* rec) {
    std::vector<int64_t> values;
    for (uint64_t i = 0; i < rec->Children.count; ++i) {
      XmElem* c = rec->Children.data[i];
      if (c->FormElem->IsMultiple())
        values.push_back(static_cast<XmInteger*>(c->Children.data[0])->Value);
    }
    return values;
  }

  // gtest builds a new fixture for each test, so a test may change these form elements (default
  // value, expression, flags) without affecting the next one.
  TestForm form{6};
  XmFormElem* rec_form;
  XmFormElem* n_form;
  XmFormElem* s_form;
  XmFormElem* d_form;
  XmFormElem* item_form;
  XmFormElem* v_form;
};

TEST_F(TreeOpsTest, AssignReplacesOrMergesItems) {
  Ref<XmElem> target = Record({1, 2, 3});
  Ref<XmElem> source = Record({8, 9});
  ASSERT_EQ(source->Children.data[0]->SetValue(IntValue(4)), 0);
  ASSERT_EQ(AssignElemTree(target.get(), source.get(), AssignElemOptions()), 0);
  EXPECT_EQ(Items(target.get()), (std::vector<int64_t>{8, 9}));
  EXPECT_EQ(static_cast<XmInteger*>(target->Children.data[0])->Value, 4);

  // With MergeOnly the target's items stay and the source's follow them: 1, 2, 3 and then 8, 9.
  // The plain assignment above dropped 1, 2, 3 first.
  Ref<XmElem> merged = Record({1, 2, 3});
  AssignElemOptions merge;
  merge.MergeOnly = 1;
  ASSERT_EQ(AssignElemTree(merged.get(), source.get(), merge), 0);
  EXPECT_EQ(Items(merged.get()), (std::vector<int64_t>{1, 2, 3, 8, 9}));
}

TEST_F(TreeOpsTest, MergeOnlyKeepsOwnValuesAndTakesDefaults) {
  n_form->defaultValue = BmStr::FromText("0");
  Ref<XmElem> source = Record({});
  ASSERT_EQ(source->Children.data[0]->SetValue(IntValue(5)), 0);
  AssignElemOptions merge;
  merge.MergeOnly = 1;
  // Nothing has set n here beyond the form's default, so the merge takes the source's 5. The 7 set
  // on the record below counts as its own value and survives the same merge.
  Ref<XmElem> at_default = Record({});
  ASSERT_EQ(AssignElemTree(at_default.get(), source.get(), merge), 0);
  EXPECT_EQ(static_cast<XmInteger*>(at_default->Children.data[0])->Value, 5);
  Ref<XmElem> own = Record({});
  ASSERT_EQ(own->Children.data[0]->SetValue(IntValue(7)), 0);
  ASSERT_EQ(AssignElemTree(own.get(), source.get(), merge), 0);
  EXPECT_EQ(static_cast<XmInteger*>(own->Children.data[0])->Value, 7);
}

// The two records come from different forms: d is a string at position 0 in the source and a date
// at position 2 in the target, so the children are paired by name.
TEST_F(TreeOpsTest, StringIntoRefusingDateFallsBackToXmlText) {
  TestForm other(6);
  XmFormElem* text_rec = other.Add(nullptr, 6, "rec");
  other.Add(text_rec, 0, "d");
  Ref<XmElem> source = Make(text_rec);
  // Script text refuses a year before 1601; the XML reader takes it.
  ASSERT_EQ(source->Children.data[0]->SetValue(StrValue("1500-01-02")), 0);
  Ref<XmElem> target = Record({});
  ASSERT_EQ(AssignElemTree(target.get(), source.get(), AssignElemOptions()), 0);
  auto* d = static_cast<XmDate*>(target->FindChildByName(d_form->name));
  ASSERT_TRUE(d->IsSet);
  EXPECT_EQ(d->Value.year, 1500);
}

TEST_F(TreeOpsTest, ReadOnlyTargetsRefuse) {
  Ref<XmElem> source = Record({1});
  Ref<XmElem> target = Record({});
  target->SetReadOnly(true);
  EXPECT_EQ(AssignElemTree(target.get(), source.get(), AssignElemOptions()), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Element is read-only");
  // Still n, s and d: the refusal comes before the source's item is added.
  EXPECT_EQ(target->Children.count, 3u);
}

TEST_F(TreeOpsTest, ClearKeepsReadOnlyChildren) {
  Ref<XmElem> rec = Record({1, 2});
  ASSERT_EQ(rec->Children.data[0]->SetValue(IntValue(3)), 0);
  ASSERT_EQ(rec->Children.data[1]->SetValue(StrValue("x")), 0);
  rec->Children.data[0]->SetReadOnly(true);
  // A read-only child does not make the clear fail: n is passed over and keeps 3, s loses its
  // value, and the call still returns 0.
  EXPECT_EQ(ClearElem(rec.get()), 0);
  EXPECT_EQ(static_cast<XmInteger*>(rec->Children.data[0])->Value, 3);
  EXPECT_FALSE(rec->Children.data[1]->HasValue());
  EXPECT_EQ(rec->Children.count, 3u);  // the items are gone
}

TEST_F(TreeOpsTest, EqualTo) {
  AssignElemOptions none;
  Ref<XmElem> a = Record({1, 2});
  Ref<XmElem> same = Record({1, 2});
  Ref<XmElem> reordered = Record({2, 1});
  Ref<XmElem> longer = Record({1, 2, 3});
  EXPECT_TRUE(a->EqualTo(same.get(), none));
  EXPECT_FALSE(a->EqualTo(reordered.get(), none));
  // The comparison is one-sided. Items 1, 2 find their match in 1, 2, 3 and the extra 3 in the
  // argument is not counted, but the other way round 3 has no partner.
  EXPECT_TRUE(a->EqualTo(longer.get(), none));
  EXPECT_FALSE(longer->EqualTo(a.get(), none));
  ASSERT_EQ(same->Children.data[1]->SetValue(StrValue("x")), 0);
  EXPECT_FALSE(a->EqualTo(same.get(), none));
  // The flag sits on the form element both records share, so it takes effect on records already
  // built. With s skipped, the "x" that made them differ no longer counts.
  s_form->settings.str.extData = true;
  AssignElemOptions skip;
  skip.SkipExtData = 1;
  EXPECT_TRUE(a->EqualTo(same.get(), skip));
}

TEST_F(TreeOpsTest, DynamicRecordsCopyAttributes) {
  Ref<XmElem> source = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("free"), 6));
  Ref<XmElem> target = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("free"), 6));
  FormAttr* attr = nullptr;
  ASSERT_EQ(source->FormElem->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("lang");
  attr->value = BmStr::FromText("en");
  // The target starts with an attribute the source lacks, which shows that assignment replaces the
  // list: one attribute, lang, is left and old is gone.
  ASSERT_EQ(target->FormElem->dynAttrs.AppendNew(&attr), 0);
  attr->name = Atom("old");
  ASSERT_EQ(source->AppendChild(NewDynamicElem(source.get(), Atom("x"), 1)), 0);
  ASSERT_EQ(source->Children.data[0]->SetValue(IntValue(-4)), 0);
  ASSERT_EQ(AssignElemTree(target.get(), source.get(), AssignElemOptions()), 0);
  ASSERT_EQ(target->FormElem->dynAttrs.Count(), 1u);
  EXPECT_EQ(target->FormElem->dynAttrs[0]->name, Atom("lang"));
  EXPECT_EQ(Text(target->FormElem->dynAttrs[0]->value), "en");
  ASSERT_EQ(target->Children.count, 1u);
  EXPECT_EQ(static_cast<XmInteger*>(target->Children.data[0])->Value, -4);
}

TEST_F(TreeOpsTest, FailingExprIsLoggedAndLeavesNull) {
  TempDir dir;
  LogParams params;
  params.rotation = kLogSingleFile;
  params.directory = BmStr::FromText(dir.path().c_str());
  // Without time stamps the logged line begins with its own text, which the check for "EXPR error:
  // " at position 0 relies on.
  params.time_stamps = false;
  ASSERT_EQ(RegisterLog("expr-err", true, params), 0);
  GetRuntimeHooks().write_log_line = nullptr;
  InstallLogHooks();
  n_form->expr = TestForm::Compile("missingName + 1");
  Ref<XmElem> rec = Record({});
  XmElem* n = rec->Children.data[0];
  // A value is set first so that the empty element afterwards proves the failed expression cleared
  // it. The evaluation itself returns 0; the error shows up in the log instead.
  ASSERT_EQ(n->SetValue(IntValue(3)), 0);
  EXPECT_EQ(EvalElemExpr(n, n_form->expr.get()), 0);
  EXPECT_FALSE(n->HasValue());
  std::ifstream log(dir.path() / "expr-err.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str().rfind("EXPR error: ", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("missingName"), std::string::npos) << text.str();
  ResetLogsForTest();
  GetRuntimeHooks().write_log_line = nullptr;

  // The same element recovers: a later expression that works fills it again.
  n_form->expr = TestForm::Compile("40 + 2");
  EXPECT_EQ(EvalElemExpr(n, n_form->expr.get()), 0);
  EXPECT_EQ(static_cast<XmInteger*>(n)->Value, 42);
}

TEST_F(TreeOpsTest, ApplyFormElemReplacesDynamicChildren) {
  Ref<XmElem> rec = Ref<XmElem>::Adopt(CreateElem(rec_form, nullptr, 1));
  // The dynamic child is a string that bears the name of the form's n. Applying the form puts an
  // integer child of n_form in its place, carries the text "12" over as 12, and brings the record
  // to its three fixed children.
  ASSERT_EQ(rec->AppendChild(NewDynamicElem(rec.get(), n_form->name, 0)), 0);
  ASSERT_EQ(rec->Children.data[0]->SetValue(StrValue("12")), 0);
  ASSERT_EQ(rec->ApplyFormElem(rec_form), 0);
  ASSERT_EQ(rec->Children.count, 3u);
  EXPECT_EQ(rec->Children.data[0]->FormElem, n_form);
  EXPECT_EQ(static_cast<XmInteger*>(rec->Children.data[0])->Value, 12);
}

TEST_F(TreeOpsTest, SecondaryWithoutPrimaryValueIsCleared) {
  // Added before Record so that the new record includes it. It is linked to n by name, and n is
  // never given a value, so the refresh drops "stale".
  XmFormElem* sd = form.Add(rec_form, 0, "n_sd");
  sd->secondary = true;
  sd->primaryElem = n_form->name;
  Ref<XmElem> rec = Record({});
  XmElem* secondary = rec->FindChildByName(sd->name);
  ASSERT_EQ(secondary->SetValue(StrValue("stale")), 0);
  rec->RefreshSecondaryElems();
  EXPECT_FALSE(secondary->HasValue());
}

}  // namespace
