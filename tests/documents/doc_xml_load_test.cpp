/*
 * XML texts are loaded as documents, with and without forms, and the tests check the tree, the
 * chosen form and the exact error texts. Most go through Load, which stores the text in the
 * counted test scheme and then fetches it by URL; the others read real files from the temporary
 * folder, or fetch with options set directly. The second fixture builds on the first and adds a
 * ready form attribute, for tests that look at element content, broken documents and what may
 * follow the root.
 */
#include "documents_fixture.h"
#include "support/log_capture.h"
#include "util/xml_writer.h"

namespace {

// Every test here starts with the person form on disk. The default "nobody" on its name element
// lets a test tell an untouched default tree from one filled by the document.
class DocXmlLoadTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    WriteForm(
        "forms/person.xmd",
        R"(<QARSO-FORM><person><name TYPE="string" DEFAULT="nobody"/><age TYPE="integer"/><score TYPE="integer" POSITIVE="1"/></person></QARSO-FORM>)");
  }
  // Loads xml as the document at url.
  int Load(const std::string& xml, const char* url, DocRef* out, const char* options = "") {
    // The test scheme looks texts up by path alone, so the same text answers under any scheme or
    // host that uses this loader. The entry stays until the next SetUp, and a later fetch in the
    // same test can rely on it.
    TestScheme::Set(TextOfStr(Url(url).path), xml);
    XmDoc* raw = nullptr;
    int status = Fetch(Url(url), &raw, false, options);
    // The caller's reference is replaced only on success; after a failed load it still holds the
    // earlier document.
    if (status == 0) *out = DocRef::Adopt(raw);
    return status;
  }
  std::string Value(XmDoc* doc, const char* name) {
    BmStr text;
    // The child is used without a null check, so name must be one that the document's form or text
    // provides.
    doc->TopElem()->FindChildByName(Atom(name))->GetValueText(&text);
    return TextOfStr(text);
  }
};

