// The value XML, and JsObject's export and import through it.
#include "script/js_value_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/bm_block.h"
#include "base/number_text.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/script_value_util.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

// Returns the text even after a failed write, so a caller's comparison fails too; tests that
// expect a failing write call WriteValueXmlText directly.
std::string Write(const char* name, const BmVariant& value) {
  BmStr text;
  EXPECT_EQ(WriteValueXmlText(BmStr::FromText(name), value, false, &text), 0) << LastMessage();
  return TextOf(text);
}

// Reads the text; the status, the tag name and the value.
int Read(const std::string& xml, std::string* name, BmVariant* value) {
  // Hands the status back unchecked because many tests expect a failure. The name may be null when
  // a test does not need it.
  BmStr tag;
  int status = ReadValueXmlText(xml.data(), xml.size(), &tag, value);
  if (name != nullptr) *name = TextOf(tag);
  return status;
}

// A scalar written, with a comment after it so that the reader does not
// meet the end of the text after a scalar element.
BmVariant RoundTrip(const BmVariant& value, std::string* xml) {
  *xml = Write("v", value);
  BmVariant back;
  EXPECT_EQ(Read(*xml + "<next/>", nullptr, &back), 0) << *xml << " " << LastMessage();
  return back;
}

class JsValueXmlTest : public ::testing::Test {
 protected:
  // Runs before each test, not once for the suite, so the registration must bear being called
  // again.
  void SetUp() override { RegisterCoreClassesOnce(); }

  // Goes through the method a script would call, so the XML declaration in front of the value is
  // part of the result.
  static std::string Export(JsObject* object) {
    HeldValue xml;
    EXPECT_EQ(CallMember(object, "ExportToXml", {}, &xml.value), 0) << LastMessage();
    return TextOf(xml.value.text);
  }

  // xmllint's verdict on the text: true when it is well-formed XML.
  static bool WellFormed(const std::string& xml) {
    // mkstemp writes the chosen name over the X letters, so this must be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/value_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    EXPECT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    // Closed before xmllint opens the file by name; the file is removed below whatever the
    // verdict.
    close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    // A machine without xmllint also yields a non-zero code, so the answer is then false and the
    // tests that ask for true fail.
    int rc = system(command.c_str());
    unlink(path);
    return rc == 0;
  }
};

TEST_F(JsValueXmlTest, ScalarTextsAndRoundTrips) {
  // Integers are decimal from -2147483647 to 4294967295; one step beyond either bound they become
  // 16 hexadecimal digits, negative ones in two's complement. Tab, line feed and carriage return
  // are written as character references, as are blanks at the ends of a text, while inner blanks
  // stay. Another control byte turns the whole string into Base64: the bytes 01 7A become AXo=. An
  // empty string keeps its two tags, unlike null and undefined, which are told apart by type
  // alone.
  struct Case {
    BmVariant value;
    const char* xml;
  } cases[] = {
      {IntValue(4294967295), "<v VALUE-TYPE=\"integer\">4294967295</v>"},
      {IntValue(4294967296), "<v VALUE-TYPE=\"integer\">0x0000000100000000</v>"},
      {IntValue(-2147483647), "<v VALUE-TYPE=\"integer\">-2147483647</v>"},
      {IntValue(-2147483648), "<v VALUE-TYPE=\"integer\">0xFFFFFFFF80000000</v>"},
      {IntValue(-5), "<v VALUE-TYPE=\"integer\">-5</v>"},
      {RealValue(3.0), "<v VALUE-TYPE=\"real\">3</v>"},
      {RealValue(0.5), "<v VALUE-TYPE=\"real\">0.5</v>"},
      {RealValue(2.5), "<v VALUE-TYPE=\"real\">2.5</v>"},
      {BoolValue(true), "<v VALUE-TYPE=\"bool\">1</v>"},
      {BoolValue(false), "<v VALUE-TYPE=\"bool\">0</v>"},
      {NullValue(), "<v VALUE-TYPE=\"null\"/>"},
      {BmVariant(), "<v VALUE-TYPE=\"undefined\"/>"},
      {StrValue("a<b&c>d"), "<v VALUE-TYPE=\"string\">a&lt;b&amp;c&gt;d</v>"},
      {StrValue("\tx\ny\r"), "<v VALUE-TYPE=\"string\">&#9;x&#10;y&#13;</v>"},
      {StrValue(" two  blanks "), "<v VALUE-TYPE=\"string\">&#32;two  blanks&#32;</v>"},
      {StrValue(""), "<v VALUE-TYPE=\"string\"></v>"},
      {StrValue("\x01z"), "<v VALUE-TYPE=\"binary\">AXo=</v>"},
  };
  for (const Case& c : cases) {
    std::string xml;
    BmVariant back = RoundTrip(c.value, &xml);
    SCOPED_TRACE(xml);
    EXPECT_EQ(xml, c.xml);
    // Checked first, and fatal, because the comparisons below assume both values are of one kind.
    ASSERT_EQ(back.kind, c.value.kind);
    EXPECT_TRUE(back.Equals(c.value));
    if (c.value.kind == kKindString) {
      EXPECT_EQ(TextOf(back.text), TextOf(c.value.text));
    }
  }
  // A real rounds at REAL-PRECISION.
  std::string xml;
  // Six digits are kept, so this round trip loses precision: 0.1234567 is written as 0.123457, and
  // reading that gives exactly the double of the literal.
  EXPECT_EQ(RoundTrip(RealValue(0.1234567), &xml).real, 0.123457);
  EXPECT_EQ(xml, "<v VALUE-TYPE=\"real\">0.123457</v>");
}

