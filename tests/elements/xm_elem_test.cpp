// The element tree: instantiation, AUTO-ID numbers, ownership, the
// read-only rules and the path conveniences.
#include <gtest/gtest.h>

#include "base/runtime_hooks.h"
#include "elements/elem_path.h"
#include "elements/xm_integer.h"
#include "elements/xm_real.h"
#include "elements_fixture.h"
#include "platform/tick_clock.h"
#include "support/log_capture.h"
#include "util/global_settings.h"

namespace {

// Builds small forms in code, instantiates element trees from them and checks the tree through its
// C++ interface, without scripts. TestForm collects form elements under a root, with a type number
// as the second argument of Add. Make or Instantiate turns a form element into live elements, so
// settings such as autoId are put on the form first. Repeated children are absent from a new tree
// and are added with AppendChild. Refusals show up as status numbers, null pointers, log lines or
// console messages, and several tests change global switches to provoke them.
class XmElemTest : public ElementsTest {};

TEST_F(XmElemTest, InstantiateKeepsOnlyElementChildrenInFormOrder) {
  TestForm form(6);
  form.Add(nullptr, 1, "a");
  form.Add(nullptr, 2, "sample")->sample = true;
  form.Add(nullptr, 7, "method");
  form.AddMultiple(nullptr, 6, "items");
  form.Add(nullptr, 8, "restriction");
  form.Add(nullptr, 3, "b");
  form.Add(nullptr, 5, "c");
  Ref<XmElem> top = Make(form.root());
  ASSERT_TRUE(top);
  // Of the seven form children, a, b and c remain. The sample, the method, the repeated "items"
  // and the restriction produce no element at this point.
  ASSERT_EQ(top->Children.count, 3u);
  EXPECT_EQ(Text(top->Children.data[0]->Name()), "a");
  EXPECT_EQ(Text(top->Children.data[1]->Name()), "b");
  EXPECT_EQ(Text(top->Children.data[2]->Name()), "c");
  EXPECT_EQ(top->Children.data[1]->Parent, top.get());
  EXPECT_EQ(top->GetClassName().Text(), std::string("XmElem"));
  EXPECT_EQ(top->Children.data[0]->Modified, 1);
  // The last argument becomes the initial Modified mark of the children: 1 by default, 0 here.
  Ref<XmElem> unmarked = Make(form.root(), nullptr, 0);
  EXPECT_EQ(unmarked->Children.data[0]->Modified, 0);
  // No class for a METHOD, a restriction or a UI item.
  EXPECT_EQ(CreateElem(form.root()->children.data[2], nullptr, 1), nullptr);
  EXPECT_EQ(CreateElem(form.root()->children.data[4], nullptr, 1), nullptr);
}

// An array of items, each with an AUTO-ID integer "id".
struct ArrayForm {
  // The form must stay the first member, because item and id are created from it and members are
  // initialized in the order of declaration.
  TestForm form{6};
  XmFormElem* item = form.AddMultiple(nullptr, 6, "item");
  XmFormElem* id = form.Add(item, 1, "id");
  ArrayForm() { id->settings.num.autoId = true; }

