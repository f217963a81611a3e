// Documents in tests: form files and documents in a temporary folder read
// through the real "file" scheme, a scriptable "xtest" scheme whose loads
// are counted and can block, answer "Not modified" or fail, a script probe
// that records events, and the hooks of the layers above reset per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_list.h"
#include "documents/doc_load_options.h"
#include "documents/document_hooks.h"
#include "documents/storage_services.h"
#include "documents/xm_doc.h"
#include "documents/xm_storage_provider.h"
#include "elements/elem_path.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "support/test_basics.h"
#include "forms/xm_form.h"
#include "host/disk_service_hooks.h"
#include "script/js_environment.h"
#include "script/js_global_object.h"
#include "support/temp_dir.h"
#include "support/variant_values.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

inline std::string TextOfStr(const BmStr& s) { return std::string(s.Text(), s.length); }

// The "xtest" scheme: each path answers its text or a status; every load
// is counted; a load of a path listed in blockPaths waits until released.
struct TestScheme {
  struct Entry {
    std::string text;
    int status = 0;
  };
  static inline std::mutex lock;
  static inline std::map<std::string, Entry> entries;
  static inline std::map<std::string, int> loads;
  static inline std::atomic<int> blockMs{0};

  static void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
    loads.clear();
    blockMs = 0;
  }
  static void Set(const std::string& path, const std::string& text, int status = 0) {
    std::lock_guard<std::mutex> guard(lock);
    entries[path] = {text, status};
  }
  static int Loads(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    return loads[path];
  }

  static int Load(const BmUrl& url, const UrlLoadOptions&, TFile** out, UrlResourceInfo*) {
    const std::string path = TextOfStr(url.path);
    const char* bytes;
    uint64_t size;
    int status;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++loads[path];
      auto it = entries.find(path);
      if (it == entries.end()) return 20;
      status = it->second.status;
      bytes = it->second.text.data();
      size = it->second.text.size();
    }
    if (blockMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(blockMs.load()));
    if (status != 0) return status == 8 ? RaiseError("test scheme failure") : status;
    *out = new TReadBufFile(bytes, size);
    return 0;
  }
};

// Scripts call note(text) to record events.
class EventProbe : public BmObject {
 public:
  static inline std::vector<std::string>* events = nullptr;
  // Called by fetchAgain(): what a nested FetchDoc of this URL answered.
  static inline BmUrl nestedUrl;
  static inline int nestedStatus = -1;

  BmStr GetClassName() const override { return BmStr::FromText("EventProbe"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& pos,
                 BmVariant* result) override {
    if (atom == Atom("note") && args->count == 1) {
      if (events != nullptr) events->push_back(TextOfStr(args->data[0]->ToStr()));
      return 0;
    }
    if (atom == Atom("fetchAgain")) {
      DocOpenParams params;
      DocLoadOptions options;
      options.DocsCache = 1;
      XmDoc* doc = nullptr;
      nestedStatus = FetchDoc(nestedUrl, nullptr, params, options, &doc);
      return 0;
    }
    return BmObject::CallMethod(atom, args, env, pos, result);
  }
};

class DocumentsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    InstallDiskServiceHooks();
  }
  void SetUp() override {
    ResetUrlSchemesForTest();
    ASSERT_EQ(RegisterFileUrlScheme(), 0);
    ASSERT_EQ(RegisterUrlScheme("xtest", &TestScheme::Load, nullptr, nullptr, nullptr, nullptr), 0);
    TestScheme::Reset();
    EventProbe::events = &events;
    EventProbe::nestedStatus = -1;
    auto* probe = new EventProbe();
    ASSERT_EQ(AppendGlobalScopeObject(probe), 0);
    probe->Release();
    ObjectModel = false;
    saved_services_ = GetStorageServices();
    saved_app_hooks_ = GetDocumentAppHooks();
  }
  void TearDown() override {
    CurrentDocList().Clear();
    ClearGlobalScopeObjects();
    EventProbe::events = nullptr;
    GetStorageServices() = saved_services_;
    GetDocumentAppHooks() = saved_app_hooks_;
    ObjectModel = false;
    ResetUrlSchemesForTest();
  }

  BmUrl FileUrl(const std::string& name) const {
    return FilePathToFileUrl((dir_.path() / name).string().c_str());
  }
  static BmUrl Url(const char* text) {
    BmUrl url;
    EXPECT_EQ(url.Parse(text, BmUrl::Empty()), 0) << text;
    return url;
  }
  // Writes a form file and answers its URL text.
  std::string WriteForm(const std::string& name, const std::string& xml) {
    std::filesystem::create_directories((dir_.path() / name).parent_path());
    dir_.WriteFile(name, xml);
    return TextOfStr(FileUrl(name).ToText());
  }
  XmForm* Form(const std::string& name) {
    XmForm* form = nullptr;
    EXPECT_EQ(FetchFormByUrl(FileUrl(name), nullptr, &form), 0) << LastError();
    return form;
  }

  // FetchDoc with the options text (and docs-cache when asked).
  int Fetch(const BmUrl& url, XmDoc** out, bool cache = false, const char* options_text = "") {
    DocOpenParams params;
    DocLoadOptions options;
    EXPECT_EQ(ParseLoadOptions(&options, BmStr::FromText(options_text), url), 0);
    options.DocsCache = cache;
    return FetchDoc(url, nullptr, params, options, out);
  }

  TempDir dir_;
  std::vector<std::string> events;

 private:
  StorageServices saved_services_;
  DocumentAppHooks saved_app_hooks_;
};

// Holds an unlisted document's creation reference.
using DocRef = Ref<XmDoc>;