TEST_F(JsValueXmlTest, EveryByteOfABinaryStringComesBack) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  BmVariant value;
  BmStr all;
  // The length is passed because the first byte is zero and would end a C string at once.
  ASSERT_EQ(all.AssignBytes(bytes.data(), bytes.size()), 0);
  value.SetString(all);
  std::string xml;
  BmVariant back = RoundTrip(value, &xml);
  EXPECT_NE(xml.find("VALUE-TYPE=\"binary\""), std::string::npos);
  EXPECT_EQ(TextOf(back.text), bytes);
}

TEST_F(JsValueXmlTest, DatesKeepTimeAndZoneOnlyWhenPresent) {
  // The three forms are a date alone, a date with time, and a date with time and zone. The zone is
  // given in whole hours and written with a sign and two digits on each side, so -5 becomes
  // -05:00.
  struct Case {
    DateTime date;
    const char* text;
  } cases[] = {
      {DateTime::Make(2024, 3, 15), "2024-03-15"},
      {DateTime::Make(2024, 3, 15, 10, 20, 30), "2024-03-15T10:20:30"},
      {DateTime::Make(2024, 3, 15, 10, 20, 30, 3), "2024-03-15T10:20:30+03:00"},
      {DateTime::Make(1999, 12, 31, 23, 0, 5, -5), "1999-12-31T23:00:05-05:00"},
  };
  for (const Case& c : cases) {
    BmVariant value;
    value.SetDate(c.date);
    std::string xml;
    BmVariant back = RoundTrip(value, &xml);
    EXPECT_EQ(xml, std::string("<v VALUE-TYPE=\"date\">") + c.text + "</v>");
    ASSERT_EQ(back.kind, kKindDate);
    EXPECT_TRUE(DateTime::EqualsExactly(back.date, c.date)) << c.text;
    // Compared on its own as well, so a lost zone shows up directly in the failure.
    EXPECT_EQ(back.date.Zone(), c.date.Zone()) << c.text;
  }
}

