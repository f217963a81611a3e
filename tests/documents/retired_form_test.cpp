// Reloaded forms are freed once their last document goes, while other
// threads keep reading documents of the old and the new form.
#include <atomic>
#include <thread>
#include <vector>

#include "documents_fixture.h"

namespace {

class RetiredFormTest : public DocumentsTest {
 protected:
  // The retired forms of this test's folder still in the registry.
  uint64_t RetiredHere() {
    FormRegistry& registry = CurrentFormRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    const std::string folder = TextOfStr(FileUrl("rf").ToText());
    uint64_t n = 0;
    for (XmForm* form : registry.retired) {
      n += TextOfStr(form->url.ToText()).rfind(folder, 0) == 0 ? 1 : 0;
    }
    return n;
  }
  std::string Pattern() const { return TextOfStr(FileUrl("rf").ToText()) + "/*"; }
};

TEST_F(RetiredFormTest, ReloadedFormsAreFreedWhileThreadsUseTheirDocuments) {
  // The document's form uses another: a counted link between forms. (Two
  // threads loading the two halves of a USE cycle at once may fail with
  // "Circular form reference"; the registry tests cover cycles.)
  WriteForm("rf/rec.xmd",
            R"(<QARSO-FORM><USE FORM="part.xmd"/><rec><n TYPE="integer"/><s TYPE="string"/></rec></QARSO-FORM>)");
  WriteForm("rf/part.xmd", R"(<QARSO-FORM><part/></QARSO-FORM>)");
  dir_.WriteFile("rf/doc.xml", R"(<rec QARSO-FORM="rec.xmd"><n>7</n><s>x</s></rec>)");
  const BmUrl doc_url = FileUrl("rf/doc.xml");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> users;
  for (int k = 0; k < 3; ++k) {
    users.emplace_back([&] {
      while (!done.load()) {
        XmDoc* raw = nullptr;
        if (Fetch(doc_url, &raw) != 0) {
          failures.fetch_add(1);
          continue;
        }
        DocRef doc = DocRef::Adopt(raw);
        XmElem* n = doc->TopElem()->FindChildByName(Atom("n"));
        BmStr text;
        if (n == nullptr || (n->GetValueText(&text), TextOfStr(text) != "7") ||
            doc->Form->usedForms.count != 1 ||
            doc->Form->FindSampleElem("part") == nullptr) {
          failures.fetch_add(1);
        }
        (void)doc->TopElem()->FindChildByName(Atom("s"))->SetValueFromText(BmStr::FromText("y"));
        reads.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 300 || reads.load() < 300; ++i) {
    DropCachedForms(Pattern());
    std::this_thread::yield();
  }
  done = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(failures.load(), 0);
  // With no document left, nothing holds the old forms: the last one to
  // go took them (the leak checker sees any left over).
  CollectRetiredForms();
  EXPECT_EQ(RetiredHere(), 0u);
  DropCachedForms(Pattern());
  EXPECT_EQ(RetiredHere(), 0u);
}

TEST_F(RetiredFormTest, DocumentKeepsItsRetiredFormUntilItGoes) {
  WriteForm("rf/one.xmd", R"(<QARSO-FORM><one><v TYPE="integer"/></one></QARSO-FORM>)");
  dir_.WriteFile("rf/one.xml", R"(<one QARSO-FORM="one.xmd"><v>3</v></one>)");
  XmDoc* raw = nullptr;
  ASSERT_EQ(Fetch(FileUrl("rf/one.xml"), &raw), 0) << LastError();
  DocRef doc = DocRef::Adopt(raw);
  DropCachedForms(Pattern());
  EXPECT_EQ(RetiredHere(), 1u);
  EXPECT_NE(doc->Form->topElem, nullptr);
  BmStr text;
  doc->TopElem()->FindChildByName(Atom("v"))->GetValueText(&text);
  EXPECT_EQ(TextOfStr(text), "3");
  doc.Reset();  // the last holder: the form goes with it
  EXPECT_EQ(RetiredHere(), 0u);
}

}  // namespace
