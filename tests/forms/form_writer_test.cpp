// The form writer against a golden text, xmllint and the reader.
#include "base/bm_block.h"
#include "forms/form_files.h"
#include "support/command_peer.h"
#include "util/xml_writer.h"

namespace {

// Compares what the form writer produces with exact texts, then has xmllint parse one result and
// the form reader load it again. Forms are loaded from temporary files, so used forms and code
// libraries are resolved as real URLs. Written turns an element, or a whole form, into text, while
// Signature flattens an element tree into lines so that two trees can be compared by what they
// hold.
class FormWriterTest : public FormFilesTest {
 protected:
  static std::string Written(XmFormElem* elem) {
    BmBlock block;
    elem->WriteFormXml(&block, false);
    // The size is passed along because the block is taken as raw bytes, not as text with an end
    // mark.
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  // The folder differs from run to run, so expected USE lines are built from the URL instead of
  // being spelled out.
  std::string Escaped(const BmUrl& url) { return XmlEscapeAttrValue(url.ToText().Text()).Text(); }

  // What the writer writes and the reader reads, per element, in order.
  static void Signature(const XmFormElem* elem, std::string* out) {
    *out += std::string(elem->GetName().Text()) + "|" + std::to_string(elem->type) + "|" +
            elem->title.Text() + "|" + std::to_string(elem->multiplicity) + "|" +
            MemberNameTable().GetName(elem->primaryKey).Text() + "|" +
            std::to_string(elem->settings.date.timeMode) + "|" +
            std::to_string(elem->settings.str.multiline) + std::to_string(elem->indexed) + "|" +
            std::to_string(elem->settings.str.maxLen) + "\n";
    for (const NameValuePair* pair : elem->extraAttrs.pairs) {
      *out += std::string("  ") + pair->name.Text() + "=" + pair->value.Text() + "\n";
    }
    // Parents come before their children, so a changed order or depth-first position also changes
    // the text.
    for (const XmFormElem* child : elem->children) Signature(child, out);
  }
};

TEST_F(FormWriterTest, GoldenTextPeersAndReadBack) {
  Write("c.xmd", "<QARSO-FORM><c/></QARSO-FORM>");
  Write("b&x.xmd", R"(<QARSO-FORM><USE FORM="c.xmd"/><b/></QARSO-FORM>)");
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load("a.xmd",
           "<QARSO-FORM>\n<USE FORM=\"b&amp;x.xmd\"/>\n<doc>\n"
           "<name TYPE=\"string\" TITLE=\"a &amp; b\" vesk1:color=\"red\" x-a=\"1\"/>\n"
           "<d1 TYPE=\"date\" TIME=\"0\"/>\n<d2 TYPE=\"date\"/>\n"
           "<txt TYPE=\"string\" MULTILINE=\"1\" LARGE=\"1\" MAX-LEN=\"10\"/>\n"
           "<items MULTIPLE=\"1\" PRIMARY-KEY=\"id\"><id TYPE=\"integer\" INDEXED=\"1\"/></items>\n"
           "</doc>\n</QARSO-FORM>\n",
           &form),
      0)
      << LastError();
  // USE lines carry full URLs and include c.xmd, which a.xmd reaches only through b&x.xmd. LARGE
  // is read but not written back.
  const std::string golden =
      "<QARSO-FORM>\r\n"
      "<USE FORM=\"" +
      Escaped(Url("b&x.xmd")) +
      "\"/>\r\n"
      "<USE FORM=\"" +
      Escaped(Url("c.xmd")) +
      "\"/>\r\n"
      "\t<doc>\r\n"
      "\t\t<name TYPE=\"string\" TITLE=\"a &amp; b\" vesk1:color=\"red\" x-a=\"1\"/>\r\n"
      "\t\t<d1 TYPE=\"date\" TIME=\"0\"/>\r\n"
      "\t\t<d2 TYPE=\"date\"/>\r\n"
      "\t\t<txt TYPE=\"string\" MULTILINE=\"1\" MAX-LEN=\"10\"/>\r\n"
      "\t\t<items MULTIPLE=\"1\" PRIMARY-KEY=\"id\">\r\n"
      "\t\t\t<id TYPE=\"integer\" INDEXED=\"1\"/>\r\n"
      "\t\t</items>\r\n"
      "\t</doc>\r\n"
      "</QARSO-FORM>\r\n";
  const std::string text = Written(form);
  EXPECT_EQ(text, golden);
  // Guards the test itself: the ampersand in the file name must really have been escaped in the
  // expected text.
  EXPECT_NE(golden.find("b&amp;x.xmd"), std::string::npos);

