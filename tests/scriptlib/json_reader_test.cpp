/*
 * Reads JSON text into script values and class objects and compares the outcome as text, using the
 * writer to turn values back into JSON. Plain cases go through a helper that gives either that
 * JSON or the status with its messages. Class cases first register two declarations, then read
 * text that names its class or fill an existing object by its declared members. Further tests
 * cover exact numbers, nesting depth, reported positions and changes to objects after reading.
 */
#include "scriptlib/json_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "json_values.h"
#include "library_harness.h"
#include "script/js_object.h"
#include "script/js_parser.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/json_writer.h"

namespace {

// The value read back as compact JSON, or "!" + the error's message, then
// " / " + the inner error's message when there is one.
std::string Read(const std::string& text, JsonImportOptions options = {},
                 JsSourcePos position = {}) {
  BmStr source;
  EXPECT_EQ(source.AssignBytes(text.data(), text.size()), 0);
  BmVariant value;
  const int status = ParseJsonText(source, position, options, &value);
  if (status != 0) {
    std::string out = "!" + std::to_string(status);
    // A status without recorded error info leaves just the number, as "!13" for the doubled byte
    // order mark.
    if (BmErrorInfo* error = CurrentErrorFor(status)) {
      out += " " + std::string(error->message.Text());
      if (error->inner != nullptr) out += " / " + std::string(error->inner->message.Text());
    }
    return out;
  }
  // The text is made before the release, which may end the object.
  std::string json = ToJson(value);
  ReleaseValueObject(value);
  return json;
}

TEST(JsonReaderTest, ValuesAndErrors) {
  // The reader takes more than strict JSON: bare or single-quoted names, a trailing comma, and
  // words after the first value. A repeated name keeps its first place and takes the last value.
  // Offset counts the bytes up to the end of the refused token: in [1 2] the 2 ends at 4, in {a:
  // if} the word ends at 6. Past a line break the line is given instead, counted from 0.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{a: 1, 'b': 2,}", "{\"a\":1,\"b\":2}"},
      {"[1, 'x', true, null, -1.5, -7, 2.25e2]", "[1,\"x\",true,null,-1.5,-7,225]"},
      {"\"\\u00e9\\t\"", "\"\xc3\xa9\\t\""},
      {"{} and more words", "{}"},
      {"{\"a\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"[1,,2]", "!8 Invalid JSON.\nOffset: 4"},
      {"", "!8 Invalid JSON."},
      {"-'x'", "!8 Invalid JSON.\nOffset: 4"},
      {"{\n\"a\" 1}", "!8 Invalid JSON.\nLine 1 / ':' expected"},
      {"{\"a\":1 \"b\":2}", "!8 Invalid JSON.\nOffset: 10 / '}' expected"},
      {"[1 2]", "!8 Invalid JSON.\nOffset: 4 / ']' expected"},
      {"{1: 2}", "!8 Invalid JSON.\nOffset: 2 / Field name expected"},
      {"{a: if}", "!8 Invalid JSON.\nOffset: 6"},
      {"\xEF\xBB\xBF{\"a\": [1]}", "{\"a\":[1]}"},
      {"\xEF\xBB\xBF", "!8 Invalid JSON."},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "!13"},  // only one mark is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.expected);
  }
}

