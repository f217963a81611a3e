// The application script object's member lookup: a text getter, a bool
// getter, a method call, a miss that falls through the code libraries and the catalogs of
// two databases, and (peer) a member read of a JsObject with as many
// members. Allocations per read are counted through the allocator switch:
// getters that copy a flag or hand out an existing object must make none.
// Also the application look-ups every request makes, the current
// application and a known database, from one and from eight threads (ratio
// 8/1: how much the shared look-up costs under contention).
#include <benchmark/benchmark.h>

#include <atomic>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/bm_alloc.h"
#include "base/name_atom_table.h"
#include "ratio_reporter.h"
#include "script/js_object.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"

namespace {

std::atomic<uint64_t> allocations{0};

bool CountAllocation(size_t) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return false;
}

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// The global application with two databases of ten catalogs each.
void SetUpOnce() {
  static bool done = [] {
    InstallAppHooks();
    RegisterXmDocDefObjectMembers();
    InstallAppScriptObject();
    XmApplication* app = GlobalApplication();
    app->appId = BmStr::FromText("sales");
    for (const char* name : {"data", "design"}) {
      XmDb* db = nullptr;
      if (app->ObtainDb(BmStr::FromText(name), &db) != 0) return false;
      for (int i = 0; i < 10; ++i) {
        auto* catalog = new XmCatalog(db, nullptr);
        catalog->name = Atom((std::string(name) + "_catalog_" + std::to_string(i)).c_str());
        if (db->ListCatalog(catalog) != 0) return false;
      }
    }
    return true;
  }();
  (void)done;
}

void ReadMember(benchmark::State& state, BmObject* object, uint64_t atom, int expected) {
  BmVariant value;
  if (object->GetProperty(atom, &value) != expected) {
    state.SkipWithError("unexpected status of the first read");
    return;
  }
  ReleaseValueObject(value);
  allocations = 0;
  SetAllocFaultInjector(&CountAllocation);
  for (auto _ : state) {
    BmVariant out;
    benchmark::DoNotOptimize(object->GetProperty(atom, &out));
    ReleaseValueObject(out);
  }
  SetAllocFaultInjector(nullptr);
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocations.load()),
                                                   benchmark::Counter::kAvgIterations);
}

void BM_DocDefGetAppId(benchmark::State& state) {
  SetUpOnce();
  ReadMember(state, XmDocDefObject::Instance(), Atom("AppID"), 0);
}
BENCHMARK(BM_DocDefGetAppId);

void BM_DocDefGetFlag(benchmark::State& state) {
  SetUpOnce();
  ReadMember(state, XmDocDefObject::Instance(), Atom("WriteDocInfo"), 0);
  if (allocations.load() != 0) state.SkipWithError("a plain getter allocated");
}
BENCHMARK(BM_DocDefGetFlag);

void BM_DocDefGetApplication(benchmark::State& state) {
  SetUpOnce();
  ReadMember(state, XmDocDefObject::Instance(), Atom("Application"), 0);
  if (allocations.load() != 0) state.SkipWithError("a plain getter allocated");
}
BENCHMARK(BM_DocDefGetApplication);

void BM_DocDefMissThroughCatalogs(benchmark::State& state) {
  SetUpOnce();
  ReadMember(state, XmDocDefObject::Instance(), Atom("noSuchMemberAnywhere"), 15);
}
BENCHMARK(BM_DocDefMissThroughCatalogs);

void BM_DocDefCallMethod(benchmark::State& state) {
  SetUpOnce();
  BmVariant name;
  name.SetText("none");
  VariantArray args;
  if (args.Append(&name) != 0) return;
  const uint64_t method = Atom("AppRestrictedZoneExists");
  for (auto _ : state) {
    BmVariant out;
    benchmark::DoNotOptimize(
        XmDocDefObject::Instance()->CallMethod(method, &args, nullptr, JsSourcePos(), &out));
  }
}
BENCHMARK(BM_DocDefCallMethod);

// The peer: a script object with as many members as the getter table.
void BM_JsObjectMemberRead(benchmark::State& state) {
  JsObject* object = JsObject::New();
  for (int i = 0; i < 40; ++i) {
    BmVariant value;
    value.SetInteger(i);
    object->AddProperty(Atom(("member_" + std::to_string(i)).c_str()), value);
  }
  ReadMember(state, object, Atom("member_20"), 0);
  object->Release();
}
BENCHMARK(BM_JsObjectMemberRead);

BENCH_RATIO("BM_DocDefGetAppId", "BM_JsObjectMemberRead");
BENCH_RATIO("BM_DocDefGetFlag", "BM_JsObjectMemberRead");
BENCH_RATIO("BM_DocDefMissThroughCatalogs", "BM_JsObjectMemberRead");
BENCH_RATIO("BM_DocDefCallMethod", "BM_JsObjectMemberRead");

void BM_GetCurrentApplication(benchmark::State& state) {
  MultiTenantMode = true;  // the slot is read, as in a tenant process
  for (auto _ : state) benchmark::DoNotOptimize(GetCurrentApplication());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetCurrentApplication)->Threads(1)->Threads(8);
BENCH_RATIO("BM_GetCurrentApplication/threads:8", "BM_GetCurrentApplication/threads:1");

void BM_ObtainKnownDb(benchmark::State& state) {
  XmApplication* app = GlobalApplication();
  const BmStr name = BmStr::FromText("data");
  XmDb* db = nullptr;
  if (state.thread_index() == 0 && app->ObtainDb(name, &db) != 0) {
    state.SkipWithError("ObtainDb failed");
  }
  for (auto _ : state) {
    if (app->ObtainDb(name, &db) != 0) state.SkipWithError("ObtainDb failed");
    benchmark::DoNotOptimize(db);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObtainKnownDb)->Threads(1)->Threads(8);
BENCH_RATIO("BM_ObtainKnownDb/threads:8", "BM_ObtainKnownDb/threads:1");

}  // namespace
