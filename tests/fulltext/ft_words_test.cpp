// The words a document gives its own index: word splitting in both code
// page modes, the field words and expressions of a form, and the names of
// queue files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "base/char_tables.h"
#include "base/wide_lower_case_map.h"
#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form_elem.h"
#include "fulltext/ft_queue.h"
#include "fulltext/ft_words.h"
#include "support/log_capture.h"

namespace {

// Checks how text becomes index words at three levels: SplitFtWords on plain strings, the queue
// file names made from and parsed back to ids, and CollectDocFtText over a document built from a
// form. Words turns a set into a vector, so one comparison covers both the content and the order,
// and the expected lists stand in ascending byte order. Both fixtures load the lower-case mapping
// once for the suite, ahead of the tests. The splitting test also switches the process-wide code
// page mode and has to put it back.
std::vector<std::string> Words(const FtWordSet& set) {
  return std::vector<std::string>(set.Words().begin(), set.Words().end());
}

std::vector<std::string> Split(const std::string& text) {
  FtWordSet set;
  EXPECT_EQ(SplitFtWords(Str(text), &set), 0);
  return Words(set);
}

class FtWordsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(LoadLowerCaseMapping(), 0); }
};

TEST_F(FtWordsTest, SplitsRunsOfWordBytes) {
  // The character tables and Utf8Mode belong to the process, so their state is kept here and
  // restored at the end. The checks in between are EXPECT, not ASSERT: a failed one still reaches
  // the restoring lines.
  const Language saved = ProcessLanguage;
  const bool saved_utf8 = Utf8Mode;
  SelectCharacterTables(false);  // windows-1251
  Utf8Mode = false;
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Hello, World. Hello-world x+y z a.b. ...", {"a.b", "hello", "hello-world", "world", "x+y"}},
      {"-5 #12 .ini x/y", {"#12", "-5", ".ini", "x/y"}},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn ok", {"ok"}},  // 40 letters: nothing
      {"abcdefghijklmnopqrstuvwxyzabcde", {"abcdefghijklmnopqrstuvwxyzabcde"}},  // 31 bytes
      {"abcdefghijklmnopqrstuvwxyzabcdef", {}},  // 32 bytes
      {"", {}},
  };
  // In the first text the lone z gives no word, the full stop after a.b is cut off, and hello
  // appears once although Hello-world is a word too. The length limit lies between 31 bytes, kept
  // whole, and 32, dropped whole and not shortened.
  for (const auto& c : cases) EXPECT_EQ(Split(c.text), c.words) << c.text;

  // A single-byte code page counts only what the class table marks; UTF-8
  // counts every byte from 0x80.
  EXPECT_EQ(Split("a\xC2\xA0" "b"), std::vector<std::string>{"a\xE2"});
  // In windows-1251 C2 was a capital letter, folded to E2, and A0 ended the word, which left a
  // lone b that gives nothing. Now the same four bytes form one word, since C2 and A0 are both at
  // or above 0x80.
  Utf8Mode = true;
  EXPECT_EQ(Split("a\xC2\xA0" "b"), std::vector<std::string>{"a\xC2\xA0" "b"});
  Utf8Mode = saved_utf8;
  SelectCharacterTables(saved == Language::kEnglish);
}

