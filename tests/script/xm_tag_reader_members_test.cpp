/*
 * Drives a tag reader through the members that scripts call and checks statuses, the current tag
 * and the text that tag groups are written back as. Each test has a reader of its own. Init gives
 * it a text and stands on the first tag; ReadNext and ReadTagGroup move on from there, while
 * GetAttr reads the tag it stands on. A later Init in the same test starts over on another text.
 * The status is the returned number, and the script's answer goes to a BmVariant.
 */
#include "script/xm_tag_reader_members.h"

#include <gtest/gtest.h>

#include "script_value_util.h"
#include "util/xm_tag_reader.h"

namespace {

class XmTagReaderMembersTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registration has to bear being repeated in one process.
  void SetUp() override { RegisterXmTagReaderMembers(); }
  // Gives back the reference that came with new; the reader is dropped by Release and not by
  // delete.
  ~XmTagReaderMembersTest() override { reader_->Release(); }

  int Call(const char* method, std::initializer_list<BmVariant> args, BmVariant* result) {
    return CallMember(reader_, method, args, result);
  }
  std::string TagName() {
    BmVariant name;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method has one to
    // return.
    EXPECT_EQ(reader_->GetProperty(AtomOf("TagName"), &name), 0);
    return TextOf(name.text);
  }
  // The result of ReadTagGroup; its status in *status.
  std::string Group(int* status) {
    BmVariant result;
    *status = Call("ReadTagGroup", {}, &result);
    // Read whatever the status is, so that the failure tests can also check that no partial group
    // came out.
    return TextOf(result.text);
  }

  XmTagReader* reader_ = new XmTagReader();
};

TEST_F(XmTagReaderMembersTest, InitReadsTheFirstTag) {
  BmVariant ignored;
  ASSERT_EQ(
      Call("Init", {StrValue("<?xml version=\"1.0\"?>\n<root a=\"1\"><x/></root>")}, &ignored), 0);
  EXPECT_EQ(ignored.kind, kKindUndefined);
  EXPECT_EQ(TagName(), "root");
  BmVariant more;
  ASSERT_EQ(Call("ReadNext", {}, &more), 0);
  EXPECT_TRUE(more.boolean);
  EXPECT_EQ(TagName(), "x");
  ASSERT_EQ(Call("ReadNext", {}, &more), 0);
  EXPECT_EQ(TagName(), "/root");
  // The end of the text is an answer, status 0 with false, and not an error.
  ASSERT_EQ(Call("ReadNext", {}, &more), 0);
  EXPECT_EQ(more.kind, kKindBool);
  EXPECT_FALSE(more.boolean);

  EXPECT_EQ(Call("Init", {StrValue("no tags at all")}, &ignored), 7);
  EXPECT_EQ(Call("Init", {}, &ignored), 16);
}

TEST_F(XmTagReaderMembersTest, ReadTagGroupCountsNestedTagsOfTheSameName) {
  BmVariant ignored;
  ASSERT_EQ(Call("Init", {StrValue("<doc><a k=\"1\"><a>in</a><b/></a><tail/></doc>")}, &ignored),
            0);
  ASSERT_EQ(Call("ReadNext", {}, &ignored), 0);
  int status = -1;
  // The inner a closes first; stopping there would lose b and the outer closing tag. The text "in"
  // is missing because ReportText has not been set yet.
  EXPECT_EQ(Group(&status), "<a k=\"1\"><a></a><b/></a>");
  EXPECT_EQ(status, 0);
  // The reader has already moved past the group's closing tag to the next tag.
  EXPECT_EQ(TagName(), "tail");

  // Text runs come along when the reader delivers them.
  reader_->ReportText = true;
  ASSERT_EQ(Call("Init", {StrValue("<doc><a>x &amp; y</a><tail/></doc>")}, &ignored), 0);
  ASSERT_EQ(Call("ReadNext", {}, &ignored), 0);
  EXPECT_EQ(Group(&status), "<a>x &amp; y</a>");
  EXPECT_EQ(status, 0);
}

TEST_F(XmTagReaderMembersTest, ReadTagGroupFailsWhenTheGroupEndsTheText) {
  BmVariant ignored;
  ASSERT_EQ(Call("Init", {StrValue("<root><a/></root>")}, &ignored), 0);
  int status = -1;
  // The group is complete here, but no tag follows it for the reader to move to, so it fails just
  // like the unclosed group below.
  EXPECT_EQ(Group(&status), "");
  EXPECT_EQ(status, 7);

  ASSERT_EQ(Call("Init", {StrValue("<root><a>")}, &ignored), 0);
  EXPECT_EQ(Group(&status), "");
  EXPECT_EQ(status, 7);
}

TEST_F(XmTagReaderMembersTest, WritesDecodedValuesBackEscaped) {
  BmVariant ignored;
  // The end tag after g gives the reader a tag to move to once the group is read.
  ASSERT_EQ(
      Call("Init", {StrValue("<g v='say \"hi\" &amp; &lt;b&gt;'><x w=\"&quot;\"/></g><end/>")},
           &ignored),
      0);
  BmVariant value;
  ASSERT_EQ(Call("GetAttr", {StrValue("v")}, &value), 0);
  EXPECT_EQ(TextOf(value.text), "say \"hi\" & <b>");
  int status = -1;
  std::string group = Group(&status);
  ASSERT_EQ(status, 0);
  // Values are written in double quotes whatever quotes they came in, so an inner double quote has
  // to be escaped; ">" may stay as it is.
  EXPECT_EQ(group, "<g v=\"say &quot;hi&quot; &amp; &lt;b>\"><x w=\"&quot;\"/></g>");

  // What was written reads back to the same values.
  ASSERT_EQ(Call("Init", {StrValue(group.c_str())}, &ignored), 0);
  ASSERT_EQ(Call("GetAttr", {StrValue("v")}, &value), 0);
  EXPECT_EQ(TextOf(value.text), "say \"hi\" & <b>");
}

TEST_F(XmTagReaderMembersTest, GetAttrIsCaseSensitive) {
  BmVariant ignored;
  ASSERT_EQ(Call("Init", {StrValue("<e Name=\"v\"/>")}, &ignored), 0);
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"Name", "v"}, Case{"name", ""}, Case{"NAME", ""}, Case{"other", ""}}) {
    SCOPED_TRACE(c.name);
    BmVariant value;
    ASSERT_EQ(Call("GetAttr", {StrValue(c.name)}, &value), 0);
    // A missing attribute gives an empty string with status 0, not undefined and not an error.
    EXPECT_EQ(value.kind, kKindString);
    EXPECT_EQ(TextOf(value.text), c.value);
  }
  EXPECT_EQ(Call("GetAttr", {}, &ignored), 16);
}

TEST_F(XmTagReaderMembersTest, NoPropertyCanBeSet) {
  EXPECT_EQ(reader_->SetProperty(AtomOf("TagName"), StrValue("x")), 15);
  BmVariant result;
  EXPECT_EQ(reader_->GetProperty(AtomOf("Other"), &result), 15);
}

}  // namespace
