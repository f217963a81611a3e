// JSON text of script values: writing and reading a 10 MB document (and
// reading 10 MB of small flat objects), beside
// nlohmann::json and RapidJSON (rapidjson-dev, benchmarks only) doing the
// same job on the same data (their dumps and their parses of the very text
// ours wrote). Ratios are of wall time (ours / peer, lower is better); on a
// loaded machine compare the CPU column too. Several iterations run, so
// that first-touch page faults of the first parse do not decide. The
// "faults" column counts minor page faults per iteration: on a VM they are
// costly, and the allocator gives memory back between iterations (which
// side runs first changes how much), so a ratio that moves between runs
// is best read beside it.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "ratio_reporter.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"

namespace {

constexpr uint64_t kTargetBytes = 10 * 1024 * 1024;

// Records of an order list: strings with escapes, integers, reals, bools,
// a nested array and object, until the text reaches kTargetBytes.
struct Document {
  BmVariant value;
  nlohmann::json peer;
  std::string text;
};

int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration since start (taken before the loop).
void CountFaults(benchmark::State& state, int64_t start) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - start),
                                                benchmark::Counter::kAvgIterations);
}

BmVariant Str(const std::string& text) {
  BmStr bytes;
  (void)bytes.AssignBytes(text.data(), text.size());
  BmVariant value;
  value.SetString(bytes);
  return value;
}

const Document& TheDocument() {
  static Document* document = [] {
    auto* d = new Document();
    JsArray* list = JsArray::New();
    d->peer = nlohmann::json::array();
    const uint64_t id = MemberNameTable().InternText("id");
    const uint64_t name = MemberNameTable().InternText("name");
    const uint64_t price = MemberNameTable().InternText("price");
    const uint64_t paid = MemberNameTable().InternText("paid");
    const uint64_t tags = MemberNameTable().InternText("tags");
    const uint64_t note = MemberNameTable().InternText("note");
    uint64_t estimate = 0;
    for (int64_t i = 0; estimate < kTargetBytes; ++i) {
      JsObject* record = JsObject::New();
      BmVariant v;
      v.SetInteger(i * 7919);
      record->AddProperty(id, v);
      const std::string label = "Customer \"" + std::to_string(i) + "\"\tline";
      record->AddProperty(name, Str(label));
      v.SetReal(static_cast<double>(i) * 0.25 + 0.5);
      record->AddProperty(price, v);
      v.SetBool(i % 2 == 0);
      record->AddProperty(paid, v);
      JsArray* tag_list = JsArray::New();
      for (int t = 0; t < 3; ++t) (void)tag_list->AppendCopy(Str("tag" + std::to_string(t)));
      v.SetObject(tag_list);
      record->AddProperty(tags, v);
      tag_list->Release();
      JsObject* inner = JsObject::New();
      inner->AddProperty(note, Str("caf\xc3\xa9 \\ path"));
      v.SetObject(inner);
      record->AddProperty(note, v);
      inner->Release();
      v.SetObject(record);
      (void)list->AppendCopy(v);
      record->Release();
      d->peer.push_back({{"id", i * 7919},
                         {"name", label},
                         {"price", static_cast<double>(i) * 0.25 + 0.5},
                         {"paid", i % 2 == 0},
                         {"tags", {"tag0", "tag1", "tag2"}},
                         {"note", {{"note", "caf\xc3\xa9 \\ path"}}}});
      estimate += d->peer.back().dump().size() + 1;
    }
    d->value.SetObject(list);
    BmBlock block;
    if (WriteJsonObject(d->value, &block, JsonExportOptions::Defaults(), 0) != 0) std::abort();
    d->text.assign(reinterpret_cast<const char*>(block.data), block.size);
    return d;
  }();
  return *document;
}

