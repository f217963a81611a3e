// Texts held in one block with their value (JsArrayElem::NewText, as the
// JSON reader stores string elements) against the same texts stored by
// AppendCopy: every member of the array reads, changes, moves and drops
// them alike, and the sanitizer sees each block freed once, whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/js_array.h"
#include "script/script_value_util.h"
#include "support/alloc_fault.h"

namespace {

// Lengths on both sides of the padding to a word, a zero byte inside, a
// text longer than a cache line; sorted, for the sorted search.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "", "1234567", "12345678", "123456789", "a", std::string("nul\0in", 6), std::string(200, 'x')};
  return texts;
}

BmVariant TextValue(const std::string& text) {
  BmVariant value;
  value.kind = kKindString;
  EXPECT_EQ(value.text.AssignBytes(text.data(), text.size()), 0);
  return value;
}

JsArray* TextBlocks() {
  JsArray* array = JsArray::New();
  for (const std::string& text : Texts()) {
    JsArrayElem element;
    char* bytes = JsArrayElem::NewText(text.size(), &element);
    EXPECT_NE(bytes, nullptr);
    if (bytes == nullptr) continue;
    memcpy(bytes, text.data(), text.size());
    EXPECT_EQ(array->AppendElems(&element, 1), 0);
  }
  return array;
}

JsArray* Copies() {
  JsArray* array = JsArray::New();
  for (const std::string& text : Texts()) EXPECT_EQ(array->AppendCopy(TextValue(text)), 0);
  return array;
}

// Each element as kind:bytes, joined by '|'.
std::string Contents(const JsArray* array) {
  std::string out;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    BmVariant scratch;
    const BmVariant& value = array->View(i, &scratch);
    out += (i > 0 ? "|" : "") + std::to_string(value.kind) + ":" + TextOf(value.ToStr());
  }
  return out;
}

std::string Call(JsArray* array, const char* method, std::initializer_list<BmVariant> args) {
  HeldValue result;
  const int status = CallMember(array, method, args, &result.value);
  return status != 0 ? "#" + std::to_string(status) : TextOf(result.value.ToStr());
}

class JsArrayTextBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreClassesOnce();
    blocks_ = TextBlocks();
    copies_ = Copies();
  }
  void TearDown() override {
    blocks_->Release();
    copies_->Release();
  }
  JsArray* blocks_ = nullptr;
  JsArray* copies_ = nullptr;
};

TEST_F(JsArrayTextBlockTest, ReadLikeCopies) {
  ASSERT_EQ(blocks_->Count(), Texts().size());
  EXPECT_EQ(Contents(blocks_), Contents(copies_));
  for (uint64_t i = 0; i < blocks_->Count(); ++i) {
    const std::string& text = Texts()[i];
    BmVariant scratch;
    const BmVariant& view = blocks_->View(i, &scratch);
    EXPECT_NE(&view, &scratch) << i;  // shown in place, not copied
    ASSERT_EQ(view.kind, kKindString) << i;
    ASSERT_EQ(view.text.length, text.size()) << i;
    EXPECT_EQ(memcmp(view.text.data, text.data(), text.size()), 0) << i;
    EXPECT_EQ(view.text.data[text.size()], 0) << i;
    BmVariant lent;
    blocks_->Lend(i, &lent);
    EXPECT_NE(lent.text.data, view.text.data) << i;  // a copy of its own
    EXPECT_EQ(TextOf(lent.text), text) << i;
    BmVariant read;
    uint64_t next = 0;
    ASSERT_EQ(blocks_->GetNext(i, &read, &next), 0);
    EXPECT_EQ(TextOf(read.text), text) << i;
    int64_t integer = 0;
    EXPECT_FALSE(blocks_->IntegerAt(i, &integer)) << i;
    EXPECT_FALSE(blocks_->IsObjectAt(i)) << i;
  }
  VariantArray lent_all;
  ASSERT_EQ(blocks_->LendAllTo(&lent_all), 0);
  for (uint64_t i = 0; i < lent_all.count; ++i) EXPECT_EQ(TextOf(lent_all[i]->text), Texts()[i]);
  FreeVariantArray(&lent_all);

  EXPECT_EQ(Call(blocks_, "join", {StrValue(",")}), Call(copies_, "join", {StrValue(",")}));
  for (const std::string& text : Texts()) {
    for (const char* method : {"indexOf", "findIndexBySortedValue"}) {
      EXPECT_EQ(Call(blocks_, method, {TextValue(text)}), Call(copies_, method, {TextValue(text)}))
          << method << " " << text.size();
    }
  }
  EXPECT_EQ(Call(blocks_, "indexOf", {TextValue("12345678")}), "2");
}

TEST_F(JsArrayTextBlockTest, ChangeLikeCopies) {
  for (JsArray* array : {blocks_, copies_}) {
    ASSERT_EQ(array->SetElemByIndex(1, IntValue(5)), 0);
    ASSERT_EQ(array->SetElemByIndex(2, TextValue("replaced")), 0);
    array->RemoveElem(3);
    array->Swap(0, 4);
    ASSERT_EQ(array->InsertCopy(1, TextValue("inserted")), 0);
    ASSERT_EQ(array->SetElemByIndex(9, TextValue("past the end")), 0);
  }
  EXPECT_EQ(Contents(blocks_), Contents(copies_));

  // A moved text owns its whole block: it grows and is freed as any other.
  VariantArray moved;
  ASSERT_EQ(blocks_->MoveAllTo(&moved), 0);
  EXPECT_EQ(blocks_->Count(), 0u);
  for (uint64_t i = 0; i < moved.count; ++i) {
    BmVariant expected;
    copies_->Lend(i, &expected);
    EXPECT_EQ(moved[i]->kind, expected.kind) << i;
    EXPECT_EQ(TextOf(moved[i]->ToStr()), TextOf(expected.ToStr())) << i;
    if (moved[i]->kind != kKindString || moved[i]->text.length == 0) continue;
    const std::string before = TextOf(moved[i]->text);
    ASSERT_EQ(moved[i]->text.SetLength(before.size() + 300), 0);
    EXPECT_EQ(std::string(moved[i]->text.data, before.size()), before) << i;
  }
  ASSERT_EQ(blocks_->AppendAllHeap(&moved), 0);
  EXPECT_EQ(blocks_->Count(), copies_->Count());
  blocks_->RemoveAll();
  EXPECT_EQ(blocks_->Count(), 0u);
}

TEST_F(JsArrayTextBlockTest, NoMemoryMakesNoElement) {
  JsArrayElem element;
  ScopedAllocFault fault;
  EXPECT_EQ(JsArrayElem::NewText(10, &element), nullptr);
  element.Free();  // still undefined: nothing to free
}

}  // namespace