  Write("written.xml", text);
  // The command's exit code is echoed into the output, where the test can look for rc=0.
  const std::string lint = RunCommand(
      "xmllint --noout " + ShellQuote((folder_ / "written.xml").string()) + " 2>&1; echo rc=$?");
  EXPECT_EQ(lint.find("parser error"), std::string::npos) << lint;
  EXPECT_NE(lint.find("rc=0"), std::string::npos) << lint;

  Ref<XmForm> again = Ref<XmForm>::Adopt(XmForm::New());
  // The text is loaded into a fresh form directly, so the registry cannot hand back the one
  // already loaded.
  ASSERT_EQ(again->LoadText(BmStr::FromText(text.c_str()), Url("again.xmd")), 0) << LastError();
  std::string before, after;
  Signature(form->topElem, &before);
  Signature(again->topElem, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(again->usedForms.count, 2u);
}

TEST_F(FormWriterTest, ExtraAttributeNamesAndRecursiveArrays) {
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load(
          "a.xmd",
          R"(<QARSO-FORM><t RECURSIVE-ARRAY="1"><n MULTIPLE="1"><v TYPE="bool" NULL-FALSE="1"/></n></t></QARSO-FORM>)",
          &form),
      0)
      << LastError();
  XmFormElem* v = FindFormElemByPath(form, "t.n.v");
  // A name that has a prefix is written as it is; a bare one such as color gets "vesk1:" in front.
  ASSERT_NE(v->extraAttrs.AppendPair("p:b", "2"), nullptr);
  ASSERT_NE(v->extraAttrs.AppendPair("color", "red"), nullptr);
  EXPECT_EQ(Written(form->topElem),
            "\t<t RECURSIVE-ARRAY=\"1\">\r\n"
            "\t\t<n MULTIPLE=\"1\">\r\n"
            "\t\t\t<v TYPE=\"bool\" NULL-FALSE=\"1\" p:b=\"2\" vesk1:color=\"red\"/>\r\n"
            "\t\t</n>\r\n"
            "\t</t>\r\n");
  BmBlock block;
  // With true as the second argument the bare name stays bare.
  v->WriteFormXml(&block, true);
  EXPECT_NE(
      std::string(reinterpret_cast<const char*>(block.data), block.size).find(" color=\"red\""),
      std::string::npos);
}

TEST_F(FormWriterTest, MethodsBoundFromCodeLibraries) {
  Write("lib.js", "function g(a) { return a + '&'; }\nfunction h(a, b) { return 1; }\n");
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load(
          "lib.xmd",
          R"(<QARSO-FORM CODE-LIB-URL="lib.js"><doc><m PROPERTY="1" PARAMS="x" TYPE="integer" EXPR="x &lt; 2" DEPENDS="p,q"/></doc></QARSO-FORM>)",
          &form),
      0)
      << LastError();
  // The functions of the library appear as children of doc, beside the declared m.
  XmFormElem* g = form->topElem->ChildByName("g");
  // The expected code comes from the parsed expression, so the test does not depend on how the
  // source is laid out.
  const std::string code = XmlEscapeAttrValue(g->expr->ToSourceText().Text()).Text();
  // One parameter is written as PARAM; two, as for h below, as PARAMS.
  EXPECT_EQ(Written(g), "\t\t<g PROPERTY=\"1\" PARAM=\"a\" EXT-CODE=\"1\" NEW-STYLE=\"1\" EXPR=\"" +
                            code + "\"/>\r\n");
  EXPECT_NE(code.find("&amp;"), std::string::npos);
  const std::string h = Written(form->topElem->ChildByName("h"));
  EXPECT_NE(h.find(" PARAMS=\"a,b\" EXT-CODE=\"1\""), std::string::npos) << h;
  const std::string m = Written(form->topElem->ChildByName("m"));
  // m keeps PARAMS for its single parameter because its list was declared that way.
  EXPECT_EQ(m.find("\t\t<m PROPERTY=\"1\" PARAMS=\"x\" TYPE=\"integer\" DEPENDS=\"p,q\" EXPR=\""),
            0u)
      << m;
  // The reader has decoded the operator in EXPR, so the writer must escape it again.
  EXPECT_NE(m.find("&lt;"), std::string::npos) << m;
}

}  // namespace