  // The item is created with the array as its parent and then appended. The array holds it from
  // there on, so callers use the returned pointer without releasing it.
  XmElem* AddItem(XmElem* array) {
    XmElem* e = Instantiate(item, array, 1);
    EXPECT_EQ(array->AppendChild(e), 0);
    return e;
  }
  static int64_t IdOf(XmElem* item) {
    // The cast holds because "id" is the item's only child and was declared with type 1, the
    // integer type.
    return static_cast<XmInteger*>(item->Children.data[0])->Value;
  }
};

TEST_F(XmElemTest, AutoIdNumbersItemsAfterTheLargestId) {
  ArrayForm shape;
  Ref<XmElem> array = Make(shape.form.root());
  EXPECT_EQ(ArrayForm::IdOf(shape.AddItem(array.get())), 1);
  // Each new item first gets a number of its own, which is then overwritten, so the ids in the
  // array become 1, 3 and 7.
  for (int64_t id : {3, 7}) {
    ASSERT_EQ(shape.AddItem(array.get())->Children.data[0]->SetValue(IntValue(id)), 0);
  }
  // An id without a value does not count.
  ASSERT_EQ(shape.AddItem(array.get())->Children.data[0]->SetValue(NullValue()), 0);
  // The ids are now 1, 3, 7 and one null, so the next is 7 + 1 = 8. Counting the items instead
  // would give 5.
  EXPECT_EQ(ArrayForm::IdOf(shape.AddItem(array.get())), 8);
}

TEST_F(XmElemTest, AutoIdOutsideArraysIsTickPlusRandom) {
  TestForm form(6);
  XmFormElem* id = form.Add(nullptr, 1, "id");
  id->settings.num.autoId = true;
  XmFormElem* real_id = form.Add(nullptr, 2, "rid");
  real_id->settings.num.autoId = true;
  // The number has a random part, so one round could land inside the bounds by luck; twenty make
  // that less likely.
  for (int i = 0; i < 20; ++i) {
    // The tick count is cut to its low 32 bits, the same range that the generated number starts
    // from.
    uint64_t before = static_cast<uint32_t>(platform::GetTickCount64());
    Ref<XmElem> top = Make(form.root());
    uint64_t after = static_cast<uint32_t>(platform::GetTickCount64());
    auto* integer = static_cast<XmInteger*>(top->Children.data[0]);
    auto* real = static_cast<XmReal*>(top->Children.data[1]);
    ASSERT_TRUE(integer->IsSet);
    ASSERT_TRUE(real->IsSet);
    EXPECT_GE(static_cast<uint64_t>(integer->Value), before);
    // Reading the tick on both sides of Make brackets the moment of creation. The random part may
    // add up to 100000 to it.
    EXPECT_LE(static_cast<uint64_t>(integer->Value), after + 100000);
    EXPECT_GE(real->Value, static_cast<double>(before));
    EXPECT_LE(real->Value, static_cast<double>(after + 100000));
  }
}

TEST_F(XmElemTest, DefaultReplacesAutoId) {
  ArrayForm shape;
  shape.id->defaultValue = BmStr::FromText("42");
  Ref<XmElem> array = Make(shape.form.root());
  // Both items get 42: with a default value there is no numbering, not even to keep the ids in one
  // array apart.
  EXPECT_EQ(ArrayForm::IdOf(shape.AddItem(array.get())), 42);
  EXPECT_EQ(ArrayForm::IdOf(shape.AddItem(array.get())), 42);
}

TEST_F(XmElemTest, HeldChildOutlivesItsParentDetached) {
  TestForm form(6);
  form.Add(nullptr, 1, "a");
  // A plain pointer is used instead of Ref so that the test decides when the last reference to the
  // parent goes away.
  XmElem* top = Instantiate(form.root(), nullptr, 1);
  Ref<XmElem> child = Ref<XmElem>::Share(top->Children.data[0]);
  top->Release();
  // The parent pointer has to be cleared when the parent dies, or the surviving child would point
  // at freed memory. The count of 1 is the test's own reference, since the parent has given up its
  // share.
  EXPECT_EQ(child->Parent, nullptr);
  EXPECT_EQ(child->RefCount(), 1);
  EXPECT_EQ(child->SetValue(IntValue(5)), 0);
}

TEST_F(XmElemTest, ReadOnlyClearingStopsAtALockedElement) {
  TestForm form(6);
  XmFormElem* a = form.Add(nullptr, 6, "a");
  form.Add(a, 1, "x");
  form.Add(nullptr, 1, "b");
  Ref<XmElem> top = Make(form.root());
  XmElem* rec = top->Children.data[0];
  // Setting the flag on the top reaches the whole subtree. The lock on "a" then shields that
  // element and everything below it when the top is cleared.
  top->SetReadOnly(true);
  rec->LockReadOnly();
  top->SetReadOnly(false);
  EXPECT_EQ(top->ReadOnly, 0);
  EXPECT_EQ(top->Children.data[1]->ReadOnly, 0);
  EXPECT_EQ(rec->ReadOnly, 1);
  EXPECT_EQ(rec->Children.data[0]->ReadOnly, 1);
  // Clearing the locked element directly does not get through to its child either.
  rec->SetReadOnly(false);
  EXPECT_EQ(rec->Children.data[0]->ReadOnly, 1);
}

TEST_F(XmElemTest, CheckWritableRefusesOrLogsUnderTheSwitch) {
  ScopedLogCapture log;
  TestForm form(6);
  form.Add(nullptr, 1, "count");
  Ref<XmElem> top = Make(form.root());
  XmElem* count = top->Children.data[0];
  count->SetReadOnly(true);
  // Status 8 comes with a raised message, and the element stays without a value.
  EXPECT_EQ(count->SetValue(IntValue(4)), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Element is read-only");
  EXPECT_FALSE(count->HasValue());
  // With the switch on, the same write goes through and the violation is logged under the
  // element's name instead of being returned as an error.
  IgnoreReadOnlyErrors = true;
  EXPECT_EQ(count->SetValue(IntValue(4)), 0);
  EXPECT_TRUE(count->HasValue());
  std::vector<std::string> lines = log.TextsOf("");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR: Element is read-only: count");
}

TEST_F(XmElemTest, ElementSwitchFollowsTheSetting) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"", true}, {"true", true}, {"0", false}, {"yes", false}};
  // An empty value counts as on, just like "1" and "true", while "yes" does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GlobalSettings.Clear();
    ASSERT_NE(GlobalSettings.AppendPair("IGNORE-READ-ONLY-ERRORS", c.value), nullptr);
    ASSERT_NE(GlobalSettings.AppendPair("FORCE-LOCAL-DATE", c.value), nullptr);
    ReadElementSettings();
    EXPECT_EQ(IgnoreReadOnlyErrors, c.on);
    EXPECT_EQ(ForceLocalDate, c.on);
  }
  // A setting that is missing altogether reads as off, unlike one that is present but empty.
  GlobalSettings.Clear();
  ReadElementSettings();
  EXPECT_FALSE(IgnoreReadOnlyErrors);
  EXPECT_FALSE(ForceLocalDate);
}