void BM_JsonWrite(benchmark::State& state) {
  const Document& d = TheDocument();
  JsonExportOptions options = JsonExportOptions::Defaults();
  options.maxDepth = 64;
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    BmBlock block;
    if (WriteJsonObject(d.value, &block, options, 0) != 0 || block.size != d.text.size()) {
      state.SkipWithError("unexpected output");
      break;
    }
    benchmark::DoNotOptimize(block.data);
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JsonWriteNlohmann(benchmark::State& state) {
  const Document& d = TheDocument();
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    std::string text = d.peer.dump();
    benchmark::DoNotOptimize(text.data());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonWriteNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonWrite", "BM_JsonWriteNlohmann");

double ThreadCpuMs() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// Ours and nlohmann one after the other within each iteration, by the
// thread's CPU time, which the kernel's work on page faults is part of
// (they are what made the writer's time jump) and time taken by other
// processes is not; the side that goes first alternates. Each iteration
// prints its ratio and both sides' page faults; the counters are the
// medians and the largest ratio seen.
void BM_JsonWritePaired(benchmark::State& state) {
  const Document& d = TheDocument();
  JsonExportOptions options = JsonExportOptions::Defaults();
  options.maxDepth = 64;
  std::vector<double> ours;
  std::vector<double> peer;
  std::vector<double> ratios;
  for (auto _ : state) {
    double ours_ms = 0;
    double peer_ms = 0;
    int64_t ours_faults = 0;
    int64_t peer_faults = 0;
    for (int side = 0; side < 2; ++side) {
      const bool ours_now = (side == 0) == (ratios.size() % 2 == 0);
      const double start = ThreadCpuMs();
      const int64_t faults = MinorFaults();
      if (ours_now) {
        BmBlock block;
        if (WriteJsonObject(d.value, &block, options, 0) != 0 || block.size != d.text.size()) {
          state.SkipWithError("unexpected output");
          return;
        }
        benchmark::DoNotOptimize(block.data);
        ours_ms = ThreadCpuMs() - start;
        ours_faults = MinorFaults() - faults;
      } else {
        std::string text = d.peer.dump();
        benchmark::DoNotOptimize(text.data());
        peer_ms = ThreadCpuMs() - start;
        peer_faults = MinorFaults() - faults;
      }
    }
    ours.push_back(ours_ms);
    peer.push_back(peer_ms);
    ratios.push_back(ours_ms / peer_ms);
    printf("json write run %zu: ours %.1f ms (%lld faults), nlohmann %.1f ms (%lld faults), "
           "ratio %.3f\n",
           ratios.size(), ours_ms, static_cast<long long>(ours_faults), peer_ms,
           static_cast<long long>(peer_faults), ratios.back());
  }
  if (ours.empty()) return;
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  state.counters["ours_ms"] = median(ours);
  state.counters["nlohmann_ms"] = median(peer);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_JsonWritePaired)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_JsonRead(benchmark::State& state) {
  const Document& d = TheDocument();
  BmStr text;
  (void)text.AssignBytes(d.text.data(), d.text.size());
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    BmVariant value;
    if (ParseJsonText(text, {}, {}, &value) != 0) {
      state.SkipWithError("parse failed");
      break;
    }
    ReleaseValueObject(value);
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JsonReadNlohmann(benchmark::State& state) {
  const Document& d = TheDocument();
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(d.text);
    benchmark::DoNotOptimize(value.size());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonReadNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonRead", "BM_JsonReadNlohmann");

void BM_JsonReadRapidJson(benchmark::State& state) {
  const Document& d = TheDocument();
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    rapidjson::Document value;
    value.Parse(d.text.data(), d.text.size());
    if (value.HasParseError()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(value.Size());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonReadRapidJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonRead", "BM_JsonReadRapidJson");

// The other common shape: a long array of small flat objects (a few short
// strings and numbers each), where the cost per value and per object
// decides rather than the scanning of long strings.
const std::string& SmallObjectsText() {
  static const std::string* text = [] {
    auto* made = new std::string("[");
    for (int64_t i = 0; made->size() < kTargetBytes; ++i) {
      if (i != 0) made->append(",\n");
      made->append("{\"id\":").append(std::to_string(i));
      made->append(",\"code\":\"C").append(std::to_string(i % 977));
      made->append("\",\"qty\":").append(std::to_string(i % 13));
      made->append(",\"price\":").append(std::to_string(i % 500)).append(".25");
      made->append(",\"ok\":").append(i % 3 == 0 ? "true" : "false").append("}");
    }
    made->append("]");
    return made;
  }();
  return *text;
}

void BM_JsonReadSmall(benchmark::State& state) {
  const std::string& source = SmallObjectsText();
  BmStr text;
  (void)text.AssignBytes(source.data(), source.size());
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    BmVariant value;
    if (ParseJsonText(text, {}, {}, &value) != 0) {
      state.SkipWithError("parse failed");
      break;
    }
    ReleaseValueObject(value);
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_JsonReadSmall)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_JsonReadSmallNlohmann(benchmark::State& state) {
  const std::string& source = SmallObjectsText();
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(source);
    benchmark::DoNotOptimize(value.size());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_JsonReadSmallNlohmann)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonReadSmall", "BM_JsonReadSmallNlohmann");

void BM_JsonReadSmallRapidJson(benchmark::State& state) {
  const std::string& source = SmallObjectsText();
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    rapidjson::Document value;
    value.Parse(source.data(), source.size());
    if (value.HasParseError()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(value.Size());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_JsonReadSmallRapidJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonReadSmall", "BM_JsonReadSmallRapidJson");

void BM_JsonWriteRapidJson(benchmark::State& state) {
  const Document& d = TheDocument();
  rapidjson::Document value;
  value.Parse(d.text.data(), d.text.size());
  const int64_t faults = MinorFaults();
  for (auto _ : state) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    benchmark::DoNotOptimize(text.GetString());
  }
  CountFaults(state, faults);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_JsonWriteRapidJson)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCH_RATIO("BM_JsonWrite", "BM_JsonWriteRapidJson");

// Ours and RapidJSON on the same text, one after the other within each
// iteration, timed by the thread's CPU clock: on a shared machine whose
// load swings between the separate benchmarks above (and takes the CPU
// away in the middle of a reading), the ratio of the two medians (and of
// the two fastest runs) taken side by side is the steadier figure.
// release_ms is the part of ours_ms that releases the result.
void ReadPaired(benchmark::State& state, const std::string& source) {
  BmStr text;
  (void)text.AssignBytes(source.data(), source.size());
  std::vector<double> ours;
  std::vector<double> released;  // the part of ours that releases the result
  std::vector<double> peer;
  const auto now = [] {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
  };
  for (auto _ : state) {
    double start = now();
    BmVariant value;
    if (ParseJsonText(text, {}, {}, &value) != 0) {
      state.SkipWithError("parse failed");
      break;
    }
    const double read = now();
    ReleaseValueObject(value);
    ours.push_back(now() - start);
    released.push_back(now() - read);
    start = now();
    {
      rapidjson::Document document;
      document.Parse(source.data(), source.size());
      benchmark::DoNotOptimize(document.Size());
    }
    peer.push_back(now() - start);
  }
  if (ours.empty()) return;
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  const double ours_median = median(ours);
  const double peer_median = median(peer);
  state.counters["ours_ms"] = ours_median;
  state.counters["release_ms"] = median(released);
  state.counters["rapidjson_ms"] = peer_median;
  state.counters["ratio"] = ours_median / peer_median;
  state.counters["ratio_min"] =
      *std::min_element(ours.begin(), ours.end()) / *std::min_element(peer.begin(), peer.end());
}

// One reading and its release, kept out of line so that an instruction
// counter can collect just this (callgrind --toggle-collect=*ReadAndRelease*).
[[gnu::noinline]] void ReadAndRelease(const BmStr& text, benchmark::State& state) {
  BmVariant value;
  if (ParseJsonText(text, {}, {}, &value) != 0) state.SkipWithError("parse failed");
  ReleaseValueObject(value);
}

// A few readings of a text for counting instructions under valgrind, where
// the timed benchmarks would run too long; the first warms the per-thread
// lists, so count the later ones.
void ReadCounted(benchmark::State& state, const std::string& source) {
  BmStr text;
  (void)text.AssignBytes(source.data(), source.size());
  for (auto _ : state) ReadAndRelease(text, state);
}

void BM_JsonReadCounted(benchmark::State& state) { ReadCounted(state, TheDocument().text); }
BENCHMARK(BM_JsonReadCounted)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonReadSmallCounted(benchmark::State& state) { ReadCounted(state, SmallObjectsText()); }
BENCHMARK(BM_JsonReadSmallCounted)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonReadPaired(benchmark::State& state) { ReadPaired(state, TheDocument().text); }
BENCHMARK(BM_JsonReadPaired)->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_JsonReadSmallPaired(benchmark::State& state) { ReadPaired(state, SmallObjectsText()); }
BENCHMARK(BM_JsonReadSmallPaired)->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace
