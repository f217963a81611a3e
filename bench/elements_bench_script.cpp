// Script access to elements: a built-in getter, a child name on an element
// with 100 children (the last one, so the whole list is scanned) and a form
// METHOD call (the default runner: its code in the document scope chain).
// The ratios are to the built-in getter.
#include <benchmark/benchmark.h>

#include <string>

#include "base/name_atom_table.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_expr.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"

namespace {

struct ScriptBenchForm {
  XmFormElem* root = XmFormElem::New(9, nullptr);
  XmFormElem* top = XmFormElem::New(6, root);
  XmElem* element = nullptr;

  ScriptBenchForm() {
    (void)InitScriptEnvironments();
    RegisterXmElemMembers();
    top->name = MemberNameTable().InternText("top");
    (void)root->AppendChild(top);
    for (int i = 0; i < 100; ++i) {
      XmFormElem* f = XmFormElem::New(1, top);
      f->name = MemberNameTable().InternText(("c" + std::to_string(i)).c_str());
      (void)top->AppendChild(f);
    }
    XmFormElem* method = XmFormElem::New(7, top);
    method->name = MemberNameTable().InternText("m");
    (void)CompileFormExpr(BmStr::FromText("1"), JsSourcePos(), &method->expr);
    (void)top->AppendChild(method);
    element = Instantiate(top, nullptr, 1);
  }
};

ScriptBenchForm& Form() {
  static ScriptBenchForm form;
  return form;
}

void Access(benchmark::State& state, const char* name) {
  XmElem* e = Form().element;
  const uint64_t atom = MemberNameTable().InternText(name);
  for (auto _ : state) {
    BmVariant out;
    if (e->GetProperty(atom, &out) != 0) state.SkipWithError("lookup failed");
    ReleaseValueObject(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ElemBuiltinGetter(benchmark::State& state) { Access(state, "ChildNum"); }
void BM_ElemChildByName(benchmark::State& state) { Access(state, "c99"); }

void BM_ElemFormMethodCall(benchmark::State& state) {
  XmElem* e = Form().element;
  const uint64_t atom = MemberNameTable().InternText("m");
  for (auto _ : state) {
    VariantArray args;
    BmVariant out;
    if (e->CallMethod(atom, &args, nullptr, JsSourcePos(), &out) != 0) {
      state.SkipWithError("call failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ElemBuiltinGetter);
BENCHMARK(BM_ElemChildByName);
BENCHMARK(BM_ElemFormMethodCall);
BENCH_RATIO("BM_ElemChildByName", "BM_ElemBuiltinGetter");
BENCH_RATIO("BM_ElemFormMethodCall", "BM_ElemBuiltinGetter");
