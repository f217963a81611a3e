// Query strings and url-encoded bodies as members of a script object.
#include "web/request_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/name_atom_table.h"
#include "base/wide_lower_case_map.h"
#include "script/js_object.h"
#include "web/request_param_object.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The names a page would use are known to the process; the parser never
// interns a client's name itself.
Members Parse(int (*parser)(const BmStr&, RequestParamObject*), const char* text,
              const Members& known) {
  for (const auto& member : known) (void)MemberNameTable().InternText(member.first.c_str());
  RequestParamObject* object = RequestParamObject::New();
  Members out;
  EXPECT_EQ(parser(BmStr::FromText(text), object), 0);
  for (uint64_t i = 0; i < object->members.Count(); ++i) {
    const JsMember* member = object->members[i];
    BmStr name = MemberNameTable().GetName(member->Name());
    BmStr value = member->value.ToStr();
    out.emplace_back(name.Text(), value.Text());
  }
  object->Release();
  return out;
}

TEST(RequestParamsTest, UrlEncodedAndQueryStringRules) {
  ASSERT_EQ(LoadLowerCaseMapping(), 0);  // names are lower-cased by the program's map
  struct Case {
    const char* text;
    Members form;
    Members query;
  } cases[] = {
      {"A=1&a=2", {{"a", "1"}, {"a", "2"}}, {{"A", "1"}, {"a", "2"}}},
      {"x=a+b%2Bc", {{"x", "a b+c"}}, {{"x", "a+b+c"}}},
      {"flag", {{"flag", ""}}, {{"flag", ""}}},
      {"N%41me=v=w", {{"name", "v=w"}}, {{"NAme", "v=w"}}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(ParseUrlEncodedParams, c.text, c.form), c.form) << c.text;
    EXPECT_EQ(Parse(ParseQueryString, c.text, c.query), c.query) << c.text;
  }
}

TEST(RequestParamsTest, ParsingAgainReplacesMembers) {
  (void)MemberNameTable().InternText("z");
  RequestParamObject* object = RequestParamObject::New();
  ASSERT_EQ(ParseUrlEncodedParams(BmStr::FromText("a=1&b=2&c=3"), object), 0);
  ASSERT_EQ(ParseUrlEncodedParams(BmStr::FromText("z=9"), object), 0);
  ASSERT_EQ(object->members.Count(), 1u);
  EXPECT_STREQ(MemberNameTable().GetName(object->members[0]->Name()).Text(), "z");
  object->Release();
}

// A client's names never reach the process-wide name table: members of
// unknown names wait aside, found by name once a page asks for them, and
// leave nothing behind when the object goes.
TEST(RequestParamsTest, ClientNamesAreNotInterned) {
  RequestParamObject* object = RequestParamObject::New();
  const uint64_t before = MemberNameTable().Count();
  std::string body = "known=1";
  for (int i = 0; i < 2000; ++i)
    body += "&never_named_" + std::to_string(i) + "=v" + std::to_string(i);
  (void)MemberNameTable().InternText("known");
  ASSERT_EQ(ParseUrlEncodedParams(BmStr::FromText(body.c_str()), object), 0);
  EXPECT_EQ(MemberNameTable().Count(), before + 1);  // only "known", interned above
  EXPECT_EQ(object->members.Count(), 1u);
  EXPECT_EQ(object->HeldAsideCount(), 2000u);
  // A page naming a member interns it, as obj[name] does; the member is
  // found and joins the ordinary ones.
  BmVariant value;
  ASSERT_EQ(object->GetProperty(MemberNameTable().InternText("never_named_7"), &value), 0);
  EXPECT_STREQ(value.ToStr().Text(), "v7");
  EXPECT_EQ(object->HeldAsideCount(), 1999u);
  EXPECT_EQ(object->GetProperty(MemberNameTable().InternText("not_sent"), &value), 15);
  const BmVariant* found = object->FindValueByName("never_named_9", 13);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->ToStr().Text(), "v9");
  object->Release();
}

}  // namespace
