// Form files: the root tag, form-level attributes, element tags, samples
// and INHERIT, read from real files.
#include <cstdlib>

#include "base/t_read_buf_file.h"
#include "forms/form_files.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"

namespace {

// Loads small form texts and checks either the element tree that comes out or the status and
// messages that a refused text leaves. Load takes a name and a text, Fetch the name of a file,
// while LoadText and the stream test bring the text without one. A wrapped failure has two
// messages: LastError gives the outer one, which ExpectFailure compares, and InnerError the cause,
// which a test reads before it starts the next load. Where a load is to succeed, the sample, base
// and script files that the form names are written first.
class XmFormLoadTest : public FormFilesTest {
 protected:
  // Loads text as name and expects failure status 8 with message.
  void ExpectFailure(const std::string& name, const std::string& text, const std::string& message) {
    // Tests call this helper many times in a row, so a failed check prints the form text to show
    // which call it came from.
    SCOPED_TRACE(text);
    XmForm* form = nullptr;
    EXPECT_EQ(Load(name, text, &form), 8);
    EXPECT_EQ(LastError(), message);
  }
  // The wrapper's text; line 0 for an error found at the end of the text,
  // which names no line.
  std::string Wrapped(const std::string& name, int line) {
    return "Unable to load form " + std::string(Url(name).ToText().Text()) +
           (line != 0 ? "  (error in line " + std::to_string(line) + ")" : "");
  }
};

TEST_F(XmFormLoadTest, LoadErrors) {
  // The bad TYPE stands in the third line of the text, hence the 3 in the wrapper.
  ExpectFailure("a.xmd", "<QARSO-FORM>\n<doc>\n<x TYPE=\"nosample\"/>\n</doc>\n</QARSO-FORM>",
                Wrapped("a.xmd", 3));
  EXPECT_EQ(InnerError(), "Unknown sample item: 'nosample'");
  ExpectFailure("b.xmd", "<QARSO-COMBO-FORM/>", Wrapped("b.xmd", 0));
  EXPECT_EQ(InnerError(), "Invalid root tag name: QARSO-COMBO-FORM");
  // A bad value in one of these three root attributes comes out as the outer message itself, with
  // no "Unable to load form" around it, so LastError is compared with the bare text.
  ExpectFailure("c.xmd", R"(<QARSO-FORM STORAGE-TYPE="xml"/>)",
                "Invalid object storage type: 'xml'");
  ExpectFailure("d.xmd", R"(<QARSO-FORM LDS-CACHING="x"/>)", "Invalid cahing type");
  ExpectFailure("e.xmd", R"(<QARSO-FORM WEB-SERVICE-PATH="x"/>)", "Invalid Web service path");
  // The flag is needed for the CATALOG case alone. EXPECT checks do not leave the test when they
  // fail, so the reset below is still reached.
  ObjectModel = true;
  ExpectFailure("f.xmd", R"(<QARSO-FORM CATALOG="1"/>)", Wrapped("f.xmd", 0));
  EXPECT_EQ(InnerError(), "Object model does not support catalogs");
  ObjectModel = false;
  XmForm* form = nullptr;
  // An empty url fails on its scheme before there is a form to name, so this message is not
  // wrapped either.
  EXPECT_EQ(FetchFormByUrl(BmUrl(), nullptr, &form), 8);
  EXPECT_EQ(LastError(), "Invalid url scheme");
  EXPECT_EQ(Fetch("missing.xmd", &form), 8);
  EXPECT_EQ(LastError(), "Unable to load form " + std::string(Url("missing.xmd").ToText().Text()));
  // An assertion, because the next line dereferences the error and a null pointer would crash the
  // test program.
  ASSERT_NE(CurrentErrorFor(8), nullptr);
  EXPECT_NE(CurrentErrorFor(8)->inner, nullptr);  // the open failure
}

TEST_F(XmFormLoadTest, ComboRootOnlyForUiTemplates) {
  Write("t.xmd", R"(<QARSO-COMBO-FORM><x/></QARSO-COMBO-FORM>)");
  Ref<XmForm> form = Ref<XmForm>::Adopt(XmForm::New());
  // Has to be set before Load, which checks the root tag: with the flag left alone, the same root
  // fails in LoadErrors with "Invalid root tag name".
  form->uiTemplate = true;
  ASSERT_EQ(form->Load(Url("t.xmd"), nullptr), 0) << LastError();
  EXPECT_EQ(form->topElem->name, Atom("x"));
  // The same text under the name b.xmd gives 8 in LoadErrors; under the .xmc name the fetch ends
  // with 3.
  Write("u.xmc", R"(<QARSO-COMBO-FORM/>)");
  XmForm* combo = nullptr;
  EXPECT_EQ(Fetch("u.xmc", &combo), 3);  // no combo-form reader here
}

TEST_F(XmFormLoadTest, RootAttributes) {
  Write("person.js", "");
  std::filesystem::create_directories(folder_ / "code");
  Write("code/lib.js", "function f() {}");
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load("person.xmd",
           R"(<QARSO-FORM CODE-LIB="1" WEB-SERVICE="1" AUTH="1" HIER="1" x-a="1" p:b="2" )"
           R"(TITLE="People" FT-ON-DEMAND="0" STORAGE-TYPE="single-xml"><person/></QARSO-FORM>)",
           &form),
      0)
      << LastError();
  // CODE-LIB="1" names no file: the url comes from the form's own name, person.xmd giving
  // person.js. The service path below is built from that name too, as /services/person.
  EXPECT_STREQ(form->codeLibUrl.ToText().Text(), Url("person.js").ToText().Text());
  EXPECT_STREQ(form->webServicePath.Text(), "/services/person");
  EXPECT_TRUE(form->auth);
  // The text names no parent element; parent_id is what a hierarchical form gets by default. The
  // second form, without HIER, keeps atom 0.
  EXPECT_EQ(form->parentIdElem, Atom("parent_id"));
  EXPECT_TRUE(form->hierDispNames);
  EXPECT_FALSE(form->autoUpdate);
  EXPECT_FALSE(form->ftOnDemand);
  EXPECT_EQ(form->storageType, kStorageSingleXml);
  EXPECT_STREQ(form->title.Text(), "People");
  // The two attributes x-a and p:b are not dropped but kept as extra pairs in the order of the
  // text. The second is stored as b, without its prefix.
  ASSERT_EQ(form->extraAttrs.pairs.count, 2u);
  EXPECT_STREQ(form->extraAttrs.pairs[1]->name.Text(), "b");