TEST_F(DocXmlLoadTest, FormAttributeIsRelativeToTheDocument) {
  std::filesystem::create_directories(dir_.path() / "docs");
  dir_.WriteFile("docs/p.xml", R"(<person QARSO-FORM="../forms/person.xmd"/>)");
  XmDoc* raw = nullptr;
  // The form address is resolved against docs/p.xml, not against the folder root:
  // "../forms/person.xmd" leads from docs to forms.
  ASSERT_EQ(Fetch(FileUrl("docs/p.xml"), &raw), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  EXPECT_EQ(doc->Form, Form("forms/person.xmd"));
  EXPECT_EQ(doc->TopElemName, Atom("person"));
  EXPECT_EQ(doc->LoadFormat, 0u);
}

TEST_F(DocXmlLoadTest, RootNameMismatchKeepsTheDefaultTree) {
  const std::string form = TextOfStr(FileUrl("forms/person.xmd").ToText());
  DocRef doc;
  // The root is "other" while the form describes "person". The load succeeds, but the text's
  // content is left out: name stays "nobody" and does not become "x". This is not counted as a
  // partial load either.
  ASSERT_EQ(
      Load("<other QARSO-FORM=\"" + form + "\"><name>x</name></other>", "xtest://h/m.xml", &doc), 0)
      << LastError();
  EXPECT_EQ(Value(doc.get(), "name"), "nobody");
  EXPECT_EQ(doc->PartialLoad, 0);
}

TEST_F(DocXmlLoadTest, ForcedFormFillsItsNoteChildren) {
  WriteForm(
      "forms/any.xmd",
      R"(<QARSO-FORM><any><form_url TYPE="string"/><top_elem_name TYPE="string"/></any></QARSO-FORM>)");
  DocRef doc;
  // The form option wins over the attribute in the text. The file x.xmd is never written, so the
  // attribute is only recorded in form_url and not opened, and the root's name goes into
  // top_elem_name. The ignore option lets a root called "thing" pass for a form called "any".
  ASSERT_EQ(
      Load(R"(<thing QARSO-FORM="x.xmd"/>)", "xtest://h/f.xml", &doc,
           ("ignore-top-elem-name;form=" + TextOfStr(FileUrl("forms/any.xmd").ToText())).c_str()),
      0)
      << LastError();
  EXPECT_EQ(doc->Form, Form("forms/any.xmd"));
  EXPECT_EQ(Value(doc.get(), "top_elem_name"), "thing");
  EXPECT_EQ(Value(doc.get(), "form_url"), "x.xmd");
}

TEST_F(DocXmlLoadTest, LoadErrors) {
  DocRef doc;
  EXPECT_EQ(Load("", "xtest://h/empty.xml", &doc), 8);
  EXPECT_EQ(LastError(), "Error loading document xtest://h/empty.xml.\nEnd of file");
  EXPECT_EQ(Load("<QARSO-INLINE-FORM><doc/></QARSO-INLINE-FORM><doc/>", "xtest://h/i.xml", &doc),
            8);
  // The text names a line ("inline "), so it stands without the prefix.
  EXPECT_EQ(LastError(), "Inline form is not allowed here");
  // The failure comes from the form, not from the XML, and the message begins with the form error.
  // Comparing rfind with 0 at position 0 is a test for "starts with".
  EXPECT_EQ(Load("<doc QARSO-FORM=\"nowhere.xmd\"/>", "xtest://h/n.xml", &doc), 8);
  EXPECT_EQ(LastError().rfind("Unable to load form", 0), 0u) << LastError();
}

TEST_F(DocXmlLoadTest, InlineFormWhenAllowed) {
  const BmUrl url = FileUrl("inline.xml");
  dir_.WriteFile(
      "inline.xml",
      R"(<QARSO-INLINE-FORM><doc><a TYPE="integer" DEFAULT="5"/></doc></QARSO-INLINE-FORM><doc/>)");
  DocOpenParams params;
  DocLoadOptions options;
  // This option makes the difference: the same kind of inline form is refused with status 8 in
  // LoadErrors, where it is not set.
  options.AllowInlineForm = 1;
  XmDoc* raw = nullptr;
  ASSERT_EQ(FetchDoc(url, nullptr, params, options, &raw), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  ASSERT_NE(doc->Form, nullptr);
  EXPECT_EQ(TextOfStr(doc->TopElem()->Name()), "doc");
  EXPECT_EQ(doc->TopElem()->Children.count, 1u);
  // An inline form has no file of its own and carries the URL of the document that contains it.
  EXPECT_TRUE(doc->Form->url.Equals(url));
  EXPECT_EQ(Value(doc.get(), "a"), "5");
}

TEST_F(DocXmlLoadTest, FreeFormDocumentTakesItsRootName) {
  DocRef doc;
  // The comment ahead of the root is passed over, and drop-namespaces reduces "ns:root" to "root".
  ASSERT_EQ(Load("<!-- c --><ns:root/>", "xtest://h/free.xml", &doc, "drop-namespaces"), 0)
      << LastError();
  EXPECT_EQ(doc->Form, nullptr);
  EXPECT_EQ(TextOfStr(doc->TopElem()->Name()), "root");
}

}  // namespace

namespace {

// Tests here need documents that name the person form. FormAttr gives its full file URL, since a
// relative address would be resolved against the document's own xtest URL.
class DocXmlContentTest : public DocXmlLoadTest {
 protected:
  std::string FormAttr() const {
    return "QARSO-FORM=\"" + TextOfStr(FileUrl("forms/person.xmd").ToText()) + "\"";
  }
};

TEST_F(DocXmlContentTest, ReadsTheTreeAndHonoursTheNameCheckSwitches) {
  DocRef doc;
  ASSERT_EQ(Load("<person " + FormAttr() + "><name>Ann</name><age>41</age></person>",
                 "xtest://h/p.xml", &doc),
            0)
      << LastError();
  EXPECT_EQ(Value(doc.get(), "name"), "Ann");
  EXPECT_EQ(Value(doc.get(), "age"), "41");
  // Filling the tree from the text must not count as a change made to the document.
  EXPECT_EQ(doc->TopElem()->Modified, 0);
  // The same mismatch keeps the default tree in RootNameMismatchKeepsTheDefaultTree; with the
  // option, the content is read in spite of the name.
  ASSERT_EQ(Load("<other " + FormAttr() + "><name>Bob</name></other>", "xtest://h/o.xml", &doc,
                 "ignore-top-elem-name"),
            0)
      << LastError();
  EXPECT_EQ(Value(doc.get(), "name"), "Bob");
  // A mapped form skips the name check without being asked.
  ASSERT_EQ(RegisterFormMapping(Url("xtest://h/old.xmd"), FileUrl("forms/person.xmd")), 0);
  ASSERT_EQ(Load(R"(<other QARSO-FORM="old.xmd"><name>Cy</name></other>)", "xtest://h/q.xml", &doc),
            0)
      << LastError();
  // The fixture does not remove mappings in TearDown, so the test does it before the comparison.
  DeleteAllFormMappings();
  EXPECT_EQ(Value(doc.get(), "name"), "Cy");
}

TEST_F(DocXmlContentTest, ElementErrorsNameTheirLine) {
  const std::string xml =
      "<person " + FormAttr() + ">\n<name>x</name>\n<score>1</scorex>\n</person>";
  DocRef doc;
  EXPECT_EQ(Load(xml, "xtest://h/bad.xml", &doc), 8);
  const std::string error = LastError();
  EXPECT_EQ(error.rfind("Error in line 3 of document xtest://h/bad.xml.\n", 0), 0u) << error;
  // Documents of a data database keep what could be read, and say so in
  // the log; they are never saved over the source they were cut from.
  ASSERT_EQ(RegisterUrlScheme("x-local", &TestScheme::Load, nullptr, nullptr, nullptr, nullptr), 0);
  {
    ScopedLogCapture log;
    ASSERT_EQ(Load(xml, "x-local://mydata/bad.xml", &doc), 0) << LastError();
    EXPECT_EQ(doc->PartialLoad, 1);
    ASSERT_EQ(log.TextsOf("").size(), 1u);
    EXPECT_EQ(log.TextsOf("")[0].rfind(
                  "Document read only in part (error in line 3): x-local://mydata/bad.xml. ", 0),
              0u)
        << log.TextsOf("")[0];
  }
  // The refusal covers both ways of writing to the source, SaveDoc and SaveToUrl with the
  // document's own address. Another address is accepted and receives the part that was read.
  EXPECT_EQ(SaveDoc(doc.get()), 8);
  EXPECT_EQ(LastError(),
            "Document was read only in part (error in line 3); it cannot be saved over its "
            "source: x-local://mydata/bad.xml. Invalid format");
  EXPECT_EQ(doc->SaveToUrl(Url("x-local://mydata/bad.xml"), XmlWriteOptions()), 8);
  ASSERT_EQ(doc->SaveToUrl(FileUrl("rescued.xml"), XmlWriteOptions()), 0) << LastError();
  EXPECT_NE(dir_.ReadFile("rescued.xml").find("<name>x</name>"), std::string::npos);
  // The files of the storage layer hold many records: never kept in part.
  for (const char* url : {"x-local://mydata/obj/xml/kinds.xml", "x-local://mydata/secondary/s.xml"}) {
    EXPECT_EQ(Load(xml, url, &doc), 8) << url;
    EXPECT_EQ(LastError().rfind("Error in line 3 of document ", 0), 0u) << LastError();
  }
  DocOpenParams params;
  DocLoadOptions options;
  // With this option an ordinary address is kept in part too. The text is still stored under
  // /bad.xml from the first Load, where the same address failed without the option.
  options.TolerateErrors = 1;
  XmDoc* raw = nullptr;
  ASSERT_EQ(FetchDoc(Url("xtest://h/bad.xml"), nullptr, params, options, &raw), 0) << LastError();
  doc = DocRef::Adopt(raw);
  EXPECT_EQ(doc->PartialLoad, 1);
  EXPECT_EQ(doc->ErrorLine, 2);
  EXPECT_EQ(Value(doc.get(), "name"), "x");
}

// After the root only blanks, comments and instructions may follow: a
// second root or text is refused with its line, for a document of a form
// and a free-form one alike.
TEST_F(DocXmlContentTest, ContentAfterTheRootIsRefusedWithItsLine) {
  const std::string form_top = "<person " + FormAttr() + "><name>x</name></person>";
  // Each kind of trailing content is tried after a root with a form and after a free-form one,
  // except CDATA, which is tried only after a free-form root. CDATA is refused although it is
  // neither an element nor plain text.
  const struct {
    std::string xml;
    bool refused;
  } cases[] = {
      {form_top + "\n<!-- note -->\n<?pi x?>\n  \n", false},
      {"<r><a/></r>\n", false},
      {form_top + "\n<person/>", true},
      {form_top + "\n\ntext", true},
      {"<r><a/></r>\n<r/>", true},
      {"<r><a/></r> xyz", true},
      {"<r><a/></r><![CDATA[x]]>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    DocRef doc;
    if (!c.refused) {
      EXPECT_EQ(Load(c.xml, "xtest://h/after.xml", &doc), 0) << LastError();
      continue;
    }
    EXPECT_EQ(Load(c.xml, "xtest://h/after.xml", &doc), 8);
    const std::string error = LastError();
    EXPECT_NE(error.find("Content after the root element"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("Error in line ", 0), 0u) << error;
  }
  DocRef doc;
  EXPECT_EQ(Load(form_top + "\n\n<extra/>", "xtest://h/after.xml", &doc), 8);
  EXPECT_EQ(LastError().rfind("Error in line 3 of document xtest://h/after.xml.", 0), 0u)
      << LastError();
}

TEST_F(DocXmlContentTest, FreeFormDigestKeepsOnlyTheRoot) {
  DocRef doc;
  ASSERT_EQ(Load("<root a=\"1\"><x>1</x><y>2</y></root>", "xtest://h/d.xml", &doc, "digest"), 0)
      << LastError();
  EXPECT_EQ(doc->TopElem()->Children.count, 0u);
  // The same address is loaded again without digest. Both children now appear, so their absence
  // before came from the option and not from the text.
  ASSERT_EQ(Load("<root a=\"1\"><x>1</x><y>2</y></root>", "xtest://h/d.xml", &doc), 0);
  EXPECT_EQ(doc->TopElem()->Children.count, 2u);
}

}  // namespace
