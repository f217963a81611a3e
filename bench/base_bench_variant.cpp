// Value copies and comparisons against std::variant, and a member call
// through a member table against a std::unordered_map of handlers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/bm_object.h"
#include "base/member_handler_table.h"
#include "base/name_atom_table.h"

namespace {

using StdValue = std::variant<std::monostate, std::string, int64_t, double, bool>;

// The text has 19 characters, more than the 15 that libstdc++ stores inside a std::string, so with
// that library the peer's copy has to allocate too.
BmVariant MakeString() {
  BmVariant v;
  v.SetText("a short script text");
  return v;
}

BmVariant MakeInteger() {
  BmVariant v;
  v.SetInteger(42);
  return v;
}

void BM_VariantCopyString(benchmark::State& state) {
  BmVariant source = MakeString();
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so the time covers both making and
    // releasing it.
    BmVariant copy(source);
    benchmark::DoNotOptimize(copy.text.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VariantCopyString);

void BM_StdVariantCopyString(benchmark::State& state) {
  StdValue source = std::string("a short script text");
  for (auto _ : state) {
    StdValue copy(source);
    benchmark::DoNotOptimize(&copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdVariantCopyString);

void BM_VariantCopyInteger(benchmark::State& state) {
  BmVariant source = MakeInteger();
  for (auto _ : state) {
    BmVariant copy(source);
    benchmark::DoNotOptimize(copy.integer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VariantCopyInteger);

void BM_StdVariantCopyInteger(benchmark::State& state) {
  StdValue source = int64_t{42};
  for (auto _ : state) {
    StdValue copy(source);
    benchmark::DoNotOptimize(&copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdVariantCopyInteger);

void BM_VariantCompareStrings(benchmark::State& state) {
  BmVariant a = MakeString();
  BmVariant b;
  // Differs from the other text only in the last letter, so a comparison has to read up to the
  // end. 't' (0x74) sorts after 'T' (0x54), so a must come out greater; a comparison that ignored
  // case would return 0 and fail the check below.
  b.SetText("a short script texT");
  if (BmVariant::Compare(a, b, false) <= 0) state.SkipWithError("wrong order");
  for (auto _ : state) benchmark::DoNotOptimize(BmVariant::Compare(a, b, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VariantCompareStrings);

void BM_StdVariantCompareStrings(benchmark::State& state) {
  StdValue a = std::string("a short script text");
  StdValue b = std::string("a short script texT");
  // std::variant compares the index of the held alternative first and the values only if it is
  // equal. Both hold strings here, so this is a string comparison.
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdVariantCompareStrings);

void BM_VariantCompareIntegerReal(benchmark::State& state) {
  BmVariant a = MakeInteger();
  BmVariant b;
  // 42 against 41.5 compares values of two different kinds. This benchmark has no peer and so no
  // ratio.
  b.SetReal(41.5);
  for (auto _ : state) benchmark::DoNotOptimize(BmVariant::Compare(a, b, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VariantCompareIntegerReal);

// Does next to nothing, so the two benchmarks below measure finding and calling the handler rather
// than its work. It ignores its arguments, which is why the peer may pass null for them.
int Answer(BmObject*, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetInteger(1);
  return 0;
}

// A class with a realistic number of methods, called by atom.
class BenchObject : public BmObject {
 public:
  // Shared by all objects of the class. It must be filled before CallMethod can find anything.
  static MemberHandlerTable methods;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant* result) override {
    // Find gives null for an atom without a handler, and the call then returns status 15 and
    // leaves the result untouched.
    NativeMemberHandler handler = methods.Find(atom);
    return handler != nullptr ? handler(this, args, env, result) : 15;
  }
};
MemberHandlerTable BenchObject::methods;

constexpr int kMethods = 40;

void BM_MemberCallThroughTable(benchmark::State& state) {
  for (int i = 0; i < kMethods; ++i) {
    // The library may call a benchmark function several times while it settles the number of
    // iterations. The table is static, so Insert has to cope with names that are already there.
    MemberHandlerTable::Insert(&BenchObject::methods, ("Method" + std::to_string(i)).c_str(),
                               &Answer);
  }
  // The methods were inserted by text and are called by atom, so this must be the name table that
  // Insert uses. The untimed call below confirms that the two agree.
  uint64_t atom = MemberNameTable().InternText("Method27");
  auto* object = new BenchObject();
  VariantArray args;
  BmVariant result;
  if (object->CallMethod(atom, &args, nullptr, JsSourcePos(), &result) != 0) {
    state.SkipWithError("member missing");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(object->CallMethod(atom, &args, nullptr, JsSourcePos(), &result));
  }
  object->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberCallThroughTable);

void BM_MemberCallThroughHashMap(benchmark::State& state) {
  std::unordered_map<uint64_t, NativeMemberHandler> methods;
  for (int i = 0; i < kMethods; ++i) {
    // Same names, same atoms and same handler as in the member table, so the two runs differ in
    // the way the handler is reached.
    methods[MemberNameTable().InternText(("Method" + std::to_string(i)).c_str())] = &Answer;
  }
  uint64_t atom = MemberNameTable().InternText("Method27");
  auto* object = new BmObject();
  BmVariant result;
  for (auto _ : state) {
    // Method27 is one of the 40 names inserted above, so the result needs no test against end().
    auto it = methods.find(atom);
    // Calls the handler straight from the map. The member table run also pays for the virtual
    // CallMethod and its null test, and its ratio includes that.
    benchmark::DoNotOptimize(it->second(object, nullptr, nullptr, &result));
  }
  object->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberCallThroughHashMap);

}  // namespace
