// Member access of plain script objects and appends to script arrays.
//
// Members are found by a linear scan of atoms, so access time grows with
// the member count; the array benchmark checks that appending stays
// amortised linear (Complexity reports the fitted order) and compares it
// with std::vector of heap values doing the same job.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "script/js_array.h"
#include "script/js_object.h"

namespace {

BmVariant Int(int64_t n) {
  BmVariant v;
  v.SetInteger(n);
  return v;
}

// An object of n members m0 .. m(n-1) and their atoms.
JsObject* MakeObject(int64_t n, std::vector<uint64_t>* atoms) {
  JsObject* object = JsObject::New();
  for (int64_t i = 0; i < n; ++i) {
    uint64_t atom = MemberNameTable().InternText(("m" + std::to_string(i)).c_str());
    atoms->push_back(atom);
    object->AddProperty(atom, Int(i));
  }
  return object;
}

// Reads every member once per round: the average over all positions.
void BM_JsObjectGetProperty(benchmark::State& state) {
  std::vector<uint64_t> atoms;
  JsObject* object = MakeObject(state.range(0), &atoms);
  BmVariant check;
  if (object->GetProperty(atoms.back(), &check) != 0 || check.integer != state.range(0) - 1) {
    state.SkipWithError("last member not found");
  }
  for (auto _ : state) {
    for (uint64_t atom : atoms) {
      BmVariant value;
      int status = object->GetProperty(atom, &value);
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(value.integer);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  object->Release();
}
BENCHMARK(BM_JsObjectGetProperty)->Arg(10)->Arg(100)->Arg(1000);

// Replaces every member's value once per round.
void BM_JsObjectSetProperty(benchmark::State& state) {
  std::vector<uint64_t> atoms;
  JsObject* object = MakeObject(state.range(0), &atoms);
  int64_t round = 0;
  for (auto _ : state) {
    BmVariant value = Int(++round);
    for (uint64_t atom : atoms) {
      int status = object->SetProperty(atom, value);
      benchmark::DoNotOptimize(status);
    }
  }
  if (object->members.Count() != atoms.size()) state.SkipWithError("members were added");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  object->Release();
}
BENCHMARK(BM_JsObjectSetProperty)->Arg(10)->Arg(100)->Arg(1000);

void BM_JsArrayPush(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    JsArray* array = JsArray::New();
    for (int64_t i = 0; i < n; ++i) {
      if (array->AppendCopy(Int(i)) != 0) state.SkipWithError("append failed");
    }
    if (static_cast<int64_t>(array->Count()) != n) state.SkipWithError("count");
    array->Release();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_JsArrayPush)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Arg(1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The peer: a std::vector of heap values, growing geometrically.
void BM_StdVectorPushHeapValues(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<std::unique_ptr<BmVariant>> values;
    for (int64_t i = 0; i < n; ++i) values.push_back(std::make_unique<BmVariant>(Int(i)));
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdVectorPushHeapValues)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace


