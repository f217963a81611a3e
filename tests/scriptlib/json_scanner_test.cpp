// ParseJsonText reads plain JSON with its own scanner and hands anything
// else to the script tokenizer; these tests hold it to what reading every
// token with the tokenizer gives.
#include "scriptlib/json_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "json_values.h"
#include "script/js_object.h"
#include "script/js_parser.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"

namespace {

// The kinds of a value and of everything inside it, so that an integer and
// a real of the same text, or two strings that differ after a zero byte,
// do not pass as equal.
std::string Shape(const BmVariant& value) {
  std::string out = std::to_string(value.kind);
  if (value.kind == kKindString) out += ":" + std::string(value.text.Text(), value.text.length);
  if (value.kind == kKindReal) {
    char bits[40];
    snprintf(bits, sizeof bits, ":%a", value.real);
    out += bits;
  }
  if (value.kind != kKindObject || value.object == nullptr) return out;
  out += "(";
  if (value.object->IsClass("JsObject")) {
    for (const JsMember* member : static_cast<JsObject*>(value.object)->members.entries) {
      out += std::to_string(member->Name()) + "=" + Shape(member->value) + ",";
    }
  } else {
    uint64_t position = 0;
    BmVariant element;
    uint64_t next = 0;
    while (value.object->GetNext(position, &element, &next) == 0) {
      out += Shape(element) + ",";
      ReleaseValueObject(element);
      position = next;
    }
  }
  return out + ")";
}

std::string Outcome(int status, const BmVariant& value) {
  if (status == 0) return ToJson(value) + " " + Shape(value);
  std::string out = "!" + std::to_string(status);
  if (BmErrorInfo* error = CurrentErrorFor(status)) {
    out += " " + std::string(error->message.Text());
    if (error->inner != nullptr) out += " / " + std::string(error->inner->message.Text());
  }
  return out;
}

std::string ReadOutcome(const std::string& text) {
  BmStr source;
  EXPECT_EQ(source.AssignBytes(text.data(), text.size()), 0);
  BmVariant value;
  const int status = ParseJsonText(source, {}, {}, &value);
  std::string out = Outcome(status, value);
  if (status == 0) ReleaseValueObject(value);
  return out;
}

// Every token from the tokenizer, the failure reported as ParseJsonText
// reports it.
std::string ReadByTokenizer(const std::string& text) {
  const uint64_t skipped = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  JsParser parser;
  parser.jsonText = true;
  if (int status = parser.SetText(text.data() + skipped, text.size() - skipped)) {
    return "!" + std::to_string(status);
  }
  if (int status = parser.NextToken()) return "!" + std::to_string(status);
  BmVariant value;
  int status = ParseJsonValue(&parser, {}, &value);
  if (status == 0) {
    std::string out = Outcome(0, value);
    ReleaseValueObject(value);
    return out;
  }
  std::string message = "Invalid JSON.";
  if (parser.pos.line != 0) {
    message += "\nLine " + std::to_string(parser.pos.line);
  } else if (parser.offset != 0) {
    message += "\nOffset: " + std::to_string(parser.offset);
  }
  status =
      status == 13 ? RaiseError(message.c_str()) : RaiseErrorWithInner(message.c_str(), status);
  return Outcome(status, value);
}

TEST(JsonScannerTest, ReadsWhatTheTokenizerReads) {
  const std::vector<std::string> texts = {
      // Strings and their escapes.
      R"(["a\"b\\c\/d\b\f\n\r\t\x\'", 'it\'s', "", ''])",
      R"(["\u00e9", "\ud83d\ude00", "\ud83d", "\ude00\ud83d", "a\u0000b", "\u12", "\uZZZZ"])",
      "[\"a\\\nb\", \"line\nfeed\", \"\x01\x02\", \"\t\"]",
      "{\"k\\u0000x\": 1, \"k\\u0000y\": 2}",
      // Escapes far apart in long strings (the decoding buffer grows as it
      // goes), and escapes on both sides of a \u escape.
      "[\"" + std::string(70, 'a') + "\\t" + std::string(200, 'b') + "\\n\\\"" +
          std::string(9, 'c') + "\\\\\", \"x\\t\\u00e9\\ny\", \"\\u00e9\\t" +
          std::string(90, 'd') + "\\b\"]",
      "\"unterminated",
      "[\"a\\",
      "`plain`",
      "[`a${1}b`]",
      // Numbers.
      "[0, -0, 007, 1.5, 1., 1e5, 1E+5, 1e-5, -2.5e-3, 0.1]",
      "[9223372036854775807, 9223372036854775808, -9223372036854775808]",
      "[123456789012345678901234567890, 1e400]",
      "[0.25, 123.456, 99999999999999.9, 999999999999999, 1234567890123456, 00.5]",
      "[0.000000000000001, 12345678.87654321, 3.141592653589793, 0.30000000000000004]",
      "[1e]",
      "[1.2.3]",
      "[.5]",
      "[0x1F]",
      "[1_000]",
      "[1e+]",
      "[-]",
      "-",
      // Words and operators.
      "[true, false, null, undefined, TypeStr, NaN]",
      "[truex]",
      "[nul]",
      "{in: 1}",
      "{null: 1, true: 2}",
      "[--1]",
      "[-=1]",
      "[- 1]",
      "[-true]",
      "[-\"x\"]",
      "[-undefined]",
      "+1",
      "!",
      // Comments, blanks and structure.
      "/* c */ [1, // x\n 2]",
      "[1, /* never closed",
      "[1,\n\n 2, /* a\nb */ 3]",
      " \r\n\t\v\f[ ]",
      "",
      "   ",
      "\n\n",
      "{} and more",
      "[1] ]",
      "{\"a\":1,\"a\":2}",
      "[1,2,]",
      "{,}",
      "{\"a\" 1}",
      "[1 2]",
      "{a:1 b:2}",
      "[(1)]",
      "[1;2]",
      "[1?2]",
      "{\"a\":}",
      "[1,\x01]",
      "\xEF\xBB\xBF[1]",
      "\xEF\xBB[1]",
      "[\n1,\n\"x\ny\",\n@]",
      "[\"a\",\n 'b\n', @]",
      "{\n\"a\":\n[1,\n{b: 2 c}]}",
      // Records whose names the reading remembers from the object before.
      "[{\"a\":1,\"b\":2},{\"a\":3,\"c\":4},{\"a\":5,\"b\":6,\"c\":7},{\"b\":8},{}]",
      "[{\"ab\":1},{\"a\":2},{\"abc\":3},{\"ab\" :4},{ \"ab\":5}]",
      "[{\"a\":1},{'a':2},{\"a\":3},{a:4}]",
      "[{\"a\\nb\":1,\"x\ny\":2},{\"a\\nb\":3,\"x\ny\":4},\n@]",
      "[{\"a\\nb\":1,\"x\ny\":2},{\"a\\nb\":3,\"x\ny\":4}]\n\"unterminated",
      "[{\"a\":1,\"a\":2},{\"a\":3,\"a\":4,\"b\":5}]",
      "[{\"a_name_of_twenty_two__\":1},{\"a_name_of_twenty_two__\":2}]",
      "[{\"a\":1,},{\"a\":2,},]",
      // Records of one shape, then a name repeated in the same places.
      "[{\"a\":1,\"b\":2},{\"a\":1,\"b\":2},{\"a\":3,\"a\":4},{\"a\":5,\"a\":6},"
      "{\"a\":7,\"b\":8,\"a\":9},{\"a\":7,\"b\":8}]",
      "[{\"a\":{\"b\":{\"c\":[{\"d\":1}]}}},{\"a\":{\"b\":{\"c\":[{\"d\":2}]}}}]",
      "[{\"a\":1},{\"__qarso_class_name\":\"NoSuchClass\",\"a\":2}]",
      "[{\"__qarso_class_name\":1}]",
      "[{\"x\":1,\"__qarso_class_name\":\"NoSuchClass\"}]",
      // A complete value, then a token the tokenizer refuses or reads.
      "{\"a\":1} \"unterminated",
      "[1]\n\n/* never closed",
      "\"text\" `a${",
      "true x",
      "-\n7",
      "[- 1, -\n2, -1.5]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadOutcome(text), ReadByTokenizer(text));
  }
}