  ASSERT_EQ(
      Load("lib.xmd",
           R"(<QARSO-FORM CODE-LIB-URL="code/lib.js" AUTH="1"><d EXPR="1"/></QARSO-FORM>)", &form),
      0);
  // A CODE-LIB-URL is relative to the form's place, so code/lib.js ends up in the folder beside
  // lib.xmd.
  EXPECT_STREQ(form->codeLibUrl.ToText().Text(), Url("code/lib.js").ToText().Text());
  EXPECT_FALSE(form->auth);  // read for web services only
  EXPECT_TRUE(form->autoUpdate);
  EXPECT_EQ(form->storageType, kStorageXmlFiles);
  EXPECT_EQ(form->parentIdElem, 0u);
}

TEST_F(XmFormLoadTest, Utf16TextLoadsLikeUtf8) {
  const std::string text =
      "<QARSO-FORM TITLE=\"Привет\"><doc><name TITLE=\"Имя\"/></doc></QARSO-FORM>";
  Write("utf8.xmd", text);
  const std::string utf8 = (folder_ / "utf8.xmd").string();
  const std::string utf16 = (folder_ / "utf16.xmd").string();
  // Builds the UTF-16 file in the shell: printf writes the byte order mark FF FE first, since
  // iconv adds none when asked for UTF-16LE, and iconv then appends the converted text. The
  // doubled backslashes leave the octal escapes for printf to read.
  ASSERT_EQ(std::system(("printf '\\377\\376' > '" + utf16 + "' && iconv -f UTF-8 -t UTF-16LE '" +
                         utf8 + "' >> '" + utf16 + "'")
                            .c_str()),
            0);
  XmForm* a = nullptr;
  XmForm* b = nullptr;
  ASSERT_EQ(Fetch("utf8.xmd", &a), 0) << LastError();
  ASSERT_EQ(Fetch("utf16.xmd", &b), 0) << LastError();
  EXPECT_STREQ(a->title.Text(), "Привет");
  EXPECT_STREQ(b->title.Text(), a->title.Text());
  // Checks a nested title as well, so that the decoding is seen to hold beyond the root tag.
  EXPECT_STREQ(b->topElem->children[0]->title.Text(), "Имя");
}