TEST_F(JsValueXmlTest, ReadingScalarTexts) {
  // Integers may be hexadecimal with few digits and may have blanks or line feeds around them.
  // They must otherwise be used up completely: 1x, a bare 0x and a lone minus give 13. INT64_MIN
  // fits, while 9223372036854775808 is one above the largest value and is refused rather than
  // wrapped. Type names are matched with case, so Integer is unknown. A bool must be 0 or 1; the
  // word true is refused.
  struct Case {
    const char* xml;
    int status;
    int64_t integer;
    const char* message;
  } cases[] = {
      {"<v VALUE-TYPE=\"integer\">0x1f</v><next/>", 0, 31, nullptr},
      {"<v VALUE-TYPE=\"integer\">\n12 \t</v><next/>", 0, 12, nullptr},
      {"<v VALUE-TYPE=\"integer\">-9223372036854775808</v><next/>", 0, INT64_MIN, nullptr},
      {"<v VALUE-TYPE=\"integer\">9223372036854775808</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"integer\">0x</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"integer\">1x</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"integer\"></v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"integer\">-</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"bool\">2</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"bool\">true</v><next/>", 13, 0, nullptr},
      {"<v VALUE-TYPE=\"real\">abc</v><next/>", 3, 0, nullptr},
      {"<v VALUE-TYPE=\"Integer\">1</v><next/>", 8, 0, "Invalid ELEM-TYPE: Integer"},
      {"<v VALUE-TYPE=\"XmFormElem\"><x/></v><next/>", 8, 0, "Invalid ELEM-TYPE: XmFormElem"},
      {"<v VALUE-TYPE=\"integer\">1</v>", 7, 0, nullptr},  // a scalar that ends the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    BmVariant value;
    ASSERT_EQ(Read(c.xml, nullptr, &value), c.status);
    if (c.status == 0) {
      EXPECT_EQ(value.integer, c.integer);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(LastMessage(), c.message);
    }
  }
  BmVariant real;
  // A real is read as far as it makes a number and the rest is ignored, so 1.5e2xyz gives 150.
  // Integers are stricter, as the 1x row above shows.
  ASSERT_EQ(Read("<v VALUE-TYPE=\"real\">1.5e2xyz</v><next/>", nullptr, &real), 0);
  EXPECT_EQ(real.real, 150.0);
  // Texts written before blanks were kept: the leading tab survives.
  BmVariant old;
  ASSERT_EQ(Read("<v VALUE-TYPE=\"string\">&#9;a  </v><next/>", nullptr, &old), 0);
  // The two plain blanks at the end are trimmed, but the tab written as a character reference is
  // not. This is why the writer uses references for blanks at the ends of a string.
  EXPECT_EQ(TextOf(old.text), "\ta");
}

TEST_F(JsValueXmlTest, ForceDecimalRereadsLargePatterns) {
  // A global switch that later tests would see, so it has to be turned off again. The checks in
  // between are EXPECT, since a failing ASSERT would return before the reset.
  ForceDecimal = true;
  BmVariant value;
  EXPECT_EQ(Read("<v VALUE-TYPE=\"integer\">0xAAAAAAAA00000005</v><next/>", nullptr, &value), 0);
  EXPECT_EQ(value.integer, 0x100000005);
  EXPECT_EQ(Read("<v VALUE-TYPE=\"integer\">0xFFFFFFFF80000000</v><next/>", nullptr, &value), 0);
  // With the switch on, the pattern comes back with its top bit cleared, as a positive number;
  // with it off, the same text below is the two's complement of -2147483648.
  EXPECT_EQ(value.integer, 0x7FFFFFFF80000000);
  ForceDecimal = false;
  EXPECT_EQ(Read("<v VALUE-TYPE=\"integer\">0xFFFFFFFF80000000</v><next/>", nullptr, &value), 0);
  EXPECT_EQ(value.integer, -2147483648);
}

