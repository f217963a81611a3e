// XML Schema of form elements against golden texts; xmllint reads each.
#include "forms/form_xsd.h"

#include "base/bm_block.h"
#include "forms/form_test_support.h"
#include "forms/xm_form.h"
#include "support/command_peer.h"
#include "util/xml_writer.h"

namespace {

// Turns small forms into XML Schema text and compares it with expected texts, in full or in part.
// Top loads a form from text and Schema writes the schema of one element, saves it and runs
// xmllint on it, so each schema tested is also checked for being well formed. One test goes
// further and validates documents against the schema it wrote.
class FormXsdTest : public FormsTest {
 protected:
  XmFormElem* Top(const char* form_text) {
    // Loading another form releases the previous one, so an element returned earlier must not be
    // used after a second call.
    form_ = Ref<XmForm>::Adopt(XmForm::New());
    EXPECT_EQ(form_->LoadText(BmStr::FromText(form_text), BmUrl()), 0);
    return form_->topElem;
  }
  std::string Schema(const XmFormElem* elem, const XmlWriteOptions& options) {
    BmBlock block;
    WriteXsdSchema(&block, elem, options);
    std::string text(reinterpret_cast<const char*>(block.data), block.size);
    std::string path = dir_.WriteFile("s.xsd", text);
    // xmllint is silent when the file parses, so any output at all is a failure.
    EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1"), "") << text;
    return text;
  }

  // Owns the tree whose top element Top returns as a plain pointer.
  Ref<XmForm> form_;
  TempDir dir_;
};

constexpr char kDocForm[] = R"(<QARSO-FORM><doc>
  <name TYPE="string"/>
  <item MULTIPLE="1"><id TYPE="integer"/></item>
</doc></QARSO-FORM>)";

TEST_F(FormXsdTest, RecordsBecomeInlineComplexTypes) {
  XmlWriteOptions options;
  options.Indent = true;
  // The top element has no minOccurs, while nested ones may be absent. IntegerText follows once,
  // after the element: it takes a decimal integer or 0x with 1 to 16 hex digits.
  EXPECT_EQ(Schema(Top(kDocForm), options),
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\r\n"
            "\t<xs:element name=\"doc\">\r\n"
            "\t\t<xs:complexType>\r\n"
            "\t\t\t<xs:sequence>\r\n"
            "\t\t\t\t<xs:element name=\"name\" type=\"xs:string\" minOccurs=\"0\"/>\r\n"
            "\t\t\t\t<xs:element name=\"item\" minOccurs=\"0\" maxOccurs=\"unbounded\">\r\n"
            "\t\t\t\t\t<xs:complexType>\r\n"
            "\t\t\t\t\t\t<xs:sequence>\r\n"
            "\t\t\t\t\t\t\t<xs:element name=\"id\" type=\"IntegerText\" minOccurs=\"0\"/>\r\n"
            "\t\t\t\t\t\t</xs:sequence>\r\n"
            "\t\t\t\t\t</xs:complexType>\r\n"
            "\t\t\t\t</xs:element>\r\n"
            "\t\t\t</xs:sequence>\r\n"
            "\t\t\t<xs:attribute name=\"QARSO-FORM\" type=\"xs:string\"/>\r\n"
            "\t\t</xs:complexType>\r\n"
            "\t</xs:element>\r\n"
            "\t<xs:simpleType name=\"IntegerText\">\r\n"
            "\t\t<xs:union memberTypes=\"xs:integer\">\r\n"
            "\t\t\t<xs:simpleType>\r\n"
            "\t\t\t\t<xs:restriction base=\"xs:string\">\r\n"
            "\t\t\t\t\t<xs:pattern value=\"0x[0-9A-Fa-f]{1,16}\"/>\r\n"
            "\t\t\t\t</xs:restriction>\r\n"
            "\t\t\t</xs:simpleType>\r\n"
            "\t\t</xs:union>\r\n"
            "\t</xs:simpleType>\r\n"
            "</xs:schema>\r\n");
}

