// The crash tests' child: opens a catalog file, runs the workload of a seed
// and writes "OK <i>" to its standard output once operation i returned.
// With a kill point it kills itself (SIGKILL) at the given hit of that
// point, else it runs until its parent kills it or the workload ends.
//
// xdb_crash_child <form file> <catalog file> <seed> <operations>
//                 [<point> <hit>]
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/name_atom_table.h"
#include "base/wide_lower_case_map.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "script/js_global_object.h"
#include "util/file_url_scheme.h"
#include "xdb/xdb_agent.h"
#include "xdb/xdb_crash_points.h"
#include "xdb/xdb_storage.h"
#include "xdb_crash_workload.h"

namespace {

const char* kill_point = nullptr;
long kill_hit = 0;
long hits = 0;
int64_t clock_seconds = 1000;

void KillAt(const char* point) {
  if (kill_point != nullptr && strcmp(point, kill_point) == 0 && ++hits == kill_hit) {
    raise(SIGKILL);
  }
}

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(1, text.data(), text.size());
}

int Fail(const char* what, int status) {
  fprintf(stderr, "xdb_crash_child: %s failed with %d\n", what, status);
  return 2;
}

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

int Open(XmForm* form, const char* path, XdbStorage** out) {
  BmUrl url;
  if (int status = url.Parse((std::string("file://") + path).c_str(), BmUrl::Empty()))
    return status;
  XmCatalog* catalog = nullptr;
  if (int status = OpenXdbCatalog(nullptr, form, url, nullptr, &catalog)) return status;
  *out = static_cast<XdbStorage*>(catalog);
  return 0;
}

int Put(XdbStorage* catalog, const CrashOp& op) {
  XmElem* record = Instantiate(catalog->recordElem, nullptr, 1);
  if (record == nullptr) return 5;
  BmVariant value;
  value.SetInteger(op.id);
  int status = record->FindChildByName(Atom("id"))->SetValue(value);
  value.SetInteger(op.num);
  if (status == 0) status = record->FindChildByName(Atom("num"))->SetValue(value);
  value.SetString(BmStr::FromText(std::to_string(op.num).c_str()));
  if (status == 0) status = record->FindChildByName(Atom("code"))->SetValue(value);
  value.SetString(BmStr::FromText(std::string(op.pad, 'p').c_str()));
  if (status == 0) status = record->FindChildByName(Atom("pad"))->SetValue(value);
  if (status == 0) status = catalog->ProcessRecord(record, false);
  if (status != 0) record->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail("arguments", 3);
  if (argc >= 7) {
    kill_point = argv[5];
    kill_hit = atol(argv[6]);
  }
  const uint64_t seed = strtoull(argv[3], nullptr, 10);
  const uint64_t operations = strtoull(argv[4], nullptr, 10);
  if (InitScriptEnvironments() != 0 || LoadLowerCaseMapping() != 0) return Fail("set-up", 3);
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();
  BmUrl form_url;
  XmForm* form = nullptr;
  if (form_url.Parse((std::string("file://") + argv[1]).c_str(), BmUrl::Empty()) != 0 ||
      FetchFormByUrl(form_url, nullptr, &form) != 0) {
    return Fail("form", 3);
  }
  GetXdbAgentClock().now_seconds = [] { return clock_seconds; };
  SetXdbCrashHook(&KillAt);
  XdbStorage* catalog = nullptr;
  if (int status = Open(form, argv[2], &catalog)) return Fail("open", status);
  Say("OPEN");
  for (uint64_t i = 0; i < operations; ++i) {
    const CrashOp op = CrashOpAt(seed, i);
    int status = 0;
    switch (op.kind) {
      case kCrashPut:
        status = Put(catalog, op);
        break;
      case kCrashDelete: {
        BmVariant key;
        key.SetInteger(op.id);
        status = catalog->DeleteRecordsByKey(key, Atom("id"));
        break;
      }
      case kCrashAgentPass:
        clock_seconds += 31;
        (void)FlushQuietCatalog(catalog);
        break;
      case kCrashFlush: {
        std::lock_guard<std::recursive_mutex> hold(catalog->CatalogLock());
        status = catalog->FlushAll();
        break;
      }
      case kCrashCommit:
        status = catalog->Commit();
        catalog->Release();
        catalog = nullptr;
        if (status == 0) status = Open(form, argv[2], &catalog);
        break;
    }
    if (status != 0) return Fail("operation", status);
    Say("OK " + std::to_string(i));
  }
  if (int status = catalog->Commit()) return Fail("commit", status);
  catalog->Release();
  Say("DONE");
  return 0;
}