TEST_F(XmFormLoadTest, ElementTags) {
  XmForm* form = nullptr;
  ASSERT_EQ(Load("a.xmd",
                 R"(<QARSO-FORM><doc><ELEM NAME="a" TYPE="integer"/><b TYPE="integer"/>)"
                 R"(<gone FORM-ELEM-EXIST-REQ="false"><deep/></gone><c TYPE="attr"/>)"
                 R"(<d TYPE="binary"/><skills TYPE="string" IDATA="1" MAX-LEN="9"/>)"
                 R"(<METHOD NAME="m" EXPR="1"/><p PROPERTY="1" EXPR="2"/></doc>)"
                 R"(<METHOD NAME="formLevel" EXPR="1"/></QARSO-FORM>)",
                 &form),
            0)
      << LastError();
  XmFormElem* doc = form->topElem;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->ChildByName("a")->type, kFormElemInteger);
  EXPECT_EQ(doc->ChildByName("b")->type, kFormElemInteger);
  // FORM-ELEM-EXIST-REQ is evaluated while the form loads: false drops the element, and its child
  // deep does not move up into doc.
  EXPECT_EQ(doc->ChildByName("gone"), nullptr);
  EXPECT_EQ(doc->ChildByName("deep"), nullptr);
  // Neither "attr" nor "binary" gives a type of its own: the first becomes a plain string, the
  // second a string with the binary flag.
  EXPECT_EQ(doc->ChildByName("c")->type, kFormElemString);
  EXPECT_TRUE(doc->ChildByName("d")->settings.str.binary);
  XmFormElem* idata = doc->ChildByName("idata_skills");
  ASSERT_NE(idata, nullptr);
  // The elements a, b, c and d take places 0 to 3, as the dropped one leaves no gap, so skills is
  // 4. IDATA adds a second element right behind it, multiple and with the same maximum length.
  EXPECT_EQ(doc->children[4]->name, Atom("skills"));
  EXPECT_EQ(doc->children[5], idata);
  EXPECT_EQ(idata->multiplicity, kFormElemMultiple);
  EXPECT_EQ(idata->settings.str.maxLen, 9u);
  EXPECT_EQ(doc->ChildByName("m")->type, kFormElemMethod);
  EXPECT_EQ(doc->ChildByName("p")->type, kFormElemMethod);
  // The two children are doc and formLevel: a METHOD beside the top element does not count as a
  // second top element.
  EXPECT_EQ(form->children.count, 2u);
  EXPECT_EQ(doc->ChildByName("a")->sourcePos.line, 0);
  EXPECT_EQ(BmUrl::FromAtom(doc->sourcePos.source).ToText().length, Url("a.xmd").ToText().length);
}

TEST_F(XmFormLoadTest, ElementTagFailures) {
  // Both elements are correct taken singly, so the fault has no line of its own and the wrapper
  // names none.
  ExpectFailure("a.xmd", "<QARSO-FORM><a/><b/></QARSO-FORM>", Wrapped("a.xmd", 0));
  EXPECT_EQ(InnerError(), "Only one top level element is allowed");
  // The primary key k must be a child of the array r, which has only x.
  ExpectFailure("b.xmd",
                R"(<QARSO-FORM><a><r MULTIPLE="1" PRIMARY-KEY="k"><x/></r></a></QARSO-FORM>)",
                Wrapped("b.xmd", 1));
  EXPECT_EQ(InnerError(), "Invalid primary key.");
  // The child o beside the array n is what keeps t from being a simple array.
  ExpectFailure("c.xmd",
                R"(<QARSO-FORM><t RECURSIVE-ARRAY="1"><n MULTIPLE="1"/><o/></t></QARSO-FORM>)",
                Wrapped("c.xmd", 0));
  EXPECT_EQ(InnerError(), "Recursive array element must be a simple array.");
  ExpectFailure("d.xmd", R"(<QARSO-FORM><a><r TYPE="ref"/></a></QARSO-FORM>)", Wrapped("d.xmd", 1));
  EXPECT_EQ(InnerError(), "Foreign array is not defined");
  ExpectFailure("e.xmd", R"(<QARSO-FORM><a><SHARE FORM="x.xmd"/></a></QARSO-FORM>)",
                Wrapped("e.xmd", 1));
  EXPECT_EQ(InnerError(), "DOC attribute required");
  // The mismatched end tag is an error of the markup itself; only its line is checked, not the
  // wording of the cause.
  ExpectFailure("f.xmd", "<QARSO-FORM><a><b></c></a></QARSO-FORM>", Wrapped("f.xmd", 1));
}

