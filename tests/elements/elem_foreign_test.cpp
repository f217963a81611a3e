// Foreign arrays (element arrays and a fake catalog) and display names.
#include "elements/elem_foreign.h"

#include <gtest/gtest.h>

#include "elements/object_model_hooks.h"
#include "elements/xm_integer.h"
#include "elements_fixture.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"

namespace {

// A catalog: answers "ObjectName" and finds records of its element array
// by their "id".
class FakeCatalog : public BmObject {
 public:
  // The catalog borrows the record array without taking a reference, so the array has to outlive
  // it. HierTest releases the catalog in TearDown, before the fixture's destructor drops the
  // array.
  explicit FakeCatalog(XmElem* records) : records_(records) {}
  BmStr GetClassName() const override { return BmStr::FromText("XmCatalog"); }
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom != Atom("ObjectName")) return 15;
    out->SetText("things");
    return 0;
  }
  int FindByKey(const BmVariant& key, uint64_t, BmObject** out) override {
    uint64_t position = 0;
    // An empty key gets status 4, the same as a key with no record, before any lookup, so it
    // cannot match a record whose id is unset.
    if (key.kind == kKindNull || key.kind == kKindUndefined) return 4;
    if (records_->FindChildByKey(Atom("id"), key, nullptr, &position) != 0) return 4;
    *out = records_->Children.data[position];
    (*out)->AddRef();
    return 0;
  }

 private:
  XmElem* records_;
};

// things { thing* { id, name, parent_id } } in a catalog form with HIER,
// and a referring record ref { thing_ref (FOREIGN-ARRAY theArray) }.
class ForeignTest : public ElementsTest {
 protected:
  // Builds two separate forms: the catalog form with the thing records, and a small form whose one
  // element refers to them. The order in which id, name and parent_id are added gives them the
  // indexes 0, 1 and 2 that AddThing uses.
  ForeignTest() {
    catalog_form = XmForm::New();
    things_form = AddTo(catalog_form, 6, "things");
    catalog_form->topElem = things_form;
    thing_form = AddTo(things_form, 6, "thing");
    thing_form->multiplicity = kFormElemMultiple;
    // The primary key names the child that a referring value is compared with.
    thing_form->primaryKey = Atom("id");
    AddTo(thing_form, 1, "id");
    AddTo(thing_form, 0, "name");
    AddTo(thing_form, 1, "parent_id");
    ref_form = form.Add(nullptr, 6, "ref");
    thing_ref = form.Add(ref_form, 5, "thing_ref");
    // The expression is evaluated at lookup time, so each test chooses the array or catalog by
    // assigning ScriptProbe::array first.
    thing_ref->foreignArray = TestForm::Compile("theArray");
    things = Make(things_form);
  }
  // The records point into the form's elements, so they are dropped before the form is released.
  ~ForeignTest() override {
    things.Reset();
    catalog_form->Release();
  }
  static XmFormElem* AddTo(XmFormElem* parent, int32_t type, const char* name) {
    XmFormElem* f = XmFormElem::New(type, parent);
    f->name = Atom(name);
    EXPECT_EQ(parent->AppendChild(f), 0);
    return f;
  }
  // A parent_id of 0 leaves that child without a value, which makes the record a root in the
  // hierarchy tests.
  XmElem* AddThing(XmElem* array, int64_t id, const char* name, int64_t parent_id = 0) {
    XmElem* t = Instantiate(thing_form, array, 1);
    EXPECT_EQ(array->AppendChild(t), 0);
    EXPECT_EQ(t->Children.data[0]->SetValue(IntValue(id)), 0);
    EXPECT_EQ(t->Children.data[1]->SetValue(StrValue(name)), 0);
    if (parent_id != 0) {
      EXPECT_EQ(t->Children.data[2]->SetValue(IntValue(parent_id)), 0);
    }
    return t;
  }
  // The referring element holding key.
  XmElem* Referrer(const BmVariant& key) {
    // Each call replaces the previous referring record, so an element returned by an earlier call
    // must not be used afterwards.
    ref = Make(ref_form);
    XmElem* e = ref->Children.data[0];
    EXPECT_EQ(e->SetValue(key), 0);
    return e;
  }

  XmForm* catalog_form;
  XmFormElem* things_form;
  XmFormElem* thing_form;
  TestForm form;
  XmFormElem* ref_form;
  XmFormElem* thing_ref;
  Ref<XmElem> things;
  Ref<XmElem> ref;
};

// The integer 5 and the real 5.0 both find the record with id 5, but the text "5" ends with status
// 4: numbers are compared by value across kinds, and text is not converted. The display name comes
// from the record's name child.
TEST_F(ForeignTest, KeysMatchNumbersNotText) {
  AddThing(things.get(), 4, "four");
  XmElem* five = AddThing(things.get(), 5, "five");
  ScriptProbe::array = things.get();
  for (const BmVariant& key : {IntValue(5), RealValue(5.0)}) {
    XmElem* found = nullptr;
    ASSERT_EQ(Referrer(key)->FindForeignElem(&found, false), 0);
    EXPECT_EQ(found, five);
    // FindForeignElem hands over a reference, which the caller has to release.
    found->Release();
  }
  XmElem* found = nullptr;
  EXPECT_EQ(Referrer(StrValue("5"))->FindForeignElem(&found, false), 4);
  BmStr text;
  ASSERT_EQ(Referrer(IntValue(5))->GetForeignDispName(&text), 0);
  EXPECT_EQ(Text(text), "five");
}

// Gives thing a things array of its own, so records can be nested. The key 7 then occurs twice,
// once inside the first record and once in a later record at the top level. The nested one must
// win, because each record's own array is searched before the next sibling.
TEST_F(ForeignTest, RecursiveArraysDepthFirst) {
  things_form->recursive = true;
  XmFormElem* nested = AddTo(thing_form, 6, "things");
  nested->recursive = true;
  XmFormElem* copy = nullptr;
  ASSERT_EQ(thing_form->CloneInto(nested, &copy, true), 0);
  // The copy is appended once cloning is done, so the form gains one further level and does not
  // contain itself.
  ASSERT_EQ(nested->AppendChild(copy), 0);
  XmElem* first = AddThing(things.get(), 1, "one");
  XmElem* inner_things = first->FindChildByName(Atom("things"));
  ASSERT_NE(inner_things, nullptr);
  XmElem* deep = Instantiate(copy, inner_things, 1);
  ASSERT_EQ(inner_things->AppendChild(deep), 0);
  ASSERT_EQ(deep->Children.data[0]->SetValue(IntValue(7)), 0);
  // A search that finished the top level first would return this record instead of the nested one.
  AddThing(things.get(), 7, "later seven");
  XmElem* found = nullptr;
  ASSERT_EQ(ScanForeignArray(things.get(), IntValue(7), &found), 0);
  EXPECT_EQ(found, deep);
  found->Release();
  ASSERT_EQ(FindInRecursiveArray(things.get(), IntValue(7), &found), 0);
  EXPECT_EQ(found, deep);
}

TEST_F(ForeignTest, MissingRecordsAndMissingArrays) {
  ScriptProbe::array = things.get();
  BmStr text;
  ASSERT_EQ(Referrer(BmVariant())->GetForeignDispName(&text), 0);  // no value
  EXPECT_EQ(Text(text), "");
  ASSERT_EQ(Referrer(IntValue(17))->GetForeignDispName(&text), 0);
  EXPECT_EQ(Text(text), "??? 17");
  // An empty expression reference removes the array definition again.
  thing_ref->foreignArray = FormExprRef();
  EXPECT_EQ(Referrer(IntValue(17))->GetForeignDispName(&text), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Foreign array not defined");
  BmObject* catalog = nullptr;
  thing_ref->foreignArray = TestForm::Compile("theArray");
  EXPECT_EQ(Referrer(IntValue(1))->GetForeignCatalog(&catalog), 8);
  EXPECT_STREQ(GetLastRaisedMessageForTest(), "Foreign array is not a catalog");
}

// When the key finds nothing, the failedElem expression of the array's form may supply a
// substitute, but just for callers that pass true as the second argument. With false the status
// stays 4.
TEST_F(ForeignTest, FailedElemStandsInWithFallback) {
  // Any element will do as the stand-in: here the array itself.
  things_form->failedElem = TestForm::Compile("theArray");
  ScriptProbe::array = things.get();
  XmElem* found = nullptr;
  EXPECT_EQ(Referrer(IntValue(3))->FindForeignElem(&found, false), 4);
  ASSERT_EQ(Referrer(IntValue(3))->FindForeignElem(&found, true), 0);
  EXPECT_EQ(found, things.get());
  found->Release();
  // A script array is no element, so it cannot stand in and the lookup ends with 4 as if there
  // were no fallback.
  things_form->failedElem = TestForm::Compile("[1, 2]");
  EXPECT_EQ(Referrer(IntValue(3))->FindForeignElem(&found, true), 4);
}

// Adds a catalog with hierarchical display names on top of the foreign-array fixture. Display
// names climb from record to record through parent_id, and the records above are found through the
// find_catalog hook by the name of the array, so both the form flags and the hook have to be in
// place.
class HierTest : public ForeignTest {
 protected:
  void SetUp() override {
    ForeignTest::SetUp();
    catalog_form->catalog = true;
    catalog_form->hier = true;
    catalog_form->hierDispNames = true;
    catalog = new FakeCatalog(things.get());
    // The hook below is a lambda without captures and cannot see the fixture's members, so it
    // reads the catalog from this static pointer.
    current_ = catalog;
    // Stands in for storage (src/storage), which sets the real hook in the program.
    GetObjectModelHooks().find_catalog = [](uint64_t atom) -> BmObject* {
      return atom == Atom("things") ? current_ : nullptr;
    };
  }
  void TearDown() override {
    // The hooks are global. They are reset before the catalog is released, so none of them can
    // return a catalog that is gone.
    GetObjectModelHooks() = ObjectModelHooks();
    catalog->Release();
    ForeignTest::TearDown();
  }
  static std::string DisplayOf(XmElem* record) {
    BmVariant v;
    EXPECT_EQ(record->GetExternalDispValue(&v), 0);
    // The text is copied out first, because the value may hold an object whose reference is given
    // up on the next line.
    std::string text = Text(v.ToStr());
    ReleaseValueObject(v);
    return text;
  }

  FakeCatalog* catalog = nullptr;
  static inline BmObject* current_ = nullptr;
};

// Record 3 names 2 as its parent and 2 names 1, so the walk collects own, parent, root and the
// name is written the other way round. A reference to the record through the catalog shows the
// same text, until foreignDispName is set and takes precedence.
TEST_F(HierTest, NamesJoinedFromTheRoot) {
  AddThing(things.get(), 1, "root");
  AddThing(things.get(), 2, "parent", 1);
  XmElem* own = AddThing(things.get(), 3, "own", 2);
  EXPECT_EQ(DisplayOf(own), "root  \u00BB  parent  \u00BB  own");
  ScriptProbe::array = catalog;
  BmStr text;
  ASSERT_EQ(Referrer(IntValue(3))->GetForeignDispName(&text), 0);
  EXPECT_EQ(Text(text), "root  \u00BB  parent  \u00BB  own");
  BmObject* found = nullptr;
  ASSERT_EQ(Referrer(IntValue(3))->GetForeignCatalog(&found), 0);
  EXPECT_EQ(found, catalog);
  thing_ref->foreignDispName = TestForm::Compile("'shown'");
  ASSERT_EQ(Referrer(IntValue(3))->GetForeignDispName(&text), 0);
  EXPECT_EQ(Text(text), "shown");
}

// Record 9 is its own parent, so the walk would not end by itself. Each step upwards adds one
// separator, so 64 of them mean 64 steps beyond the record's own name.
TEST_F(HierTest, ParentCycleStopsAfter64Steps) {
  XmElem* self = AddThing(things.get(), 9, "loop", 9);
  std::string text = DisplayOf(self);
  size_t separators = 0;
  for (size_t at = text.find("\u00BB"); at != std::string::npos; at = text.find("\u00BB", at + 1)) {
    ++separators;
  }
  EXPECT_EQ(separators, 64u);
  // Without the hook the parents cannot be looked up, and the call reports 3 instead of a
  // shortened name.
  GetObjectModelHooks().find_catalog = nullptr;
  BmVariant v;
  EXPECT_EQ(self->GetExternalDispValue(&v), 3);
}

// With the object model on, a missing catalog key yields a new record built from the form that the
// hook supplies. It has no parent, so the caller's reference is what keeps it alive, and the test
// releases it.
TEST_F(HierTest, CatalogFallbackMakesAnUnattachedRecord) {
  ScriptProbe::array = catalog;
  // Static, so that the lambda can read it without a capture.
  static XmFormElem* record_form = thing_form;
  // Stands in for storage (src/storage), which sets the real hook in the program.
  GetObjectModelHooks().catalog_record_form = [](BmObject*) { return record_form; };
  XmElem* found = nullptr;
  EXPECT_EQ(Referrer(IntValue(40))->FindForeignElem(&found, true),
            4);  // only under the object model
  ObjectModel = true;
  ASSERT_EQ(Referrer(IntValue(40))->FindForeignElem(&found, true), 0);
  // The switch is global, so it is turned off again as soon as the lookup is done.
  ObjectModel = false;
  EXPECT_EQ(found->Parent, nullptr);
  EXPECT_EQ(found->FormElem, thing_form);
  found->Release();
}

}  // namespace
