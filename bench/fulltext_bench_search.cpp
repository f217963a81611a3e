// The own index against Xapian on the same corpus: 100,000 documents of
// 100 distinct words from the Zipf vocabulary and one numeric field each,
// the same word lists given to both. Build time (UpdateDoc per document
// in one batch against add_document and one commit), then the whole
// ascending id list of four queries: a prefix, an AND of three words, an OR
// of two, and a field range. Each build also reports the bytes it handed
// to write system calls (wchar of /proc/self/io, so the page cache does
// not hide them), the files' final size and the ratio of the two. The
// batch's cache budget is TARVO_FT_BATCH_MB (default 256). The index is
// made in version 3 (what the setting "FTI-VERSION" 3 gives), or in
// TARVO_FT_VERSION's; with TARVO_FT_KEEP set its folder stays for a look
// at the file.
#include <benchmark/benchmark.h>
#include <xapian.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fulltext/ft_index.h"
#include "fulltext_bench_corpus.h"
#include "host/disk_service_hooks.h"
#include "ratio_reporter.h"

namespace {

// NumberValue wraps at this same number, so each document has a different value: ids 1 to 99,999
// keep their own and id 100,000 gets 0.
constexpr uint64_t kCorpusDocs = 100000;
constexpr size_t kCorpusWords = 100;

std::string NumberValue(uint64_t doc) {
  char text[16];
  // Zero-padded to 11 digits, so that comparing the texts gives the order of the numbers: 90000
  // becomes 00000090000. Both range queries depend on this.
  snprintf(text, sizeof text, "%011llu", static_cast<unsigned long long>(doc % 100000));
  return text;
}

struct Corpus {
  std::vector<std::vector<std::string>> docs;  // index = document id - 1
  Corpus() {
    ZipfWords vocabulary;
    std::mt19937_64 random(7);
    docs.reserve(kCorpusDocs);
    for (uint64_t doc = 1; doc <= kCorpusDocs; ++doc) {
      const std::set<std::string> words = vocabulary.Document(kCorpusWords, &random);
      docs.emplace_back(words.begin(), words.end());
      // The field item must stay the last one of the list. BM_XapianBuild leaves out the last item
      // and stores the number as a value instead.
      docs.back().push_back("%f.num=" + NumberValue(doc));
    }
  }
};

// Bytes this process passed to write system calls so far.
uint64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

uint64_t FolderBytes(const std::filesystem::path& folder) {
  uint64_t total = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (entry.is_regular_file(ignored)) total += entry.file_size(ignored);
  }
  return total;
}

void ReportWrites(benchmark::State& state, uint64_t written, uint64_t final_bytes) {
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["file_MB"] = static_cast<double>(final_bytes) / 1e6;
  // How many bytes were written for each byte that remains: 300 MB written for a 100 MB file gives
  // 3. An empty folder gives 0 instead of a division by zero.
  state.counters["written_per_file_byte"] =
      final_bytes == 0 ? 0 : static_cast<double>(written) / static_cast<double>(final_bytes);
}

uint64_t BatchBudget() {
  const char* text = getenv("TARVO_FT_BATCH_MB");
  const uint64_t mb = text != nullptr ? strtoull(text, nullptr, 10) : 256;
  // Megabytes to bytes: 256 becomes 268,435,456. A variable that is unset, zero or not a number
  // gives the default.
  return (mb == 0 ? 256 : mb) << 20;
}

const Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

std::filesystem::path NewFolder(const char* name) {
  std::string pattern = std::string("/tmp/tarvo-bench-") + name + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  return mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
}

// The words of the queries: ranks 3, 10 and 30 of the vocabulary.
const std::string& Ranked(int rank) {
  // The argument is a position in this list, 0 to 2, and not a rank. Ranks count from 0 and rank r
  // has weight 1/(r + 1), so these words weigh 1/4, 1/11 and 1/31: all common, with long id lists.
  static const std::vector<std::string> words = {WordOfRank(3), WordOfRank(10), WordOfRank(30)};
  return words[rank];
}

