/*
 * Builds script values in memory, writes them as JSON into a BmBlock and compares the bytes
 * exactly, so a change of spacing, escaping or number form fails here. Small helpers wrap scalars
 * and objects in a BmVariant, and Write carries the value and the options to WriteJsonObject;
 * expected texts are literals, are put together by loops, or come from std::to_chars. Containers
 * keep their own reference to what is added to them, so a test releases its own reference to a
 * child once the child is stored, and the root after the last write. Objects that hold themselves
 * must have the cycle cut first.
 */
#include "scriptlib/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "support/variant_values.h"

namespace {

BmVariant Text(const char* text) {
  BmVariant value;
  value.SetString(BmStr::FromText(text));
  return value;
}
BmVariant Integer(int64_t n) {
  BmVariant value;
  value.SetInteger(n);
  return value;
}
BmVariant Real(double x) {
  BmVariant value;
  value.SetReal(x);
  return value;
}
BmVariant Bool(bool b) {
  BmVariant value;
  value.SetBool(b);
  return value;
}
// An object value holding the creator's reference.
BmVariant Object(BmObject* object) {
  BmVariant value;
  // Callers still release the object themselves, which lets one object be wrapped again for
  // several writes.
  value.SetObject(object);
  return value;
}

std::string Write(const BmVariant& value, const JsonExportOptions& options) {
  BmBlock block;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a string. After a failure the caller still gets whatever the block holds.
  EXPECT_EQ(WriteJsonObject(value, &block, options, 0), 0);
  EXPECT_EQ(block.status, 0);
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

std::string Write(const BmVariant& value) { return Write(value, JsonExportOptions::Defaults()); }

TEST(JsonWriterTest, ScalarsByKind) {
  JsonExportOptions large = JsonExportOptions::Defaults();
  // Quoting starts at 2^32: 4294967296 becomes a string and 4294967295 stays a number. It looks at
  // the value, not the magnitude, so -5000000000 stays a number too.
  large.largeIntegersAsStrings = true;
  BmVariant undefined;
  BmVariant null;
  null.SetNull();
  struct Case {
    BmVariant value;
    bool large;
    const char* json;
  } cases[] = {
      {Real(1.5), false, "1.5"},
      {Real(100.0), false, "100"},
      {Real(-0.25), false, "-0.25"},
      {Real(0.1), false, "0.1"},
      {Real(NAN), false, "null"},
      {Real(INFINITY), false, "null"},
      {Integer(4294967296), true, "\"4294967296\""},
      {Integer(4294967295), true, "4294967295"},
      {Integer(-5000000000), true, "-5000000000"},
      {Integer(4294967296), false, "4294967296"},
      {Bool(true), false, "true"},
      {Bool(false), false, "false"},
      {null, false, "null"},
      {undefined, false, "{}"},
      // The five two-character escapes; other control bytes as \u00XX.
      {Text("a\tb\nc\rd\"e\\f"), false, "\"a\\tb\\nc\\rd\\\"e\\\\f\""},
      {Text("x\x01y\x0cz\x1f/\x7f"), false, "\"x\\u0001y\\u000cz\\u001f/\x7f\""},
      {Text("caf\xc3\xa9"), false, "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Write(c.value, c.large ? large : JsonExportOptions::Defaults()), c.json);
  }
  BmVariant date;
  date.SetDate(DateTime::Make(2024, 3, 9));
  EXPECT_EQ(Write(date), "\"2024-03-09\"");
  // With a time given, the time and the offset are written as well; the last argument, 1, appears
  // as +01:00.
  date.SetDate(DateTime::Make(2024, 3, 9, 7, 5, 4, 1));
  EXPECT_EQ(Write(date), "\"2024-03-09T07:05:04+01:00\"");
}

TEST(JsonWriterTest, UndefinedMembersAreLeftOutButUndefinedElementsAreWritten) {
  JsObject* object = JsObject::New();
  JsArray* array = JsArray::New();
  BmVariant undefined;
  ASSERT_EQ(array->AppendCopy(Integer(1)), 0);
  // Dropping this element would move later ones to other indexes, whereas a missing member
  // disturbs no other member.
  ASSERT_EQ(array->AppendCopy(undefined), 0);
  object->AddProperty(AtomOf("gone"), undefined);
  object->AddProperty(AtomOf("list"), Object(array));
  array->Release();
  object->AddProperty(AtomOf("s"), Text(""));
  EXPECT_EQ(Write(Object(object)), "{\"list\":[1,{}],\"s\":\"\"}");

  JsonExportOptions skip = JsonExportOptions::Defaults();
  // Takes out the member s with its empty string as well; the undefined element in the list stays
  // as {}.
  skip.skipEmptyValues = true;
  EXPECT_EQ(Write(Object(object), skip), "{\"list\":[1,{}]}");
  JsArray* fields = JsArray::New();
  ASSERT_EQ(fields->AppendCopy(Text("s")), 0);
  JsonExportOptions named = JsonExportOptions::Defaults();
  // Fields are matched by member name, here s. The array is released only after the write that
  // uses these options.
  named.skipFields = fields;
  EXPECT_EQ(Write(Object(object), named), "{\"list\":[1,{}]}");
  fields->Release();
  object->Release();
}

TEST(JsonWriterTest, PrettyFormMatchesTheDocumentedLayout) {
  JsObject* inner = JsObject::New();
  inner->AddProperty(AtomOf("c"), Bool(true));
  JsObject* outer = JsObject::New();
  outer->AddProperty(AtomOf("a"), Integer(1));
  outer->AddProperty(AtomOf("b"), Object(inner));
  inner->Release();
  JsonExportOptions pretty = JsonExportOptions::Defaults();
  pretty.pretty = true;
  // Lines end in CR LF and members are indented by one tab per level. An object as a member value
  // stays on the line of its name, with its own indentation before the brace, hence the tab
  // between the colon's space and the brace. Array elements share one line, and an empty object
  // still gets both line breaks.
  EXPECT_EQ(Write(Object(outer), pretty),
            "{\r\n\t\"a\": 1,\r\n\t\"b\": \t{\r\n\t\t\"c\": true\r\n\t}\r\n}");
  outer->Release();

  JsArray* array = JsArray::New();
  ASSERT_EQ(array->AppendCopy(Integer(1)), 0);
  ASSERT_EQ(array->AppendCopy(Integer(2)), 0);
  EXPECT_EQ(Write(Object(array), pretty), "[\r\n1,2\r\n]");
  array->Release();
  JsObject* empty = JsObject::New();
  EXPECT_EQ(Write(Object(empty), pretty), "{\r\n\r\n}");
  empty->Release();
}

TEST(JsonWriterTest, PlainObjectBelowMaxDepthBecomesNullWithOneLogLine) {
  // 18 objects: the one at depth 17 is past the default limit of 16.
  JsObject* root = JsObject::New();
  JsObject* current = root;
  for (int depth = 1; depth <= 17; ++depth) {
    JsObject* child = JsObject::New();
    current->AddProperty(AtomOf("x"), Object(child));
    // The parent's reference keeps the child alive, so current stays valid and releasing root at
    // the end frees the whole chain.
    child->Release();
    current = child;
  }
  // Sits in the object past the limit, so it must not show up in the output.
  current->AddProperty(AtomOf("leaf"), Integer(1));
  ScopedLogCapture log;
  std::string expected;
  // The objects at depths 0 to 16 are written, which makes 17 openings; the one at depth 17 is
  // replaced by null.
  for (int i = 0; i < 17; ++i) expected += "{\"x\":";
  expected += "null";
  for (int i = 0; i < 17; ++i) expected += "}";
  EXPECT_EQ(Write(Object(root)), expected);
  EXPECT_EQ(log.TextsOf("tarvo"), std::vector<std::string>{"Json export Max Depth exceeded"});
  root->Release();
}

TEST(JsonWriterTest, ValuesThatHoldThemselvesEnd) {
  ScopedLogCapture log;
  // An array inside itself, with no plain object on the way.
  JsArray* array = JsArray::New();
  // The array now holds a reference to itself, so releasing the creator's reference alone would
  // never free it.
  ASSERT_EQ(array->AppendCopy(Object(array)), 0);
  JsonExportOptions unlimited = JsonExportOptions::Defaults();
  // Puts maxDepth out of the way, so that kMaxJsonNesting is the bound that ends the recursion.
  // Levels 0 to kMaxJsonNesting each open a bracket, one more than the constant, and the next
  // level is null.
  unlimited.maxDepth = 0xFFFFFFFF;
  std::string text = Write(Object(array), unlimited);
  EXPECT_EQ(text,
            std::string(kMaxJsonNesting + 1, '[') + "null" + std::string(kMaxJsonNesting + 1, ']'));
  array->RemoveElem(0);  // breaks the cycle so the array can go
  array->Release();

  // An array nested in itself through a plain object stops at maxDepth.
  JsArray* outer = JsArray::New();
  JsObject* holder = JsObject::New();
  holder->AddProperty(AtomOf("again"), Object(outer));
  ASSERT_EQ(outer->AppendCopy(Object(holder)), 0);
  holder->Release();
  text = Write(Object(outer));
  std::string expected;
  // Arrays fall on even depths and objects on odd ones. Eight pairs fill depths 0 to 15, the array
  // at depth 16 is still written, and the object at depth 17 becomes null.
  for (int i = 0; i < 8; ++i) expected += "[{\"again\":";
  expected += "[null]";
  for (int i = 0; i < 8; ++i) expected += "}]";
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(log.TextsOf("tarvo").empty());
  // The holder is still alive through the reference in outer. Deleting its member cuts the cycle,
  // so the release of outer can free both.
  holder->DeleteMember(AtomOf("again"));
  outer->Release();
}

TEST(JsonWriterTest, OtherClassesGiveTheirValueOrTheirClassName) {
  class Valued : public BmObject {
   public:
    BmStr GetClassName() const override { return BmStr::FromText("Valued"); }
    int GetValue(BmVariant* out) override {
      out->SetInteger(42);
      return 0;
    }
  };
  class Opaque : public BmObject {
   public:
    // Without a GetValue of its own the object is written by name, and the name is what this
    // method returns, not the C++ class.
    BmStr GetClassName() const override { return BmStr::FromText("JsDictionary"); }
  };
  auto* valued = new Valued();
  auto* opaque = new Opaque();
  EXPECT_EQ(Write(Object(valued)), "42");
  EXPECT_EQ(Write(Object(opaque)), "\"$object:JsDictionary\"");
  valued->Release();
  opaque->Release();
  EXPECT_EQ(std::string(QuoteJsonString(BmStr::FromText("a\"b")).Text()), "\"a\\\"b\"");
  BmVariant value = Integer(7);
  EXPECT_EQ(std::string(ValueToJsonText(value, JsonExportOptions::Defaults()).Text()), "7");
}

// Every text the writer makes is JSON that jq reads back to the same value.
TEST(JsonWriterTest, OutputIsStrictJsonForJq) {
  JsObject* object = JsObject::New();
  // These control bytes all go into the file escaped. jq prints 08 and 0c with its own short forms
  // \b and \f, which is why the expected text differs from the writer's spelling.
  object->AddProperty(AtomOf("controls"), Text("\x01\x02\x08\x0b\x0c\x1b\x1f end"));
  object->AddProperty(AtomOf("escapes"), Text("tab\tlf\ncr\rquote\"back\\"));
  object->AddProperty(AtomOf("utf8"), Text("\xc3\xa9\xe2\x82\xac"));
  object->AddProperty(AtomOf("reals"), Real(-12345.678));
  object->AddProperty(AtomOf("nan"), Real(NAN));
  // Like utf8 and reals, this member is not in the jq filter; it is checked only in that jq must
  // parse the whole file.
  object->AddProperty(AtomOf("big"), Integer(INT64_MIN));
  JsArray* array = JsArray::New();
  BmVariant undefined;
  BmVariant null;
  null.SetNull();
  ASSERT_EQ(array->AppendCopy(undefined), 0);
  ASSERT_EQ(array->AppendCopy(null), 0);
  ASSERT_EQ(array->AppendCopy(Bool(false)), 0);
  object->AddProperty(AtomOf("list"), Object(array));
  array->Release();
  TempDir dir;
  JsonExportOptions pretty = JsonExportOptions::Defaults();
  pretty.pretty = true;
  for (const JsonExportOptions& options : {JsonExportOptions::Defaults(), pretty}) {
    SCOPED_TRACE(options.pretty ? "pretty" : "compact");
    const std::string file = dir.WriteFile("out.json", Write(Object(object), options));
    // Errors from jq are redirected into the compared text, so a refused file shows jq's message
    // in the failure.
    EXPECT_EQ(RunCommand("jq -c .controls,.escapes,.list,.nan " + ShellQuote(file) + " 2>&1"),
              "\"\\u0001\\u0002\\b\\u000b\\f\\u001b\\u001f end\"\n"
              "\"tab\\tlf\\ncr\\rquote\\\"back\\\\\"\n"
              "[{},null,false]\nnull");
  }
  object->Release();
}

}  // namespace

namespace {

// Each byte that needs an escape, at every place of texts of 1 to 20 and
// of 300 bytes among plain ASCII and UTF-8 bytes: the writer skips plain
// stretches a word at a time (short texts and long ones on different
// roads), so a special byte must be found wherever it falls.
TEST(JsonWriterTest, EscapesAreFoundAtEveryPlace) {
  // The length 7 is spelled out and must match the literal. The zero byte is added separately,
  // which makes eight specials.
  const std::string specials = std::string("\"\\\t\n\r\x01\x1f", 7) + std::string(1, '\0');
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\r': return "\\r";
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        return hex;
      }
    }
  };
  std::vector<size_t> lengths = {300, 301};  // past the texts written in one step
  for (size_t length = 1; length <= 20; ++length) lengths.push_back(length);
  for (size_t length : lengths) {
    for (size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        std::string text(length, 'a');
        for (size_t i = 0; i < length; i += 3) text[i] = static_cast<char>(0xc3);  // high bytes
        // Set after the high bytes; the other way round, a special at place 0, 3, 6 and so on
        // would be overwritten.
        text[at] = special;
        std::string expected = "\"";
        // Must be unsigned: where char is signed, 0xc3 would be negative, pass the test for less
        // than 0x20 and be expected as an escape.
        for (unsigned char c : text) {
          expected += (c < 0x20 || c == '"' || c == '\\') ? escaped(c) : std::string(1, c);
        }
        expected += "\"";
        BmStr bytes;
        // Assigned with an explicit length, since a C string would end at the zero byte under
        // test.
        ASSERT_EQ(bytes.AssignBytes(text.data(), text.size()), 0);
        BmVariant value;
        value.SetString(std::move(bytes));
        SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " byte "
                                        << static_cast<int>(special));
        EXPECT_EQ(Write(value), expected);
        ReleaseValueObject(value);
      }
    }
  }
}

