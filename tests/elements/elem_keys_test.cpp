// Collecting elements by path, relative path expressions, keyed lookup,
// HasData, EXIST-REQ and child removal.
#include "elements/elem_keys.h"

#include <gtest/gtest.h>

#include "elements/xm_integer.h"
#include "elements/xm_string.h"
#include "elements_fixture.h"

namespace {

// top { items { item* { id, price } }, note (DEFAULT "n/a") }
class ElemKeysTest : public ElementsTest {
 protected:
  // The order of the calls gives the indexes used below: items is 0 and note is 1 in top, id is 0
  // and price is 1 in item. Since item is multiple, a new document has no instances of it.
  ElemKeysTest() {
    top_form = form.Add(nullptr, 6, "top");
    items_form = form.Add(top_form, 6, "items");
    item_form = form.AddMultiple(items_form, 6, "item");
    id_form = form.Add(item_form, 1, "id");
    price_form = form.Add(item_form, 2, "price");
    note_form = form.Add(top_form, 0, "note");
    note_form->defaultValue = BmStr::FromText("n/a");
  }
  // Item i gets the id 10 + i and the price 1.5 * i, so three items have the ids 10, 11, 12 and
  // the prices 0, 1.5, 3. A second call replaces the document, after which pointers into the old
  // one must not be used.
  void Open(int item_count) {
    doc = Ref<FakeDoc>::Adopt(new FakeDoc(form.root()));
    ASSERT_EQ(doc->AppendChild(Instantiate(top_form, doc.get(), 1)), 0);
    top = doc->TopElem();
    items = top->Children.data[0];
    for (int i = 0; i < item_count; ++i) {
      XmElem* item = Instantiate(item_form, items, 1);
      ASSERT_EQ(items->AppendChild(item), 0);
      ASSERT_EQ(item->Children.data[0]->SetValue(IntValue(10 + i)), 0);
      ASSERT_EQ(item->Children.data[1]->SetValue(RealValue(1.5 * i)), 0);
    }
    events.clear();
  }

