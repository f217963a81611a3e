// Forms read from text, documents over them and element XML in and out,
// for the element XML, JSON and exchange-text tests.
#pragma once

#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "elements/elem_xml.h"
#include "elements_fixture.h"
#include "forms/xm_form.h"
#include "support/command_peer.h"
#include "util/bm_url.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

class ElemXmlTest : public ElementsTest {
 protected:
  // Loads a form text; url (when given) becomes the form's URL.
  Ref<XmForm> LoadForm(const char* text, const char* url = nullptr) {
    auto form = Ref<XmForm>::Adopt(XmForm::New());
    BmUrl form_url;
    if (url != nullptr) {
      EXPECT_EQ(form_url.Parse(url, BmUrl::Empty()), 0);
    }
    EXPECT_EQ(form->LoadText(BmStr::FromText(text), form_url), 0) << GetLastRaisedMessageForTest();
    return form;
  }
  // A document of the form with its top element instantiated.
  static Ref<FakeDoc> NewDoc(XmForm* form) {
    auto doc = Ref<FakeDoc>::Adopt(new FakeDoc(form));
    EXPECT_EQ(doc->AppendChild(Instantiate(form->topElem, doc.get(), 0)), 0);
    return doc;
  }
  // Reads the first element of xml into element.
  static int ReadXml(XmElem* element, const std::string& xml,
                     const DocLoadOptions& options = DocLoadOptions()) {
    TReadBufFile stream(xml.data(), xml.size());
    return element->ReadXmlFromStream(&stream, options);
  }
  static std::string WriteXml(XmElem* element, XmDocFace* doc, const XmlWriteOptions& options) {
    BmBlock block;
    XmlPrefixCollector prefixes;
    element->WriteXml(&block, doc, options, &prefixes);
    EXPECT_EQ(block.status, 0);
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  static std::string WriteXml(XmElem* element, XmDocFace* doc = nullptr) {
    return WriteXml(element, doc, XmlWriteOptions());
  }
  static XmElem* Child(XmElem* e, const char* name) { return e->FindChildByName(Atom(name)); }
  static std::string ValueText(XmElem* e) {
    BmStr text;
    e->GetValueText(&text);
    return Text(text);
  }
  // xmllint's verdict on a text ("" when well-formed).
  std::string Xmllint(const std::string& xml, const std::string& extra = "") {
    std::string path = dir.WriteFile("check.xml", xml);
    return RunCommand("xmllint --noout " + extra + " " + ShellQuote(path) + " 2>&1");
  }

  TempDir dir;
};
