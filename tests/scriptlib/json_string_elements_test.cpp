// String elements of a read array, made on each of the reader's ways to a
// string (in place, decoded escapes, \u escapes, single quotes), hold the
// same texts as the strings of the same text stored as members.
#include <gtest/gtest.h>

#include <string>

#include "base/name_atom_table.h"
#include "json_values.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/json_reader.h"

namespace {

TEST(JsonStringElementsTest, ElementsHoldWhatMembersHold) {
  const std::string texts[] = {R"("")",           R"("x")",
                               R"("12345678")",   R"("a text longer than the inline scan")",
                               R"("tab\there")",  R"("caf\u00e9 \\ path")",
                               R"("\"quoted\"")", R"('single')"};
  std::string list = "[";
  std::string record = "{";
  for (const std::string& text : texts) {
    // The index comes from the address of text inside texts, which works only while the loop takes
    // its elements by reference; the eight texts become members m0 to m7.
    const std::string name = "m" + std::to_string(&text - texts);
    // An opening bracket alone has size 1, so the first text gets no comma before it.
    list += (list.size() > 1 ? "," : "") + text;
    record += (record.size() > 1 ? ",\"" : "\"") + name + "\":" + text;
  }
  // The nested list makes the count one more than the number of texts and puts an element that is
  // no string behind the strings.
  list += ",[\"nested\"]]";
  record += "}";

  BmVariant array_value;
  BmVariant object_value;
  ASSERT_EQ(ParseJsonText(BmStr::FromText(list.c_str()), {}, {}, &array_value), 0);
  ASSERT_EQ(ParseJsonText(BmStr::FromText(record.c_str()), {}, {}, &object_value), 0);
  auto* array = static_cast<JsArray*>(array_value.object);
  ASSERT_EQ(array->Count(), std::size(texts) + 1);
  for (uint64_t i = 0; i < std::size(texts); ++i) {
    BmVariant member;
    ASSERT_EQ(object_value.object->GetProperty(
                  MemberNameTable().InternText(("m" + std::to_string(i)).c_str()), &member),
              0);
    // Declared outside the View call so that it outlives the reference read below.
    BmVariant scratch;
    const BmVariant& element = array->View(i, &scratch);
    ASSERT_EQ(element.kind, kKindString) << texts[i];
    EXPECT_EQ(std::string(element.text.Text(), element.text.length),
              std::string(member.text.Text(), member.text.length))
        << texts[i];
  }
  EXPECT_EQ(ToJson(array_value),
            R"(["","x","12345678","a text longer than the inline scan","tab\there",)"
            "\"caf\xc3\xa9 \\\\ path\","
            R"("\"quoted\"","single",["nested"]])");
  ReleaseValueObject(array_value);
  ReleaseValueObject(object_value);
}

}  // namespace