TEST_F(FtWordsTest, QueueFileNames) {
  // The number is padded to six digits but never cut, so 1234567 keeps its seven.
  EXPECT_EQ(Text(FtQueueFileName(42)), "000042.xts");
  EXPECT_EQ(Text(FtQueueFileName(1234567)), "1234567.xts");
  const struct {
    const char* name;
    bool ok;
    uint64_t id;
  } cases[] = {{"000042.xts", true, 42},   {"12.xts", true, 12},     {"12.XTS", false, 0},
               {"12a.xts", false, 0},      {".xts", false, 0},       {"12.xts.failed", false, 0},
               {"9999999999999999999.xts", true, 9999999999999999999u},
               {"99999999999999999999.xts", false, 0}};
  // Parsing needs at least one digit, then exactly ".xts" in lower case and nothing after it.
  // Nineteen nines still fit in 64 bits without sign, whose largest value is 18446744073709551615;
  // twenty do not, and the name is refused, not wrapped to a wrong id.
  for (const auto& c : cases) {
    uint64_t id = 0;
    EXPECT_EQ(ParseFtQueueFileName(Str(c.name), &id), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

// Each field tries one rule. The scratch element has an expression of its own beside a flagged
// child, broken must raise a script error, and color_id and shade_id refer to the same array but
// differ in FT-FOREIGN-DISP-NAME.
constexpr char kForm[] = R"x(<QARSO-FORM><doc><id TYPE="integer"/>
  <address><City TYPE="string" FT="1"/><num TYPE="integer" FT="1"/>
    <price TYPE="real" FT="1"/><whole TYPE="real" FT="1"/>
    <long TYPE="string" FT="1"/><bracket TYPE="string" FT="1"/></address>
  <scratch TEMP="1" FT-EXPR="'tempword'"><inner TYPE="string" FT="1"/></scratch>
  <broken TYPE="string" FT-EXPR="nosuchthing.call()"/>
  <computed TYPE="string" FT-EXPR="'computed words'"/>
  <named TYPE="string" FT-NAME-EXPR="'Colour'" FT-VALUE-EXPR="'Deep' + String.fromCharCode(10) + 'Red'"/>
  <code TYPE="string" FT-SOLID="1"/>
  <markup TYPE="string" SUBTYPE="html"/>
  <blob TYPE="binary"/>
  <plain TYPE="string"/>
  <colors TEMP="1"><color MULTIPLE="1" PRIMARY-KEY="id">
    <id TYPE="integer"/><name TYPE="string"/></color></colors>
  <color_id TYPE="integer" FOREIGN-ARRAY="colors" FT-FOREIGN-DISP-NAME="1"/>
  <shade_id TYPE="integer" FOREIGN-ARRAY="colors"/>
</doc></QARSO-FORM>)x";

class FtCollectTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    // A static SetUpTestSuite hides the one of the base class, so the base's has to be called by
    // name.
    AppTest::SetUpTestSuite();
    ASSERT_EQ(LoadLowerCaseMapping(), 0);
  }
  // Follows a dotted path such as "address.City" one child at a time. A failing ASSERT leaves only
  // this helper, and the test that called it goes on.
  void Set(XmElem* top, const char* path, const std::string& text) {
    XmElem* element = top;
    std::string rest = path;
    while (!rest.empty()) {
      const size_t dot = rest.find('.');
      const std::string name = rest.substr(0, dot);
      element = element->FindChildByName(MemberNameTable().InternText(name.c_str()));
      ASSERT_NE(element, nullptr) << path;
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    ASSERT_OK(element->SetValueFromText(Str(text)));
  }
};

TEST_F(FtCollectTest, FormAttributesSteerTheWords) {
  dir_.WriteFile("doc.xmd", kForm);
  XmForm* form = nullptr;
  ASSERT_OK(FetchFormByUrl(FileUrl("doc.xmd"), nullptr, &form));
  XmDoc* raw = nullptr;
  ASSERT_OK(CreateNewDoc(form, &raw, false, BmUrl::Empty()));
  Ref<XmDoc> doc = Ref<XmDoc>::Adopt(raw);
  XmElem* top = doc->TopElem();
  Set(top, "address.City", "Moscow");
  Set(top, "address.num", "42");
  Set(top, "address.price", "2.5");
  Set(top, "address.whole", "2.0");
  Set(top, "address.long", std::string(33, 'x'));
  Set(top, "address.bracket", "a[b");
  Set(top, "scratch.inner", "hidden");
  Set(top, "code", "Solid Value/1 2");
  Set(top, "markup", "<p>Bold&amp;<b>text</b></p>");
  Set(top, "blob", "binarybytes");
  Set(top, "plain", "Plain words");
  // Only the flagged key adds the display name of the colour it names.
  XmElem* colors = top->FindChildByName(MemberNameTable().InternText("colors"));
  for (const char* name : {"7 Crimson Tide", "8 Azure"}) {
    XmElem* color = Instantiate(colors->FormElem->ChildByName("color"), colors, 1);
    ASSERT_OK(colors->AppendChild(color));
    // The first character is the key and the text from the third on is the name: "7 Crimson Tide"
    // gives id 7 and "Crimson Tide".
    Set(color, "id", std::string(name, 1));
    Set(color, "name", name + 2);
  }
  Set(top, "color_id", "7");
  Set(top, "shade_id", "8");

  // Capturing starts once the document is filled, so the errors counted below come from the
  // collection alone.
  ScopedLogCapture log;
  FtWordSet set;
  ASSERT_OK(CollectDocFtText(&set, top));
  // A field's string is split as well; 33 bytes, a '[', a TEMP subtree
  // and a binary value give nothing.
  const std::vector<std::string> want = {
      "%address.city=moscow", "%address.num=00000000042", "%address.price=2.5",
      "%address.whole=2",     "%colour=deepred",          "bold",
      "computed",             "crimson",                  "moscow",
      "plain",                "solid value/1 2",
      "tempword",             "text",                     "tide",
      "words"};
  // The integer 42 is padded to eleven digits, 2.0 loses its fraction, and the line feed between
  // Deep and Red vanishes, giving deepred. The FT-SOLID value stays one entry, spaces included.
  EXPECT_EQ(Words(set), want);
  const auto errors = log.TextsOf("expr-err");
  // The failing expression is logged, yet the collection still answered 0 and kept the other
  // fields' words.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("FT-EXPR ERROR: ", 0), 0u) << errors[0];
}

}  // namespace
