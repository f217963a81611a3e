// Paths and steps over element trees and catalog records: the five axes in
// document order, the record steps of catalog queries (fields, MULTIPLE
// fields, METHOD fields, foreign display names), calls on records and the
// built-ins that read elements. The records live in a block-file catalog
// read record by record, as a catalog FLWOR the planner hands back is.
#include <string>
#include <vector>

#include "xq_catalog_fixture.h"

namespace {

constexpr char kPeopleForm[] =
    "<QARSO-FORM CATALOG=\"1\"><METHOD NAME=\"MatchDoc\" EXPR=\"false\"/><people>"
    "<person MULTIPLE=\"1\"><METHOD NAME=\"OnBuild\" EXPR=\"1\"/>"
    "<id TYPE=\"integer\"/><name TYPE=\"string\"/><age TYPE=\"integer\"/>"
    "<address><city TYPE=\"string\"/><zip TYPE=\"integer\"/></address>"
    "<tag MULTIPLE=\"1\"><label TYPE=\"string\"/></tag>"
    "<note TYPE=\"string\"/>"
    "<boss TYPE=\"integer\" FOREIGN-ARRAY=\"no_such_array\"/>"
    "<METHOD NAME=\"Label\" EXPR=\"'&lt;' + this.name + '&gt;'\"/>"
    "<METHOD NAME=\"count\" EXPR=\"return 42;\"/>"
    "</person></people></QARSO-FORM>";

class XqPathsTest : public XqCatalogTest {
 protected:
  const char* FormText() const override { return kPeopleForm; }
  void SetUp() override {
    XqCatalogTest::SetUp();
    Put(1, "Ann", 31, "Oslo", {"red", "blue"});
    Put(2, "bob", 25, "Bergen", {});
    Put(3, "Cid", 40, "Oslo", {"green"});
    Bind("people", storage_);
    XmElem* doc = ReadFree(
        "<doc lang=\"en\" rev=\"2\"><a id=\"1\"><b>x</b><c><b>y</b></c></a><b>z</b></doc>",
        "doc");
    ASSERT_NE(doc, nullptr);
    Bind("doc", doc);
    doc->Release();
  }