// Reals take the shortest text that reads back as the same double, in the
// shorter of the fixed and the exponent form (fixed on a tie, no "+"),
// integral values below 2^63 as plain digits: here against the standard
// library's own shortest forms, for decimals of 1 to 17 digits at many
// scales, integral values around 2^53, and the borders of the forms.
TEST(JsonWriterTest, RealsAreTheShortestTextThatReadsBack) {
  auto expected = [](double x) {
    char text[64];
    // Plain to_chars may pick the exponent form for integral values: 1e15 would come out as 1e+15.
    // Asking for fixed gives 1000000000000000. Negative zero also counts as integral and gives -0.
    const bool integral = std::fabs(x) < 0x1p63 && std::trunc(x) == x;
    const auto result = integral ? std::to_chars(text, text + sizeof text, x, std::chars_format::fixed)
                                 : std::to_chars(text, text + sizeof text, x);
    std::string written(text, result.ptr);
    // to_chars writes a sign in a positive exponent; 1e22 gives 1e+22, and the writer's form is
    // 1e22.
    const size_t plus = written.find('+');
    if (plus != std::string::npos) written.erase(plus, 1);
    return written;
  };
  std::vector<double> values = {0.01,   0.0099999, 0.001,  0.1 + 0.2, 1.0 / 3,       -0.0,
                                0.05,   0.015,     0.5e-2, 999999999999999.9, 99999999999999.98,
                                1e15,   1e15 + 0.5, 123456789012345.6, 0x1p53, 0x1p53 + 2,
                                0x1p53 - 1, -0x1p53 + 1, 0x1p63, 1e22, 5e-324, 1.7976931348623157e308};
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the upper 53 are used. The
    // fixed seed gives the same values in every run.
    return seed >> 11;
  };
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 17);
    uint64_t mantissa = 0;
    // At most 17 digits, so the number stays below 10^17 and cannot overflow 64 bits.
    for (int d = 0; d < digits; ++d) mantissa = mantissa * 10 + next() % 10;
    const int scale = static_cast<int>(next() % 24) - 12;
    // Scales run from -12 to 11; digits 1234 with scale -3 give about 1.234. Rounding in pow or in
    // the cast does no harm, because the expected text is made from x itself.
    double x = static_cast<double>(mantissa) * std::pow(10.0, scale);
    if (next() % 4 == 0) x = -x;
    values.push_back(x);
    uint64_t bits = next();
    std::memcpy(&x, &bits, sizeof x);
    // Infinities and NaN are written as null and have no shortest text to compare.
    if (std::isfinite(x)) values.push_back(x);
  }
  for (double x : values) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << x);
    // ASSERT stops at the first mismatch instead of reporting thousands; the hexfloat trace names
    // that double exactly.
    ASSERT_EQ(Write(Real(x)), expected(x));
  }
}

