// Query strings and url-encoded bodies as members of a script object.
#include "web/request_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/name_atom_table.h"
#include "base/wide_lower_case_map.h"
#include "script/js_object.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

Members Parse(int (*parser)(const BmStr&, JsObject*), const char* text) {
  JsObject* object = JsObject::New();
  Members out;
  EXPECT_EQ(parser(BmStr::FromText(text), object), 0);
  for (uint64_t i = 0; i < object->members.Count(); ++i) {
    const JsMember* member = object->members[i];
    BmStr name = MemberNameTable().GetName(member->name);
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
    EXPECT_EQ(Parse(ParseUrlEncodedParams, c.text), c.form) << c.text;
    EXPECT_EQ(Parse(ParseQueryString, c.text), c.query) << c.text;
  }
}

TEST(RequestParamsTest, ParsingAgainReplacesMembers) {
  JsObject* object = JsObject::New();
  ASSERT_EQ(ParseUrlEncodedParams(BmStr::FromText("a=1&b=2&c=3"), object), 0);
  ASSERT_EQ(ParseUrlEncodedParams(BmStr::FromText("z=9"), object), 0);
  ASSERT_EQ(object->members.Count(), 1u);
  EXPECT_STREQ(MemberNameTable().GetName(object->members[0]->name).Text(), "z");
  object->Release();
}

}  // namespace
