// Lookups, paths and type names over hand-built form trees.
#include "base/owned_str_array.h"
#include "forms/form_test_support.h"

namespace {

// The tree is form, doc, items, an unnamed repeated record, then name. The unnamed level is what
// makes the path rules worth testing.
class FormElemPathsTest : public FormsTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, before any form object is created.
    FormsTest::SetUp();
    form_ = FormRef::Adopt(XmForm::New());
    ASSERT_EQ(form_->url.Parse("file:///forms/doc.xmd", BmUrl::Empty()), 0);
    doc_ = AddChild(form_.get(), "doc", kFormElemRecord);
    items_ = AddChild(doc_, "items", kFormElemRecord);
    item_ = AddChild(items_, "", kFormElemRecord);
    item_->multiplicity = kFormElemMultiple;
    name_ = AddChild(item_, "name", kFormElemString);
  }

  FormRef form_;
  XmFormElem* doc_ = nullptr;
  XmFormElem* items_ = nullptr;
  XmFormElem* item_ = nullptr;
  XmFormElem* name_ = nullptr;
};

// An empty path gives the starting element. The unnamed item can be reached by an empty segment,
// as in "doc.items..name", or by "*". Names must match in full, so "nam" does not find "name".
TEST_F(FormElemPathsTest, FindByPath) {
  EXPECT_EQ(FindFormElemByPath(doc_, ""), doc_);
  EXPECT_EQ(FindFormElemByPath(form_.get(), "doc.items"), items_);
  EXPECT_EQ(FindFormElemByPath(form_.get(), "doc.items..name"), name_);
  EXPECT_EQ(FindFormElemByPath(form_.get(), "doc.items.*.name"), name_);
  EXPECT_EQ(FindFormElemByPath(form_.get(), "doc.nothing"), nullptr);
  EXPECT_EQ(items_->ChildByName(""), item_);
  EXPECT_EQ(item_->ChildByName("name"), name_);
  EXPECT_EQ(item_->ChildByName("nam"), nullptr);
}

// Looking up a path must not add its segments to the shared name table, or every mistyped path
// would make it grow. The count is taken after the set-up has added its own names.
TEST_F(FormElemPathsTest, UnknownSegmentsAddNoNames) {
  const uint64_t before = MemberNameTable().Count();
  std::string long_segment(5000, 'q');
  EXPECT_EQ(FindFormElemByPath(form_.get(), "doc.never_named_zz1." + long_segment), nullptr);
  EXPECT_EQ(MemberNameTable().Count(), before);
}

// Unlike the Find variant, which quietly returns null, this one fails with 8 and puts the whole
// path into the message.
TEST_F(FormElemPathsTest, GetByPathRaises) {
  XmFormElem* found = nullptr;
  EXPECT_EQ(GetFormElemByPath(doc_, "x.y", &found), 8);
  EXPECT_EQ(LastError(), "Form element is not found: 'x.y'");
  ASSERT_EQ(GetFormElemByPath(doc_, "items", &found), 0);
  EXPECT_EQ(found, items_);
}

TEST_F(FormElemPathsTest, PathsAndFormReference) {
  EXPECT_STREQ(doc_->GetPath().Text(), "doc");
  // The path from the top leaves out the top element itself, so doc gives an empty text and items
  // gives just "items".
  EXPECT_STREQ(doc_->GetPathFromTop().Text(), "");
  EXPECT_STREQ(items_->GetPathFromTop().Text(), "items");
  EXPECT_STREQ(name_->GetPath().Text(), "name");  // stops at the unnamed item
  EXPECT_STREQ(items_->GetPath().Text(), "doc.items");
  // The element's path becomes the URL fragment. The form itself gets no fragment, and an element
  // outside a form gives an empty URL.
  EXPECT_STREQ(GetEnclosingFormUrl(items_).ToText().Text(), "file:///forms/doc.xmd#doc.items");
  EXPECT_STREQ(GetEnclosingFormUrl(form_.get()).ToText().Text(), "file:///forms/doc.xmd");
  ElemRef loose = ElemRef::Adopt(XmFormElem::New(kFormElemRecord, nullptr));
  EXPECT_STREQ(GetEnclosingFormUrl(loose.get()).ToText().Text(), "");
}