// Member names are written quoted and escaped (or as they are without
// quoteNames), the same for every object that repeats them, for more names
// than the writer remembers and for long ones.
TEST(JsonWriterTest, MemberNamesAreEscapedInEveryObject) {
  std::vector<std::string> names = {"a\"b", "tab\there", "back\\slash", "caf\xc3\xa9",
                                    std::string(300, 'n'), std::string(20, '"')};
  for (int i = 0; i < 150; ++i) names.push_back("name" + std::to_string(i));
  JsArray* list = JsArray::New();
  for (int round = 0; round < 3; ++round) {
    JsObject* record = JsObject::New();
    for (size_t i = 0; i < names.size(); ++i) {
      // The value is the name's index, the same in each round, so all three records must give one
      // identical text.
      record->AddProperty(AtomOf(names[i].c_str()), Integer(static_cast<int64_t>(i)));
    }
    ASSERT_EQ(list->AppendCopy(Object(record)), 0);
    record->Release();
  }
  JsonExportOptions bare = JsonExportOptions::Defaults();
  bare.quoteNames = false;
  for (bool quoted : {true, false}) {
    SCOPED_TRACE(quoted);
    std::string record = "{";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) record += ",";
      // The quoted form is taken from writing the name as a string value, so names and values must
      // escape alike. Without quotes the name goes out raw, even one holding a quote or a tab, and
      // the result is then not strict JSON.
      record += quoted ? Write(Text(names[i].c_str())) : names[i];
      record += ":" + std::to_string(i);
    }
    record += "}";
    EXPECT_EQ(Write(Object(list), quoted ? JsonExportOptions::Defaults() : bare),
              "[" + record + "," + record + "," + record + "]");
  }
  BmVariant value = Object(list);
  ReleaseValueObject(value);
}