// In this mode integers are plain xs:integer, so the IntegerText type is not written, and the top
// element has no attribute for the form reference.
TEST_F(FormXsdTest, StorageModeRelaxesNestedElements) {
  XmlWriteOptions options;
  options.StorageMode = 1;
  const std::string xsd = Schema(Top(kDocForm), options);
  EXPECT_NE(xsd.find(R"(<xs:element name="doc">)"), std::string::npos) << xsd;
  EXPECT_NE(xsd.find(R"(<xs:element name="name" type="xs:string" minOccurs="0"/>)"),
            std::string::npos);
  EXPECT_NE(xsd.find(R"(<xs:element name="id" type="xs:integer" minOccurs="0"/>)"),
            std::string::npos);
  EXPECT_EQ(xsd.find("IntegerText"), std::string::npos) << xsd;
  EXPECT_EQ(xsd.find("QARSO-FORM"), std::string::npos) << xsd;
}

// A leaf at the top carries the form's reference as a save writes it.
TEST_F(FormXsdTest, ALeafAtTheTopTakesTheFormReference) {
  XmlWriteOptions options;
  const std::string xsd = Schema(Top(R"(<QARSO-FORM><n TYPE="integer"/></QARSO-FORM>)"), options);
  EXPECT_NE(xsd.find(R"(<xs:element name="n">)"), std::string::npos) << xsd;
  // An element with an attribute needs a complex type, so the leaf's integer type moves into the
  // base of an extension.
  EXPECT_NE(xsd.find(R"(<xs:simpleContent><xs:extension base="IntegerText">)"
                     R"(<xs:attribute name="QARSO-FORM" type="xs:string"/>)"),
            std::string::npos)
      << xsd;
  const std::string schema = dir_.WriteFile("n.xsd", xsd);
  // The second value has 16 hex digits, the longest the pattern takes. The third is the same
  // number in decimal, 2^64 - 5, which passes because xs:integer has no upper bound.
  for (const char* xml : {R"(<n QARSO-FORM="x-app://f.xmd">-5</n>)", "<n>0xFFFFFFFFFFFFFFFB</n>",
                          "<n>18446744073709551611</n>"}) {
    const std::string path = dir_.WriteFile("n.xml", xml);
    // Success is this exact line; a validation error would add its own text and break the match.
    EXPECT_EQ(RunCommand("xmllint --noout --schema " + ShellQuote(schema) + " " + ShellQuote(path) +
                         " 2>&1"),
              path + " validates")
        << xml;
  }
}

TEST_F(FormXsdTest, TypesTitlesAndOpenContent) {
  XmlWriteOptions options;
  // Titles become xs:documentation inside the element, so x can no longer be a single empty tag.
  options.Titles = 1;
  options.Declaration = 1;
  const std::string xsd = Schema(Top(R"(<QARSO-FORM><r DYN-CHILDREN="1">
        <d TYPE="date" TIME="0"/><dt TYPE="date"/><x TYPE="real" TITLE="A &lt; B"/>
        <b TYPE="bool" NULL-FALSE="1"/><bin TYPE="binary"/>
        <o TYPE="string" OPTIONAL="1"/></r></QARSO-FORM>)"),
                                 options);
  // TIME="0" narrows a date to xs:date. The real is written as xs:string, and NULL-FALSE shows as
  // a default of false. The title is escaped again after reading. DYN-CHILDREN adds the xs:any,
  // which has to close the sequence after the declared children.
  for (const char* part :
       {R"(<xs:element name="d" type="xs:date" minOccurs="0"/>)",
        R"(<xs:element name="dt" type="xs:dateTime" minOccurs="0"/>)",
        "<xs:element name=\"x\" type=\"xs:string\" minOccurs=\"0\">\r\n<xs:annotation>"
        "<xs:documentation>A &lt; B</xs:documentation></xs:annotation>"
        "</xs:element>",
        R"(<xs:element name="b" type="xs:boolean" minOccurs="0" default="false"/>)",
        R"(<xs:element name="bin" type="xs:base64Binary" minOccurs="0"/>)",
        R"(<xs:element name="o" type="xs:string" minOccurs="0"/>)",
        R"(<xs:any minOccurs="0" maxOccurs="unbounded" processContents="lax"/></xs:sequence>)"}) {
    EXPECT_NE(xsd.find(part), std::string::npos) << part << "\n" << xsd;
  }
  // A search backwards from position 0 can match only at the very start, so this means the text
  // begins with the XML declaration.
  EXPECT_EQ(xsd.rfind("<?xml", 0), 0u);
}

}  // namespace