struct OwnIndex {
  std::filesystem::path folder = NewFolder("ft");
  FtIndex index;
  bool ok = false;
  // The file is closed first, so a kept folder holds a finished index and a removed one has no
  // open file.
  ~OwnIndex() {
    (void)index.FlushAndCloseFile();
    if (getenv("TARVO_FT_KEEP") != nullptr) {
      fprintf(stderr, "kept %s\n", folder.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};
// Global because the searches use the index that the build leaves behind. The build is registered
// first and so runs first; when a filter leaves it out, the searches are skipped with an error.
std::unique_ptr<OwnIndex> own;

struct XapianIndex {
  std::filesystem::path folder = NewFolder("xapian");
  std::unique_ptr<Xapian::WritableDatabase> db;
  ~XapianIndex() {
    // Closes the database before its files go. Left to the member's own destruction, that would
    // happen only after the folder was removed.
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};
std::unique_ptr<XapianIndex> xapian;

void BM_FtBuild(benchmark::State& state) {
  InstallDiskServiceHooks();
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    own = std::make_unique<OwnIndex>();
    const std::string path = (own->folder / "data.xft").string();
    // Read before the file is created, so the bytes written for the empty file count too.
    const uint64_t written = WrittenBytes();
    const char* version = getenv("TARVO_FT_VERSION");
    // Has to be set before CreateEmptyFile, which makes the file.
    own->index.newFileVersion =
        version != nullptr ? static_cast<uint32_t>(atoi(version)) : FtIndex::kVersion;
    if (own->index.CreateEmptyFile(BmStr::FromText(path.c_str())) != 0 ||
        own->index.BeginBatch(BatchBudget()) != 0) {
      state.SkipWithError("cannot create the index");
      return;
    }
    for (uint64_t doc = 1; doc <= kCorpusDocs; ++doc) {
      if (own->index.UpdateDoc(doc, corpus.docs[doc - 1]) != 0) {
        state.SkipWithError("UpdateDoc failed");
        return;
      }
    }
    // Part of the timed build, and done before the written bytes are read, so what the batch held
    // back is in both figures.
    if (own->index.EndBatch() != 0) {
      state.SkipWithError("EndBatch failed");
      return;
    }
    // Reading the counters and walking the folder are no part of the build.
    state.PauseTiming();
    ReportWrites(state, WrittenBytes() - written, FolderBytes(own->folder));
    state.counters["cache_flushes"] = static_cast<double>(own->index.stats.cacheFlushes);
    state.ResumeTiming();
    // Reached only after a complete batch, so BM_FtSearch never runs on a half-built index.
    own->ok = true;
  }
}
// One iteration, as each would build the whole index again and the searches need just one.
BENCHMARK(BM_FtBuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_XapianBuild(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    xapian = std::make_unique<XapianIndex>();
    const uint64_t written = WrittenBytes();
    xapian->db = std::make_unique<Xapian::WritableDatabase>(
        (xapian->folder / "db").string(), Xapian::DB_CREATE_OR_OVERWRITE);
    for (uint64_t doc = 1; doc <= kCorpusDocs; ++doc) {
      Xapian::Document document;
      const std::vector<std::string>& words = corpus.docs[doc - 1];
      // Stops before the last item, the number field, which goes into value slot 0 below. Boolean
      // terms carry no frequency, which fits word lists without repeats.
      for (size_t i = 0; i + 1 < words.size(); ++i) document.add_boolean_term(words[i]);
      document.add_value(0, NumberValue(doc));
      // Gives the document the same id as in the own index, so the two searches should return the
      // same id lists.
      xapian->db->replace_document(static_cast<Xapian::docid>(doc), document);
    }
    xapian->db->commit();
    state.PauseTiming();
    ReportWrites(state, WrittenBytes() - written, FolderBytes(xapian->folder));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_XapianBuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCH_RATIO("BM_FtBuild", "BM_XapianBuild");

// The order must match the cases of OwnQuery and XapianQuery, since one number picks the name and
// both queries.
const char* const kQueryNames[] = {"prefix", "and3", "or2", "range"};

std::string OwnQuery(int kind) {
  switch (kind) {
    case 0:
      // Rank 3 is the word jjmcgu, so the prefix is jjm. It stands without quotes, whereas the
      // whole words below are quoted.
      return Ranked(0).substr(0, 3);
    case 1:
      return "\"" + Ranked(0) + "\" \"" + Ranked(1) + "\" \"" + Ranked(2) + "\"";
    case 2:
      return "\"" + Ranked(1) + "\"|\"" + Ranked(2) + "\"";
    default:
      // Matches documents 90,000 to 99,999, which is 10,000 ids; document 100,000 has the value 0
      // and stays out.
      return "[f.num>=" + NumberValue(90000) + "]";
  }
}

Xapian::Query XapianQuery(int kind) {
  switch (kind) {
    case 0:
      // With the default flags the pattern is a plain prefix: all terms that begin with it match.
      return Xapian::Query(Xapian::Query::OP_WILDCARD, Ranked(0).substr(0, 3));
    case 1: {
      const std::vector<Xapian::Query> terms = {Xapian::Query(Ranked(0)), Xapian::Query(Ranked(1)),
                                                Xapian::Query(Ranked(2))};
      return Xapian::Query(Xapian::Query::OP_AND, terms.begin(), terms.end());
    }
    case 2:
      return Xapian::Query(Xapian::Query::OP_OR,
                           Xapian::Query(Ranked(1)), Xapian::Query(Ranked(2)));
    default:
      // Compares the texts in slot 0 byte by byte, which the zero padding turns into a numeric
      // comparison.
      return Xapian::Query(Xapian::Query::OP_VALUE_GE, 0, NumberValue(90000));
  }
}

void BM_FtSearch(benchmark::State& state) {
  if (own == nullptr || !own->ok) {
    state.SkipWithError("the index was not built");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const BmStr query = BmStr::FromText(OwnQuery(kind).c_str());
  std::vector<uint64_t> ids;
  for (auto _ : state) {
    if (own->index.Search(query, &ids) != 0) state.SkipWithError("Search failed");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetLabel(kQueryNames[kind]);
  // To be held against the same counter of BM_XapianSearch: equal counts show that both found
  // equally many documents.
  state.counters["ids"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_FtSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_XapianSearch(benchmark::State& state) {
  if (xapian == nullptr || xapian->db == nullptr) {
    state.SkipWithError("the index was not built");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  Xapian::Enquire enquire(*xapian->db);
  enquire.set_query(XapianQuery(kind));
  // Without relevance weights all matches rank alike, so the order of ids decides and no time goes
  // into scoring.
  enquire.set_weighting_scheme(Xapian::BoolWeight());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  std::vector<uint64_t> ids;
  for (auto _ : state) {
    ids.clear();
    // Asks for as many matches as there are documents, so the whole result comes back and not a
    // first page.
    const Xapian::MSet matches = enquire.get_mset(0, xapian->db->get_doccount());
    // Copying the ids is timed, because the own Search also delivers them in a vector.
    for (auto it = matches.begin(); it != matches.end(); ++it) ids.push_back(*it);
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetLabel(kQueryNames[kind]);
  state.counters["ids"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_XapianSearch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCH_RATIO("BM_FtSearch", "BM_XapianSearch");

}  // namespace
