// The value XML of remote calls and web sessions: writing and reading one
// object of 10,000 members, beside the class library's JSON writer and
// reader on the same object. Ratios are of wall time (value XML / JSON,
// lower is better).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "ratio_reporter.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_value_xml.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"

namespace {

// Member i gets the kind i % 5, so 10,000 members give 2,000 of each of the five kinds.
constexpr int kMembers = 10000;

BmVariant Str(const std::string& text) {
  BmStr bytes;
  (void)bytes.AssignBytes(text.data(), text.size());
  BmVariant value;
  value.SetString(bytes);
  return value;
}

// Strings, integers, reals, bools and small arrays in turn.
const BmVariant& TheObject() {
  // Built on the first call and never freed, so the four benchmarks work on the same object. They
  // call XmlText or JsonText ahead of their loops, which keeps the building out of the timed part.
  static BmVariant* object = [] {
    JsObject* o = JsObject::New();
    for (int i = 0; i < kMembers; ++i) {
      const uint64_t name = MemberNameTable().InternText(("m" + std::to_string(i)).c_str());
      BmVariant v;
      switch (i % 5) {
        case 0:
          // XML text has to escape < and &, so these strings make the XML writer and reader do
          // their escape work, which JSON does not require for the same characters.
          v = Str("value <" + std::to_string(i) + "> & more");
          break;
        case 1:
          // The cast makes the product 64-bit. Member 1 gives 7919 - 30000 = -22081 and member 6
          // gives 17514, so a negative number occurs once.
          v.SetInteger(static_cast<int64_t>(i) * 7919 - 30000);
          break;
        case 2:
          // Multiples of a quarter have an exact binary form: member 2 is 1.0, member 7 is 2.25.
          v.SetReal(i * 0.25 + 0.5);
          break;
        case 3:
          // Members of this kind are 5 apart, so odd and even numbers alternate: 3 is false, 8 is
          // true.
          v.SetBool(i % 2 == 0);
          break;
        default: {
          JsArray* list = JsArray::New();
          for (int t = 0; t < 3; ++t) (void)list->AppendCopy(Str("t" + std::to_string(t)));
          v.SetObject(list);
          o->AddProperty(name, v);
          // Drops the reference that New gave. The list is released after AddProperty, so from
          // here it lives on through the object.
          list->Release();
          // Goes on to the next member, since the shared AddProperty below would add this one a
          // second time.
          continue;
        }
      }
      o->AddProperty(name, v);
    }
    auto* held = new BmVariant();
    held->SetObject(o);
    return held;
  }();
  return *object;
}

std::string XmlText() {
  BmStr text;
  // A writer that fails ends the process, so no benchmark goes on with a partial text.
  if (WriteValueXmlText(BmStr::FromText("x"), TheObject(), false, &text) != 0) std::abort();
  return std::string(text.Text(), text.length);
}

std::string JsonText() {
  BmBlock block;
  if (WriteJsonObject(TheObject(), &block, JsonExportOptions::Defaults(), 0) != 0) std::abort();
  return std::string(reinterpret_cast<char*>(block.data), block.size);
}

void BM_ValueXmlWrite(benchmark::State& state) {
  const size_t size = XmlText().size();
  for (auto _ : state) {
    // A new block for each pass, so its growth from empty counts in the time, as it does in the
    // JSON loop.
    BmBlock block;
    if (WriteValueXml(&block, BmStr::FromText("x"), TheObject()) != 0) std::abort();
    benchmark::DoNotOptimize(block.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ValueXmlWrite)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  const size_t size = JsonText().size();
  for (auto _ : state) {
    BmBlock block;
    if (WriteJsonObject(TheObject(), &block, JsonExportOptions::Defaults(), 0) != 0) std::abort();
    benchmark::DoNotOptimize(block.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_ValueXmlWrite", "BM_JsonWrite");

void BM_ValueXmlRead(benchmark::State& state) {
  // One more element follows the value. Its 6 bytes count in the byte rate.
  const std::string text = XmlText() + "<end/>";
  for (auto _ : state) {
    BmVariant value;
    if (ReadValueXmlText(text.data(), text.size(), nullptr, &value) != 0) std::abort();
    // The parsed object belongs to the caller. Without the release each pass would leave 10,000
    // members behind; its cost is in the timed loop here and in the JSON reader's.
    value.object->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueXmlRead)->Unit(benchmark::kMillisecond);

void BM_JsonRead(benchmark::State& state) {
  // The parser takes a BmStr, so the text is copied into one before the loop and the copy is not
  // timed.
  BmStr text;
  const std::string json = JsonText();
  (void)text.AssignBytes(json.data(), json.size());
  for (auto _ : state) {
    BmVariant value;
    if (ParseJsonText(text, {}, {}, &value) != 0) std::abort();
    value.object->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_ValueXmlRead", "BM_JsonRead");

}  // namespace
