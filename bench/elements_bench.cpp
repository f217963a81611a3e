// Integer values set and read on a document without expressions, and
// arrays of AUTO-ID items built at two sizes: each new item scans its
// siblings for the largest id, so the ratio of the two build times shows
// how the cost grows (10 would be linear, 100 quadratic).
#include <benchmark/benchmark.h>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_doc_face.h"
#include "elements/xm_integer.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"

namespace {

// The least a document needs to hold elements: expression updates succeed without doing anything,
// and both large-field calls return 3 without storing or deleting and leave the output count
// untouched.
class PlainDoc : public XmDocFace {
 public:
  explicit PlainDoc(XmFormElem* root) : XmDocFace(root) {}
  bool FormAutoUpdate() override { return true; }
  int UpdateElemExprValues(XmElem*, XmElem*) override { return 0; }
  int StoreLargeField(XmStorageProviderFace*, const BmStr&, uint64_t, TFile*, const BmStr&,
                      uint64_t*) override {
    return 3;
  }
  int DeleteLargeField(XmStorageProviderFace*, uint64_t) override { return 3; }
};

// The new form is appended to its parent, and callers release only the root. The returned pointer
// serves for further settings, such as autoId below.
XmFormElem* AddForm(XmFormElem* parent, int32_t type, const char* name) {
  XmFormElem* f = XmFormElem::New(type, parent);
  f->name = MemberNameTable().InternText(name);
  (void)parent->AppendChild(f);
  return f;
}

void BM_XmIntegerSetGet(benchmark::State& state) {
  XmFormElem* root = XmFormElem::New(9, nullptr);
  XmFormElem* top = AddForm(root, 6, "top");
  AddForm(top, 1, "n");
  auto* doc = new PlainDoc(root);
  (void)doc->AppendChild(Instantiate(top, doc, 1));
  // Instantiate has already created the child for "n", so it is at index 0. It is looked up once
  // here to keep the search out of the timing.
  XmElem* n = doc->TopElem()->Children.data[0];
  BmVariant value;
  BmVariant out;
  int64_t i = 0;
  for (auto _ : state) {
    // The value changes in every iteration (1, 2, 3 and so on), so no set repeats the value
    // already held.
    value.SetInteger(++i);
    if (n->SetValue(value) != 0 || n->GetValue(&out) != 0) state.SkipWithError("set failed");
    benchmark::DoNotOptimize(out.integer);
  }
  state.SetItemsProcessed(state.iterations());
  // The document goes before the form its elements were made from.
  doc->Release();
  root->Release();
}
BENCHMARK(BM_XmIntegerSetGet);

// Needs a count of at least 1, because the check reads the item at count - 1. Numbering starts at
// 1, so with 1000 items the one at index 999 must have id 1000.
void BuildAutoIdItems(benchmark::State& state, int count) {
  XmFormElem* root = XmFormElem::New(6, nullptr);
  XmFormElem* item = AddForm(root, 6, "item");
  item->multiplicity = kFormElemMultiple;
  AddForm(item, 1, "id")->settings.num.autoId = true;
  for (auto _ : state) {
    XmElem* array = Instantiate(root, nullptr, 1);
    for (int i = 0; i < count; ++i) (void)array->AppendChild(Instantiate(item, array, 1));
    if (static_cast<XmInteger*>(array->Children.data[count - 1]->Children.data[0])->Value !=
        count) {
      state.SkipWithError("ids not numbered in order");
    }
    // Each iteration starts from an empty array, so ids begin at 1 again. The release is part of
    // the measured time.
    array->Release();
  }
  state.SetItemsProcessed(state.iterations() * count);
  root->Release();
}

void BM_AutoIdItems1k(benchmark::State& state) { BuildAutoIdItems(state, 1000); }
void BM_AutoIdItems10k(benchmark::State& state) { BuildAutoIdItems(state, 10000); }
BENCHMARK(BM_AutoIdItems1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoIdItems10k)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_AutoIdItems10k", "BM_AutoIdItems1k");

}  // namespace
