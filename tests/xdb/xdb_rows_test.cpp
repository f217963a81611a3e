// Records as rows: encoding, decoding and the fields a form no longer knows.
#include <string>

#include "elements/elem_dynamic.h"
#include "elements/elem_tree_ops.h"
#include "xdb/xdb_value.h"
#include "xdb_rows_fixture.h"

namespace {

// An order with a nested record, two lines, a TEMP child, a child whose
// EXIST-REQ is false, a dynamic child and a child from another form.
XmElem* FullOrder(XdbRowsTest* /*test*/, XmElem* record, XmForm* parts) {
  // ASSERT_OK returns without a value, so it needs a void function around it. FullOrder returns
  // the record, and this lambda gives the assertion its void body; a failed set leaves only the
  // lambda, and the filling goes on.
  auto set = [](XmElem* parent, const char* name, const BmVariant& value) {
    ASSERT_OK(parent->FindChildByName(AtomOf(name))->SetValue(value));
  };
  set(record, "name", StrValue("Ann"));
  set(record, "amount", RealValue(-12.25));
  set(record, "paid", BoolValue(true));
  BmVariant when;
  // A leap day with a time and a zone of 3, so that the exact comparison after loading covers the
  // date, the seconds and the zone together.
  when.SetDate(DateTime::Make(2024, 2, 29, 13, 45, 10, 3));
  set(record, "placed", when);
  XmElem* address = record->FindChildByName(AtomOf("address"));
  set(address, "city", StrValue("Oslo"));
  set(address, "zip", IntValue(150));
  // The form of a line comes from the record's own form. Each instance is appended before its
  // fields are set, so the lines stand in the order A-1, B-2, which the load test expects back.
  XmFormElem* line_form = record->FormElem->ChildByName("line");
  for (int i = 0; i < 2; ++i) {
    XmElem* line = Instantiate(line_form, record, 1);
    EXPECT_OK(record->AppendChild(line));
    set(line, "sku", StrValue(i == 0 ? "A-1" : "B-2"));
    set(line, "qty", IntValue(i + 1));
  }
  set(record, "scratch", StrValue("not stored"));
  XmElem* hidden = record->FindChildByName(AtomOf("hidden"));
  EXPECT_NE(hidden, nullptr);
  // EXPECT_NE does not stop the function, so the pointer is tested again before it is used.
  if (hidden != nullptr) {
    EXPECT_OK(hidden->SetValue(StrValue("not stored either")));
  }
  // The type is given here, at creation, because a dynamic child has no field in the form to take
  // it from.
  XmElem* extra = NewDynamicElem(record, AtomOf("color"), kFormElemString);
  EXPECT_OK(record->AppendChild(extra));
  EXPECT_OK(extra->SetValue(StrValue("red")));
  // The label belongs to the form passed as parts, not to the order's form. That is why the
  // encoded row has to name the form's file, which RecordsLoadBackEqual looks for in the bytes.
  XmElem* foreign = Instantiate(parts->topElem->ChildByName("label"), record, 1);
  EXPECT_OK(record->AppendChild(foreign));
  EXPECT_OK(foreign->SetValue(StrValue("from parts")));
  return record;
}

std::string ValueText(XmElem* element) {
  if (element == nullptr) return "<none>";
  BmStr text;
  element->GetValueText(&text);
  return TextOf(text);
}

TEST_F(XdbRowsTest, RecordsLoadBackEqual) {
  XmForm* parts = LoadForm("parts.xmd");
  ASSERT_NE(parts, nullptr);
  XmElem* record = FullOrder(this, NewRecord(7), parts);
  std::string bytes = RowBytes(record);
  // One search covers both the TEMP child and the hidden one, because "not stored either" begins
  // with "not stored".
  EXPECT_EQ(bytes.find("not stored"), std::string::npos);
  uint64_t form_attr = 0;
  // The name table has to know the attribute that ties a child to another form; 10 is the length
  // of the name.
  EXPECT_TRUE(storage_->names.FindAtom("QARSO-FORM", 10, &form_attr));
  EXPECT_NE(bytes.find("parts.xmd"), std::string::npos);
  // Insert gives up the test's reference, so record is not used after this line. The returned
  // entry carries the id taken from the record and the number of the block that holds the row.
  IndexEntry ref = Insert(record);
  EXPECT_EQ(ref.id, 7u);
  // Reopen releases the old storage and loads a new one, so what follows is decoded from the file.
  // Only the block number in ref is carried over.
  ASSERT_OK(Reopen());

  XdbDataBlock* block = Block(ref.block);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->rows.count, 1u);
  XmElem* back = block->rows[0].record;
  EXPECT_EQ(ValueText(Child(back, "name")), "Ann");
  EXPECT_EQ(ValueText(Child(back, "amount")), "-12.25");
  EXPECT_EQ(ValueText(Child(back, "paid")), "true");
  BmVariant when;
  ASSERT_OK(Child(back, "placed")->GetValue(&when));
  EXPECT_TRUE(DateTime::EqualsExactly(when.date, DateTime::Make(2024, 2, 29, 13, 45, 10, 3)));
  EXPECT_EQ(ValueText(Child(Child(back, "address"), "city")), "Oslo");
  EXPECT_EQ(ValueText(Child(Child(back, "address"), "zip")), "150");
  // There may be several lines, so they are collected by walking Children; a lookup by name
  // returns a single element. The comparison checks their order too.
  std::vector<std::string> skus;
  for (XmElem* child : back->Children) {
    if (child->NameAtom() == AtomOf("line")) skus.push_back(ValueText(Child(child, "sku")));
  }
  EXPECT_EQ(skus, (std::vector<std::string>{"A-1", "B-2"}));
  EXPECT_EQ(ValueText(Child(back, "scratch")), "");
  EXPECT_EQ(ValueText(Child(back, "color")), "red");
  EXPECT_EQ(ValueText(Child(back, "label")), "from parts");
  // Nothing was left over in decoding. Even the dynamic child and the one from the other form
  // became elements again, so the row keeps no raw bytes.
  EXPECT_EQ(block->rows[0].kept, nullptr);
}