TEST_F(JsValueXmlTest, TheWorkedExampleByteForByte) {
  Owned<JsObject> x(JsObject::New());
  x->AddProperty(AtomOf("city"), StrValue("Oslo"));
  x->AddProperty(AtomOf("id"), IntValue(-5));
  Owned<JsArray> tags(JsArray::New());
  ASSERT_EQ(tags->AppendCopy(StrValue("a")), 0);
  ASSERT_EQ(tags->AppendCopy(NullValue()), 0);
  // The array is attached after it is filled, but it is held by reference, and tags keeps its own
  // hold until the end of the test.
  x->AddProperty(AtomOf("tags"), ObjectValue(tags.get()));
  const std::string expected =
      "<x VALUE-TYPE=\"Object\"><city VALUE-TYPE=\"string\">Oslo</city><id "
      "VALUE-TYPE=\"integer\">-5</id><tags VALUE-TYPE=\"Array\"><e VALUE-TYPE=\"string\">a</e><e "
      "VALUE-TYPE=\"null\"/></tags></x>";
  EXPECT_EQ(Write("x", ObjectValue(x.get())), expected);
  EXPECT_TRUE(WellFormed(expected));

  std::string name;
  BmVariant back;
  ASSERT_EQ(Read(expected, &name, &back), 0) << LastMessage();  // an object may end the text
  // Takes over the object that Read returned in back. The variant is still used for writing below,
  // which works as long as this owner lives.
  Owned<JsObject> read(static_cast<JsObject*>(back.object));
  EXPECT_EQ(name, "x");
  EXPECT_TRUE(read->IsClass("JsObject"));
  // The text has neither flag attribute, so these are the defaults: strict and not safe.
  EXPECT_TRUE(read->strictMode);
  EXPECT_FALSE(read->safe);
  // Fatal, because the lines below index the members without a further check.
  ASSERT_EQ(read->members.Count(), 3u);
  EXPECT_EQ(read->members[0]->Name(), AtomOf("city"));
  EXPECT_EQ(read->members[1]->Name(), AtomOf("id"));
  EXPECT_EQ(read->members[2]->Name(), AtomOf("tags"));
  EXPECT_EQ(Write("x", back), expected);

  // Names that are not XML names go under their hash.
  Owned<JsObject> outer(JsObject::New());
  // A blank makes the first name unusable as an element name, and the second is empty. Both are
  // written as elem__ with 16 hexadecimal digits, and the original name goes into an attribute.
  outer->AddProperty(AtomOf("first name"), ObjectValue(x.get()));
  outer->AddProperty(AtomOf(""), IntValue(1));
  const std::string text = Write("o", ObjectValue(outer.get()));
  EXPECT_EQ(text.find("<o VALUE-TYPE=\"Object\"><elem__D23A42B5F49BB058 QARSO-NAME=\"first name\" "
                      "VALUE-TYPE=\"Object\"><city"),
            0u)
      << text;
  EXPECT_NE(text.find("<elem__CBF29CE484222325 QARSO-NAME=\"\" VALUE-TYPE=\"integer\">1"
                      "</elem__CBF29CE484222325>"),
            std::string::npos)
      << text;
  ASSERT_EQ(Read(text, nullptr, &back), 0);
  Owned<JsObject> reread(static_cast<JsObject*>(back.object));
  // The reader names the member after the element and not after the attribute, so the original
  // name does not come back.
  EXPECT_NE(reread->FindMemberByName("elem__D23A42B5F49BB058"), nullptr);
  EXPECT_NE(reread->FindMemberByName("elem__CBF29CE484222325"), nullptr);
}

TEST_F(JsValueXmlTest, ArraysAndObjectFlags) {
  Owned<JsArray> empty(JsArray::New());
  EXPECT_EQ(Write("a", ObjectValue(empty.get())), "<a VALUE-TYPE=\"Array\"></a>");
  BmVariant back;
  ASSERT_EQ(Read("<a VALUE-TYPE=\"Array\"></a><next/>", nullptr, &back), 0);
  Owned<JsArray> read(static_cast<JsArray*>(back.object));
  EXPECT_TRUE(read->IsClass("JsArray"));
  EXPECT_EQ(read->Count(), 0u);
  // The same array is read without error when another tag follows, as in the lines above. An
  // object may end the text, as the worked example shows.
  EXPECT_EQ(Read("<a VALUE-TYPE=\"Array\"></a>", nullptr, &back), 7);  // an array may not end it
  EXPECT_EQ(Read("<a VALUE-TYPE=\"Array\"><e VALUE-TYPE=\"null\"/></b><next/>", nullptr, &back),
            13);

  Owned<JsObject> object(JsObject::New());
  // Both flags differ from their defaults here, and so both are written; the objects in the worked
  // example have defaults and carry no flag attributes.
  object->strictMode = false;
  object->safe = true;
  EXPECT_EQ(Write("s", ObjectValue(object.get())),
            "<s VALUE-TYPE=\"Object\" SAFE=\"1\" STRICT-MODE=\"0\"></s>");
  ASSERT_EQ(Read("<s VALUE-TYPE=\"Object\" SAFE=\"1\" STRICT-MODE=\"0\"/>", nullptr, &back), 0);
  Owned<JsObject> flags(static_cast<JsObject*>(back.object));
  EXPECT_TRUE(flags->safe);
  EXPECT_FALSE(flags->strictMode);
  // The flags react to exact digits, not to words: yes does not switch safe on and false does not
  // switch strict mode off.
  ASSERT_EQ(Read("<s VALUE-TYPE=\"Object\" SAFE=\"yes\" STRICT-MODE=\"false\"/>", nullptr, &back),
            0);
  Owned<JsObject> plain(static_cast<JsObject*>(back.object));
  EXPECT_FALSE(plain->safe);
  EXPECT_TRUE(plain->strictMode);
}

