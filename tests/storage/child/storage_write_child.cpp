// The kill tests' child: writes numbered versions of one stored file, over
// and over, through one storage road, and writes "OK <n>" to its standard
// output once version n was acknowledged. The parent kills it (SIGKILL) at
// a random moment and checks the file.
//
// On start it opens the databases as a server would, which clears what
// earlier killed writers left, then reports "STALE <count>" for writer
// temporary files still under the root.
//
// storage_write_child <root> <road> <first version> [<count>]
// (a count of 0 only opens, reports and ends).
// Roads: x-local, x-app, file, provider, short-large, ld_stat.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/t_read_buf_file.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "storage/db_url_schemes.h"
#include "storage/doc_id.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_file_storage_provider.h"
#include "storage/xm_short_storage.h"
#include "storage_write_versions.h"
#include "util/file_access.h"
#include "util/file_url_scheme.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(1, text.data(), text.size());
}

int Fail(const char* what, int status) {
  fprintf(stderr, "storage_write_child: %s failed with %d\n", what, status);
  return 2;
}

int SetUp(const std::string& root) {
  InstallDiskServiceHooks();
  (void)RegisterFileUrlScheme();
  XmDbRegistry& registry = CurrentDbRegistry();
  registry.designDir = BmStr::FromText((root + "/design").c_str());
  registry.dataDir = BmStr::FromText((root + "/data").c_str());
  if (RegisterUrlSchemes() != 0) return 3;
  registry.ObtainDbSpec(BmStr::FromText("data"))->data = true;
  registry.ObtainDbSpec(BmStr::FromText("forms"))->design = true;
  for (const char* name : {"data", "forms"}) {
    std::filesystem::create_directories(root + (name[0] == 'd' ? "/data/data" : "/design/forms"));
    XmDb* db = nullptr;
    if (int status = registry.ObtainDb(BmStr::FromText(name), &db)) return status;
  }
  return 0;
}

int CountStale(const std::string& root) {
  int stale = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (IsAtomicTempName(BmStr::FromText(name.c_str()))) ++stale;
  }
  return stale;
}

int PutUrl(const char* url_text, const std::string& bytes) {
  BmUrl url;
  if (int status = url.Parse(url_text, BmUrl::Empty())) return status;
  TReadBufFile stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return url.Put(&stream, 0, 0);
}

BmUrl NoteUrl() {
  BmUrl url;
  BmVariant id;
  id.SetInteger(1);
  MakeObjectDocUrl(&url, BmStr::FromText("data"), BmStr::FromText("note"), id);
  return url;
}

int WriteVersion(const std::string& root, const std::string& road, uint64_t n,
                 XmShortStorage* short_storage) {
  const std::string bytes = StoredVersion(n);
  if (road == "x-local") return PutUrl("x-local://data/big.xml", bytes);
  if (road == "x-app") return PutUrl("x-app://forms/note.xml", bytes);
  if (road == "file") return PutUrl(("file://" + root + "/data/data/plain.xml").c_str(), bytes);
  TReadBufFile stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  uint64_t id = 0;
  if (road == "provider") {
    return XmFileStorageProvider::Instance()->PutLargeField(NoteUrl(), BmStr(), kStoredFieldId,
                                                            &stream, BmStr(), &id);
  }
  if (road == "short-large") {
    return short_storage->PutLargeField(NoteUrl(), BmStr(), kStoredFieldId, &stream, BmStr(), &id);
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("arguments", 3);
  const std::string root = argv[1];
  const std::string road = argv[2];
  const uint64_t first = strtoull(argv[3], nullptr, 10);
  const uint64_t count = argc >= 5 ? strtoull(argv[4], nullptr, 10) : UINT64_MAX - first;
  if (int status = SetUp(root)) return Fail("set-up", status);
  Say("STALE " + std::to_string(CountStale(root)));
  XmDb* data = CurrentDbRegistry().FindDb(BmStr::FromText("data"));
  XmForm* form = XmForm::New();
  form->objectCatalog = true;
  auto* short_storage = new XmShortStorage(data, form);
  for (uint64_t n = first; n - first < count; ++n) {
    if (road == "ld_stat") {
      uint64_t id = 0;
      if (int status = ObtainNewDocIdForDb(BmStr::FromText("data"), &id)) {
        return Fail("id", status);
      }
      Say("OK " + std::string(FormatHex64(id).Text()));
      continue;
    }
    if (int status = WriteVersion(root, road, n, short_storage)) return Fail("write", status);
    Say("OK " + std::to_string(n));
  }
  short_storage->Release();
  form->Release();
  return 0;
}