// Nesting at the bound and one past it, with the failure at the bottom
// and at the end.
TEST(JsonScannerTest, NestingBoundReadAsTheTokenizerReadsIt) {
  for (uint32_t depth : {kMaxJsonNesting, kMaxJsonNesting + 1}) {
    for (const std::string bottom : {"1", "@"}) {
      SCOPED_TRACE(std::to_string(depth) + bottom);
      std::string arrays = std::string(depth, '[') + bottom + std::string(depth, ']');
      EXPECT_EQ(ReadOutcome(arrays), ReadByTokenizer(arrays));
      std::string objects;
      for (uint32_t i = 0; i < depth; ++i) objects += "{\"k\":";
      objects += bottom + std::string(depth, '}');
      EXPECT_EQ(ReadOutcome(objects), ReadByTokenizer(objects));
    }
  }
}

// Lists of records whose shapes change from one record to the next (names
// left out, added, reordered, quoted otherwise, escaped, with line feeds)
// read as the tokenizer reads them.
TEST(JsonScannerTest, RecordsOfChangingShapesReadAsTheTokenizerReadsThem) {
  const std::vector<std::string> names = {
      "\"id\"",    "\"name\"",        "'id'",  "\"na\\u006De\"",
      "\"i\\nd\"", "\"multi\nline\"", "\"n\"", "\"a_member_name_longer_than_twenty\""};
  uint64_t seed = 7;
  const auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 20; ++round) {
    std::string text = "[";
    for (int record = 0; record < 30; ++record) {
      text += record > 0 ? (next(4) == 0 ? ",\n" : ",") : "";
      text += "{";
      const uint64_t members = next(5);
      for (uint64_t m = 0; m < members; ++m) {
        // Mostly the same names in the same places, so that remembered
        // names are found and then missed.
        const uint64_t pick = next(3) == 0 ? next(names.size()) : m % 3;
        text += (m > 0 ? "," : "") + names[pick] + ":" +
                (next(2) == 0 ? std::to_string(next(1000)) : "[\"v\", {\"n\":-1.5}]");
      }
      text += "}";
    }
    // ReadOutcome to the end; refused inside; read, then refused after the value
    // (the message then gives the line the reading reached).
    text += round % 3 == 0 ? "]" : round % 3 == 1 ? ", @]" : "] \"open";
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadOutcome(text), ReadByTokenizer(text));
  }
}