// The row goes through three stages: written with the full form, loaded and written again with a
// form that lacks some fields, and loaded with the full form once more. Values the middle form
// cannot show must survive as the row's kept bytes.
TEST_F(XdbRowsTest, FieldsTheFormDroppedAreKeptAndComeBack) {
  XmElem* record = NewRecord(3);
  Set(record, "name", StrValue("Bo"));
  Set(record, "legacy", StrValue("old data"));
  XmElem* line = Instantiate(record->FormElem->ChildByName("line"), record, 1);
  ASSERT_OK(record->AppendChild(line));
  Set(line, "sku", StrValue("Z"));
  IndexEntry ref = Insert(record);
  ASSERT_OK(Reopen(LoadForm("orders_v2.xmd")));

  XdbDataBlock* block = Block(ref.block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Child(block->rows[0].record, "legacy"), nullptr);
  ASSERT_NE(block->rows[0].kept, nullptr);
  // The kept bytes end with a zero byte that is counted in kept_length.
  EXPECT_EQ(block->rows[0].kept[block->rows[0].kept_length - 1], 0);
  Set(block->rows[0].record, "name", StrValue("Bob"));
  block->dirty = 1;  // written again through the narrower form
  // Without an argument Reopen goes back to form_, the full form, so the kept bytes have fields to
  // return to.
  ASSERT_OK(Reopen());

  block = Block(ref.block);
  ASSERT_NE(block, nullptr);
  XmElem* back = block->rows[0].record;
  EXPECT_EQ(ValueText(Child(back, "name")), "Bob");
  EXPECT_EQ(ValueText(Child(back, "legacy")), "old data");
  // Child calls a method on its parent, so the line is asserted before its sku is looked up.
  ASSERT_NE(Child(back, "line"), nullptr);
  EXPECT_EQ(ValueText(Child(Child(back, "line"), "sku")), "Z");
}