TEST_F(XmFormLoadTest, DuplicateNamesOnlyWithDebugMessages) {
  const char* text = "<QARSO-FORM><a><x/><x/></a></QARSO-FORM>";
  XmForm* form = nullptr;
  // Without debug messages both elements named x are kept, so code that looks up a child by name
  // cannot rely on names being unique.
  ASSERT_EQ(Load("a.xmd", text, &form), 0);
  EXPECT_EQ(form->topElem->children.count, 2u);
  ShowDebugMsg = true;
  // Uses a new name because a fetch by the url of a loaded form returns that form without reading
  // text again, as StreamsOnlyForNewForms shows.
  ExpectFailure("b.xmd", text, Wrapped("b.xmd", 1));
  EXPECT_EQ(InnerError(), "'x' element already defined.");
}

TEST_F(XmFormLoadTest, RecursiveArraysAndRefs) {
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load("a.xmd",
           R"(<QARSO-FORM><doc><tree RECURSIVE-ARRAY="1"><node MULTIPLE="1" PRIMARY-KEY="k">)"
           R"(<k/></node></tree><r TYPE="ref" FOREIGN-ARRAY="x" PrimaryKeyDataType="string"/>)"
           R"(</doc></QARSO-FORM>)",
           &form),
      0)
      << LastError();
  XmFormElem* tree = form->topElem->ChildByName("tree");
  XmFormElem* node = tree->children[0];
  // The array element node gets a child named tree again. It is marked recursive and links back to
  // node, which lets the tree nest to any depth without endless copying.
  XmFormElem* inner = node->ChildByName("tree");
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->recursive);
  ASSERT_EQ(inner->recursionLinks.count, 1u);
  EXPECT_EQ(inner->recursionLinks[0], node);
  XmFormElem* ref = form->topElem->ChildByName("r");
  EXPECT_EQ(ref->type, kFormElemRecord);
  // A "ref" becomes a record whose id child takes its type from PrimaryKeyDataType. Record and id
  // share one foreignArray object, and the x it names need not exist for the load to succeed.
  EXPECT_EQ(ref->ChildByName("id")->type, kFormElemString);
  EXPECT_EQ(ref->ChildByName("id")->foreignArray.get(), ref->foreignArray.get());
}

TEST_F(XmFormLoadTest, SamplesAndParameters) {
  Write(
      "lib.xmd",
      R"(<QARSO-FORM><lib><field SAMPLE="1" TYPE="string" PARAM-caption="optional;default=Untitled")"
      R"( RWP-TITLE="caption"/><req SAMPLE="1" PARAM-caption="optional=0" RWP-TITLE="caption"/>)"
      R"(</lib></QARSO-FORM>)");
  XmForm* form = nullptr;
  ASSERT_EQ(Load("a.xmd",
                 R"(<QARSO-FORM><doc><a FORM="lib.xmd" TYPE="lib.field"/>)"
                 R"(<b FORM="lib.xmd" TYPE="lib.field" caption="Name" MULTIPLE="1"><extra/></b>)"
                 R"(</doc></QARSO-FORM>)",
                 &form),
            0)
      << LastError();
  XmFormElem* a = form->topElem->ChildByName("a");
  XmFormElem* b = form->topElem->ChildByName("b");
  // RWP-TITLE takes the title from the parameter caption: a passes none and gets the default
  // "Untitled", b passes "Name". The copy is an ordinary element, no longer a sample.
  EXPECT_STREQ(a->title.Text(), "Untitled");
  EXPECT_FALSE(a->sample);
  EXPECT_STREQ(b->title.Text(), "Name");
  EXPECT_EQ(b->type, kFormElemString);
  // Children written inside the using element are added to what the sample supplies.
  EXPECT_NE(b->ChildByName("extra"), nullptr);
  // The sample req declares its parameter with optional=0, so leaving out caption is an error at
  // the place of use, not in lib.xmd.
  ExpectFailure("c.xmd",
                R"(<QARSO-FORM><doc><a FORM="lib.xmd" TYPE="lib.req"/></doc></QARSO-FORM>)",
                Wrapped("c.xmd", 1));
  EXPECT_EQ(InnerError(), "'caption' attribute required.");
  ExpectFailure("d.xmd", R"(<QARSO-FORM><doc><a Sample="lib.none"/></doc></QARSO-FORM>)",
                Wrapped("d.xmd", 1));
  EXPECT_EQ(InnerError(), "Unknown sample item: 'lib.none'");
}

