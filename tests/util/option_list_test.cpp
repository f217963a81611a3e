/*
 * Checks how ReadOptionList turns a script value into name and value pairs. Texts go through the
 * quoted, semicolon-separated syntax, and a plain script object gives its members instead. An
 * object of another class is asked for its own value, which is then parsed as text. The tests
 * replace the class name and the value of a plain object to tell these paths apart.
 */
#include "util/option_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/bm_plain_object.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "name_value_pairs.h"
#include "util/name_value_list.h"

namespace {

// A plain object under a class name of choice: the members come from the
// object only when the name is the script engine's plain-object class.
class NamedPlainObject : public BmPlainObject {
 public:
  // Only the pointer is kept, so the name must outlive the object; the test passes string
  // literals.
  explicit NamedPlainObject(const char* name) : name_(name) {}
  BmStr GetClassName() const override { return BmStr::FromText(name_); }
  // No member is called "own", so this pair in a result proves that the object's value was parsed.
  int GetValue(BmVariant* out) override {
    out->SetText("own=value");
    return 0;
  }

 private:
  const char* name_;
};

TEST(ReadOptionListTest, TextsBecomePairsAndMalformedOnesFail) {
  struct Case {
    const char* text;
    int status;
    Pairs pairs;
  };
  // Blanks are not allowed inside a name, so "bad name" fails like the unclosed quote, both with
  // status 8 and the same message.
  const Case cases[] = {
      {"a=1; b='x;y'; c", 0, {{"a", "1"}, {"b", "x;y"}, {"c", ""}}},
      {"", 0, {}},
      {"tabs=\"a b\";Titles=0", 0, {{"tabs", "a b"}, {"Titles", "0"}}},
      {"bad name=1", 8, {}},
      {"a='open", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NameValueList list;
    ASSERT_NE(list.AppendPair("stale", "pair"), nullptr);  // emptied first
    BmVariant value;
    value.SetText(c.text);
    EXPECT_EQ(ReadOptionList(value, &list), c.status);
    if (c.status == 0) {
      EXPECT_EQ(PairsOf(list), c.pairs);
    } else {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid options");
    }
  }
}

TEST(ReadOptionListTest, PlainScriptObjectGivesItsMembersOtherObjectsTheirText) {
  for (const char* class_name : {"JsObject", "XmElem"}) {
    SCOPED_TRACE(class_name);
    auto* object = new NamedPlainObject(class_name);
    BmVariant member;
    member.SetInteger(20);
    ASSERT_EQ(object->SetProperty(MemberNameTable().InternText("indent"), member), 0);
    // A member's value is taken as it is: the semicolon does not split it, whereas in an option
    // text it would.
    member.SetText("a;b");
    ASSERT_EQ(object->SetProperty(MemberNameTable().InternText("Titles"), member), 0);
    BmVariant value;
    value.SetObject(object);
    NameValueList list;
    EXPECT_EQ(ReadOptionList(value, &list), 0);
    // Members come out in the order they were set, with the integer 20 as text.
    const Pairs expected = std::string(class_name) == "JsObject"
                               ? Pairs{{"indent", "20"}, {"Titles", "a;b"}}
                               : Pairs{{"own", "value"}};  // the object's own value, parsed
    EXPECT_EQ(PairsOf(list), expected);
    object->Release();
  }
}

}  // namespace
