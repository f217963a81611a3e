// Object storage: the provider and object-type lookup of an object URL
// with 100 registered types; the file provider's save and load of small
// documents against a plain write and read of the same bytes (ratio
// printed); short-storage stores at 100 and 1000 records, and 1000 stores
// made before the application specification is loaded.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "script/js_global_object.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/object_types.h"
#include "storage/storage_hooks.h"
#include "storage/storage_provider_lookup.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_file_storage_provider.h"
#include "storage/xm_short_storage.h"
#include "util/file_access.h"
#include "util/file_url_scheme.h"
#include "util/xml_writer.h"

namespace {

// Measures object storage at three levels: the lookup of provider and type for an object URL, the
// file provider's PutDoc and LoadDoc beside plain file writes and reads, and stores into an
// XmShortStorage. The benchmarks share one ObjectSetup, which installs the hooks and URL schemes,
// opens a database in a temporary folder and registers 100 types on a common form. The
// short-storage benchmarks add types of their own through FormOfType and ShortStorageWith. The
// flag spec_loaded, read through an application hook, decides whether a store sees the
// specification as loaded.
struct ObjectSetup {
  std::string folder;
  XmDb* db = nullptr;
  XmForm* form = nullptr;

  ObjectSetup() {
    char pattern[] = "/tmp/tarvo-bench-objects-XXXXXX";
    folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    InstallDiskServiceHooks();
    (void)InitScriptEnvironments();
    (void)RegisterFileUrlScheme();
    RegisterUrlSchemes();
    InstallStorageHooks();
    ObjectModel = true;
    XmDbRegistry& registry = CurrentDbRegistry();
    // The folder is set before the database is obtained, so the database is opened with it in
    // place.
    registry.dataDir = BmStr::FromText(folder.c_str());
    registry.ObtainDbSpec(BmStr::FromText("db"))->data = true;
    (void)registry.ObtainDb(BmStr::FromText("db"), &db);
    const std::string form_path = folder + "/item.xmd";
    // The unnamed stream closes at the end of this statement, so the form file is complete before
    // FetchFormByUrl reads it.
    std::ofstream(form_path) << "<QARSO-FORM><item><id TYPE=\"integer\"/>"
                                "<name TYPE=\"string\"/></item></QARSO-FORM>";
    (void)FetchFormByUrl(FilePathToFileUrl(form_path.c_str()), nullptr, &form);
    // The types item0 to item99 differ only in name; they share the form and the file provider.
    for (int i = 0; i < 100; ++i) {
      auto* type = new ObjectTypeEntry;
      type->name = MemberNameTable().InternText(("item" + std::to_string(i)).c_str());
      type->form = form;
      type->provider = XmFileStorageProvider::Instance();
      (void)db->objectTypes.Append(type);
    }
  }
  ~ObjectSetup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  static BmUrl Url(const char* type, int64_t id) {
    BmUrl url;
    BmVariant value;
    value.SetInteger(id);
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText(type), value);
    return url;
  }
};

ObjectSetup& Setup() {
  static ObjectSetup setup;
  return setup;
}

void BM_ObjectUrlProviderAndType(benchmark::State& state) {
  Setup();
  const BmUrl url = ObjectSetup::Url("item57", 5);
  // Makes sure before the timing that the URL leads to a registered type, so the loop measures
  // lookups that succeed.
  if (GetUrlObjectType(url) == nullptr) state.SkipWithError("type not found");
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetUrlStorageProvider(url));
    benchmark::DoNotOptimize(GetUrlObjectType(url));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectUrlProviderAndType);

constexpr int kDocs = 10000;

