// Element XML: reading, writing and the round trip between them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/name_atom_table.h"
#include "elem_xml_support.h"
#include "elements/elem_dynamic.h"
#include "elements/element_settings.h"
#include "elements/xm_integer.h"
#include "elements/xm_string.h"

namespace {

// Checks element XML in both directions against one small form: text is read into a fresh
// document, the values or the status are checked, and where output matters the elements are
// written back and compared. The form holds plain fields, a large string field, a repeated record,
// a free-form record and two fields that stay out of the output, so a test picks the child whose
// rule it needs. Each test starts from the form and document built in SetUp, and takes further
// documents over the same form when a second read must not see the values of the first.
const char* kDocForm = R"(<QARSO-FORM>
  <doc>
    <title TYPE="string"/>
    <name TYPE="string"/>
    <age TYPE="integer"/>
    <note TYPE="string" EXT-DATA="1"/>
    <items>
      <item MULTIPLE="1">
        <id TYPE="integer"/>
        <label TYPE="string"/>
      </item>
    </items>
    <extra DYN-CHILDREN="1"/>
    <scratch TYPE="string" TEMP="1"/>
    <hidden TYPE="string" EXIST-REQ="false"/>
  </doc>
</QARSO-FORM>)";

// A file that cannot be opened gives an empty string, so a wrong folder shows up in the test that
// compares the content and not here.
std::string Fixture(const char* name) {
  // ctest names the folder; a binary started by hand finds it beside this file.
  const char* root = std::getenv("TARVO_FIXTURES");
  std::filesystem::path folder =
      root != nullptr ? std::filesystem::path(root)
                      : std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
  // Binary mode hands the bytes over unchanged, which the Windows-1251 file needs because its
  // encoding is part of the test.
  std::ifstream in(folder / "elements" / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ElemXmlReadWriteTest : public ElemXmlTest {
 protected:
  void SetUp() override {
    ElemXmlTest::SetUp();
    form = LoadForm(kDocForm);
    doc = NewDoc(form.get());
    top = doc->TopElem();
  }
  Ref<XmForm> other;  // outlives the document that borrows its elements
  // Members are destroyed in reverse order, so the document goes before the form it was made from.
  // Keep the document declared after both forms.
  Ref<XmForm> form;
  Ref<FakeDoc> doc;
  XmElem* top = nullptr;
};

// The second output is compared with the first output and not with the source text, because the
// source has no indentation. The source carries escaped characters, a CDATA section, typed
// free-form children and an attribute with a quote, so each must survive being written and read
// again.
TEST_F(ElemXmlReadWriteTest, RoundTripGivesTheSameBytesAndWellFormedXml) {
  struct Case {
    const char* note;
    uint8_t inline_ext;
  } cases[] = {
      {R"(<note EXT-OBJECT-ID="0x00000000000000FF" SIZE="10"/>)", 0},
      {R"(<note INLINE-EXT-OBJECT-ID="0x000000000000000C">abc</note>)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string xml =
        std::string("<doc><name>Ann &amp; Bob</name><age>42</age>") + c.note +
        "<items><item><id>1</id><label>a &lt; b</label></item><item><id>2</id></item></items>"
        R"(<extra><n TYPE="integer" unit="kg">5</n><t><![CDATA[x<y]]></t>)"
        R"(<free a="1&quot;">txt<inner>deep</inner></free></extra></doc>)";
    auto first = NewDoc(form.get());
    ASSERT_EQ(ReadXml(first->TopElem(), xml), 0) << GetLastRaisedMessageForTest();
    XmlWriteOptions options;
    options.Indent = true;
    // The option follows the case: 0 for a note that holds only an id and a size, 1 for a note
    // whose text stands inside the tag.
    options.InlineExtObjects = c.inline_ext;
    const std::string written = WriteXml(first->TopElem(), first.get(), options);
    EXPECT_EQ(Xmllint(written), "") << written;
    auto second = NewDoc(form.get());
    ASSERT_EQ(ReadXml(second->TopElem(), written), 0) << GetLastRaisedMessageForTest();
    EXPECT_EQ(WriteXml(second->TopElem(), second.get(), options), written);
    EXPECT_NE(written.find(R"(<n TYPE="integer" unit="kg">5</n>)"), std::string::npos) << written;
    EXPECT_NE(written.find("<![CDATA[x<y]]>"), std::string::npos);
  }
}

// The first document gets Windows-1251 bytes and the second the UTF-8 version. Equal output shows
// that the source encoding leaves no trace in the values.
TEST_F(ElemXmlReadWriteTest, Windows1251TextReadsLikeItsUtf8Twin) {
  auto twin = NewDoc(form.get());
  ASSERT_EQ(ReadXml(top, Fixture("person_1251.xml")), 0) << GetLastRaisedMessageForTest();
  ASSERT_EQ(ReadXml(twin->TopElem(), Fixture("person_utf8.xml")), 0);
  EXPECT_EQ(ValueText(Child(top, "name")), "Иван Петров");
  EXPECT_EQ(ValueText(Child(top, "title")), "Привет & мир");
  EXPECT_EQ(WriteXml(top, doc.get()), WriteXml(twin->TopElem(), twin.get()));
}

// An attribute on the record's tag fills the child of that name. The attribute that names the
// items record does not fail the read. With SimulateParse the attribute is left alone, so name
// stays empty while the child tag still sets age to 3.
TEST_F(ElemXmlReadWriteTest, TagAttributesSetSingleChildrenUnlessSimulated) {
  ASSERT_EQ(ReadXml(top, R"(<doc name="from attr" items="x"><age>3</age></doc>)"), 0);
  EXPECT_EQ(ValueText(Child(top, "name")), "from attr");
  auto other = NewDoc(form.get());
  DocLoadOptions simulate;
  simulate.SimulateParse = 1;
  ASSERT_EQ(ReadXml(other->TopElem(), R"(<doc name="from attr"><age>3</age></doc>)", simulate), 0);
  EXPECT_EQ(ValueText(Child(other->TopElem(), "name")), "");
  EXPECT_EQ(ValueText(Child(other->TopElem(), "age")), "3");
}

// A repeated single tag overwrites the earlier value, so "one" is lost. Of the whitespace around "
// abc", the leading line break and tab and everything at the end go, but the space before the text
// stays. Text on both sides of an unknown tag is joined, giving "ab".
TEST_F(ElemXmlReadWriteTest, TextPiecesAndRepeatedTags) {
  ASSERT_EQ(ReadXml(top,
                    "<doc><name>one</name><name>\n\t abc  \n</name>"
                    "<title>a<x/>b</title><age/></doc>"),
            0);
  EXPECT_EQ(ValueText(Child(top, "name")), " abc");
  EXPECT_EQ(ValueText(Child(top, "title")), "ab");
}

// Ids are read as decimal or as 0x hex in either letter case. A bad digit, a bare 0x or a number
// too wide for 64 bits gives 13, and a missing SIZE gives 8. After a failure both id and size are
// still 0, even where the id itself was readable. The external form ignores the tag's text, while
// the inline form keeps it and takes the size from it, 3 for "abc".
TEST_F(ElemXmlReadWriteTest, LargeFieldAttributes) {
  struct Case {
    const char* attrs;
    int status;
    uint64_t id;
    uint64_t size;
    const char* value;
  } cases[] = {
      {R"(EXT-OBJECT-ID="0x00000000000000FF" SIZE="10")", 0, 255, 10, ""},
      {R"(EXT-OBJECT-ID="0x00000000000000fF" SIZE="10")", 0, 255, 10, ""},
      {R"(EXT-OBJECT-ID="0x0000000000000G" SIZE="10")", 13, 0, 0, ""},
      {R"(EXT-OBJECT-ID="0x" SIZE="10")", 13, 0, 0, ""},
      {R"(EXT-OBJECT-ID="0x1FFFFFFFFFFFFFFFF" SIZE="10")", 13, 0, 0, ""},
      {R"(EXT-OBJECT-ID="7" SIZE="99999999999999999999")", 13, 0, 0, ""},
      {R"(EXT-OBJECT-ID="7")", 8, 0, 0, ""},
      {R"(INLINE-EXT-OBJECT-ID="12")", 0, 12, 3, "abc"},
      {R"(INLINE-EXT-OBJECT-ID="1x2")", 13, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    auto d = NewDoc(form.get());
    auto* note = static_cast<XmString*>(Child(d->TopElem(), "note"));
    EXPECT_EQ(ReadXml(d->TopElem(), std::string("<doc><note ") + c.attrs + ">abc</note></doc>"),
              c.status);
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "'SIZE' attribute required");
    }
    EXPECT_EQ(note->LargeFieldId, c.id);
    EXPECT_EQ(note->ValueSize, c.size);
    EXPECT_EQ(Text(note->Value), c.value);
  }
  // A string that has a field already refuses a second one.
  auto* note = static_cast<XmString*>(Child(top, "note"));
  // The id is set by hand, so the refusal with status 3 comes from the field already present and
  // not from an earlier read.
  note->LargeFieldId = 5;
  EXPECT_EQ(ReadXml(top, R"(<doc><note EXT-OBJECT-ID="6" SIZE="1"/></doc>)"), 3);
}

// The type name is matched with its letter case: "integer" makes an element of type code 1, while
// "Integer" falls back to a string, code 0.
TEST_F(ElemXmlReadWriteTest, FreeFormChildrenTakeTheirTypeFromTheExactTypeName) {
  ASSERT_EQ(ReadXml(top, R"(<doc><extra><a TYPE="integer">7</a><b TYPE="Integer">7</b>)"
                         R"(<c TYPE="date">2024-02-03</c></extra></doc>)"),
            0);
  XmElem* extra = Child(top, "extra");
  EXPECT_EQ(Child(extra, "a")->TypeCode(), 1);
  EXPECT_EQ(static_cast<XmInteger*>(Child(extra, "a"))->Value, 7);
  EXPECT_EQ(Child(extra, "b")->TypeCode(), 0);
  EXPECT_EQ(Child(extra, "c")->TypeCode(), 4);
}

TEST_F(ElemXmlReadWriteTest, EndsAndCutsOfTheText) {
  EXPECT_EQ(ReadXml(top, "<doc><age>1</age></doc>"), 0);
  // A missing end tag and a wrong one both give 13, while text without a single tag gives 7.
  EXPECT_EQ(ReadXml(top, "<doc><age>1</age>"), 13);
  EXPECT_EQ(ReadXml(top, "<doc><age>1</name></doc>"), 13);
  EXPECT_EQ(ReadXml(top, "no tags here"), 7);
  // The reader stands on the pseudo end tag after the last element.
  auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
  reader->ReportText = true;
  const char text[] = "<doc><age>2</age></doc>";
  // The size leaves out the terminating zero of the array, which is not part of the XML.
  ASSERT_EQ(reader->LoadBytes(text, sizeof text - 1, BmUrl::Empty()), 0);
  // ReadElemXml is called with the reader already on the opening tag, so one token is fetched
  // first.
  ASSERT_EQ(reader->NextToken(), 0);
  ASSERT_EQ(ReadElemXml(top, reader.get(), DocLoadOptions()), 0);
  EXPECT_TRUE(IsElemXmlEnd(*reader.get()));
}

// The limit is checked on two paths: below a free-form record, where tags become elements, and
// below a name the form does not have. The closing part shows that 100 levels still read, so a
// lower limit would break it.
TEST_F(ElemXmlReadWriteTest, DeepNestingIsRefused) {
  for (const char* where : {"extra", "unknown"}) {
    SCOPED_TRACE(where);
    std::string xml = std::string("<doc><") + where + ">";
    for (int i = 0; i < 100000; ++i) xml += "<x>";
    EXPECT_EQ(ReadXml(top, xml), 13);
  }
  // Deep but legal free-form data reads.
  std::string xml = "<doc><extra>";
  for (int i = 0; i < 100; ++i) xml += "<x>";
  for (int i = 0; i < 100; ++i) xml += "</x>";
  EXPECT_EQ(ReadXml(top, xml + "</extra></doc>"), 0);
}

// Names that the form lacks must not enter the shared name table, or foreign input could grow it
// without end. A free-form child does need its name, so that read adds exactly one. The odd names
// matter: one that is already in the table would not raise the count.
TEST_F(ElemXmlReadWriteTest, UnknownNamesAreNotInterned) {
  const uint64_t before = MemberNameTable().Count();
  ASSERT_EQ(ReadXml(top, R"(<doc zqxNoSuchAttr1="1"><zqxNoSuchTag2 zqxAttr3="x"/></doc>)"), 0);
  EXPECT_EQ(MemberNameTable().Count(), before);
  ASSERT_EQ(ReadXml(top, R"(<doc><extra><zqxNewFree4/></extra></doc>)"), 0);
  EXPECT_EQ(MemberNameTable().Count(), before + 1);
}

// All three fields get a value first, so scratch and hidden are missing because of their form
// attributes and not because they are empty. KeepEmpty brings back the empty title but neither of
// those two.
TEST_F(ElemXmlReadWriteTest, EmptyTempAndAbsentElementsAreLeftOut) {
  ASSERT_EQ(Child(top, "name")->SetValue(StrValue("n")), 0);
  ASSERT_EQ(Child(top, "scratch")->SetValue(StrValue("s")), 0);
  ASSERT_EQ(Child(top, "hidden")->SetValue(StrValue("h")), 0);
  XmlWriteOptions options;
  options.Indent = true;
  EXPECT_EQ(WriteXml(top, nullptr, options), "<doc>\r\n\t<name>n</name>\r\n</doc>\r\n");
  options.KeepEmpty = 1;
  const std::string kept = WriteXml(top, nullptr, options);
  EXPECT_NE(kept.find("\t<title/>\r\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("scratch"), std::string::npos);
  EXPECT_EQ(kept.find("hidden"), std::string::npos);
  // An empty record written as the root is self-closing.
  auto empty = NewDoc(form.get());
  EXPECT_EQ(WriteXml(Child(empty->TopElem(), "items")), "<items/>");
}

// A dynamic element writes its type even without a value, since no form describes it to a later
// reader. With NamespacePrefixes each prefix is declared once on the root of the output, although
// a is used at two depths.
TEST_F(ElemXmlReadWriteTest, DynamicElementsAndNamespacePrefixes) {
  XmElem* extra = Child(top, "extra");
  XmElem* plain = NewDynamicElem(extra, Atom("num"), 1);
  ASSERT_EQ(extra->AppendChild(plain), 0);
  EXPECT_EQ(WriteXml(plain), R"(<num TYPE="integer"/>)");
  ASSERT_EQ(ReadXml(top, R"(<doc><extra><a:x>1</a:x><b:y><a:z>2</a:z></b:y></extra></doc>)"), 0);
  XmlWriteOptions options;
  options.NamespacePrefixes = 1;
  const std::string xml = WriteXml(extra, nullptr, options);
  EXPECT_EQ(xml.find(R"(<extra xmlns:a="http://tarvo.dev/schemas/a" )"
                     R"(xmlns:b="http://tarvo.dev/schemas/b">)"),
            0u)
      << xml;
  // The expected opening tag is 81 characters long, so offset 80 is its closing bracket and the
  // search covers everything after the declarations.
  EXPECT_EQ(xml.find("xmlns", 80), std::string::npos) << xml;
  EXPECT_EQ(Xmllint(xml), "");
}

// The part comes from a second form, so its tag must say where its definition lies: the form's
// address, then # and the path lib.part. The ampersand in the address has to be escaped for the
// attribute to be well formed.
TEST_F(ElemXmlReadWriteTest, ChildOfAnotherFormCarriesItsEscapedFormReference) {
  other = LoadForm(R"(<QARSO-FORM><lib><part TYPE="string"/></lib></QARSO-FORM>)",
                   "x-app://db/forms/a&b.xml");
  XmElem* extra = Child(top, "items");
  XmElem* part = Instantiate(other->topElem->ChildByName("part"), extra, 1);
  ASSERT_EQ(extra->AppendChild(part), 0);
  ASSERT_EQ(part->SetValue(StrValue("p")), 0);
  const std::string xml = WriteXml(extra);
  EXPECT_EQ(xml,
            R"(<items><part QARSO-FORM="x-app://db/forms/a&amp;b.xml#lib.part">p</part></items>)");
  EXPECT_EQ(Xmllint(xml), "");
}

// Adding a text again succeeds and changes nothing. A failed Find still reports where the text
// would go: "b" falls between "a" and "xs", so position 1. The starting value 9 proves that the
// position was written.
TEST(SortedStrSetTest, KeepsEachTextOnceInByteOrder) {
  SortedStrSet set;
  for (const char* text : {"xs", "a", "xs"}) ASSERT_EQ(set.Add(BmStr::FromText(text)), 0);
  ASSERT_EQ(set.Count(), 2u);
  EXPECT_EQ(Text(set.At(0)), "a");
  EXPECT_EQ(Text(set.At(1)), "xs");
  uint64_t position = 9;
  EXPECT_FALSE(set.Find(BmStr::FromText("b"), &position));
  EXPECT_EQ(position, 1u);
}

}  // namespace