  TestForm form;
  XmFormElem* top_form;
  XmFormElem* items_form;
  XmFormElem* item_form;
  XmFormElem* id_form;
  XmFormElem* price_form;
  XmFormElem* note_form;
  Ref<FakeDoc> doc;
  XmElem* top = nullptr;
  XmElem* items = nullptr;
};

// A path follows every instance of a repeated element, so three items give three prices in
// document order. A name the form does not know, an empty part or a step below a plain value fails
// with 4 and collects nothing. A valid path without instances succeeds with an empty result.
TEST_F(ElemKeysTest, CollectTextPathElems) {
  Open(3);
  TArray<XmElem*> found;
  ASSERT_EQ(top->CollectTextPathElems(BmStr::FromText("items.item.price"), &found), 0);
  ASSERT_EQ(found.count, 3u);
  for (uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(found.data[i], items->Children.data[i]->Children.data[1]);
  const struct {
    const char* path;
    int status;
  } failures[] = {{"unknown", 4}, {".items", 4}, {"items..item", 4},
                  {"items.", 4},  {"note.x", 4}, {"neverInternedName", 4}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    TArray<XmElem*> none;
    EXPECT_EQ(top->CollectTextPathElems(BmStr::FromText(c.path), &none), c.status);
    EXPECT_EQ(none.count, 0u);
  }
  Open(0);
  TArray<XmElem*> empty;
  EXPECT_EQ(top->CollectTextPathElems(BmStr::FromText("items.item"), &empty), 0);
  EXPECT_EQ(empty.count, 0u);
}

// The same collection with the path given as atoms. The array has to end with 0, which marks the
// end of the path. The second element found is the id of item 1, so its value is 11.
TEST_F(ElemKeysTest, CollectPathElemsByAtoms) {
  Open(2);
  const uint64_t path[] = {items_form->name, item_form->name, id_form->name, 0};
  TArray<XmElem*> found;
  ASSERT_EQ(top->CollectPathElems(path, &found), 0);
  ASSERT_EQ(found.count, 2u);
  EXPECT_EQ(static_cast<XmInteger*>(found.data[1])->Value, 11);
  const uint64_t unknown[] = {Atom("nothing"), 0};
  EXPECT_EQ(top->CollectPathElems(unknown, &found), 4);
}

// The expression leads from the base element down to the target. A repeated element is addressed
// by its index while the form has no primary key, and by GetChildByKey with the key's value once
// it has one.
TEST_F(ElemKeysTest, RelativePathExpressions) {
  Open(3);
  BmStr text;
  XmElem* third_price = items->Children.data[2]->Children.data[1];
  ASSERT_EQ(BuildRelativePathExpr(third_price, top, &text), 0);
  EXPECT_EQ(Text(text), "items[2].price");
  ASSERT_EQ(BuildRelativePathExpr(items->Children.data[2], top, &text), 0);
  EXPECT_EQ(Text(text), "items[2]");
  item_form->primaryKey = id_form->name;
  // The new id shows that the key's current value is written, not the item's position.
  ASSERT_EQ(items->Children.data[1]->Children.data[0]->SetValue(IntValue(7)), 0);
  ASSERT_EQ(BuildRelativePathExpr(items->Children.data[1], top, &text), 0);
  EXPECT_EQ(Text(text), "items.GetChildByKey(7)");
  // A string key is written as its JSON text.
  XmFormElem* code_form = form.Add(item_form, 0, "code");
  item_form->primaryKey = code_form->name;
  XmElem* item = items->Children.data[0];
  // The items were created before code was added to the form, so the child is instantiated by
  // hand. It lands at index 2, after id and price.
  ASSERT_EQ(item->AppendChild(Instantiate(code_form, item, 1)), 0);
  ASSERT_EQ(item->Children.data[2]->SetValue(StrValue("abc")), 0);
  ASSERT_EQ(BuildRelativePathExpr(item, top, &text), 0);
  EXPECT_EQ(Text(text), "items.GetChildByKey(\"abc\")");
  EXPECT_EQ(BuildRelativePathExpr(items->Children.data[1], top, &text), 3);  // no key child
  // The base has to be an ancestor of the target. Here it lies below the target, so no way up from
  // top reaches it.
  EXPECT_EQ(BuildRelativePathExpr(top, items, &text), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "No path to base element has been found");
}

// Each item has the children id, price and a second id. The 99 in the second id is not found,
// because the comparison stops at the first child with the key's name. A real 11.0 matches the
// integer 11, and the text "11" does not.
TEST_F(ElemKeysTest, FindChildByKeyComparesTheFirstKeyChildOnly) {
  form.Add(item_form, 1, "id");  // a second child of the same name
  Open(2);
  XmElem* first = items->Children.data[0];
  ASSERT_EQ(first->Children.count, 3u);
  ASSERT_EQ(first->Children.data[2]->SetValue(IntValue(99)), 0);
  uint64_t position = 0;
  EXPECT_EQ(items->FindChildByKey(id_form->name, IntValue(99), nullptr, &position), 4);
  ASSERT_EQ(items->FindChildByKey(id_form->name, RealValue(11.0), nullptr, &position), 0);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(items->FindChildByKey(id_form->name, IntValue(11), price_form, &position), 4);
  EXPECT_EQ(items->FindChildByKey(id_form->name, StrValue("11"), nullptr, &position), 4);
  XmElem* record = items->Children.data[1];
  // This search runs over the record's own children by value: 1.5 is the price at index 1, while 3
  // occurs in neither id nor price.
  ASSERT_EQ(record->FindChildIndexByValue(RealValue(1.5), &position), 0);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(record->FindChildIndexByValue(IntValue(3), &position), 4);
}

// HasData tells entered content from defaults. The default text of note gives it a value but no
// data, an appended item counts as data for items and top even while its own children are empty,
// and an assigned text counts for note.
TEST_F(ElemKeysTest, HasData) {
  Open(0);
  XmElem* note = top->Children.data[1];
  EXPECT_TRUE(note->HasValue());  // the DEFAULT
  EXPECT_FALSE(note->HasData());
  EXPECT_FALSE(top->HasData());
  ASSERT_EQ(items->AppendChild(Instantiate(item_form, items, 1)), 0);
  EXPECT_TRUE(items->HasData());
  EXPECT_TRUE(top->HasData());
  ASSERT_EQ(note->SetValue(StrValue("seen")), 0);
  EXPECT_TRUE(note->HasData());
}

// No condition means that the element exists, and a condition that fails to run counts as false.
// The evaluation also works without an element, as the call with nullptr shows.
TEST_F(ElemKeysTest, ExistReq) {
  Open(0);
  EXPECT_TRUE(EvalExistReq(top, note_form));
  note_form->existReq = TestForm::Compile("1 == 2");
  EXPECT_FALSE(EvalExistReq(top, note_form));
  note_form->existReq = TestForm::Compile("2 > 1");
  EXPECT_TRUE(EvalExistReq(nullptr, note_form));
  note_form->existReq = TestForm::Compile("undefinedName.x");
  EXPECT_FALSE(EvalExistReq(top, note_form));
}

// Sets a flag when destroyed.
class Watched : public BmObject {
 public:
  explicit Watched(bool* gone) : gone_(gone) {}
  ~Watched() override { *gone_ = true; }

 private:
  bool* gone_;
};

// The item's held child stores the watched object, so the object's destruction proves that the
// item and its children were really freed. The later sibling moves up to index 1. The removal
// refreshes the document once, and no change callback is recorded.
TEST_F(ElemKeysTest, DeleteChildAtDestroysAndRefreshesWithoutCallback) {
  XmFormElem* held_form = form.Add(item_form, 5, "held");
  Open(3);
  bool gone = false;
  auto* watched = new Watched(&gone);
  BmVariant object;
  object.SetObject(watched);
  XmElem* second = items->Children.data[1];
  ASSERT_EQ(second->FindChildByName(held_form->name)->SetValue(object), 0);
  // Gives up the test's own reference, so the stored value is what keeps the object alive until
  // the item is deleted.
  watched->Release();
  XmElem* third = items->Children.data[2];
  items->DeleteChildAt(1, true);
  EXPECT_TRUE(gone);
  ASSERT_EQ(items->Children.count, 2u);
  EXPECT_EQ(items->Children.data[1], third);
  EXPECT_EQ(events, std::vector<std::string>{"update skip=none start=top"});
}

// Both elements carry the id 5, and the plain one comes first in the tree. The search finds
// nothing until the form of body is marked with extData, and then it returns the body element, so
// the id by itself is not enough.
TEST_F(ElemKeysTest, FindExtDataElem) {
  XmFormElem* body = form.Add(item_form, 0, "body");
  XmFormElem* plain = form.Add(item_form, 0, "plain");
  Open(2);
  auto* second_body = static_cast<XmString*>(items->Children.data[1]->FindChildByName(body->name));
  auto* first_plain = static_cast<XmString*>(items->Children.data[0]->FindChildByName(plain->name));
  second_body->LargeFieldId = 5;
  first_plain->LargeFieldId = 5;
  EXPECT_EQ(top->FindExtDataElem(5), nullptr);
  body->settings.str.extData = true;
  EXPECT_EQ(top->FindExtDataElem(5), second_body);
}

}  // namespace
