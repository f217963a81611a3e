// Query texts come from outside and atoms are never removed: the names a
// text brings are looked up, never added to the process-wide name table,
// and a name a query must make (a computed attribute name) counts against
// the limit of names made from data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_xml.h"
#include "xq_eval_support.h"

namespace {

std::string Named(const std::string& pattern, const std::string& name) {
  std::string out;
  for (char c : pattern) out += c == '%' ? name : std::string(1, c);
  return out;
}

// Every kind of name a text reads, each answered as it was when the names
// were atoms: % stands for a name no text has used before.
TEST(XqNameTableTest, TextsOfNewNamesLeaveTheNameTableAlone) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"for $% at $%p in (1, 2) let $%w := $% return count(()/%/@%b//%c)", "0,0"},
      {"some $% in (1, 2), $%q in (2) satisfies $% = $%q", "true"},
      {"%(1)", "!8 Unknown function %()."},
      {"()/%(1)", ""},
      {"%/a", "!8 '%' not defined"},
      {"count($%)", "!8 $% : undeclared variable."},
      {"for $% in (1) return for $% in (2) return $%", "!8 Variable $% already declared."},
      {"for $x in (1) return $x/%", "!8 Node required before '/'."},
  };
  // The built-ins' names are made once, before any text.
  ASSERT_EQ(xqeval::Run(Named(cases[0].first, "zq_warm").c_str()), "0,0");
  const uint64_t names = MemberNameTable().Count();
  const uint64_t data_names = MemberNameTable().DataNameCount();
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "zq" + std::to_string(i) + "_name_from_a_text";
    for (const auto& [pattern, expected] : cases) {
      const std::string text = Named(pattern, name);
      ASSERT_EQ(xqeval::Run(text.c_str()), Named(expected, name)) << text;
    }
    // Constructors keep their names' texts until they run.
    XqNodePtr root;
    const std::string constructors = Named("<% %a='1'>{attribute %b {2}}</%>", name);
    ASSERT_EQ(ParseXQuery(BmStr::FromText(constructors.c_str()), &root), 0);
  }
  EXPECT_EQ(MemberNameTable().Count(), names);
  EXPECT_EQ(MemberNameTable().DataNameCount(), data_names);
}

// Made names, computed or written, are data names: known names pass at the
// limit, new ones fail with its message.
TEST(XqNameTableTest, ConstructedAttributeNamesStopAtTheDataNamesLimit) {
  const uint64_t saved = DataNamesLimit;
  DataNamesLimit = MemberNameTable().DataNameCount() + 2;
  EXPECT_EQ(xqeval::Run("count(attribute {'zq_made_1'} {'v'})"), "1");
  EXPECT_EQ(xqeval::Run("count(attribute zq_made_2 {'v'})"), "1");
  const uint64_t names = MemberNameTable().Count();
  const std::string limit = "!13 Too many element names from data: the limit is " +
                            std::to_string(DataNamesLimit.load()) + " (DATA-NAMES-LIMIT)";
  for (const char* text : {"count(attribute {'zq_made_' + '3'} {'v'})",
                           "count(attribute zq_made_4 {'v'})"}) {
    EXPECT_EQ(xqeval::Run(text), limit) << text;
  }
  EXPECT_EQ(MemberNameTable().Count(), names);
  EXPECT_EQ(xqeval::Run("count((attribute {'zq_made_1'} {'v'}, attribute zq_made_2 {'w'}))"),
            "2");
  DataNamesLimit = saved;
}

}  // namespace