// The web sessions' safe object stands in: made by the hook and locked
// around its members.
struct FakeSafeObjects {
  // The counters are static because the hooks are plain functions without an object to count in.
  // They are not reset, and a single test uses them.
  static inline int created = 0;
  static inline int locks = 0;
  static inline int unlocks = 0;
  static JsObject* Create() {
    ++created;
    return JsObject::New();
  }
  static void Lock(JsObject*) { ++locks; }
  static void Unlock(JsObject*) { ++unlocks; }
};

TEST_F(JsValueXmlTest, SafeObjectsComeFromTheRegisteredFactory) {
  // The hooks are shared by the whole process, so the old set is kept and put back as the last
  // step.
  const SafeObjectHooks saved = GetSafeObjectHooks();
  SafeObjectHooks hooks;
  hooks.create = FakeSafeObjects::Create;
  hooks.lock = FakeSafeObjects::Lock;
  hooks.unlock = FakeSafeObjects::Unlock;
  SetSafeObjectHooks(hooks);
  BmVariant back;
  ASSERT_EQ(Read("<s VALUE-TYPE=\"Object\" SAFE=\"1\"><n VALUE-TYPE=\"integer\">1</n></s>", nullptr,
                 &back),
            0);
  Owned<JsObject> safe(static_cast<JsObject*>(back.object));
  // Reading an element with SAFE="1" asks the registered factory for the object, once for the one
  // element in the text.
  EXPECT_EQ(FakeSafeObjects::created, 1);
  EXPECT_TRUE(safe->safe);
  // A failing member still unlocks.
  safe->AddProperty(AtomOf("bad"), ObjectValue(safe.get()));
  BmStr text;
  EXPECT_EQ(WriteValueXmlText(BmStr::FromText("s"), ObjectValue(safe.get()), false, &text), 8);
  EXPECT_GT(FakeSafeObjects::locks, 0);
  // The failure passes back through the nested levels, each of which had locked the object, so
  // equal counts show that no level skipped its unlock.
  EXPECT_EQ(FakeSafeObjects::locks, FakeSafeObjects::unlocks);
  // While the object refers to itself, releasing the owner's hold could not free it.
  EXPECT_TRUE(safe->DeleteMember(AtomOf("bad")));
  SetSafeObjectHooks(saved);
}

TEST_F(JsValueXmlTest, ExportThenImportKeepsMembersInOrder) {
  Owned<JsObject> source(JsObject::New());
  // Written as a difference because 9223372036854775808 does not fit a signed 64-bit literal. The
  // members are deliberately out of alphabetical order, so sorting on the way would be noticed.
  source->AddProperty(AtomOf("b"), IntValue(-9223372036854775807 - 1));
  source->AddProperty(AtomOf("a"), RealValue(0.25));
  source->AddProperty(AtomOf("text"), StrValue("line\nnext\ttab "));
  source->AddProperty(AtomOf("bytes"), StrValue("\x01\x02zz\x7f"));
  // SetDate works on an existing variant, so the lambda makes one to pass as an argument.
  source->AddProperty(AtomOf("when"), [] {
    BmVariant v;
    v.SetDate(DateTime::Make(2024, 3, 15, 10, 20, 30, 3));
    return v;
  }());
  source->AddProperty(AtomOf("none"), NullValue());
  source->AddProperty(AtomOf("b"), IntValue(2));  // duplicates survive
  const std::string xml = Export(source.get());
  // A reverse search limited to position 0 tests that the text starts with the declaration.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"", 0), 0u) << xml;
  EXPECT_TRUE(WellFormed(xml)) << xml;

  Owned<JsObject> copy(JsObject::New());
  BmVariant ignored;
  ASSERT_EQ(CallMember(copy.get(), "ImportFromXml", {StrValue(xml.c_str())}, &ignored), 0)
      << LastMessage();
  ASSERT_EQ(copy->members.Count(), source->members.Count());
  // Compared by position and not by name, since b occurs twice with different values and a lookup
  // by name could not tell the two apart. Member names are not compared here; the comparison of
  // the whole texts below covers them.
  for (uint64_t i = 0; i < source->members.Count(); ++i) {
    const JsMember& want = *source->members[i];
    const JsMember& got = *copy->members[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(got.value.kind, want.value.kind);
    if (want.value.kind == kKindDate) {
      EXPECT_TRUE(DateTime::EqualsExactly(got.value.date, want.value.date));
    } else {
      EXPECT_TRUE(got.value.Equals(want.value));
    }
  }
  // Unchanged data exports the same text.
  EXPECT_EQ(Export(copy.get()), xml);
}

TEST_F(JsValueXmlTest, ImportFailuresLeaveTheObjectUnchanged) {
  // The string and array rows have a tag after the value because those kinds may not end the text;
  // without it they would give 7 before the check for an object is reached. The nested rows show
  // that a member's error becomes the status of the whole import.
  struct Case {
    const char* xml;
    int status;
    const char* message;
  } cases[] = {
      {"no tag at all", 7, nullptr},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", 7, nullptr},
      {"<x VALUE-TYPE=\"string\">abc</x><next/>", 8, "Value is not an object"},
      {"<x VALUE-TYPE=\"Array\"><e VALUE-TYPE=\"integer\">1</e></x><next/>", 8,
       "JsArray object expected"},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"Array\"></b></x>", 13, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">one</a></x>", 13, nullptr},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"strange\"/></x>", 8, "Invalid ELEM-TYPE: strange"},
      {"<x VALUE-TYPE=\"Object\"><a VALUE-TYPE=\"integer\">1</a>", 7, nullptr},
      {"<x VALUE-TYPE=\"Object\" CLASS=\"ns.P\"/>", 8, "No such class: ns.P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Owned<JsObject> target(JsObject::New());
    target->AddProperty(AtomOf("kept"), IntValue(1));
    BmVariant ignored;
    EXPECT_EQ(CallMember(target.get(), "ImportFromXml", {StrValue(c.xml)}, &ignored), c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(LastMessage(), c.message);
    }
    // One member means that kept was not cleared and that nothing read before the error was added,
    // even where the text had a valid member first, as in the unclosed row.
    EXPECT_EQ(target->members.Count(), 1u);
  }
}