// What the writer writes reads back as the same value: reals to the bit
// (tiny, negative and huge ones too), integers as integers.
TEST(JsonReaderTest, WrittenNumbersReadBackEqual) {
  struct Case {
    BmVariant value;
    const char* json;
  };
  auto real = [](double x) {
    BmVariant v;
    v.SetReal(x);
    return v;
  };
  auto integer = [](int64_t n) {
    BmVariant v;
    v.SetInteger(n);
    return v;
  };
  // 5e-324 is the smallest positive double. 9007199254740993 is 2^53 + 1, which no double can
  // hold, so reading integers by way of a double would give ...992 and fail.
  const Case cases[] = {
      {real(1e-7), "1e-07"},
      {real(-1e-300), "-1e-300"},
      {real(0.1), "0.1"},
      {real(1.0 / 3), "0.3333333333333333"},
      {real(-2.5e-5), "-2.5e-05"},
      {real(123456.789), "123456.789"},
      {real(1e308), "1e308"},
      {real(-1.7976931348623157e308), "-1.7976931348623157e308"},
      {real(5e-324), "5e-324"},
      {integer((int64_t{1} << 53) + 1), "9007199254740993"},
      {integer(INT64_MIN + 1), "-9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = ToJson(c.value);
    EXPECT_EQ(json, c.json);
    BmVariant back;
    ASSERT_EQ(ParseJsonText(BmStr::FromText(json.c_str()), {}, {}, &back), 0);
    // The kind is compared first, because it decides which field holds the number.
    ASSERT_EQ(back.kind, c.value.kind);
    if (c.value.kind == kKindReal) {
      // Compared as bytes, so a neighbouring double that prints almost the same does not pass.
      EXPECT_EQ(std::memcmp(&back.real, &c.value.real, sizeof(double)), 0) << back.real;
    } else {
      EXPECT_EQ(back.integer, c.value.integer);
    }
  }
  // An integral real keeps its plain digits and reads back as that number.
  EXPECT_EQ(ToJson(real(0x1p53)), "9007199254740992");
  EXPECT_EQ(ToJson(real(1e15)), "1000000000000000");
  EXPECT_EQ(ToJson(real(-3.0)), "-3");
}

TEST(JsonReaderTest, StrictModeOfObjectsFollowsTheOptions) {
  for (bool strict : {true, false}) {
    JsonImportOptions options;
    options.strictObjects = strict;
    BmVariant value;
    ASSERT_EQ(ParseJsonText(BmStr::FromText("{a:{}}"), {}, options, &value), 0);
    auto* outer = static_cast<JsObject*>(value.object);
    EXPECT_EQ(outer->strictMode, strict);
    // The option must reach nested objects too, not just the outermost.
    EXPECT_EQ(static_cast<JsObject*>(outer->members[0]->value.object)->strictMode, strict);
    ReleaseValueObject(value);
  }
}

// An object read whole keeps working as any other: members removed and
// added after the reading (past the room it was made with) keep their
// order and values, and everything is released.
TEST(JsonReaderTest, ReadObjectsChangeLikeOthers) {
  BmVariant value;
  ASSERT_EQ(ParseJsonText(BmStr::FromText(R"({"a":1,"b":"two","c":{"d":[3,"x"]}})"), {}, {},
                          &value),
            0);
  auto* object = static_cast<JsObject*>(value.object);
  const uint64_t b = MemberNameTable().InternText("b");
  const uint64_t c = MemberNameTable().InternText("c");
  EXPECT_TRUE(object->DeleteMember(b));
  BmVariant text;
  text.SetString(BmStr::FromText("later"));
  // Five more members on top of the two left, to outgrow the room sized for the three that were
  // read.
  for (const char* name : {"e", "f", "g", "h", "i"}) {
    ASSERT_EQ(object->SetProperty(MemberNameTable().InternText(name), text), 0);
  }
  // Having been removed, b comes back as a new member at the end, not at its old place after a.
  ASSERT_EQ(object->SetProperty(b, text), 0);
  // Removes a member whose value is itself an object holding an array.
  EXPECT_TRUE(object->DeleteMember(c));
  EXPECT_EQ(ToJson(value),
            R"({"a":1,"e":"later","f":"later","g":"later","h":"later","i":"later","b":"later"})");
  ReleaseValueObject(value);
}

TEST(JsonReaderTest, PositionNamesTheSourceWhenThereIsOne) {
  JsSourcePos position;
  position.source = UrlNameTable().InternText("file:///data/job.txt");
  // The brace stands one line break below the start: 4 + 1 is 5, and the message shows one more,
  // 6.
  position.line = 4;
  const std::string text = Read("[1,\n}", {}, position);
  EXPECT_EQ(text.rfind("!8 Invalid JSON.\n", 0), 0u) << text;
  EXPECT_NE(text.find("line 6"), std::string::npos) << text;
}

// Hostile nesting fails like any malformed text instead of overflowing the
// stack, in every reading form.
TEST(JsonReaderTest, DeepNestingFailsCleanly) {
  // Arrays alone, objects alone and the two in turn, so that neither form gets round the depth
  // limit.
  for (const std::string& open : {std::string("["), std::string("{a:"), std::string("[{a:")}) {
    SCOPED_TRACE(open);
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    EXPECT_EQ(Read(text).rfind("!8 Invalid JSON.", 0), 0u);
  }
  // Exactly kMaxJsonNesting levels must still be read; the limit is inclusive.
  std::string fits(kMaxJsonNesting, '[');
  fits += std::string(kMaxJsonNesting, ']');
  EXPECT_EQ(Read(fits), fits);
}

// Declares Crm.Line and Crm.Order, which between them offer simple members, an array of a class
// and an open object for the typed reader to fill.
class JsonClassReaderTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(
        Register(Write("crm.js",
                       "namespace Crm {\n"
                       "class Line { sku: string; qty: integer; }\n"
                       "class Order { id: integer; note: string; lines: Line[]; extra: object; }\n"
                       "}\n")),
        "");
  }

  // Looks the class up by its full name with the namespace. The caller owns the new object and has
  // to release it.
  JsClassObject* NewOrder() {
    JsClassDeclaration* order =
        GetCurrentCodeCollection()->FindClassByName(BmStr::FromText("Crm.Order"));
    EXPECT_NE(order, nullptr);
    JsClassObject* object = nullptr;
    EXPECT_EQ(JsClassObject::Create(order, &object), 0);
    return object;
  }

  // Fills a new order from text: its JSON, or the failure's messages.
  std::string FillOrder(const std::string& text) {
    JsParser parser;
    EXPECT_EQ(parser.SetText(text.data(), text.size()), 0);
    // The typed reader expects the parser to stand on the first token already, so one is fetched
    // beforehand.
    EXPECT_EQ(parser.NextToken(), 0);
    JsClassObject* order = NewOrder();
    int status = ParseJsonIntoClassObject(&parser, {}, order);
    std::string out;
    if (status == 0) {
      BmVariant value;
      // value is not released on its own; the Release at the end covers success and failure alike.
      value.SetObject(order);
      out = ToJson(value);
    } else {
      // Just the last raised message, without status or offset, so these expectations are shorter
      // than those of Read.
      out = "!" + std::string(GetLastRaisedMessageForTest());
    }
    order->Release();
    return out;
  }
};

