// Text loads: a 100k-line csv file fetched with format=csv (conversion to
// XML in memory, then the XML load) beside the XML load of the converted
// text alone; the ratio is the share the conversion adds. The counter
// peak_rss_per_byte is the growth of the process's peak resident size
// during the csv runs divided by the input size (the whole XML is built
// in memory before it is read).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "base/bm_block.h"
#include "base/ref.h"
#include "base/t_read_buf_file.h"
#include "documents/doc_load_options.h"
#include "documents/foreign_text_convert.h"
#include "documents/xm_doc.h"
#include "ratio_reporter.h"
#include "util/bm_url.h"

namespace {

const std::string& CsvText() {
  static const std::string text = [] {
    std::string csv = "id,name,city,amount\n";
    for (int i = 0; i < 100000; ++i) {
      csv += std::to_string(i) + ",\"Name " + std::to_string(i) + ", Jr\",Tallinn," +
             std::to_string(i * 13 % 9973) + ".50\n";
    }
    return csv;
  }();
  return text;
}

const std::string& ConvertedXml() {
  static const std::string xml = [] {
    TReadBufFile stream(CsvText().data(), CsvText().size());
    BmBlock block;
    DocLoadOptions options;
    options.HeaderLine = 1;
    if (ConvertCsvToXml(&stream, &block, options, "lines", "line") != 0) return std::string();
    return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }();
  return xml;
}

int64_t PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

void FetchText(benchmark::State& state, const std::string& text, uint32_t format) {
  BmUrl url;
  (void)url.Parse("xbench-csv://h/data.csv", BmUrl::Empty());
  DocOpenParams params;
  DocLoadOptions options;
  options.Format = format;
  options.HeaderLine = 1;
  for (auto _ : state) {
    TReadBufFile stream(text.data(), text.size());
    XmDoc* doc = nullptr;
    if (FetchDoc(url, &stream, params, options, &doc) != 0) {
      state.SkipWithError("fetch failed");
      break;
    }
    Ref<XmDoc> held = Ref<XmDoc>::Adopt(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FetchCsv(benchmark::State& state) {
  const std::string& csv = CsvText();
  (void)ConvertedXml();  // built outside the measured growth
  const int64_t before = PeakRssBytes();
  FetchText(state, csv, kDocFormatCsv);
  state.counters["peak_rss_per_byte"] =
      static_cast<double>(PeakRssBytes() - before) / static_cast<double>(csv.size());
}
BENCHMARK(BM_FetchCsv)->Unit(benchmark::kMillisecond);

void BM_FetchCsvOutputAsXml(benchmark::State& state) {
  FetchText(state, ConvertedXml(), kDocFormatXml);
}
BENCHMARK(BM_FetchCsvOutputAsXml)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_FetchCsv", "BM_FetchCsvOutputAsXml");

}  // namespace