TEST_F(JsValueXmlTest, ReadsEntitiesCdataCommentsAndBlanksBetweenMembers) {
  const char xml[] =
      "<?xml version='1.0'?>\n<!DOCTYPE x>\n"
      "<x VALUE-TYPE='Object'>\n  <!-- members -->\n"
      "  <t VALUE-TYPE='string'>&#65;&#x42;&lt;<![CDATA[<raw>]]></t>\n"
      "  <elem__1 QARSO-NAME='two words' VALUE-TYPE='integer'>7</elem__1>\n"
      "  <e VALUE-TYPE='Array'/>\n"
      "</x>";
  std::string name;
  BmVariant value;
  ASSERT_EQ(Read(xml, &name, &value), 0) << LastMessage();
  Owned<JsObject> object(static_cast<JsObject*>(value.object));
  ASSERT_EQ(object->members.Count(), 3u);
  // References and the CDATA section join into one text: A, B and < come from the references, then
  // <raw> is taken literally from the section.
  EXPECT_EQ(TextOf(object->members[0]->value.text), "AB<<raw>");
  // The member goes by its element name even though the element carries another name in its
  // attribute.
  EXPECT_EQ(object->FindMemberByName("elem__1")->value.integer, 7);
  EXPECT_TRUE(object->members[2]->value.object->IsArray());
}

TEST_F(JsValueXmlTest, ACycleEndsInAnErrorNotACrash) {
  Owned<JsObject> object(JsObject::New());
  // The writer has no record of objects already visited that this test relies on; the limit on
  // depth is what stops it, with a status and a message.
  ASSERT_EQ(object->SetProperty(AtomOf("self"), ObjectValue(object.get())), 0);
  HeldValue xml;
  EXPECT_EQ(CallMember(object.get(), "ExportToXml", {}, &xml.value), 8);
  EXPECT_EQ(LastMessage(), "Maximal recursion level exceeded");
  ASSERT_TRUE(object->DeleteMember(AtomOf("self")));  // break the cycle
}

// A stream member has no value XML: it is left out.
TEST_F(JsValueXmlTest, MembersOfOtherClassesAreLeftOut) {
  Owned<JsObject> object(JsObject::New());
  auto* block = new BmBlock();
  object->AddProperty(AtomOf("s"), ObjectValue(block));
  object->AddProperty(AtomOf("n"), IntValue(1));
  // The new block starts with one reference, held here. The object has its own after AddProperty,
  // so the block outlives this call.
  block->Release();
  // The stream is skipped without an error and leaves no empty element, and the member after it is
  // still written.
  EXPECT_EQ(Write("o", ObjectValue(object.get())),
            "<o VALUE-TYPE=\"Object\"><n VALUE-TYPE=\"integer\">1</n></o>");
}

}  // namespace