  void Put(int64_t id, const char* name, int64_t age, const char* city,
           const std::vector<const char*>& tags) {
    XmElem* record = NewRecord(id);
    Set(record, "name", StrValue(name));
    Set(record, "age", IntValue(age));
    Set(Child(record, "address"), "city", StrValue(city));
    Set(record, "boss", IntValue(id + 6));
    for (const char* tag : tags) Set(AddInstance(record, "tag"), "label", StrValue(tag));
    ASSERT_OK(storage_->ProcessRecord(record, false));
  }
};

TEST_F(XqPathsTest, AxesInDocumentOrder) {
  Cases({
      {"$doc/a/b", "b=x"},
      {"$doc/b", "b=z"},
      {"$doc//b", "b=x,b=y,b=z"},
      {"$doc/descendant::", "a,b=x,c,b=y,b=z"},
      {"$doc/a/descendant-or-self::", "a,b=x,c,b=y"},
      {"$doc/a/child::", "b=x,c"},
      {"$doc/a//c", "c"},
      {"$doc/a/c/parent::", "a"},
      {"$doc/a/c/parent::/b", "b=x"},
      {"$doc/self::", "doc"},
      {"$doc/parent::", ""},
      {"$doc/nothing", ""},
      {"$doc/a/c/b", "b=y"},
      {"$doc/b*", "b=z"},
      {"$doc/*", "a,b=z"},
      {"$doc/attribute::", "lang=en,rev=2"},
      {"$doc/@rev", "rev=2"},
      {"$doc/@r*", "rev=2"},
      {"$doc/a/attribute::", "id=1"},
      {"$doc/b/attribute::", ""},
      {"$doc/@rev/parent::", "doc"},
      {"count($doc/a)", "1"},
      {"count($doc)", "1"},
      {"IsEmpty($doc/nothing)", "true"},
      {"$doc/a/b = 'x'", "true"},
      {"$doc/nothing = 'x'", "!4"},
      {"for $e in $doc//b return ChildIndex($e)", "0,0,1"},
      {"1/a", "!8 Node required before '/'."},
      {"(1, 2)/a", "!8 Node required before '/'."},
      {"()/a", ""},
      {"nothing_here", "!8 'nothing_here' not defined"},
      {"nothing_here/a", "!8 'nothing_here' not defined"},
      {"self::", "!8 Context node required."},
      {"a*", "!8 Context node required."},
      {"attribute {'1a'} {'v'}", "!8 Invalid attribute name: '1a'."},
      {"attribute {'a*b'} {'v'}", "!8 Invalid attribute name: 'a*b'."},
      {"attribute {'size'} {1 + 2}", "size=3"},
      {"attribute size {'4'}", "size=4"},
  });
}

// a//b includes a itself when it is named b.
TEST_F(XqPathsTest, DescendantOrSelfIncludesTheContext) {
  EXPECT_EQ(Run("$doc/a/c/b//b"), "b=y");
  EXPECT_EQ(Run("$doc//doc"), "doc");
  EXPECT_EQ(Run("$doc/a//b"), "b=x,b=y");
}

TEST_F(XqPathsTest, FlworOverCatalogRecords) {
  Cases({
      {"for $p in $people return $p/name", "name=Ann,name=bob,name=Cid"},
      {"for $p in $people order by $p/name descending return $p/id", "id=3,id=2,id=1"},
      {"for $p at $i in $people where $p/address/city = 'Oslo' return $i", "1,3"},
      {"for $p in $people where $p/age > 30 order by $p/age return $p/name",
       "name=Ann,name=Cid"},
      // A record path keeps each record's field as one value: a MULTIPLE
      // field is one view, however many instances it holds.
      {"for $p in $people where count($p/tag) = 1 return $p/name", "name=Ann,name=bob,name=Cid"},
      {"for $p in $people where $p/tag/label = 'green' return $p/id",
       "!8 Node required before '/'."},
      {"for $p in $people where $p/address/city != 'Oslo' return $p/id", "id=2"},
      {"for $p in $people where $p/Label = '<bob>' return $p/id", "id=2"},
      {"for $p in $people where $p/boss/ForeignDispName = '??? 8' return $p/id", "id=2"},
      {"for $p in $people where $p/nothing = 1 return $p/id", "!8 Unknown child: 'nothing'"},
      {"for $p in $people where $p/self:: return $p/id", "!3"},
  },
        true);
  // Unmarked paths step through every instance.
  Cases({
      {"for $p in $people return count($p/tag)", "2,0,1"},
      {"for $p in $people return some $t in $p/tag satisfies $t/label = 'green'",
       "false,false,true"},
      {"for $p in $people, $t in $p/tag order by $t/label return $t/label",
       "label=blue,label=green,label=red"},
  });
}

TEST_F(XqPathsTest, RecordStepsGiveFieldsViewsAndMethods) {
  XmElem* record = nullptr;
  ASSERT_OK(storage_->GetRecordById(IntValue(2), &record));
  Bind("bob", record);
  record->Release();
  XqNode step(kXqRecordStep);
  step.testKind = kXqTestName;
  auto run = [&](const char* name, BmVariant* out) {
    step.testName = AtomOf(name);
    ClearThreadError();
    return context_.EvalNode(&step, record, out);
  };
  BmVariant value;
  // An absent MULTIPLE field: an empty view over the record.
  ASSERT_OK(run("tag", &value));
  ASSERT_EQ(value.kind, kKindObject);
  EXPECT_EQ(std::string(value.object->GetClassName().Text()), "XmMultiElemObject");
  BmVariant first;
  uint64_t next = 0;
  EXPECT_NE(value.object->GetNext(0, &first, &next), 0);
  ReleaseValueObject(value);
  ASSERT_OK(run("Label", &value));
  EXPECT_EQ(std::string(value.ToStr().Text()), "<bob>");
  ReleaseValueObject(value);
  // The record itself has no foreign array: its failure is the answer.
  EXPECT_EQ(run("ForeignDispName", &value), 8);
  // A field of the form missing from the record.
  for (uint64_t i = 0; i < record->Children.count; ++i) {
    if (record->Children.data[i]->NameAtom() == AtomOf("note")) record->DeleteChildAt(i, false);
  }
  EXPECT_EQ(run("note", &value), 8);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()), "Unknown child: 'note'");
  step.axis = kXqAxisSelf;
  EXPECT_EQ(run("name", &value), 3);
  // A METHOD of the record's form named like a built-in wins.
  EXPECT_EQ(Run("$bob/count()"), "42");
  EXPECT_EQ(Run("$bob/count(1, 2)"), "42");
  EXPECT_EQ(Run("$bob/Label()"), "'<bob>'");
  EXPECT_EQ(Run("$bob/address/Label()"), "!8 Unknown function Label().");
  EXPECT_EQ(Run("count($bob)"), "1");
  EXPECT_EQ(Run("$bob/Fields(name)"), "person");
  EXPECT_EQ(Run("$bob/ChildIndex()"), "0");  // a record without a parent
  EXPECT_EQ(Run("$bob/address/ChildIndex()"), "3");
  EXPECT_EQ(Run("ChildIndex($bob/address)"), "3");
  EXPECT_EQ(Run("$bob/ForeignElem()"), "!8 Function ForeignElem() failed.");
}

}  // namespace
