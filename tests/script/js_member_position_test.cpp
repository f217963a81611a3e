// A compiled member read or store remembers where it last found its name
// and looks there first. The remembered place must never give another
// answer than the search: objects of other layouts at the same site,
// repeated names (the first one counts), members removed or added between
// reads, and every road that can give a list a repeated name.
#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "script/js_object.h"
#include "script/js_syntax_node.h"
#include "script/script_harness.h"

namespace {

class JsMemberPositionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(InitScriptEnvironments(), 0); }
};

TEST_F(JsMemberPositionTest, ReadsAndStoresAnswerAsTheTree) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"one site, objects of other layouts and repeated names",
       "function R(o) { return '' + o.x; }\n"
       "function N(o) { return o.x * 2; }\n"
       "var s = '';\n"
       "var round, i;\n"
       "var all = [{a: 0, b: 0, x: 1}, {x: 2}, {b: 0, x: 3}, {x: 4, x: 'four'},\n"
       "           {a: 0, b: 0, x: 5, x: 'five'}, {x: 6, a: 0, b: 0, x: 7}, {a: 8, b: 9}];\n"
       "var added = {a: 0, b: 0, x: 8};\n"
       "added.AddProperty('x', 'eight');\n"
       "all.push(added);\n"
       "for (round = 0; round < 2; round++) {\n"
       "  for (i = 0; i < all.length; i++) {\n"
       "    try { s += R(all[i]) + ':' + N(all[i]) + ' '; } catch (e) { s += 'err '; }\n"
       "  }\n"
       "}\n"
       "print(s);",
       "1:2 2:4 3:6 4:8 5:10 6:12 err 8:16 1:2 2:4 3:6 4:8 5:10 6:12 err 8:16 \n"},
      {"members removed and added between reads",
       "function R(o) { return o.c; }\n"
       "var o = {a: 1, b: 2, c: 3, d: 4};\n"
       "var s = '' + R(o);\n"
       "o.DeleteOptProperty('a'); s += R(o);\n"
       "o.c = 30; s += R(o);\n"
       "o.DeleteOptProperty('c'); o.c = 'again'; s += R(o);\n"
       "o.e = 5; o.DeleteOptProperty('b'); s += R(o);\n"
       "o.AddProperty('a', 0); o.AddProperty('c', 'late'); s += R(o);\n"
       "print(s);",
       "3330againagainagain\n"},
      {"stores at one site over other layouts and repeated names",
       "function W(o, v) { o.x = v; return o.x; }\n"
       "var s = '';\n"
       "var i;\n"
       "var all = [{a: 0, b: 0, x: 1}, {x: 2}, {x: 3, x: 'three'}, {a: 0, x: 4, b: 0, x: 5}, {a: 1}];\n"
       "for (i = 0; i < all.length; i++) s += W(all[i], i * 10) + ' ';\n"
       "s += all[3].GetProperties().join(',') + ' ' + all[4].x;\n"
       "all[3].DeleteOptProperty('x');\n"
       "print(s + ' ' + W(all[1], 'n') + ' ' + all[3].x);",
       "0 10 20 30 40 a,x,b,x 40 n 5\n"},
  };
  for (const Case& c : cases) {
    const std::string compiled = RunCompiledOrTree(c.script, true);
    EXPECT_EQ(compiled, c.expected) << c.name;
    EXPECT_EQ(compiled, RunCompiledOrTree(c.script, false)) << c.name;
  }
}

// Lists built by roads that may repeat a name lose the mark, so a
// remembered place that holds a later namesake is not taken.
TEST_F(JsMemberPositionTest, RepeatedNamesAreNeverAnsweredFromARememberedPlace) {
  const uint64_t x = MemberNameTable().InternText("x");
  const uint64_t y = MemberNameTable().InternText("y");
  BmVariant one;
  one.SetInteger(1);
  BmVariant two;
  two.SetInteger(2);
  JsObject* object = JsObject::New();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->members.NamesDistinct());
  ASSERT_EQ(object->SetProperty(y, one), 0);
  ASSERT_EQ(object->SetProperty(x, one), 0);
  EXPECT_TRUE(object->members.NamesDistinct());  // SetProperty looks first
  uint32_t hint = 0;
  ASSERT_NE(object->members.FindHinted(x, &hint), nullptr);
  EXPECT_EQ(hint, 1u);
  object->AddProperty(x, two);  // appends without looking
  EXPECT_FALSE(object->members.NamesDistinct());
  hint = 2;  // the namesake's place, as another object may have left it
  JsMember* member = object->members.FindHinted(x, &hint);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->value.integer, 1);

  JsObject* copy = JsObject::New();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->AppendMembersFrom(*object), 0);
  EXPECT_FALSE(copy->members.NamesDistinct());
  copy->RemoveAllMembers();
  EXPECT_TRUE(copy->members.NamesDistinct());
  copy->Release();
  object->Release();
}

}  // namespace