// Texts longer than the writer's buffers, strings longer than a chunk
// among them, come out whole and after what the block already held.
TEST(JsonWriterTest, LongTextsCrossTheWritersBuffers) {
  for (size_t longest : {size_t{10}, size_t{5000}, size_t{70000}, size_t{300000}}) {
    SCOPED_TRACE(longest);
    JsArray* list = JsArray::New();
    std::string expected = "[";
    // Runs until about 1.2 million bytes are expected. Every seventh string has the long size,
    // starting with the first, and the others have 0 to 49 characters, so buffer borders fall at
    // varied places. The letter changes with i, which makes a lost or swapped piece visible.
    for (size_t i = 0; expected.size() < 1200000; ++i) {
      const std::string text(i % 7 == 0 ? longest : i % 50, static_cast<char>('a' + i % 26));
      BmVariant value;
      value.SetString(BmStr::FromText(text.c_str()));
      ASSERT_EQ(list->AppendCopy(value), 0);
      expected += (i > 0 ? ",\"" : "\"") + text + "\"";
    }
    expected += "]";
    BmBlock block;
    uint64_t count = 0;
    // Five bytes already in the block, which the writer must keep and append to.
    ASSERT_EQ(block.Write("head:", 5, &count), 0);
    BmVariant value = Object(list);
    EXPECT_EQ(WriteJsonObject(value, &block, JsonExportOptions::Defaults(), 0), 0);
    EXPECT_EQ(block.status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data), block.size),
              "head:" + expected);
    BmStr detached;
    block.DetachStr(&detached);
    // The detached string has to cover the five bytes of the head as well as the JSON.
    EXPECT_EQ(detached.length, expected.size() + 5);
    ReleaseValueObject(value);
  }
}

}  // namespace