TEST_F(XmFormLoadTest, Inherit) {
  Write(
      "base.xmd",
      R"(<QARSO-FORM><base DYN-CHILDREN="1"><x EXIST-REQ="undefinedName.y"/><y/></base></QARSO-FORM>)");
  XmForm* form = nullptr;
  ASSERT_EQ(Load("a.xmd",
                 R"(<QARSO-FORM><doc><INHERIT FORM="base.xmd" TYPE="base" EXIST-REQ="false"/>)"
                 R"(<z/></doc></QARSO-FORM>)",
                 &form),
            0)
      << LastError();
  XmFormElem* doc = form->topElem;
  // The three are x and y, copied from base, and the form's own z. The attribute DYN-CHILDREN of
  // base passes to doc as well.
  ASSERT_EQ(doc->children.count, 3u);
  EXPECT_TRUE(doc->dynChildren);
  XmFormElem* x = doc->ChildByName("x");
  // The INHERIT condition runs first; the copy's own (which would fail) never runs.
  JsEnvironment env;
  ASSERT_EQ(env.Init(&GlobalEnvironment()), 0);
  // Starts as true, so the false checked below can only come from the run.
  bool exists = true;
  ASSERT_EQ(x->existReq->RunToBool(&env, &exists), 0) << LastError();
  EXPECT_FALSE(exists);
  // In base.xmd y has no condition; the one it has here comes from the INHERIT tag.
  EXPECT_TRUE(doc->ChildByName("y")->existReq);
  // A clash with an inherited name is an error although this test does not turn on ShowDebugMsg,
  // unlike two equal names written side by side.
  ExpectFailure("b.xmd",
                R"(<QARSO-FORM><doc><y/><INHERIT FORM="base.xmd" TYPE="base"/></doc></QARSO-FORM>)",
                Wrapped("b.xmd", 1));
  EXPECT_EQ(InnerError(), "'y' element already defined.");
}