// Long lists (whose pending elements an array may take over whole) at the
// top, first inside another list, after other elements, inside an object,
// and with a failure after them, read as the tokenizer reads them; the
// same text read twice gives the same value.
TEST(JsonScannerTest, LongListsReadAsTheTokenizerReadsThem) {
  std::string list = "[";
  for (int i = 0; i < 5000; ++i) list += (i > 0 ? "," : "") + std::to_string(i % 7 == 0 ? -i : i);
  list += ",\"end\",{\"k\":[1]}]";
  for (const std::string& text :
       {list, "[" + list + "," + list + "]", "[1,[2]," + list + "]", "{\"a\":" + list + "}",
        "[" + list + "," + list + ",@]", list + " \"open"}) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string read = ReadOutcome(text);
    EXPECT_EQ(read, ReadByTokenizer(text));
    EXPECT_EQ(read, ReadOutcome(text));
  }
}

// Decimals of every length around the exact-double limit, the point at
// every place: each reads to the tokenizer's value to the bit.
TEST(JsonScannerTest, DecimalsReadAsTheTokenizerReadsThem) {
  std::string text = "[";
  uint64_t seed = 12345;
  for (int length = 1; length <= 18; ++length) {
    for (int point = 0; point < length; ++point) {
      std::string digits;
      for (int i = 0; i < length; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        digits += static_cast<char>('0' + (seed >> 33) % 10);
      }
      if (point != 0) digits.insert(static_cast<size_t>(point), ".");
      text += (text.size() > 1 ? "," : "") + digits;
    }
  }
  text += "]";
  EXPECT_EQ(ReadOutcome(text), ReadByTokenizer(text));
}

// A zero byte anywhere refuses the text, also where a reading would
// otherwise succeed: in short and long strings and names, after an escape,
// in the place of a remembered name, after a complete value.
TEST(JsonScannerTest, ZeroByteRefusedWithoutMessage) {
  const std::string record = R"({"name":"a long enough text","n":1})";
  const std::string texts[] = {
      "[1,@ 2]",
      R"("a@")",
      R"(["a long enough text @ to pass a word"])",
      R"(["escape \@ after"])",
      R"({"na@me":1})",
      R"([{"name":1},{"na@e":1}])",
      R"({"text":"012345678901234@"})",
      "1@",
      "true @",
      R"({"a":"b"}   @ )",
      "[" + record + "," + record + "," + record.substr(0, 20) + "@" + record.substr(20) + "]",
  };
  for (std::string text : texts) {
    std::replace(text.begin(), text.end(), '@', '\0');
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadOutcome(text), "!13");
  }
}

// A repeated name keeps the place of its first appearance and the last
// value, also in objects large enough to be searched through the set.
TEST(JsonScannerTest, RepeatedNamesKeepFirstPlaceAndLastValue) {
  EXPECT_EQ(ReadOutcome("{\"a\":1,\"b\":2,\"a\":{\"x\":[3]},\"b\":null,\"a\":\"s\"}").substr(0, 19),
            "{\"a\":\"s\",\"b\":null} ");
  // Short names are remembered by the reading, long ones are not.
  for (const std::string prefix : {"n", "a_member_name_longer_than_twenty_"})
    for (int size : {5, 16, 17, 40, 300}) {
      SCOPED_TRACE(prefix + std::to_string(size));
      std::string text = "{";
      std::map<int, std::string> last;
      std::vector<int> order;
      for (int i = 0; i < size * 2; ++i) {
        const int name = (i * 7) % size;
        const std::string value = i % 3 == 0 ? "[" + std::to_string(i) + "]" : std::to_string(i);
        text +=
            (i > 0 ? "," : "") + std::string("\"") + prefix + std::to_string(name) + "\":" + value;
        if (last.count(name) == 0) order.push_back(name);
        last[name] = value;
      }
      text += "}";
      std::string expected = "{";
      for (int name : order) {
        expected += (expected.size() > 1 ? "," : "") + std::string("\"") + prefix +
                    std::to_string(name) + "\":" + last[name];
      }
      expected += "}";
      const std::string read = ReadOutcome(text);
      EXPECT_EQ(read.substr(0, read.find(' ')), expected);
    }
}

}  // namespace