TEST_F(XmElemTest, PathConveniences) {
  HostOutputMode = 2;
  std::vector<std::string> messages;
  // The hook is a plain function pointer, so its lambda cannot capture the vector and reaches it
  // through a static pointer.
  static std::vector<std::string>* sink = &messages;
  GetRuntimeHooks().write_console_message = [](const char* text) { sink->push_back(text); };
  TestForm form(6);
  XmFormElem* a = form.Add(nullptr, 6, "a");
  form.Add(a, 3, "flag");
  form.Add(nullptr, 1, "n");
  Ref<XmElem> top = Make(form.root());
  // A null path stands for the starting element itself.
  EXPECT_EQ(GetElemByPath(top.get(), nullptr), top.get());
  XmElem* flag = GetElemByPath(top.get(), "a.flag");
  ASSERT_NE(flag, nullptr);
  SetElemTextByPath(top.get(), "a.flag", BmStr::FromText("true"));
  EXPECT_TRUE(GetElemBoolByPath(top.get(), "a.flag"));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(GetElemByPath(top.get(), "a.missing"), nullptr);
  // The integer element refuses the text "-5", and reading it as a bool then answers false with a
  // message of its own. Together with the missing path above, that makes three messages.
  SetElemTextByPath(top.get(), "n", BmStr::FromText("-5"));
  EXPECT_FALSE(GetElemBoolByPath(top.get(), "n"));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Invalid elem pathname: a.missing");
  EXPECT_EQ(messages[1], "Unable to set string value: -5");
  EXPECT_EQ(messages[2], "Unable to get bool value.");
  GetRuntimeHooks().write_console_message = nullptr;
  HostOutputMode = 0;
}

TEST_F(XmElemTest, FindElemByPathSegments) {
  TestForm form(6);
  XmFormElem* a = form.Add(nullptr, 6, "a");
  form.Add(a, 1, "b");
  form.AddMultiple(nullptr, 1, "m");
  Ref<XmElem> top = Make(form.root());
  XmElem* m1 = Instantiate(form.root()->children.data[1], top.get(), 1);
  ASSERT_EQ(top->AppendChild(m1), 0);
  ASSERT_EQ(top->AppendChild(Instantiate(form.root()->children.data[1], top.get(), 1)), 0);
  XmElem* ea = top->Children.data[0];
  EXPECT_EQ(FindElemByPath(top.get(), ""), top.get());
  EXPECT_EQ(FindElemByPath(top.get(), "a."), ea);
  EXPECT_EQ(FindElemByPath(top.get(), "a.b"), ea->Children.data[0]);
  // An empty segment in the middle or at the start finds nothing, whereas one trailing dot is
  // accepted and an empty path gives the starting element.
  EXPECT_EQ(FindElemByPath(top.get(), "a..b"), nullptr);
  EXPECT_EQ(FindElemByPath(top.get(), ".a"), nullptr);
  // Two children are named "m"; the path leads to the first.
  EXPECT_EQ(FindElemByPath(top.get(), "m"), m1);
  // Looking up an unknown name must not add it to the name table, or arbitrary paths would make
  // the table grow. The 5000-character name checks the same for very long input.
  uint64_t before = MemberNameTable().Count();
  std::string long_name(5000, 'q');
  EXPECT_EQ(FindElemByPath(top.get(), long_name.c_str()), nullptr);
  EXPECT_EQ(FindElemByPath(top.get(), "never.interned.names"), nullptr);
  EXPECT_EQ(MemberNameTable().Count(), before);
}

}  // namespace

namespace {

TEST_F(XmElemTest, RelativePaths) {
  TestForm form(6);
  XmFormElem* a = form.Add(nullptr, 6, "a");
  form.Add(a, 1, "b");
  form.Add(nullptr, 1, "c");
  Ref<XmElem> top = Make(form.root());
  XmElem* ea = top->Children.data[0];
  XmElem* eb = ea->Children.data[0];
  BmStr path;
  ASSERT_EQ(eb->GetRelativePath(top.get(), &path), 0);
  EXPECT_EQ(Text(path), "a.b");
  ASSERT_EQ(eb->GetRelativePath(ea, &path), 0);
  EXPECT_EQ(Text(path), "b");
  // A path exists just from an ancestor: the element itself and a sibling of its parent both give
  // status 3.
  EXPECT_EQ(eb->GetRelativePath(eb, &path), 3);
  EXPECT_EQ(eb->GetRelativePath(top->Children.data[1], &path), 3);
}

}  // namespace
