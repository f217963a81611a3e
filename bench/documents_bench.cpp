// Documents: FetchDoc through the document list with eight threads on one
// URL (every lookup meets the others on the list's lock and on one
// document) and on eight URLs; a 10 MB free-form document read by FetchDoc
// beside libxml2's xmlReadMemory of the same text; the same document saved
// on road C to a file beside libxml2's xmlDocDumpMemory plus the write.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"
#include "util/bm_url.h"
#include "util/file_url_scheme.h"
#include "util/url_scheme_table.h"

namespace {

const char kSmallDoc[] = "<doc><a>1</a></doc>";

// Serves every "xbench" URL: the URL and options are ignored, so one.xml and t0.xml give the same
// text. The size passed is one less than sizeof, which leaves the closing NUL out of the document.
int LoadSmall(const BmUrl&, const UrlLoadOptions&, TFile** out, UrlResourceInfo*) {
  *out = new TReadBufFile(kSmallDoc, sizeof kSmallDoc - 1);
  return 0;
}

// The threaded benchmarks call this from all eight threads. call_once lets one of them register
// the schemes while the others wait, so no thread fetches before "xbench" is known.
void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    InstallDiskServiceHooks();
    (void)RegisterFileUrlScheme();
    (void)RegisterUrlScheme("xbench", &LoadSmall, nullptr, nullptr, nullptr, nullptr);
  });
}

BmUrl Url(const std::string& text) {
  BmUrl url;
  (void)url.Parse(text.c_str(), BmUrl::Empty());
  return url;
}

// No stream is passed to FetchDoc, so the text has to come through the URL's scheme, that is from
// LoadSmall.
void FetchCached(benchmark::State& state, const BmUrl& url) {
  DocOpenParams params;
  DocLoadOptions options;
  options.DocsCache = 1;
  for (auto _ : state) {
    XmDoc* doc = nullptr;
    if (FetchDoc(url, nullptr, params, options, &doc) != 0) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FetchDocCachedOneUrl(benchmark::State& state) {
  Setup();
  FetchCached(state, Url("xbench://h/one.xml"));
}
BENCHMARK(BM_FetchDocCachedOneUrl)->Threads(8);

void BM_FetchDocCachedEightUrls(benchmark::State& state) {
  Setup();
  // Thread indexes run from 0 to 7, giving t0.xml to t7.xml. Each thread keeps to its own document
  // and meets the others on the list alone.
  FetchCached(state, Url("xbench://h/t" + std::to_string(state.thread_index()) + ".xml"));
}
BENCHMARK(BM_FetchDocCachedEightUrls)->Threads(8);
BENCH_RATIO("BM_FetchDocCachedOneUrl", "BM_FetchDocCachedEightUrls");

// About 10 MB of records with text and numbers.
const std::string& BigXml() {
  static const std::string xml = [] {
    std::string text = "<root>";
    // Stops after the first record that brings the text to 10,485,760 bytes, so the result is
    // slightly longer than that and always ends on a whole record.
    for (int i = 0; text.size() < 10u * 1024 * 1024; ++i) {
      text += "<item><name>item number " + std::to_string(i) + " &amp; more</name><n>" +
              std::to_string(i * 7) + "</n></item>";
    }
    return text + "</root>";
  }();
  return xml;
}

// Here the text comes from the stream and the URL merely names the document; without the stream
// LoadSmall would supply the small one. A failed load gives an empty Ref, which callers must test.
Ref<XmDoc> LoadBig() {
  const std::string& xml = BigXml();
  TReadBufFile stream(xml.data(), xml.size());
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  if (FetchDoc(Url("xbench://h/big.xml"), &stream, params, options, &doc) != 0) return {};
  return Ref<XmDoc>::Adopt(doc);
}

void BM_LoadDoc10MB(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    // The Ref ends with each iteration, so letting go of the document is timed too, as xmlFreeDoc
    // is in the libxml2 counterpart.
    Ref<XmDoc> doc = LoadBig();
    if (!doc) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BigXml().size()));
}
BENCHMARK(BM_LoadDoc10MB)->Unit(benchmark::kMillisecond);

void BM_LibXml2ReadMemory10MB(benchmark::State& state) {
  const std::string& xml = BigXml();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "big.xml", nullptr, 0);
    if (doc == nullptr) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_LibXml2ReadMemory10MB)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_LoadDoc10MB", "BM_LibXml2ReadMemory10MB");

std::string TempFile(const char* name) { return std::string(P_tmpdir) + "/" + name; }

void BM_SaveDocRoadC10MB(benchmark::State& state) {
  Setup();
  Ref<XmDoc> doc = LoadBig();
  if (!doc) {
    state.SkipWithError("load failed");
    return;
  }
  const std::string path = TempFile("tarvo-bench-save.xml");
  // SaveDoc receives only the document, so its Url decides the target. The document was loaded
  // under "xbench", which is registered with a load function and null for the rest, hence the
  // switch to a file URL.
  doc->Url = FilePathToFileUrl(path.c_str());
  for (auto _ : state) {
    if (SaveDoc(doc.get()) != 0) state.SkipWithError("save failed");
  }
  remove(path.c_str());
}
BENCHMARK(BM_SaveDocRoadC10MB)->Unit(benchmark::kMillisecond);

void BM_LibXml2DumpAndWrite10MB(benchmark::State& state) {
  const std::string& xml = BigXml();
  // Parsed once before the loop, as in the SaveDoc benchmark, so only serializing and writing are
  // timed.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "big.xml", nullptr, 0);
  const std::string path = TempFile("tarvo-bench-libxml2.xml");
  for (auto _ : state) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    FILE* file = fopen(path.c_str(), "wb");
    // The null test comes first, so fwrite never gets a null file. A short write counts as a
    // failure.
    if (file == nullptr ||
        fwrite(text, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
      state.SkipWithError("write failed");
    }
    // Closing inside the loop flushes the stdio buffer, which makes the whole write part of the
    // measured time.
    if (file != nullptr) fclose(file);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
  remove(path.c_str());
}
BENCHMARK(BM_LibXml2DumpAndWrite10MB)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_SaveDocRoadC10MB", "BM_LibXml2DumpAndWrite10MB");

}  // namespace
