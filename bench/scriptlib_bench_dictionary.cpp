// Dictionaries: hit latency and insert cost at 1e5 keys, and the shared
// lock under contention from 8 threads. The peer is std::map of strings
// behind a std::mutex, the usual hand-written shared cache.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "script/js_global_object.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_dictionary.h"
#include "scriptlib/script_library.h"

namespace {

constexpr int64_t kKeys = 100000;

BmVariant Key(int64_t i) {
  BmVariant v;
  v.SetText(("key" + std::to_string(i)).c_str());
  return v;
}

int MakeInteger(void* context, BmVariant* value) {
  value->SetInteger(*static_cast<int64_t*>(context));
  return 0;
}

// A dictionary of n string keys, built once per process.
JsDictionary* Filled(int64_t n) {
  static JsDictionary* dictionary = [] {
    auto* d = JsDictionary::New();
    for (int64_t i = 0; i < kKeys; ++i) {
      BmVariant out;
      if (d->Obtain(Key(i), &MakeInteger, &i, &out) != 0) std::abort();
    }
    return d;
  }();
  (void)n;
  return dictionary;
}

std::map<std::string, int64_t>& PeerMap() {
  static auto* map = [] {
    auto* m = new std::map<std::string, int64_t>();
    for (int64_t i = 0; i < kKeys; ++i) (*m)["key" + std::to_string(i)] = i;
    return m;
  }();
  return *map;
}
std::mutex gPeerLock;

void BM_DictionaryFindHit(benchmark::State& state) {
  JsDictionary* d = Filled(kKeys);
  BmVariant probe = Key(kKeys / 3);
  BmVariant out;
  d->Find(probe, &out);
  if (out.integer != kKeys / 3) state.SkipWithError("wrong value");
  for (auto _ : state) {
    d->Find(probe, &out);
    benchmark::DoNotOptimize(out.integer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictionaryFindHit)->ThreadRange(1, 8)->UseRealTime();

// A present key through the script member: no creation text is parsed.
void BM_DictionaryObtainByKeyHit(benchmark::State& state) {
  static const bool ready = [] {
    return InitScriptEnvironments() == 0 && RegisterScriptLibraryClasses() == 0;
  }();
  if (!ready) state.SkipWithError("start-up failed");
  JsDictionary* d = Filled(kKeys);
  VariantArray args;
  (void)AppendVariantCopy(&args, Key(kKeys / 3));
  BmVariant text;
  text.SetText("fail()");
  (void)AppendVariantCopy(&args, text);
  uint64_t atom = MemberNameTable().InternText("ObtainByKey");
  for (auto _ : state) {
    BmVariant out;
    if (d->CallMethod(atom, &args, &GlobalEnvironment(), JsSourcePos(), &out) != 0) {
      state.SkipWithError("ObtainByKey failed");
      break;
    }
    benchmark::DoNotOptimize(out.integer);
  }
  FreeVariantArray(&args);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictionaryObtainByKeyHit)->ThreadRange(1, 8)->UseRealTime();

void BM_PeerMapFindHit(benchmark::State& state) {
  auto& map = PeerMap();
  std::string probe = "key" + std::to_string(kKeys / 3);
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(gPeerLock);
    benchmark::DoNotOptimize(map.find(probe)->second);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerMapFindHit)->ThreadRange(1, 8)->UseRealTime();

// Building a dictionary of n keys in random order: each insert searches
// and moves entry pointers.
void BM_DictionaryInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    JsDictionary* d = JsDictionary::New();
    for (int64_t i = 0; i < n; ++i) {
      int64_t k = (i * 7919) % n;  // a fixed permutation (n is not a multiple of 7919)
      BmVariant out;
      (void)d->Obtain(Key(k), &MakeInteger, &k, &out);
    }
    uint64_t size = 0;
    (void)d->GetSize(&size);
    if (size != static_cast<uint64_t>(n)) state.SkipWithError("lost keys");
    d->Release();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DictionaryInsert)->Arg(1000)->Arg(kKeys)->Unit(benchmark::kMillisecond);

void BM_PeerMapInsert(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::map<std::string, int64_t> map;
    for (int64_t i = 0; i < n; ++i) {
      int64_t k = (i * 7919) % n;
      std::lock_guard<std::mutex> guard(gPeerLock);
      map.emplace("key" + std::to_string(k), k);
    }
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PeerMapInsert)->Arg(1000)->Arg(kKeys)->Unit(benchmark::kMillisecond);

}  // namespace