// Measuring a row enters its field names in the storage's name table, so the loop has to call
// GetRowSize in each round or the count would not grow. It runs while the count is at most 255 and
// so leaves it at 256, the highest count accepted.
TEST_F(XdbRowsTest, A256thNameIsRefused) {
  XmElem* record = NewRecord(1);
  uint64_t size = 0;
  ASSERT_OK(storage_->GetRowSize(record, nullptr, &size));
  // Names so far: the form's fields written; fill the table to 255.
  for (int i = 0; storage_->names.Count() <= 255; ++i) {
    std::string name = "f" + std::to_string(i);
    XmElem* field = NewDynamicElem(record, AtomOf(name.c_str()), kFormElemInteger);
    ASSERT_OK(record->AppendChild(field));
    ASSERT_OK(field->SetValue(IntValue(i)));
    ASSERT_OK(storage_->GetRowSize(record, nullptr, &size));
  }
  EXPECT_EQ(storage_->names.Count(), 256u);
  XmElem* one_more = NewDynamicElem(record, AtomOf("f_last"), kFormElemInteger);
  ASSERT_OK(record->AppendChild(one_more));
  ASSERT_OK(one_more->SetValue(IntValue(1)));
  // Measuring and inserting both refuse the further name with status 3, and the table stays at
  // 256: a refused name leaves no entry behind.
  EXPECT_EQ(storage_->GetRowSize(record, nullptr, &size), 3);
  IndexEntry ref;
  EXPECT_EQ(storage_->InsertRecordRow(record, nullptr, false, &ref), 3);
  EXPECT_EQ(storage_->names.Count(), 256u);
  record->Release();
}

TEST_F(XdbRowsTest, DecodingFaults) {
  XmElem* record = NewRecord(1);
  // An unknown value code; a row that ends early.
  uint8_t number = 0;
  {
    XmElem* target = NewRecord(2);
    BmBlock bytes;
    Set(record, "name", StrValue("x"));
    std::string row = RowBytes(record);
    std::string bad = row;
    // Code 9 is one of the codes that ReadXdbValue refuses with 13, and the row reader passes that
    // status on.
    bad[1] = 9;  // the id's type byte
    XdbByteReader in(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    EXPECT_EQ(storage_->ReadRowFields(&in, target, nullptr, nullptr), 13);
    // The same good row, two bytes short: the reader runs out of data and returns 7 instead of
    // reading past the end.
    XdbByteReader cut(reinterpret_cast<const uint8_t*>(row.data()), row.size() - 2);
    EXPECT_EQ(storage_->ReadRowFields(&cut, target, nullptr, nullptr), 7);
    target->Release();
  }
  (void)number;
  record->Release();
}

// Rows remember their record's id, but the record's own field decides: an
// id changed in memory is found by its new value, and the old one no more,
// before and after the block is read back.
TEST_F(XdbRowsTest, ARowIsFoundByTheIdItsRecordHolds) {
  const IndexEntry first = Insert(NewRecord(1));
  const IndexEntry second = Insert(NewRecord(2));
  // Both rows have to share a block, because FindRowById searches just the block it is given.
  ASSERT_EQ(first.block, second.block);
  XdbDataBlock* block = Block(first.block);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->rows.count, 2u);
  EXPECT_EQ(FindRowById(block, 2), &block->rows[1]);
  Set(block->rows[1].record, "id", IntValue(1));
  EXPECT_EQ(FindRowById(block, 1), &block->rows[0]);  // the first row that holds it
  // The rows now hold 7 and 1, though they were inserted as 1 and 2. A search by the inserted ids
  // would give wrong rows, and no row holds 2 any more.
  Set(block->rows[0].record, "id", IntValue(7));
  EXPECT_EQ(FindRowById(block, 1), &block->rows[1]);
  EXPECT_EQ(FindRowById(block, 7), &block->rows[0]);
  EXPECT_EQ(FindRowById(block, 2), nullptr);
  // The test has not flushed since the inserts, so the flush in Reopen writes the rows with their
  // changed ids.
  ASSERT_OK(Reopen());
  block = Block(first.block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(FindRowById(block, 7), &block->rows[0]);
  EXPECT_EQ(FindRowById(block, 1), &block->rows[1]);
}

}  // namespace
