// Elements, documents and forms in the value XML.
#include "clientapi/elem_value_xml.h"

#include "clientapi_fixture.h"
#include "documents/xm_doc.h"
#include "elements/elem_dynamic.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "storage/url_checks.h"

namespace {

// Writes objects out as value XML, reads the text back and compares the two sides, then feeds in
// texts that must be refused. Elements that belong to a form travel with the form's url and a path
// inside it, elements without one travel bare, and documents and forms are marked by a VALUE-TYPE
// attribute. What comes back in a BmVariant is a plain object pointer, so each test adopts it into
// a Ref that releases it at the end.
constexpr char kForm[] =
    "<QARSO-FORM><doc><rec><name TYPE=\"string\"/><n TYPE=\"integer\"/>"
    "<items><item MULTIPLE=\"1\" TYPE=\"string\"/></items></rec>"
    "<count TYPE=\"integer\"/></doc></QARSO-FORM>";

class ElemValueXmlTest : public ClientApiTest {
 protected:
  // Returns a bare pointer whose reference belongs to the caller, who adopts it into a Ref. The
  // items list stays unfilled.
  XmElem* NewRecord(XmForm* form) {
    // The path starts at doc, below the QARSO-FORM root. EXPECT is used because the ASSERT macros
    // only work in functions that return void.
    XmFormElem* rec = FindFormElemByPath(form, "doc.rec");
    EXPECT_NE(rec, nullptr);
    XmElem* elem = Instantiate(rec, nullptr, 0);
    EXPECT_EQ(elem->FindChildByName(AtomOf("name"))->SetValue(StrValue("Ann")), 0);
    EXPECT_EQ(elem->FindChildByName(AtomOf("n"))->SetValue(IntValue(-7)), 0);
    return elem;
  }
};

TEST_F(ElemValueXmlTest, ARecordRoundTripsThroughItsForm) {
  XmForm* form = WriteForm("f.xmd", kForm);
  ASSERT_NE(form, nullptr);
  Ref<XmElem> elem = Ref<XmElem>::Adopt(NewRecord(form));
  const std::string url = TextOf(FileUrl("f.xmd").ToText());
  const std::string xml = ValueXml("v", ObjectValue(elem.get()));
  // rfind with position 0 is a prefix test. The v tag carries no VALUE-TYPE here: the two
  // attributes on rec are enough to find the form element again.
  EXPECT_EQ(xml.rfind("<v><rec QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"doc.rec\">", 0), 0u)
      << xml;
  // 12 is the length of the expected tail: 6 for the closing rec tag, 2 for the line break and 4
  // for the closing v tag.
  EXPECT_EQ(xml.substr(xml.size() - 12), "</rec>\r\n</v>");

  BmVariant back;
  ASSERT_EQ(ReadValue(xml, &back), 0) << LastError();
  Ref<XmElem> read = Ref<XmElem>::Adopt(static_cast<XmElem*>(back.object));
  // Compares pointers: the reader has to arrive at the same form element object, not at an equal
  // one from a second copy of the form.
  EXPECT_EQ(read->FormElem, elem->FormElem);
  BmStr name;
  read->FindChildByName(AtomOf("name"))->GetValueText(&name);
  EXPECT_EQ(TextOf(name), "Ann");
  BmStr n;
  read->FindChildByName(AtomOf("n"))->GetValueText(&n);
  EXPECT_EQ(TextOf(n), "-7");
  // Writing the element just read must give the same text, which also catches losses that the two
  // field checks above would not see.
  EXPECT_EQ(ValueXml("v", back), xml);

  // A scalar element is written as its value.
  EXPECT_EQ(ValueXml("s", ObjectValue(elem->FindChildByName(AtomOf("n")))),
            "<s VALUE-TYPE=\"integer\">-7</s>");
}

TEST_F(ElemValueXmlTest, FormReferencesThatDoNotResolve) {
  XmForm* form = WriteForm("f.xmd", kForm);
  ASSERT_NE(form, nullptr);
  const std::string url = TextOf(FileUrl("f.xmd").ToText());
  BmVariant back;
  // The form itself is found here and only the path inside it fails, as the message below shows.
  EXPECT_EQ(
      ReadValue("<v><rec QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"doc.none\"/></v>", &back), 8);
  EXPECT_EQ(LastError(), "Unable to resolve form element: doc.none");
  // An empty path has its own status, 3, apart from the 8 of a path that leads nowhere.
  EXPECT_EQ(ReadValue("<v><rec QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"\"/></v>", &back), 3);
  // The record is complete, but v is closed by w, so the whole read fails with the status for
  // malformed text.
  EXPECT_EQ(
      ReadValue("<v><rec QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"doc.rec\"/></w>", &back), 13);
  // A value text cannot make the server fetch any URL: only design
  // databases are asked for forms (here the storage layer's own check).
  GetFormSourceHooks().check_design_db = CheckUrlDesignDb;
  EXPECT_EQ(
      ReadValue("<v><rec QARSO-FORM=\"http://127.0.0.1:1/f.xmd\" QARSO-FORM-ELEM=\"doc.rec\"/>"
                "</v>",
                &back),
      8);
  // The message comes from the url check, so the refusal happened before any connection was tried.
  EXPECT_EQ(LastError(), "Invalid url scheme");
  // The same url got as far as the path lookup above, yet is refused now, even though its form was
  // loaded earlier in the test. This has to stay last, since the hook remains installed.
  EXPECT_EQ(
      ReadValue("<v><rec QARSO-FORM=\"" + url + "\" QARSO-FORM-ELEM=\"doc.rec\"/></v>", &back), 8);
}

TEST_F(ElemValueXmlTest, AnElementWithoutFormComesBackFreeForm) {
  Ref<XmElem> free = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, AtomOf("free"), 6));
  XmElem* child = NewDynamicElem(free.get(), AtomOf("k"), 1);
  ASSERT_EQ(child->SetValue(IntValue(5)), 0);
  ASSERT_EQ(free->AppendChild(child), 0);  // takes the reference
  const std::string xml = ValueXml("v", ObjectValue(free.get()));
  // With no form there is nothing to refer to, so neither reference attribute may appear.
  EXPECT_EQ(xml.find("QARSO-FORM"), std::string::npos) << xml;
  EXPECT_EQ(xml.rfind("<v><free", 0), 0u) << xml;

  BmVariant back;
  ASSERT_EQ(ReadValue(xml, &back), 0) << LastError();
  Ref<XmElem> read = Ref<XmElem>::Adopt(static_cast<XmElem*>(back.object));
  // An element read without a reference still has a form element, one marked dynamic, so code may
  // rely on FormElem being set.
  EXPECT_TRUE(read->FormElem->dynamic);
  ASSERT_NE(read->FindChildByName(AtomOf("k")), nullptr);
  BmStr k;
  read->FindChildByName(AtomOf("k"))->GetValueText(&k);
  EXPECT_EQ(TextOf(k), "5");
}

