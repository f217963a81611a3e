// The crash tests' child: opens a catalog file, runs the workload of a seed
// and writes "OK <i>" to its standard output once operation i returned.
// With a kill point it kills itself (SIGKILL) at the given hit of that
// point, else it runs until its parent kills it or the workload ends.
//
// xdb_crash_child <form file> <catalog file> <seed> <operations>
//                 [<point>|- <hit> [<file size limit> <lift at>]]
//
// With a file size limit, every file of the process stops growing at that
// many bytes (a full disk) until operation <lift at>: an operation that
// fails before then says "FAIL <i>" and the run goes on (commits are left
// out meanwhile); from then on the limit is gone and every operation must
// work again.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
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
  fprintf(stderr, "xdb_crash_child: %s failed with %d: %s\n", what, status,
          GetLastRaisedMessageForTest());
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

int SetChild(XmElem* record, const char* name, const BmVariant& value) {
  XmElem* child = record->FindChildByName(Atom(name));
  return child != nullptr ? child->SetValue(value) : 3;
}

BmVariant Text(const std::string& text) {
  BmVariant value;
  BmStr str;
  if (str.AssignBytes(text.data(), text.size()) == 0) value.SetString(str);
  return value;
}

BmVariant Integer(int64_t number) {
  BmVariant value;
  value.SetInteger(number);
  return value;
}

int Put(XdbStorage* catalog, const CrashOp& op) {
  const CrashRecord wanted = CrashRecordOf(op);
  XmElem* record = Instantiate(catalog->recordElem, nullptr, 1);
  if (record == nullptr) return 5;
  int status = SetChild(record, "id", Integer(op.id));
  if (status == 0) status = SetChild(record, "num", Integer(wanted.num));
  if (status == 0) status = SetChild(record, "code", Text(wanted.code));
  if (status == 0) status = SetChild(record, "cs", Text(wanted.cs));
  if (status == 0) status = SetChild(record, "pad", Text(std::string(wanted.pad, 'p')));
  for (const std::string& tag : wanted.tags) {
    XmElem* element =
        status == 0 ? Instantiate(record->FormElem->ChildByName("tag"), record, 1) : nullptr;
    if (status == 0 && element == nullptr) status = 5;
    if (status == 0) status = record->AppendChild(element);
    if (status == 0) status = element->SetValue(Text(tag));
  }
  if (status == 0) status = catalog->ProcessRecord(record, false);
  if (status != 0) record->Release();
  return status;
}

void LimitFileSize(rlim_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  limit.rlim_cur = bytes;
  (void)setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail("arguments", 3);
  if (argc >= 7 && strcmp(argv[5], "-") != 0) {
    kill_point = argv[5];
    kill_hit = atol(argv[6]);
  }
  uint64_t lift_at = 0;
  if (argc >= 9) {
    // A write past the limit fails (EFBIG) instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    LimitFileSize(strtoull(argv[7], nullptr, 10));
    lift_at = strtoull(argv[8], nullptr, 10);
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
    const bool limited = i < lift_at;
    if (i == lift_at && lift_at != 0) LimitFileSize(RLIM_INFINITY);
    const CrashOp op = CrashOpAt(seed, i);
    int status = 0;
    switch (op.kind) {
      case kCrashPut:
        status = Put(catalog, op);
        break;
      case kCrashDelete:
        status = catalog->DeleteRecordsByKey(Integer(op.id), Atom("id"));
        break;
      case kCrashDeleteCode:
        status = catalog->DeleteRecordsByKey(Text(CrashCode(op.bits)), Atom("code"));
        break;
      case kCrashDeleteTag:
        status = catalog->DeleteRecordsByKey(Text(CrashTag(op.bits)), Atom("tag"));
        break;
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
        if (limited) break;
        status = catalog->Commit();
        catalog->Release();
        catalog = nullptr;
        if (status == 0) status = Open(form, argv[2], &catalog);
        break;
    }
    if (status != 0 && !limited) return Fail("operation", status);
    Say((status == 0 ? "OK " : "FAIL ") + std::to_string(i));
  }
  if (int status = catalog->Commit()) return Fail("commit", status);
  catalog->Release();
  Say("DONE");
  return 0;
}