TEST_F(JsonClassReaderTest, ClassNameMemberFirstGivesAClassObject) {
  // An object without any member set is written with its class name alone.
  const std::string bare = Read("{\"__qarso_class_name\": \"Crm.Order\"}");
  EXPECT_EQ(bare, "{\"__qarso_class_name\":\"Crm.Order\"}");
  // The writer's text of a class object reads back as the same class.
  EXPECT_EQ(Read(bare), bare);
  EXPECT_EQ(Read("{\"__qarso_class_name\":\"Crm.Line\",\"sku\":\"A-1\",qty:3,}"),
            "{\"__qarso_class_name\":\"Crm.Line\",\"sku\":\"A-1\",\"qty\":3}");
  // Not first: an ordinary member; without classObjects: a plain object.
  EXPECT_EQ(Read("{a:1, \"__qarso_class_name\":\"Crm.Line\"}"),
            "{\"a\":1,\"__qarso_class_name\":\"Crm.Line\"}");
  // With classObjects off, the same first member is read as ordinary data.
  JsonImportOptions plain;
  plain.classObjects = false;
  EXPECT_EQ(Read("{\"__qarso_class_name\":\"Crm.Line\"}", plain),
            "{\"__qarso_class_name\":\"Crm.Line\"}");
  // The name member with its colon ends at byte 22 and the quoted "Crm.Nothing" takes 13 more, so
  // the refused token ends at 35.
  EXPECT_EQ(Read("{\"__qarso_class_name\":\"Crm.Nothing\"}"),
            "!8 Invalid JSON.\nOffset: 35 / No such class: Crm.Nothing");
  EXPECT_EQ(Read("{\"__qarso_class_name\":1}"),
            "!8 Invalid JSON.\nOffset: 23 / Class name expected");
  EXPECT_EQ(Read("{\"__qarso_class_name\":\"Crm.Line\" sku:1}"),
            "!8 Invalid JSON.\nOffset: 36 / ',' expected");
  // The class does not declare nope, and unlike a plain object it takes no new members from the
  // text.
  EXPECT_EQ(Read("{\"__qarso_class_name\":\"Crm.Line\", nope:1}").rfind("!8 Invalid JSON.", 0), 0u);
}

TEST_F(JsonClassReaderTest, TypedReadingFillsDeclaredMembers) {
  // The elements of lines become Crm.Line objects from the declaration, without naming their class
  // in the text; the written form does name it. A comma after the last element is accepted here
  // too.
  EXPECT_EQ(FillOrder("{\"id\": 12, \"lines\": [{\"sku\":\"a\"}, {\"qty\": 2},], "
                      "\"extra\": {\"k\": [1]}}"),
            "{\"__qarso_class_name\":\"Crm.Order\",\"id\":12,\"lines\":[{\"__qarso_class_name\":"
            "\"Crm.Line\",\"sku\":\"a\"},{\"__qarso_class_name\":\"Crm.Line\",\"qty\":2}],"
            "\"extra\":{\"k\":[1]}}");
  // Typed reading wants quoted names, so {id: 1} fails here though Read takes {a: 1}.
  EXPECT_EQ(FillOrder("{id: 1}"), "!Field name expected");
  EXPECT_EQ(FillOrder("{\"nope\": 1}"), "!Unknown property: nope");
  EXPECT_EQ(FillOrder("{\"lines\": {}}"), "!'[' expected");
  // An array of a class takes objects as elements, so the bare 1 is refused where '{' should
  // stand.
  EXPECT_EQ(FillOrder("{\"lines\": [1]}"), "!'{' expected");
  EXPECT_EQ(FillOrder("[]"), "!'{' expected");
  EXPECT_EQ(FillOrder("{\"id\": 1 \"note\": \"x\"}"), "!'}' expected");
}

}  // namespace
