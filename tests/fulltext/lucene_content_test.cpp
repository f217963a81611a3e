// What a document gives the hosted index: the named texts of its elements,
// grouped for the document and, in a rebuild, for each large field.
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "base/wide_lower_case_map.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "elements/xm_multi_elem.h"
#include "forms/xm_form_elem.h"
#include "elements/xm_string.h"
#include "forms/form_registry.h"
#include "fulltext/lucene_content.h"
#include "support/log_capture.h"

namespace {

// Runs LuceneContentCollector over documents of one form and compares the pairs of field and text
// it gathers. SetUp makes a new document for each test, the test fills some fields, and Collect
// sorts their texts into groups according to the mode. Queue mode leaves out a field that has a
// large-field id, while rebuild mode gives it a group under that id. The expr and upper fields
// carry constant expressions, so expr and size entries appear even where a test sets neither
// field. The last test calls the letter folding directly, in both code page modes.
constexpr char kContentForm[] = R"x(<QARSO-FORM><doc><id TYPE="integer"/>
  <row MULTIPLE="1"><text TYPE="string"/></row>
  <named TYPE="string" FT-NAME-EXPR="'Colour'" FT-VALUE-EXPR="String(this)"/>
  <upper TYPE="string" FT-NAME-EXPR="'Size'" FT-VALUE-EXPR="'XL'"/>
  <badname TYPE="string" FT-NAME-EXPR="nosuch.call()" FT-VALUE-EXPR="'v'"/>
  <solid TYPE="string" FT-SOLID="1"/>
  <expr TYPE="string" FT-EXPR="'\u0451lka'"/>
  <plain TYPE="string"/>
  <markup TYPE="string" SUBTYPE="html"/>
  <ignored TYPE="string" FT-IGNORE="1"><inner TYPE="string"/></ignored>
  <scratch TEMP="1"><kept TYPE="string"/></scratch>
  <blob TYPE="binary"/>
  <big TYPE="string"/>
</doc></QARSO-FORM>)x";

using Entries = std::vector<std::pair<std::string, std::string>>;

// Puts the plain entries first and the named ones after them, which is why colour and size follow
// solid in the expected list.
Entries EntriesOf(const LuceneContentGroup& group) {
  Entries out;
  for (const auto* list : {&group.entries, &group.named}) {
    for (const auto& entry : *list) out.emplace_back(entry.field, entry.content);
  }
  return out;
}

class LuceneContentTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  void SetUp() override {
    AppTest::SetUp();
    dir_.WriteFile("doc.xmd", kContentForm);
    XmForm* form = nullptr;
    ASSERT_OK(FetchFormByUrl(FileUrl("doc.xmd"), nullptr, &form));
    XmDoc* raw = nullptr;
    ASSERT_OK(CreateNewDoc(form, &raw, false, BmUrl::Empty()));
    doc_ = Ref<XmDoc>::Adopt(raw);
  }
  void TearDown() override {
    // The document is let go before the base fixture takes down what it was made in.
    doc_ = Ref<XmDoc>();
    AppTest::TearDown();
  }
  XmElem* Child(XmElem* parent, const char* name) {
    return parent->FindChildByName(MemberNameTable().InternText(name));
  }
  void Set(XmElem* parent, const char* name, const std::string& text) {
    XmElem* element = Child(parent, name);
    ASSERT_NE(element, nullptr) << name;
    ASSERT_OK(element->SetValueFromText(Str(text)));
  }
  void AddRow(const std::string& text) {
    XmFormElem* form = doc_->TopElem()->FormElem->ChildByAtom(MemberNameTable().InternText("row"));
    ASSERT_NE(form, nullptr);
    Ref<XmMultiElemObject> rows =
        Ref<XmMultiElemObject>::Adopt(new XmMultiElemObject(doc_->TopElem(), form));
    XmElem* row = nullptr;
    // Adding at InstanceCount() appends, so rows keep the order of the calls and the joined text
    // reads first, then second.
    ASSERT_OK(rows->AddInstance(rows->InstanceCount(), &row));
    Set(row, "text", text);
  }

  Ref<XmDoc> doc_;
};

TEST_F(LuceneContentTest, ElementsGiveNamedTexts) {
  XmElem* top = doc_->TopElem();
  AddRow("first");
  AddRow("second");
  // 64 bytes is the longest value accepted here; the next test shows 65 refused.
  Set(top, "named", std::string(64, 'v'));
  Set(top, "solid", "Solid Value/1 2");
  Set(top, "plain", "\xD1\x91lka and \xD0\x81");  // U+0451, U+0401
  Set(top, "markup", "<p>Bold&amp;<b>text</b></p>");
  // FT-IGNORE silences the element's own text but not its children: inner is indexed as
  // ignored.inner, while the text set on ignored itself gives no entry.
  Set(Child(top, "ignored"), "inner", "kept below an ignored element");
  Set(top, "ignored", "ignored itself");
  Set(Child(top, "scratch"), "kept", "below a TEMP element");
  Set(top, "blob", "binarybytes");

  ScopedLogCapture log;
  LuceneContentCollector collector;
  ASSERT_OK(collector.Collect(doc_.get(), kLuceneQueueMode));
  ASSERT_EQ(collector.Groups().size(), 1u);
  const Entries want = {
      {"expr", "\xD1\x91lka"},  // an expression's text is not folded
      {"ignored.inner", "kept below an ignored element"},
      {"markup", "Bold&text"},
      {"plain", "\xD0\xB5lka and \xD0\x95"},
      {"row.text", "first\r\nsecond"},
      {"scratch.kept", "below a TEMP element"},
      {"solid", "Solid Value/1 2"},
      {"colour", std::string(64, 'v')},
      {"size", "xl"},
  };
  // Both rows share one entry, joined by CR LF. The markup loses its tags and its &amp; becomes a
  // plain ampersand. For a named entry, name and value are both lower-cased: Size and XL become
  // size and xl.
  EXPECT_EQ(EntriesOf(*collector.Groups()[0]), want);
  const auto errors = log.TextsOf("expr-err");
  // The one error is badname's: without a name its value is dropped, and the collection still
  // succeeds.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("FT-NAME-EXPR error: ", 0), 0u) << errors[0];
  EXPECT_TRUE(log.TextsOf("").empty());
}

TEST_F(LuceneContentTest, LongOrBlankValuesAreNotIndexed) {
  XmElem* top = doc_->TopElem();
  const struct {
    std::string named;
    std::string solid;
  } cases[] = {{std::string(65, 'v'), std::string(65, 's')}, {"two words", ""}};
  for (const auto& c : cases) {
    Set(top, "named", c.named);
    Set(top, "solid", c.solid);
    ScopedLogCapture log;
    LuceneContentCollector collector;
    ASSERT_OK(collector.Collect(doc_.get(), kLuceneQueueMode));
    // A value of 65 bytes or one with a space is refused for named, and a solid of 65 bytes or
    // none gives no entry. Only the named value is reported in the default log, so exactly one
    // line is expected each time.
    EXPECT_EQ(EntriesOf(*collector.Groups()[0]), (Entries{{"expr", "\xD1\x91lka"}, {"size", "xl"}}));
    EXPECT_EQ(log.TextsOf(""), std::vector<std::string>{"Invalid FT value: " + c.named});
  }
}

TEST_F(LuceneContentTest, RebuildModeGroupsLargeFields) {
  XmElem* top = doc_->TopElem();
  Set(top, "big", "large text");
  // The id is set on the element by hand, as the document is never stored in this test.
  static_cast<XmString*>(Child(top, "big"))->LargeFieldId = 77;
  Set(top, "plain", "own text");
  LuceneContentCollector collector;
  ASSERT_OK(collector.Collect(doc_.get(), kLuceneRebuildMode));
  ASSERT_EQ(collector.Groups().size(), 2u);
  // Key 0 marks the document's own group; a large field's group has the field's id as its key.
  EXPECT_EQ(collector.Groups()[0]->key, 0u);
  EXPECT_EQ(collector.Groups()[1]->key, 77u);
  EXPECT_EQ(EntriesOf(*collector.Groups()[1]), (Entries{{"big", "large text"}}));
  // In queue mode the large field has a job of its own.
  ASSERT_OK(collector.Collect(doc_.get(), kLuceneQueueMode));
  // The same collector is used again, so Collect has to drop the two groups of the earlier run.
  ASSERT_EQ(collector.Groups().size(), 1u);
  EXPECT_EQ(EntriesOf(*collector.Groups()[0]),
            (Entries{{"expr", "\xD1\x91lka"}, {"plain", "own text"}, {"size", "xl"}}));
}

TEST_F(LuceneContentTest, FoldsOnlyTheTwoLetters) {
  EXPECT_EQ(Text(FoldYoForFt(Str("\xD1\x91\xD0\x81\xD0\xB5 abc"))), "\xD0\xB5\xD0\x95\xD0\xB5 abc");
  const bool saved = Utf8Mode;
  const uint64_t saved_page = ProcessCodePage;
  Utf8Mode = false;
  ProcessCodePage = 1251;
  // In windows-1251 each of these letters is one byte: B8 becomes E5 and A8 becomes C5, while E5
  // and the Latin text stay as they are.
  EXPECT_EQ(Text(FoldYoForFt(Str("\xB8\xA8\xE5 abc"))), "\xE5\xC5\xE5 abc");
  Utf8Mode = saved;
  ProcessCodePage = saved_page;
}

}  // namespace
