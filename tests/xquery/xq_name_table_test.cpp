// Query texts come from outside and atoms are never removed: the names a
// text brings are looked up, never added to the process-wide name table,
// and a name a query must make (a computed attribute name) counts against
// a budget of names made by queries, apart from that of data read in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/name_atom_table.h"
#include "elements/elem_xml.h"
#include "xquery/xq_paths.h"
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

// Made names, computed or written, have a budget of their own: at its end
// known names pass and new ones fail with its message, while data read in
// still brings new names; one query adds at most kXqMaxNewNames.
TEST(XqNameTableTest, NamesMadeByQueriesHaveABudgetOfTheirOwn) {
  const uint64_t saved = DataNamesLimit;
  const uint64_t data_names = MemberNameTable().DataNameCount();
  DataNamesLimit = std::max(XqQueryMadeNameCount() + 2, data_names + 1);
  while (XqQueryMadeNameCount() + 2 < DataNamesLimit) {
    const std::string text =
        "count(attribute {'zq_fill_" + std::to_string(XqQueryMadeNameCount()) + "'} {'v'})";
    ASSERT_EQ(xqeval::Run(text.c_str()), "1");
  }
  EXPECT_EQ(xqeval::Run("count(attribute {'zq_made_1'} {'v'})"), "1");
  EXPECT_EQ(xqeval::Run("count(attribute zq_made_2 {'v'})"), "1");
  EXPECT_EQ(MemberNameTable().DataNameCount(), data_names);
  const uint64_t names = MemberNameTable().Count();
  const std::string limit = "!13 Too many names made by queries: the limit is " +
                            std::to_string(DataNamesLimit.load()) + " (DATA-NAMES-LIMIT)";
  for (const char* text : {"count(attribute {'zq_made_' + '3'} {'v'})",
                           "count(attribute zq_made_4 {'v'})"}) {
    EXPECT_EQ(xqeval::Run(text), limit) << text;
  }
  EXPECT_EQ(MemberNameTable().Count(), names);
  EXPECT_EQ(xqeval::Run("count((attribute {'zq_made_1'} {'v'}, attribute zq_made_2 {'w'}))"),
            "2");
  // Data read in is not refused for what queries made.
  uint64_t atom = 0;
  EXPECT_EQ(InternDataElemName("zq_data_name", 12, &atom), 0);

  DataNamesLimit = XqQueryMadeNameCount() + 2 * kXqMaxNewNames;
  const std::string many =
      "count(for $i in 1 to " + std::to_string(kXqMaxNewNames + 1) +
      " return attribute {'zq_many_' + $i} {1})";
  EXPECT_EQ(xqeval::Run(many.c_str()), "!13 Too many new names made by one query: the limit is " +
                                           std::to_string(kXqMaxNewNames));
  DataNamesLimit = saved;
}

}  // namespace
