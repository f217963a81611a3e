// Element exchange text both ways, and element XML against the XML Schema
// of its form.
#include "elements/elem_exchange_text.h"

#include "base/bm_block.h"
#include "elem_xml_support.h"
#include "elements/elem_dynamic.h"
#include "elements/element_settings.h"
#include "forms/form_registry.h"
#include "forms/form_xsd.h"
#include "script/js_array.h"

namespace {

// Items come last: new items are appended after the instantiated singles.
const char* kExchangeOrderForm = R"(<QARSO-FORM><order>
  <when TYPE="date" TIME="0"/>
  <ok TYPE="bool"/>
  <price TYPE="real"/>
  <line MULTIPLE="1"><sku TYPE="string"/><qty TYPE="integer"/></line>
</order></QARSO-FORM>)";

// Fixture for round trips: SetUp registers the order form under a url, tests fill the script array
// with values and line elements, Export turns that array into text, and Load reads such text back
// into elements. The form has to be fetched by url because the exported text names the form by
// that url and the loader looks it up again.
class ElemExchangeTextTest : public ElemXmlTest {
 protected:
  void SetUp() override {
    ElemXmlTest::SetUp();
    // The tests compare exported text byte for byte, so indentation is switched off. The flag is
    // global, which is why TearDown sets it back to true.
    XmlExportTabs = false;
    BmUrl url;
    // The ampersand in the url is deliberate: it has to come out as &amp;amp; inside the
    // QARSO-FORM attribute and be turned back on loading.
    ASSERT_EQ(url.Parse("x-app://exchange/order&co.xmd", BmUrl::Empty()), 0);
    TReadBufFile text(kExchangeOrderForm, strlen(kExchangeOrderForm));
    ASSERT_EQ(FetchFormByUrl(url, &text, &form), 0) << GetLastRaisedMessageForTest();
    array = Ref<JsArray>::Adopt(JsArray::New());
  }
  void TearDown() override {
    XmlExportTabs = true;
    ElemXmlTest::TearDown();
  }
  XmElem* NewLine(const char* sku) {
    // The fixture's vector keeps the reference, so the returned pointer is borrowed and stays
    // valid until the fixture is destroyed. Growing the vector moves the references, not the
    // elements.
    lines.push_back(Make(form->topElem->ChildByName("line")));
    XmElem* line = lines.back().get();
    EXPECT_EQ(Child(line, "sku")->SetValue(StrValue(sku)), 0);
    return line;
  }
  void Add(const BmVariant& value) { ASSERT_EQ(array->AppendCopy(value), 0); }
  void AddElem(XmElem* e) {
    BmVariant value;
    value.SetObject(e);
    Add(value);
  }
  std::string Export() {
    BmBlock block;
    EXPECT_EQ(ExportElemsToText(array.get(), &block), 0);
    // The block carries its own size, so the string is built from pointer and length and needs no
    // terminator.
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  static int Load(const std::string& text, std::vector<Ref<XmElem>>* out) {
    TReadBufFile stream(text.data(), text.size());
    TArray<XmElem*> elems;
    int status = LoadElemsFromText(&stream, &elems);
    // Elements are adopted before the status is returned, so whatever was read ahead of a failure
    // is still released through out.
    for (XmElem* e : elems) out->push_back(Ref<XmElem>::Adopt(e));
    return status;
  }

  XmForm* form = nullptr;
  Ref<JsArray> array;
  std::vector<Ref<XmElem>> lines;
};

// The short QARSO-PREV-FORM-ELEM mark refers to the last element written, not to the last item.
// The number 5 between A and B leaves it usable, while the dynamic note between B and C breaks the
// run, so C spells out url and element path again.
TEST_F(ElemExchangeTextTest, RecordsOfOneFormElementShareTheFormAttributes) {
  AddElem(NewLine("A"));
  Add(IntValue(5));
  AddElem(NewLine("B"));
  Ref<XmElem> free_form = Ref<XmElem>::Adopt(NewDynamicElem(nullptr, Atom("note"), 0));
  ASSERT_EQ(free_form->SetValue(StrValue("hi")), 0);
  AddElem(free_form.get());
  AddElem(NewLine("C"));
  const std::string text = Export();
  const std::string full =
      R"(<line QARSO-FORM="x-app://exchange/order&amp;co.xmd" QARSO-FORM-ELEM="order.line">)";
  // A line record and the plain number end with a line break; the dynamic note is followed
  // directly by the next record.
  EXPECT_EQ(text, full + "<sku>A</sku></line>\r\n5\r\n" +
                      R"(<line QARSO-PREV-FORM-ELEM="1"><sku>B</sku></line>)" + "\r\n" +
                      "<note>hi</note>" + full + "<sku>C</sku></line>\r\n");
  std::vector<Ref<XmElem>> loaded;
  ASSERT_EQ(Load(text, &loaded), 0) << GetLastRaisedMessageForTest();
  ASSERT_EQ(loaded.size(), 4u);
  // Five items went out and four elements come back, since the bare 5 is no element. The nullptr
  // entry marks the dynamic note, which has no sku to compare.
  const char* skus[] = {"A", "B", nullptr, "C"};
  for (size_t i = 0; i < loaded.size(); ++i) {
    SCOPED_TRACE(i);
    if (skus[i] == nullptr) {
      EXPECT_TRUE(loaded[i]->FormElem->dynamic);
      EXPECT_EQ(ValueText(loaded[i].get()), "hi");
      continue;
    }
    EXPECT_EQ(loaded[i]->FormElem, form->topElem->ChildByName("line"));
    EXPECT_EQ(ValueText(Child(loaded[i].get(), "sku")), skus[i]);
  }
}

// Status 3 covers references that cannot be resolved: a previous-element mark with nothing before
// it or after a dynamic x, a form url without an element path, and a path naming no child of
// order. Status 13 is for malformed XML, here sku closed by qty.
TEST_F(ElemExchangeTextTest, LoadFailures) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {R"(<line QARSO-PREV-FORM-ELEM="1"><sku>B</sku></line>)", 3},
      {R"(<x>1</x><line QARSO-PREV-FORM-ELEM="1"/>)", 3},
      {R"(<line QARSO-FORM="x-app://exchange/order&amp;co.xmd"/>)", 3},
      {R"(<line QARSO-FORM="x-app://exchange/order&amp;co.xmd" QARSO-FORM-ELEM="order.no"/>)", 3},
      {R"(<line QARSO-FORM="x-app://exchange/order&amp;co.xmd" QARSO-FORM-ELEM="order.line">)"
       "<sku>A</qty></line>",
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Ref<XmElem>> loaded;
    EXPECT_EQ(Load(c.text, &loaded), c.status);
  }
}

// Writes the schema and the element from the same form and lets xmllint judge them against each
// other, so a type or an order that the two writers treat differently shows up as a failed
// validation.
TEST_F(ElemExchangeTextTest, ElementXmlPassesTheSchemaOfItsForm) {
  Ref<XmElem> order = Make(form->topElem);
  // A MULTIPLE child is not created along with its parent, so the line is instantiated and
  // appended by hand, while when, ok and price already exist in order.
  XmElem* line = Instantiate(form->topElem->ChildByName("line"), order.get(), 1);
  ASSERT_EQ(order->AppendChild(line), 0);
  // The angle brackets make the value depend on escaping: written raw, they would open a tag and
  // the file would not parse.
  ASSERT_EQ(Child(line, "sku")->SetValue(StrValue("A<1>")), 0);
  ASSERT_EQ(Child(line, "qty")->SetValue(IntValue(3)), 0);
  ASSERT_EQ(Child(order.get(), "when")->SetValue(StrValue("2024-02-29")), 0);
  ASSERT_EQ(Child(order.get(), "ok")->SetValue(BoolValue(true)), 0);
  ASSERT_EQ(Child(order.get(), "price")->SetValue(RealValue(2.5)), 0);
  BmBlock xsd;
  XmlWriteOptions options;
  options.Indent = true;
  WriteXsdSchema(&xsd, form->topElem, options);
  const std::string schema =
      dir.WriteFile("order.xsd", std::string(reinterpret_cast<const char*>(xsd.data), xsd.size));
  const std::string xml = WriteXml(order.get(), nullptr, options);
  EXPECT_EQ(Xmllint(xml, "--schema " + ShellQuote(schema)),
            dir.path().string() + "/check.xml validates")
      << xml;
}

// A text item that holds markup stays text: it reads back as no entry.
TEST_F(ElemExchangeTextTest, TextItemsAreEscaped) {
  AddElem(NewLine("A"));
  Add(StrValue("<line QARSO-PREV-FORM-ELEM=\"1\"><sku>forged</sku></line> & more"));
  AddElem(NewLine("B"));
  const std::string text = Export();
  EXPECT_NE(text.find("&lt;line QARSO-PREV-FORM-ELEM=\"1\"&gt;"), std::string::npos) << text;
  std::vector<Ref<XmElem>> elems;
  ASSERT_EQ(Load(text, &elems), 0) << GetLastRaisedMessageForTest();
  // Just A and B come back. Had the text item been written as markup, the forged line would have
  // been loaded as a third element.
  ASSERT_EQ(elems.size(), 2u);
  EXPECT_EQ(ValueText(Child(elems[1].get(), "sku")), "B");
}

}  // namespace