void BM_FileProviderSaveLoad(benchmark::State& state) {
  ObjectSetup& setup = Setup();
  XmDoc* doc = nullptr;
  if (CreateNewDoc(setup.form, &doc, true, ObjectSetup::Url("item0", 1)) != 0) {
    state.SkipWithError("no document");
    return;
  }
  XmFileStorageProvider* provider = XmFileStorageProvider::Instance();
  for (auto _ : state) {
    for (int i = 0; i < kDocs; ++i) {
      // One document object serves for all saves; only its URL changes, giving ids 0 to 9999 in
      // each iteration. Later iterations write to the same URLs again.
      doc->Url = ObjectSetup::Url("item0", i);
      if (provider->PutDoc(doc) != 0) state.SkipWithError("put failed");
      // The load goes into a new document that has only the URL, and it is released in each round
      // so that loaded documents do not add up.
      XmDoc* loaded = XmDoc::New();
      loaded->Url = doc->Url;
      if (provider->LoadDoc(loaded, DocLoadOptions()) != 0) state.SkipWithError("load failed");
      loaded->Release();
    }
  }
  doc->Release();
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_FileProviderSaveLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteRead(benchmark::State& state) {
  ObjectSetup& setup = Setup();
  XmDoc* doc = nullptr;
  if (CreateNewDoc(setup.form, &doc, true, ObjectSetup::Url("item1", 1)) != 0) {
    state.SkipWithError("no document");
    return;
  }
  // The XML is produced once, outside the loop, so the timed part holds only path building and
  // file access.
  BmBlock bytes;
  (void)doc->WriteXml(&bytes, XmlWriteOptions());
  doc->Release();
  const std::string dir = setup.folder + "/plain";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    for (int i = 0; i < kDocs; ++i) {
      // The 10,000 writes rotate over 256 files: i = 300 goes to 44.xml.
      const BmStr path = BmStr::FromText((dir + "/" + std::to_string(i % 256) + ".xml").c_str());
      if (WriteBlockToFile(path, bytes) != 0) state.SkipWithError("write failed");
      BmBlock back;
      if (ReadFileToBlock(path, &back) != 0) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_PlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_RATIO("BM_FileProviderSaveLoad", "BM_PlainWriteRead");

// Stands at namespace scope because the hook is a lambda without captures. It is true except while
// ShortStorageWith fills a storage.
bool spec_loaded = true;

// A short storage of its own type, filled with n records while the
// specification is not yet loaded.
XmForm* FormOfType(const std::string& type_name) {
  // The type name serves both as the file name and as the form's root element, so each type gets a
  // form file of its own.
  const std::string path = Setup().folder + "/" + type_name + ".xmd";
  std::ofstream(path) << "<QARSO-FORM><" << type_name << "><id TYPE=\"integer\"/>"
                      << "<name TYPE=\"string\"/></" << type_name << "></QARSO-FORM>";
  XmForm* form = nullptr;
  (void)FetchFormByUrl(FilePathToFileUrl(path.c_str()), nullptr, &form);
  return form;
}

XmShortStorage* ShortStorageWith(int n, const char* type_name) {
  ObjectSetup& setup = Setup();
  // The lambda reads the flag at each call, so the changes below take effect without installing
  // the hook again.
  GetStorageAppHooks().app_spec_loaded = [] { return spec_loaded; };
  XmForm* object_form = FormOfType(type_name);
  XmForm* catalog_form = BuildObjectCatalogForm(object_form);
  // The storage type is set on the catalog form before the storage is constructed from it.
  catalog_form->storageType = kStorageSingleXml;
  auto* storage = new XmShortStorage(setup.db, catalog_form);
  storage->objectType = MemberNameTable().InternText(type_name);
  // A storage that does not open is returned without records; the flag has not been touched yet at
  // this point and stays true.
  if (storage->Open() != 0) return storage;
  spec_loaded = false;
  XmDoc* doc = nullptr;
  (void)CreateNewDoc(object_form, &doc, true, ObjectSetup::Url(type_name, 1));
  for (int i = 1; i <= n; ++i) {
    // The same document is stored n times under the ids 1 to n, so the records differ only by URL.
    doc->Url = ObjectSetup::Url(type_name, i);
    (void)storage->PutDoc(doc);
  }
  doc->Release();
  // Set back before the return, so the timed stores of BM_ShortStoragePut run with the
  // specification reported as loaded.
  spec_loaded = true;
  return storage;
}

void BM_ShortStoragePut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The count is part of the type name, so the runs with 100 and 1000 records use different types.
  const std::string type = "short" + std::to_string(n);
  XmShortStorage* storage = ShortStorageWith(n, type.c_str());
  XmDoc* doc = nullptr;
  (void)CreateNewDoc(FormOfType(type), &doc, true, ObjectSetup::Url(type.c_str(), n / 2));
  for (auto _ : state) {
    if (storage->PutDoc(doc) != 0) state.SkipWithError("put failed");
  }
  doc->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortStoragePut)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ShortStorageBeforeSpecLoaded(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    // Each iteration takes a new type, deferred0 to deferred2, so none meets the records of the
    // one before. The time covers all of ShortStorageWith: writing and loading the form, opening
    // the storage and the 1000 stores.
    const std::string type = "deferred" + std::to_string(round++);
    benchmark::DoNotOptimize(ShortStorageWith(1000, type.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ShortStorageBeforeSpecLoaded)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
