// Class objects and class-object arrays in the value XML, through scripts
// that export and import them.
#include <gtest/gtest.h>

#include <string>

#include "base/raise_error.h"
#include "library_harness.h"
#include "script/js_value_xml.h"

namespace {

// Point's constructor sets label to 'made', which lets the tests see whether an object that was
// read had been constructed or just filled with properties.
class ClassObjectValueXmlTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(Register(Write("geo.js", R"(
namespace geo {
  class Point { x: integer; label: string; constructor() { this.label = 'made'; } }
  class Line { a: geo.Point; pts: geo.Point[]; note: string; }
})")),
              "");
  }
};

// Writes a nested object out, then reads a shorter text in. There the first array element has no
// type or class of its own and becomes a Point through the array's CLASS; the null element becomes
// a constructed Point as well, with label 'made' and x undefined.
TEST_F(ClassObjectValueXmlTest, WrittenAndReadBackThroughAPlainObject) {
  const std::string xml = Run(R"(
var l = new geo.Line();
l.a = new geo.Point(); l.a.x = 1;
var p = new geo.Point(); p.x = 2; p.label = 'two'; l.pts = [p];
l.note = 'n';
var o = {}; o.line = l;
print(o.ExportToXml());
)");
  // In both points label stands before x although the class declares x first: the constructor sets
  // label before the script sets x. Setting label again to 'two' keeps its place.
  const std::string expected =
      "<x VALUE-TYPE=\"Object\"><line VALUE-TYPE=\"Object\" CLASS=\"geo.Line\">"
      "<a VALUE-TYPE=\"Object\" CLASS=\"geo.Point\"><label VALUE-TYPE=\"string\">made</label>"
      "<x VALUE-TYPE=\"integer\">1</x></a>"
      "<pts VALUE-TYPE=\"Array\" CLASS=\"geo.Point\"><e VALUE-TYPE=\"Object\" CLASS=\"geo.Point\">"
      "<label VALUE-TYPE=\"string\">two</label><x VALUE-TYPE=\"integer\">2</x></e></pts>"
      "<note VALUE-TYPE=\"string\">n</note></line></x>";
  // Searched for and not compared whole, since the output holds more than the element, such as the
  // line end from print.
  ASSERT_NE(xml.find(expected), std::string::npos) << xml;

  // Read back: constructed first (label "made"), then the properties set.
  EXPECT_EQ(Run(R"(
var o = {};
o.ImportFromXml('<x VALUE-TYPE="Object"><line VALUE-TYPE="Object" CLASS="geo.Line">'
  + '<a VALUE-TYPE="Object" CLASS="geo.Point"><x VALUE-TYPE="integer">1</x></a>'
  + '<pts VALUE-TYPE="Array" CLASS="geo.Point"><e><x VALUE-TYPE="integer">2</x></e><e VALUE-TYPE="null"/></pts>'
  + '</line></x>');
var l = o.line;
print(l.a.x + ' ' + l.a.label + ' ' + l.pts.length + ' ' + l.pts[0].x + ' ' + l.pts[1].label + ' ' + l.pts[1].x);
)"),
            "1 made 2 2 made undefined\n");
}

TEST_F(ClassObjectValueXmlTest, ReadingFailures) {
  struct Case {
    const char* xml;
    // Null where the status alone is checked, as for the text abc in the integer property x.
    const char* message;
  } cases[] = {
      {"<x VALUE-TYPE=\"Array\" CLASS=\"geo.Point\"><e VALUE-TYPE=\"null\"/></x>",
       "Class objects array cannot contain scalar values"},
      {"<x VALUE-TYPE=\"Array\" CLASS=\"geo.Point\"><e VALUE-TYPE=\"Object\"/></x>",
       "Class objects array cannot contain non-class objects"},
      {"<x VALUE-TYPE=\"Object\" CLASS=\"geo.Nothing\"/>", "No such class: geo.Nothing"},
      {"<x VALUE-TYPE=\"Object\" CLASS=\"geo.Point\"><y VALUE-TYPE=\"integer\">1</y></x>",
       "Unknown class property: y"},
      {"<x VALUE-TYPE=\"Object\" CLASS=\"geo.Point\"><x VALUE-TYPE=\"string\">abc</x></x>",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    BmStr name;
    BmVariant value;
    // Puts another tag after the value, as in the successful read below.
    const std::string text = std::string(c.xml) + "<next/>";
    EXPECT_EQ(ReadValueXmlText(text.data(), text.size(), &name, &value), 8);
    if (c.message != nullptr) {
      // This is the last message raised, so it has to be compared before the next case reads.
      EXPECT_STREQ(GetLastRaisedMessageForTest(), c.message);
    }
  }
  // An empty class array reads back as one of its class.
  const char empty[] = "<x VALUE-TYPE=\"Array\" CLASS=\"geo.Point\"></x><next/>";
  BmVariant value;
  // The size leaves out the literal's ending zero, which is not part of the text.
  ASSERT_EQ(ReadValueXmlText(empty, sizeof empty - 1, nullptr, &value), 0)
      << GetLastRaisedMessageForTest();
  // With no elements to go by, the CLASS attribute alone tells this array from a plain one.
  EXPECT_TRUE(value.object->IsClass("JsClassObjectsArray"));
  // The value that was read carries a reference that the caller has to give back.
  value.object->Release();
}

}  // namespace