TEST_F(ElemValueXmlTest, ARecordOutsideAnyFormComesBackFreeForm) {
  // A form element with no parent belongs to no form and therefore has no url that a reference
  // could name.
  Ref<XmFormElem> rec = Ref<XmFormElem>::Adopt(XmFormElem::New(kFormElemRecord, nullptr));
  rec->name = AtomOf("loose");
  XmFormElem* k = XmFormElem::New(kFormElemInteger, rec.get());
  k->name = AtomOf("k");
  ASSERT_EQ(rec->AppendChild(k), 0);
  Ref<XmElem> elem = Ref<XmElem>::Adopt(Instantiate(rec.get(), nullptr, 0));
  ASSERT_EQ(elem->FindChildByName(AtomOf("k"))->SetValue(IntValue(9)), 0);
  const std::string xml = ValueXml("v", ObjectValue(elem.get()));
  // The integer type of k is not written either, which is why the value is compared as text after
  // reading.
  EXPECT_EQ(xml, "<v><loose><k>9</k></loose>\r\n</v>");
  BmVariant back;
  ASSERT_EQ(ReadValue(xml, &back), 0) << LastError();
  Ref<XmElem> read = Ref<XmElem>::Adopt(static_cast<XmElem*>(back.object));
  EXPECT_TRUE(read->FormElem->dynamic);
  BmStr k_text;
  read->FindChildByName(AtomOf("k"))->GetValueText(&k_text);
  EXPECT_EQ(TextOf(k_text), "9");
}

TEST_F(ElemValueXmlTest, DocumentsAndForms) {
  XmForm* form = WriteForm("f.xmd", kForm);
  ASSERT_NE(form, nullptr);
  XmDoc* created = nullptr;
  ASSERT_EQ(CreateNewDoc(form, &created, true, BmUrl()), 0) << LastError();
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(created);
  ASSERT_EQ(doc->TopElem()->FindChildByName(AtomOf("count"))->SetValue(IntValue(3)), 0);
  const std::string xml = ValueXml("d", ObjectValue(doc.get()));
  EXPECT_EQ(xml.rfind("<d VALUE-TYPE=\"XmDoc\"><doc", 0), 0u) << xml;
  BmVariant back;
  ASSERT_EQ(ReadValue(xml, &back), 0) << LastError();
  Ref<XmDoc> read = Ref<XmDoc>::Adopt(static_cast<XmDoc*>(back.object));
  // The document read back is attached to the very form object it was created from.
  EXPECT_EQ(read->Form, form);
  BmStr count;
  read->TopElem()->FindChildByName(AtomOf("count"))->GetValueText(&count);
  EXPECT_EQ(TextOf(count), "3");

  // A form travels as form XML; a form element below it is written only.
  const std::string form_xml = ValueXml("f", ObjectValue(form));
  EXPECT_EQ(form_xml.rfind("<f VALUE-TYPE=\"XmForm\">", 0), 0u) << form_xml;
  // The variant can be filled again because read already owns the document it held.
  ASSERT_EQ(ReadValue(form_xml, &back), 0) << LastError() << form_xml;
  Ref<XmFormElem> read_form = Ref<XmFormElem>::Adopt(static_cast<XmFormElem*>(back.object));
  EXPECT_NE(FindFormElemByPath(read_form.get(), "doc.rec.name"), nullptr);
  const std::string elem_xml = ValueXml("e", ObjectValue(FindFormElemByPath(form, "doc.rec")));
  EXPECT_EQ(elem_xml.rfind("<e VALUE-TYPE=\"XmFormElem\">", 0), 0u) << elem_xml;
  // Writing a lone form element works, but reading it back is refused and the message names the
  // type.
  EXPECT_EQ(ReadValue(elem_xml, &back), 8);
  EXPECT_EQ(LastError(), "Invalid ELEM-TYPE: XmFormElem");
}

}  // namespace
