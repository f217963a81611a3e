// Save latency of a 200-word document through SaveDoc into a database with
// its own full-text index (the words collected and written to the queue
// file while the indexing thread applies them in the background) and into
// one without. The ratio is what the index costs a save.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/wide_lower_case_map.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_source_hooks.h"
#include "forms/form_settings.h"
#include "fulltext/fulltext_install.h"
#include "fulltext_bench_corpus.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "script/js_object.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/storage_hooks.h"
#include "storage/xm_db_spec.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"

namespace {

// Number of different document ids the saves of one run cycle through.
constexpr int64_t kDocIds = 1000;

// One process-wide environment for both benchmarks. The constructor returns at the first failing
// step and leaves ok false, which SaveDocs reports as a skipped benchmark.
struct SaveSetup {
  std::filesystem::path folder;
  XmForm* form = nullptr;
  std::string body;
  bool ok = false;

  SaveSetup() {
    char pattern[] = "/tmp/tarvo-bench-ftsave-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    InstallDiskServiceHooks();
    if (InitScriptEnvironments() != 0 || LoadLowerCaseMapping() != 0) return;
    RegisterJsObjectClass();
    InstallAppHooks();
    InstallStorageHooks();
    GetFormSourceHooks().check_design_db = nullptr;  // the form is a plain file
    // Any status but 0 ends the setup, so neither scheme registration may report that it was done
    // before.
    if (RegisterFileUrlScheme() != 0 || RegisterUrlSchemes() != 0) return;
    InstallFullText();
    ObjectModel = false;
    const std::string form_path = (folder / "note.xmd").string();
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // written and closed before FetchFormByUrl reads it.
    std::ofstream(form_path) << R"(<QARSO-FORM><note><id TYPE="integer"/>)"
                                R"(<body TYPE="string"/></note></QARSO-FORM>)";
    if (FetchFormByUrl(FilePathToFileUrl(form_path.c_str()), nullptr, &form) != 0) return;
    XmApplication* app = GlobalApplication();
    // This setting is the whole difference between the two databases: it names ftdb and not
    // plaindb. It is read before the databases are obtained below.
    if (app->settings.ReadHeaderText("FTI: ftdb\r\n", true, false) != 0) return;
    if (app->ReadDbSettings() != 0) return;
    for (const char* name : {"ftdb", "plaindb"}) {
      XmDbSpec* spec = app->ObtainDbSpec(BmStr::FromText(name));
      // Each database gets its own directory under the temporary folder, set before ObtainDb, so
      // the destructor removes both along with the form.
      spec->storageDir = BmStr::FromText((folder / name).c_str());
      spec->data = true;
      XmDb* db = nullptr;
      if (app->ObtainDb(BmStr::FromText(name), &db) != 0) return;
    }
    ZipfWords vocabulary;
    std::mt19937_64 random{7};
    // 200 distinct words of six letters with a space after each, 1,400 characters. Every save
    // stores this same body.
    for (const std::string& word : vocabulary.Document(200, &random)) body += word + " ";
    ok = true;
  }
  ~SaveSetup() {
    // The flush has to come before the folder is removed, while its files still exist.
    GlobalApplication()->FlushAll();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

SaveSetup& Setup() {
  static SaveSetup setup;
  return setup;
}

void SaveDocs(benchmark::State& state, const char* db_name) {
  SaveSetup& setup = Setup();
  if (!setup.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  int64_t id = 0;
  for (auto _ : state) {
    BmUrl url;
    // The ids run from 1 to 1000 and start over: the iteration with id 999 uses 1000, the next one
    // 1 again. The databases outlive a run, so longer or repeated runs save to ids that were used
    // before.
    MakeOldStyleObjectUrl(&url, BmStr::FromText(db_name), 1 + id++ % kDocIds);
    XmDoc* doc = nullptr;
    if (CreateNewDoc(setup.form, &doc, false, url) != 0) {
      state.SkipWithError("create failed");
      return;
    }
    // The lookup depends on the body element declared in the form that SaveSetup writes.
    XmElem* body = doc->TopElem()->FindChildByName(MemberNameTable().InternText("body"));
    if (body->SetValueFromText(BmStr::FromText(setup.body.c_str())) != 0 || SaveDoc(doc) != 0) {
      // No return here, so the document is released after a failed save as well.
      state.SkipWithError("save failed");
    }
    doc->Release();
  }
}

void BM_SaveWithOwnIndex(benchmark::State& state) { SaveDocs(state, "ftdb"); }
// The CPU time covers the saving thread only; work of the indexing thread shows up just as far as
// it delays the save.
BENCHMARK(BM_SaveWithOwnIndex)->Unit(benchmark::kMicrosecond);

void BM_SaveWithoutOwnIndex(benchmark::State& state) { SaveDocs(state, "plaindb"); }
BENCHMARK(BM_SaveWithoutOwnIndex)->Unit(benchmark::kMicrosecond);
BENCH_RATIO("BM_SaveWithOwnIndex", "BM_SaveWithoutOwnIndex");

}  // namespace
