// SMML markup: both readers' XML (checked by xmllint) and the write-back of
// documents read from SMML tags.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_xml_reading.h"
#include "documents/foreign_text_convert.h"
#include "documents_fixture.h"
#include "support/command_peer.h"
#include "util/xml_writer.h"

namespace {

class SmmlTest : public DocumentsTest {
 protected:
  // The converter's status; *xml gets its text, checked by xmllint on 0.
  int Convert(bool as_doc, const std::string& input, std::string* xml) {
    TReadBufFile stream(input.data(), input.size());
    BmBlock block;
    const int status =
        as_doc ? ConvertSmmlDocToXml(&stream, &block) : ConvertSmmlTagsToXml(&stream, &block);
    // Copied whatever the status is, so after a failure the caller gets the partial output, if
    // there is any.
    xml->assign(reinterpret_cast<const char*>(block.data), block.size);
    if (status == 0) {
      const std::string path = dir_.WriteFile("check.xml", *xml);
      // Only a conversion that reports success has to be well formed, and xmllint must then print
      // nothing at all.
      EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(path) + " 2>&1"), "") << *xml;
    }
    return status;
  }
};

TEST_F(SmmlTest, TagsAsXml) {
  std::string xml;
  ASSERT_EQ(Convert(false,
                    "text<DOC A=\"x\\ny\" B=\"say \\\"hi\\\" & <go>\" C=plain>"
                    "<!-- note --><?pi x?>more<ITEM K=\"\\u0041\" E/>\n</DOC>",
                    &xml),
            0);
  EXPECT_EQ(xml,
            "<DOC A=\"x&#10;y\" B=\"say &quot;hi&quot; &amp; &lt;go>\" C=\"plain\">\r\n"
            "<ITEM K=\"A\" E=\"\"/>\r\n</DOC>\r\n");
}

TEST_F(SmmlTest, DocumentAsXml) {
  std::string xml;
  ASSERT_EQ(Convert(true,
                    "<SMML><doc IGNORED=\"1\"><ITEM NAME=\"first_name\" VALUE=\"John\"/>"
                    "<DATE NAME=\"born\" VALUE=\"2024-05-01\"/><DATE NAME=\"bad\" VALUE=\"soon\"/>"
                    "<GROUP NAME=\"g\"><X VALUE=\"a\\nb<\"/><Y NAME=\"x y\"/>"
                    "<Z NAME=\"a&gt;&lt;b\"/></anything></doc></SMML>",
                    &xml),
            0);
  // NAME becomes the element's name and VALUE its text, while the original tag is dropped. A date
  // that can't be read leaves its element empty, and a missing or unusable name becomes _elem. The
  // group is closed by </anything>, so closing tags are not matched by name.
  EXPECT_EQ(xml,
            "<doc>\r\n<first_name>John</first_name>\r\n<born>2024-05-01</born>\r\n"
            "<bad></bad>\r\n<g>\r\n<_elem>a&#10;b&lt;</_elem>\r\n<_elem></_elem>\r\n"
            "<_elem></_elem>\r\n</g>\r\n</doc>\r\n");
  // A name that would smuggle markup into the document's XML is refused.
  ASSERT_EQ(Convert(true, "<DOC><E NAME='a QARSO-FORM=\"x\"'/><F NAME=\"a><b\"/></DOC>", &xml), 0);
  EXPECT_EQ(xml, "<DOC>\r\n<_elem></_elem>\r\n<_elem></_elem>\r\n</DOC>\r\n");
  // A closing tag with nothing open ends the conversion with status 13.
  EXPECT_EQ(Convert(true, "</E><DOC>", &xml), 13);
}

TEST_F(SmmlTest, SavedBackAsSmml) {
  const std::string smml =
      "<DOC A=\"x\\ny\" B=\"q\\\"t\\\\\">\n<ITEM K=\"1\"/>\n<GROUP N=\"tab\\there\">\n"
      "<ITEM K=\"2\"/></GROUP></DOC>\n";
  dir_.WriteFile("in.smml", smml);
  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(FileUrl("in.smml"), &raw, false, "format=smml"), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  // The format given to Fetch is remembered here as 5, and SaveDoc goes by it to write SMML
  // instead of XML.
  EXPECT_EQ(doc->LoadFormat, 5u);
  // The new url sends the save to another file and leaves the input as it was.
  doc->Url = FileUrl("out.smml");
  ASSERT_EQ(SaveDoc(doc.get()), 0) << LastError();
  BmBlock declaration;
  WriteXmlDeclaration(&declaration);
  const std::string saved = dir_.ReadFile("out.smml");
  // Escapes survive unchanged, but the layout is the writer's own: CRLF line ends and one tab per
  // level. The result therefore differs from the input text.
  EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(declaration.data), declaration.size) +
                       "<DOC A=\"x\\ny\" B=\"q\\\"t\\\\\">\r\n\t<ITEM K=\"1\"/>\r\n"
                       "\t<GROUP N=\"tab\\there\">\r\n\t\t<ITEM K=\"2\"/>\r\n\t</GROUP>\r\n"
                       "</DOC>\r\n");
  // Read again, the saved file gives the same tree, so the same text.
  raw = nullptr;
  ASSERT_EQ(Fetch(FileUrl("out.smml"), &raw, false, "format=smml"), 0) << LastError();
  DocRef again = DocRef::Adopt(raw);
  again->Url = FileUrl("again.smml");
  ASSERT_EQ(SaveDoc(again.get()), 0) << LastError();
  // The layout is now settled, so a second round must give the same bytes.
  EXPECT_EQ(dir_.ReadFile("again.smml"), saved);
}

TEST_F(SmmlTest, OnlyDynamicElementsAreWritten) {
  WriteForm("typed.xmd", "<QARSO-FORM><doc><name/></doc></QARSO-FORM>");
  XmDoc* raw = nullptr;
  ASSERT_EQ(CreateNewDoc(Form("typed.xmd"), &raw, true, FileUrl("typed.smml")), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  // Set by hand to send a document with a typed form down the SMML road. SaveDoc answers 3 and
  // leaves no file behind, not even an empty one.
  doc->LoadFormat = 5;
  EXPECT_EQ(SaveDoc(doc.get()), 3);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "typed.smml"));
}

}  // namespace
