// Form elements as script objects: a getter read (Name) against the read
// of a child by name among 100 children (the last one, the far end of the
// child lookup that follows the getter table). Both go through
// XmFormElem::GetProperty with its definition lock; the ratio shows what
// the child scan costs over a table hit.
#include <benchmark/benchmark.h>

#include <string>

#include "base/name_atom_table.h"
#include "forms/xm_form.h"
#include "ratio_reporter.h"

namespace {

// A form root with a record of 100 children c0 ... c99.
struct HundredChildren {
  XmForm* form = XmForm::New();
  XmFormElem* record = XmFormElem::New(kFormElemRecord, form);
  HundredChildren() {
    RegisterXmFormElemMembers();
    record->name = MemberNameTable().InternText("rec");
    (void)form->AppendChild(record);
    for (int i = 0; i < 100; ++i) {
      XmFormElem* child = XmFormElem::New(kFormElemString, record);
      child->name = MemberNameTable().InternText(("c" + std::to_string(i)).c_str());
      (void)record->AppendChild(child);
    }
  }
  ~HundredChildren() { form->Release(); }
};

void ReadMember(benchmark::State& state, const char* name) {
  HundredChildren tree;
  const uint64_t atom = MemberNameTable().InternText(name);
  BmVariant check;
  if (tree.record->GetProperty(atom, &check) != 0) {
    state.SkipWithError("the member does not answer");
    return;
  }
  ReleaseValueObject(check);
  for (auto _ : state) {
    BmVariant value;
    benchmark::DoNotOptimize(tree.record->GetProperty(atom, &value));
    ReleaseValueObject(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FormElemGetterRead(benchmark::State& state) { ReadMember(state, "Name"); }
void BM_FormElemChildOf100Read(benchmark::State& state) { ReadMember(state, "c99"); }

BENCHMARK(BM_FormElemGetterRead);
BENCHMARK(BM_FormElemChildOf100Read);
BENCH_RATIO("BM_FormElemGetterRead", "BM_FormElemChildOf100Read");

}  // namespace