// Paths come in tree order. A plain record is searched and adds its name as a prefix, as in
// "addr.city". An indexed record is reported itself and not entered, so "ir.inner" is absent, and
// a method is skipped even when marked.
TEST_F(FormElemPathsTest, CollectIndexedPaths) {
  XmFormElem* record = AddChild(form_.get(), "rec", kFormElemRecord);
  AddChild(record, "code", kFormElemString)->indexed = true;
  XmFormElem* addr = AddChild(record, "addr", kFormElemRecord);
  AddChild(addr, "city", kFormElemString)->indexed = true;
  AddChild(record, "m", kFormElemMethod)->indexed = true;
  XmFormElem* indexed_record = AddChild(record, "ir", kFormElemRecord);
  indexed_record->indexed = true;
  AddChild(indexed_record, "inner", kFormElemString)->indexed = true;
  OwnedStrArray paths;
  ASSERT_EQ(CollectFormElemPaths(record, BmStr(), &paths), 0);
  ASSERT_EQ(paths.count, 3u);
  EXPECT_STREQ(paths.At(0).Text(), "code");
  EXPECT_STREQ(paths.At(1).Text(), "addr.city");
  EXPECT_STREQ(paths.At(2).Text(), "ir");
}

// The steps build on one tree, so each check depends on those before it. A method's expression is
// not an initial one, nor is one computed on demand; clearing that flag on the same element turns
// the answer to true.
TEST_F(FormElemPathsTest, InitAndFullTextExpressions) {
  EXPECT_FALSE(form_->HasInitExprs());
  XmFormElem* method = AddChild(doc_, "m", kFormElemMethod);
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("1"), {}, &method->expr), 0);
  EXPECT_FALSE(form_->HasInitExprs());
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("1"), {}, &name_->expr), 0);
  name_->exprOnDemand = true;
  EXPECT_FALSE(form_->HasInitExprs());
  name_->exprOnDemand = false;
  EXPECT_TRUE(form_->HasInitExprs());
  EXPECT_FALSE(form_->HasFtExpr());
  ASSERT_EQ(CompileFormExpr(BmStr::FromText("'n'"), {}, &name_->ftNameExpr), 0);
  EXPECT_TRUE(form_->HasFtExpr());
}

TEST_F(FormElemPathsTest, MethodParameters) {
  XmFormElem* method = AddChild(doc_, "m", kFormElemMethod);
  MethodParam* param = nullptr;
  ASSERT_EQ(method->methodParams.AppendNew(&param), 0);
  param->name = Atom("a");
  ASSERT_EQ(method->methodParams.AppendNew(&param), 0);
  param->name = Atom("b");
  uint64_t index = 0;
  // After the second append, param points at "b", so both the pointer and the position 1 are
  // checked.
  EXPECT_EQ(method->FindMethodParam("b", &index), param);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(method->GetMethodParam("c"), nullptr);
}

// An empty type name means record, code 6. Names are matched whole and by case, so "Record" and
// "records" fail; the code column is not used for those rows.
TEST(FormElemTypeTest, TypeNames) {
  const struct {
    const char* name;
    int status;
    int32_t code;
  } cases[] = {{"record", 0, 6}, {"", 0, 6},        {"string", 0, 0}, {"integer", 0, 1},
               {"real", 0, 2},   {"bool", 0, 3},    {"date", 0, 4},   {"variant", 0, 5},
               {"Record", 8, 0}, {"records", 8, 0}, {"binary", 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t code = -1;
    EXPECT_EQ(ParseFormElemType(c.name, &code), c.status);
    if (c.status == 0) {
      EXPECT_EQ(code, c.code);
    } else {
      EXPECT_EQ(LastError(), "Unknown element type");
    }
  }
  // The reverse mapping is not complete: 6 parses from "record" but has no name to give back, just
  // like the codes outside the table.
  for (int32_t code : {6, 7, 8, 9, 10, -1}) EXPECT_STREQ(FormElemTypeName(code), "");
  EXPECT_STREQ(FormElemTypeName(4), "date");
}

}  // namespace
