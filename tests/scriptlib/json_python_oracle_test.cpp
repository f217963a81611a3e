// Valid JSON texts read to the values that Python's json module reads, and
// what the writer makes of each reads back to the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "library_harness.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"
#include "support/command_peer.h"

namespace {

// One line per value, the same on both sides: numbers as "%.17g" of their
// double (JSON has one number type), strings as the hex of their bytes,
// containers in order.
constexpr const char* kPythonDescriber = R"(
import json, sys
def d(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, (int, float)): return 'n%.17g' % float(v)
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, list): return '[' + ','.join(d(x) for x in v) + ']'
    return '{' + ','.join(d(k) + ':' + d(x) for k, x in v.items()) + '}'
for name in sys.argv[1:]:
    with open(name, 'rb') as f:
        print(d(json.loads(f.read().decode('utf-8-sig'))))
)";

// Two lowercase digits per byte, the high half first, as Python's hex() gives them. The cast keeps
// bytes from 0x80 up from becoming negative indexes: 0xD0 gives "d0".
std::string Hex(const char* bytes, uint64_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint64_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Mirrors d() in kPythonDescriber character by character, so a change to one needs the same change
// in the other. Integers pass through double, which makes 100 and 1e2 both "n100". Containers
// recurse, and members keep their stored order, as Python's dicts do, so order is compared too.
std::string Describe(const BmVariant& value) {
  char number[40];
  switch (value.kind) {
    case kKindNull:
      return "null";
    case kKindBool:
      return value.boolean ? "true" : "false";
    case kKindInteger:
      snprintf(number, sizeof number, "n%.17g", static_cast<double>(value.integer));
      return number;
    case kKindReal:
      snprintf(number, sizeof number, "n%.17g", value.real);
      return number;
    case kKindString:
      return "s" + Hex(value.text.Text(), value.text.length);
    case kKindObject:
      break;
    default:
      // Python's side has no such text, so an unexpected kind shows up as a mismatch that names
      // it.
      return "?kind" + std::to_string(value.kind);
  }
  std::string out;
  if (value.object->IsArray()) {
    auto* array = static_cast<JsArray*>(value.object);
    for (uint64_t i = 0; i < array->Count(); ++i) {
      BmVariant element;
      out += (i == 0 ? "" : ",") + Describe(array->View(i, &element));
    }
    return "[" + out + "]";
  }
  auto* object = static_cast<JsObject*>(value.object);
  for (uint64_t i = 0; i < object->members.Count(); ++i) {
    // Members carry atoms; their text comes from the name table.
    BmStr name = MemberNameTable().GetName(object->members[i]->Name());
    out += (i == 0 ? "" : ",") + std::string("s") + Hex(name.Text(), name.length) + ":" +
           Describe(object->members[i]->value);
  }
  return "{" + out + "}";
}

std::string ReadDescribed(const std::string& text) {
  BmStr source;
  EXPECT_EQ(source.AssignBytes(text.data(), text.size()), 0);
  BmVariant value;
  // No description starts with "!", so a failed read cannot pass for a value.
  if (int status = ParseJsonText(source, {}, {}, &value)) return "!" + std::to_string(status);
  std::string described = Describe(value);
  ReleaseValueObject(value);
  return described;
}

std::string WrittenBack(const std::string& text) {
  BmStr source;
  EXPECT_EQ(source.AssignBytes(text.data(), text.size()), 0);
  BmVariant value;
  if (int status = ParseJsonText(source, {}, {}, &value)) return "!" + std::to_string(status);
  BmBlock block;
  const int status = WriteJsonObject(value, &block, JsonExportOptions::Defaults(), 0);
  // Released before the status is looked at, so a failed write does not leak the value.
  ReleaseValueObject(value);
  if (status != 0) return "!" + std::to_string(status);
  // The written text is taken by its size, without counting on a terminating zero.
  return std::string(reinterpret_cast<const char*>(block.data), block.size);
}

TEST(JsonPythonOracleTest, ValidTextsReadAsPythonReadsThemAndSurviveTheWriter) {
  const std::vector<std::string> texts = {
      "[1e+2, 1E+2, 2.5e-3, 1e2, -0.5e+1, 0, -0, 1.0]",
      "[100000000000000000000, -100000000000000000000, 9223372036854775807, "
      "9223372036854775808, -9223372036854775808, 18446744073709551616]",
      "[1e19, 1.7976931348623157e308, -1e300, 123456789012345678901234567890]",
      R"(["\b", "\f", "\/", "\"", "\\", "\n\r\t", "a\u0000b", "\u0000"])",
      R"(["\u00e9", "\u20ac", "\ud83d\ude00", "\u001f\u0001", "caf\u00c9"])",
      "\xEF\xBB\xBF{\"bom\": true}",
      "{\"k\": [null, false, true, {\"x\": \"\xD0\x96\"}], \"e\": {}, \"a\": []}",
      "  \r\n\t[ \"spaced\" ]\n",
  };
  TempDir folder;
  const std::string script = folder.WriteFile("describe.py", kPythonDescriber);
  std::string command = "python3 " + ShellQuote(script);
  for (size_t i = 0; i < texts.size(); ++i) {
    // All files go to a single Python run, which prints one line per file in argument order; that
    // order pairs the lines with the texts below.
    command += " " + ShellQuote(folder.WriteFile(std::to_string(i) + ".json", texts[i]));
  }
  // Error output joins the same stream, so a failing script shows its message in the comparison.
  std::istringstream oracle(RunCommand(command + " 2>&1"));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string expected;
    ASSERT_TRUE(std::getline(oracle, expected)) << "python3 gave no line";
    EXPECT_EQ(ReadDescribed(text), expected);
    const std::string written = WrittenBack(text);
    SCOPED_TRACE(written);
    // The rewritten text is held against Python's reading of the original, so a loss in the writer
    // shows even if the reader takes the result.
    EXPECT_EQ(ReadDescribed(written), expected);
  }
}

}  // namespace
