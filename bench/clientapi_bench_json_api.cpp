// get_app_info of an application with one shared database of 50 catalogs
// and an object type each: the reply built with the catalog statistics
// fresh (the usual case, refreshed at most every ten minutes) and with a
// refresh forced on every reply. Microseconds per reply; the ratio shows
// what the statistics walk adds.
#include <benchmark/benchmark.h>

#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "clientapi/json_api_actions.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "web/kv_trans.h"

namespace {

uint64_t Atom(const std::string& name) { return MemberNameTable().InternText(name.c_str()); }

XmForm* NewForm(const std::string& top) {
  XmForm* form = XmForm::New();
  (void)form->url.Parse(("x-app://app/" + top + ".xmd").c_str(), BmUrl::Empty());
  XmFormElem* elem = XmFormElem::New(kFormElemRecord, form);
  elem->name = Atom(top);
  (void)form->children.Append(elem);
  form->topElem = elem;
  return form;
}

// The global application with its shared database, made once (kept for
// the process).
bool SetUpOnce() {
  static bool done = [] {
    InstallAppHooks();
    XmApplication* app = GlobalApplication();
    app->appId = BmStr::FromText("sales");
    app->appName = BmStr::FromText("Sales");
    XmDb* db = nullptr;
    if (app->ObtainDb(BmStr::FromText("data"), &db) != 0) return false;
    db->spec->shared = db->spec->data = true;
    for (int i = 0; i < 50; ++i) {
      const std::string name = "catalog_" + std::to_string(i);
      auto* type = new ObjectTypeEntry;
      type->name = Atom("object_" + std::to_string(i));
      type->form = NewForm("object_" + std::to_string(i));
      if (db->objectTypes.Append(type) != 0) return false;
      auto* catalog = new XmCatalog(db, NewForm(name));
      catalog->name = Atom(name);
      catalog->objectType = type->name;
      if (db->ListCatalog(catalog) != 0) return false;
      auto* stat = new CatalogStatEntry{Atom(name), true, static_cast<uint32_t>(i * 20)};
      if (db->catalogStats.Append(stat) != 0) return false;
    }
    return true;
  }();
  return done;
}

uint64_t fake_tick = 0;
uint64_t StandingClock() { return XmDb::kStatsRefreshMs; }
uint64_t RunningClock() { return fake_tick += XmDb::kStatsRefreshMs + 1; }

void ReplyLoop(benchmark::State& state, uint64_t (*clock)()) {
  if (!SetUpOnce()) {
    state.SkipWithError("set-up failed");
    return;
  }
  XmDb::tickCount = clock;
  auto* trans = new KvTrans();
  trans->method = BmStr::FromText("GET");
  trans->isLdsAdminAuth = true;  // authenticated: no login round
  uint64_t bytes = 0;
  for (auto _ : state) {
    trans->respBody->size = 0;
    trans->respWriteMode = 0;
    trans->headersSent = false;
    if (JsonApiGetAppInfo(trans) != 0) {
      state.SkipWithError("get_app_info failed");
      break;
    }
    bytes = trans->respBody->size;
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
  trans->Release();
  XmDb::tickCount = nullptr;
}

void BM_AppInfoCachedStats(benchmark::State& state) { ReplyLoop(state, &StandingClock); }
void BM_AppInfoForcedRefresh(benchmark::State& state) { ReplyLoop(state, &RunningClock); }

BENCHMARK(BM_AppInfoCachedStats)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppInfoForcedRefresh)->Unit(benchmark::kMicrosecond);
BENCH_RATIO("BM_AppInfoCachedStats", "BM_AppInfoForcedRefresh");

}  // namespace