TEST_F(XmFormLoadTest, FormsFromTextRunNoLoadTimeCode) {
  // Each text holds code that would run during the load: an existence condition, expressions that
  // yield a form text, a form url or a document url, and a ## expression in a title.
  const char* cases[] = {
      R"(<QARSO-FORM><doc><a FORM-ELEM-EXIST-REQ="true"/></doc></QARSO-FORM>)",
      R"(<QARSO-FORM><doc><INHERIT FORM-DATA-EXPR="'&lt;QARSO-FORM/&gt;'"/></doc></QARSO-FORM>)",
      R"(<QARSO-FORM><doc><INHERIT FORM-URL-EXPR="'x.xmd'"/></doc></QARSO-FORM>)",
      R"(<QARSO-FORM><doc><AUTO-DOC URL-EXPR="'d.xml'" FORM="x.xmd"/></doc></QARSO-FORM>)",
      R"(<QARSO-FORM><doc TITLE="##1+1##"/></QARSO-FORM>)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Ref<XmForm> form = Ref<XmForm>::Adopt(XmForm::New());
    EXPECT_EQ(form->LoadText(BmStr::FromText(text), BmUrl()), 8);
    EXPECT_EQ(InnerError(), "Element is not allowed from this source");
  }
  // The same code runs in a form from a design source.
  XmForm* form = nullptr;
  // Loaded from a file, the title's expression is evaluated and replaced by its result: 1+1 gives
  // the text 2.
  ASSERT_EQ(Load("a.xmd", R"(<QARSO-FORM><doc TITLE="##1+1##"/></QARSO-FORM>)", &form), 0);
  EXPECT_STREQ(form->topElem->title.Text(), "2");
}

TEST_F(XmFormLoadTest, SharesAndAutoDocs) {
  Write("x.xmd", "<QARSO-FORM><x/></QARSO-FORM>");
  XmForm* form = nullptr;
  ASSERT_EQ(
      Load(
          "a.xmd",
          R"(<QARSO-FORM><doc><SHARE DOC="data/s.xml" FORM="x.xmd"/>)"
          R"(<AUTO-DOC URL="data/d.xml" FORM="x.xmd"/><AUTO-DOC URL-EXPR="'data/e.xml'" FORM="x.xmd"/>)"
          R"(</doc></QARSO-FORM>)",
          &form),
      0)
      << LastError();
  // Only the SHARE tag adds an entry to shares; the two AUTO-DOC tags do not. Yet all three
  // documents are bound to the same form object, as the loop shows, and none of them has to exist
  // for that.
  ASSERT_EQ(form->shares.count, 1u);
  XmForm* bound = nullptr;
  for (const char* doc : {"data/s.xml", "data/d.xml", "data/e.xml"}) {
    SCOPED_TRACE(doc);
    ASSERT_EQ(FindAutoDocForm(Url(doc), &bound), 0);
    EXPECT_EQ(bound, form->shares[0]->form);
  }
}

}  // namespace

namespace {

// Adds nothing to the base fixture, since these tests expect their loads to succeed and need no
// failure helper.
class XmFormLoadMoreTest : public FormFilesTest {};

TEST_F(XmFormLoadMoreTest, StreamsOnlyForNewForms) {
  const std::string text = "<QARSO-FORM><doc/></QARSO-FORM>";
  TReadBufFile* stream = new TReadBufFile(text.data(), text.size());
  XmForm* form = nullptr;
  ASSERT_EQ(FetchFormByUrl(Url("mem.xmd"), stream, &form), 0) << LastError();
  EXPECT_EQ(form->topElem->name, Atom("doc"));
  // The form came from the stream, so nothing was opened at the url.
  EXPECT_EQ(g_form_opens, 0);
  const std::string other = "<QARSO-FORM><x/></QARSO-FORM>";
  TReadBufFile* second = new TReadBufFile(other.data(), other.size());
  XmForm* again = nullptr;
  // The url is already loaded, so the fetch returns the same form and leaves the second stream's
  // text, with top element x, unused.
  ASSERT_EQ(FetchFormByUrl(Url("mem.xmd"), second, &again), 0);
  EXPECT_EQ(again, form);
  EXPECT_EQ(again->topElem->name, Atom("doc"));
  // The fetch does not take over the caller's reference: the test releases both streams, the used
  // and the unused one.
  stream->Release();
  second->Release();
}

TEST_F(XmFormLoadMoreTest, LoadTimeCodeOfDesignSources) {
  XmForm* form = nullptr;
  ASSERT_EQ(Load("a.xmd",
                 "<QARSO-FORM><doc>"
                 "<s FORM-DATA-EXPR=\"'&lt;QARSO-FORM&gt;&lt;item "
                 "TYPE=&quot;integer&quot;/&gt;&lt;/QARSO-FORM&gt;'\" "
                 "TYPE=\"item\" TITLE=\"From data\"/>"
                 "<METHOD NAME=\"OnBindFormElem\" EXPR=\"7\"/>"
                 "</doc><METHOD NAME=\"OnDeleteObjectDoc\" EXPR=\"1\"/></QARSO-FORM>",
                 &form),
            0)
      << LastError();
  XmFormElem* s = form->topElem->ChildByName("s");
  // The expression yields the text of a whole form, and TYPE="item" picks the integer element in
  // it. The attributes written on s itself, here the title, still apply.
  EXPECT_EQ(s->type, kFormElemInteger);
  EXPECT_STREQ(s->title.Text(), "From data");
  // Some method names are hooks: OnBindFormElem inside an element becomes its onBind, sharing the
  // method's expression object, and OnDeleteObjectDoc at form level is entered in the registry as
  // the method element itself.
  EXPECT_EQ(form->topElem->onBind.get(), form->topElem->ChildByName("OnBindFormElem")->expr.get());
  EXPECT_EQ(registry_->deletedObjectDocHandler.get(), form->ChildByName("OnDeleteObjectDoc"));
}

TEST_F(XmFormLoadMoreTest, SourceUrlOfFormsFromText) {
  Ref<XmForm> form = Ref<XmForm>::Adopt(XmForm::New());
  ASSERT_EQ(
      form->LoadText(BmStr::FromText("<QARSO-FORM QARSO-SOURCE-URL=\"file:///design/person.xmd\">\n"
                                     "<doc/></QARSO-FORM>"),
                     BmUrl()),
      0)
      << LastError();
  // The text was loaded with an empty url, so the source of its elements comes from the root's
  // QARSO-SOURCE-URL. The line below is 1 for the second line, as positions count from 0.
  EXPECT_STREQ(BmUrl::FromAtom(form->topElem->sourcePos.source).ToText().Text(),
               "file:///design/person.xmd");
  EXPECT_EQ(form->topElem->sourcePos.line, 1);
}

}  // namespace
