// JSON of elements: the writer checked with jq, the reader on script tokens.
#include "elements/elem_json.h"

#include "elem_xml_support.h"
#include "elements/xm_integer.h"
#include "script/js_parser.h"
#include "scriptlib/json_writer.h"
#include "support/log_capture.h"

namespace {

// The tag element repeats directly under rec, while item and n repeat inside a wrapper. This makes
// the two array shapes of the JSON differ: tag becomes an array under its own name, and the
// wrappers items and nums become the arrays of their instances.
const char* kRecForm = R"(<QARSO-FORM><rec>
  <a TYPE="string"/>
  <b TYPE="integer"/>
  <items><item MULTIPLE="1"><x TYPE="integer"/></item></items>
  <sub><s TYPE="string"/></sub>
  <tag MULTIPLE="1" TYPE="string"/>
  <big TYPE="integer"/>
  <nums><n MULTIPLE="1" TYPE="integer"/></nums>
  <scratch TYPE="string" TEMP="1"/>
</rec></QARSO-FORM>)";

// Each test starts with a fresh document whose top record is rec. Values are written through Json,
// checked against a literal text and by jq, and read back through ReadJson. rec is borrowed from
// doc.
class ElemJsonTest : public ElemXmlTest {
 protected:
  void SetUp() override {
    ElemXmlTest::SetUp();
    form = LoadForm(kRecForm);
    doc = NewDoc(form.get());
    rec = doc->TopElem();
  }
  static std::string Json(XmElem* e, uint8_t write_empty, uint32_t max_depth = 16) {
    BmBlock block;
    ElemJsonOptions options;
    options.WriteEmpty = write_empty;
    options.MaxDepth = max_depth;
    // The tests also write single elements this way, so the text may be a bare array or may be
    // empty.
    e->WriteJson(&block, options, false, 0);
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  // jq's compact form of a text ("" when jq refuses it).
  std::string Jq(const std::string& json) {
    std::string path = dir.WriteFile("v.json", json);
    return RunCommand("jq -c . " + ShellQuote(path) + " 2>/dev/null");
  }
  static int ReadJson(XmElem* e, const std::string& text) {
    JsParser parser;
    if (int status = parser.SetText(text.c_str(), text.size())) return status;
    // The reader expects the parser to stand on the first token of the value, so one token is
    // fetched before it is called.
    if (int status = parser.NextToken()) return status;
    return e->ReadJsonValue(&parser);
  }
  void AddItem(XmElem* array, int64_t x) {
    XmElem* item = Instantiate(array->FormElem->children.data[0], array, 1);
    ASSERT_EQ(array->AppendChild(item), 0);
    // An instance of nums has no children, so x is ignored there and an element without a value is
    // appended, which is enough for counting.
    if (item->Children.count > 0) {
      ASSERT_EQ(item->Children.data[0]->SetValue(IntValue(x)), 0);
    }
  }

  Ref<XmForm> form;
  Ref<FakeDoc> doc;
  XmElem* rec = nullptr;
};

// With WriteEmpty at 0, elements without a value and records without content are left out. With 1
// they appear as null, an empty text, an empty array or a record of such values. The scratch
// element holds a value but is TEMP, so it is missing from both texts.
TEST_F(ElemJsonTest, WriteEmptyDecidesWhatAppears) {
  ASSERT_EQ(Child(rec, "a")->SetValue(StrValue("x")), 0);
  ASSERT_EQ(Child(rec, "scratch")->SetValue(StrValue("t")), 0);
  AddItem(Child(rec, "items"), 1);
  AddItem(Child(rec, "items"), 2);
  const std::string off = Json(rec, 0);
  EXPECT_EQ(off, R"({"a":"x","items":[{"x":1},{"x":2}]})");
  EXPECT_EQ(Jq(off), off);
  const std::string on = Json(rec, 1);
  // The tag array stands last although its form element comes before big and nums, because
  // repeated children are written after the single ones.
  EXPECT_EQ(on, R"({"a":"x","b":null,"items":[{"x":1},{"x":2}],"sub":{"s":""},"big":null,)"
                R"("nums":[],"tag":[]})");
  EXPECT_EQ(Jq(on), on);
  // An empty record vanishes from its parent, or is {}.
  auto empty = NewDoc(form.get());
  EXPECT_EQ(Json(Child(empty->TopElem(), "sub"), 0), "");
  EXPECT_EQ(Json(Child(empty->TopElem(), "sub"), 1), R"({"s":""})");
  EXPECT_EQ(Json(empty->TopElem(), 0), "");
}

// 4294967295 is written as a number and 5000000000 as a quoted text. The three tag instances are
// gathered into one array in the order in which they were appended.
TEST_F(ElemJsonTest, LargeIntegersAreQuotedAndInstancesAreArrays) {
  ASSERT_EQ(Child(rec, "big")->SetValue(IntValue(5000000000)), 0);
  ASSERT_EQ(Child(rec, "b")->SetValue(IntValue(4294967295)), 0);
  for (const char* t : {"p", "q", "r"}) {
    XmElem* tag = Instantiate(form->topElem->ChildByName("tag"), rec, 1);
    ASSERT_EQ(rec->AppendChild(tag), 0);
    ASSERT_EQ(tag->SetValue(StrValue(t)), 0);
  }
  const std::string json = Json(rec, 0);
  // The tag instances are appended before the text is written, yet big and b keep the order of the
  // form, not the order of assignment.
  EXPECT_EQ(json, R"({"b":4294967295,"big":"5000000000","tag":["p","q","r"]})");
  EXPECT_EQ(Jq(json), json);
}

// Eighteen records r0 to r17 are nested below the root, with one text at the bottom. At a maximum
// depth of 16 the writer still puts out the key r16 but writes null for its record, so the text
// holds 17 keys, one null and 17 closing braces and stays valid JSON.
TEST_F(ElemJsonTest, RecordsBelowTheMaximumDepthBecomeNull) {
  TestForm chain(6);
  XmFormElem* f = chain.root();
  for (int i = 0; i < 18; ++i) f = chain.Add(f, 6, ("r" + std::to_string(i)).c_str());
  XmFormElem* leaf = chain.Add(f, 0, "v");
  Ref<XmElem> top = Make(chain.root());
  XmElem* deepest = top.get();
  while (deepest->Children.count > 0) deepest = deepest->Children.data[0];
  ASSERT_EQ(deepest->FormElem, leaf);
  ASSERT_EQ(deepest->SetValue(StrValue("z")), 0);
  ScopedLogCapture logs;
  const std::string json = Json(top.get(), 0);
  std::string expected;
  for (int i = 0; i < 17; ++i) expected += "{\"r" + std::to_string(i) + "\":";
  expected += "null" + std::string(17, '}');  // r16 is at depth 17
  EXPECT_EQ(json, expected);
  // The cut is reported once in the log, not once for each level that is dropped.
  EXPECT_EQ(logs.TextsOf("tarvo"),
            std::vector<std::string>{"XmElem Json export Max Depth exceeded"});
  EXPECT_EQ(Jq(json), json);
}

// Arrays grow: nums had two instances and gets three more. Single values are overwritten, and the
// unknown key zzz is skipped with its nested content. Single quotes, a comment and a trailing
// comma are accepted, and a plain value for the repeated tag creates one instance without needing
// an array.
TEST_F(ElemJsonTest, ReaderAppendsOverwritesAndSkips) {
  AddItem(Child(rec, "nums"), 8);
  AddItem(Child(rec, "nums"), 9);
  ASSERT_EQ(ReadJson(rec, R"({"a":'y', /* comment */ "zzz":[1,2,{"q":1}],"nums":[1,2,3],)"
                          R"("b":-7,"items":[{"x":4}],"tag":"one",})"),
            0)
      << GetLastRaisedMessageForTest();
  EXPECT_EQ(ValueText(Child(rec, "a")), "y");
  EXPECT_EQ(Child(rec, "nums")->Children.count, 5u);
  EXPECT_EQ(static_cast<XmInteger*>(Child(rec, "b"))->Value, -7);
  EXPECT_EQ(Json(Child(rec, "items"), 0), R"([{"x":4}])");
  EXPECT_EQ(ValueText(Child(rec, "tag")), "one");
}

// Status 13 is for broken structure, such as a missing colon or comma or an unquoted key. Status 8
// with "Invalid JSON" is for a place where a value belongs but none can be read, such as a brace
// after the colon or a minus before text.
TEST_F(ElemJsonTest, ReaderErrors) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {R"({"a" "y"})", 13},      {R"({"a":"y" "b":1})", 13}, {R"({a:"y"})", 13},
      {R"({"nums":[1 2]})", 13}, {R"({"a":})", 8},           {R"({"b":-"x"})", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadJson(rec, c.text), c.status);
    if (c.status == 8) {
      EXPECT_STREQ(GetLastRaisedMessageForTest(), "Invalid JSON");
    }
  }
  // 100000 unclosed brackets are opened at the top level, in a known array and in place of an
  // integer. The reader has to come back with an error status in each case rather than recurse
  // until the stack is exhausted.
  for (const char* open : {"[", "{\"nums\":", "{\"items\":[{\"x\":"}) {
    SCOPED_TRACE(open);
    std::string deep = open;
    for (int i = 0; i < 100000; ++i) deep += "[";
    EXPECT_NE(ReadJson(rec, deep), 0);
  }
}

TEST_F(ElemJsonTest, ScriptExportUsesTheElementWriter) {
  // The script export reaches the element writer through a registration, so this call has to come
  // before WriteJsonObject. The result equals the text with WriteEmpty at 1.
  RegisterElemJsonWriter();
  ASSERT_EQ(Child(rec, "a")->SetValue(StrValue("x")), 0);
  BmVariant value;
  value.SetObject(rec);
  BmBlock block;
  ASSERT_EQ(WriteJsonObject(value, &block, JsonExportOptions::Defaults(), 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data), block.size), Json(rec, 1));
}

}  // namespace
