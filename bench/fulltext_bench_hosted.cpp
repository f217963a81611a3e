// The hosted full-text provider's native side. The translation of users'
// queries into the hosted index's syntax (10,000 generated queries, µs per
// query), beside the own index's query parser on the same texts; and the
// sending of documents' texts in rebuild batches into an in-process index
// object that keeps its entries in memory (documents/s), beside the own
// index's UpdateDoc on the same corpus. The managed index is not here: the
// second pair measures what the provider adds around its calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "fulltext/ft_index.h"
#include "fulltext/ft_query.h"
#include "fulltext/lucene_content.h"
#include "fulltext/lucene_query.h"
#include "fulltext/lucene_storage.h"
#include "fulltext_bench_corpus.h"
#include "host/disk_service_hooks.h"
#include "host/dotnet_host.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kQueries = 10000;
constexpr uint64_t kDocs = 5000;
constexpr size_t kWordsPerDoc = 100;
// kDocs has to stay a multiple of this: BM_LuceneRebuildSend ends a batch only at ids divisible by
// it, so a remainder would be begun and never ended. With 5000 and 1000 an iteration sends five
// batches.
constexpr uint64_t kBatchDocs = 1000;

std::vector<BmStr> MakeQueries() {
  ZipfWords vocabulary;
  // A fixed seed gives the same query texts in every run, so results of different runs can be
  // compared.
  std::mt19937_64 random(11);
  std::vector<BmStr> queries;
  for (size_t i = 0; i < kQueries; ++i) {
    const std::string a = vocabulary.Draw(&random);
    const std::string b = vocabulary.Draw(&random);
    const std::string c = vocabulary.Draw(&random);
    std::string text;
    // Five query shapes in turn, 2,000 of each: plain words, a phrase with a word, an alternative,
    // a field group with an exclusion, and three words followed by the exclusion of the first.
    switch (i % 5) {
      case 0: text = a + " " + b; break;
      case 1: text = "\"" + a + " " + b + "\" " + c; break;
      case 2: text = a + " | " + b + " " + c; break;
      case 3: text = "title:(" + a + " " + b + ") -" + c; break;
      default: text = a + " " + b + " " + c + " -" + a; break;
    }
    queries.push_back(BmStr::FromText(text.c_str()));
  }
  return queries;
}

const std::vector<BmStr>& Queries() {
  // Built on the first call, which both parse benchmarks make before their loops, so making the
  // texts is not timed and both read the same ones.
  static const std::vector<BmStr> queries = MakeQueries();
  return queries;
}

void BM_LuceneTranslate(benchmark::State& state) {
  const auto& queries = Queries();
  for (auto _ : state) {
    for (const BmStr& query : queries) {
      // A new output string for each query, so its construction and destruction are part of the
      // measured cost.
      BmStr out;
      benchmark::DoNotOptimize(TranslateFtQuery(query, &out));
    }
  }
  // A rate turned upside down: time divided by queries. An iteration of 20 ms over 10,000 queries
  // shows as 2 µs.
  state.counters["seconds_per_query"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kQueries),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_LuceneTranslate)->Unit(benchmark::kMillisecond);

void BM_OwnQueryParse(benchmark::State& state) {
  const auto& queries = Queries();
  for (auto _ : state) {
    for (const BmStr& query : queries) {
      FtQuery parsed;
      benchmark::DoNotOptimize(ParseFtQuery(query, &parsed));
    }
  }
}
BENCHMARK(BM_OwnQueryParse)->Unit(benchmark::kMillisecond);
BENCH_RATIO("BM_LuceneTranslate", "BM_OwnQueryParse");

// Both forms of a document come from the same word set: the list for UpdateDoc and the joined text
// for the provider. That keeps the two rebuild benchmarks on equal content.
struct Corpus {
  std::vector<std::vector<std::string>> words;  // index = id - 1
  std::vector<LuceneContentGroup> groups;       // one field holding the text
  Corpus() {
    ZipfWords vocabulary;
    std::mt19937_64 random(7);
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      const std::set<std::string> set = vocabulary.Document(kWordsPerDoc, &random);
      words.emplace_back(set.begin(), set.end());
      std::string text;
      // A space goes before each word but the first, so the text has no blank at either end.
      for (const std::string& word : set) text += (text.empty() ? "" : " ") + word;
      LuceneContentGroup group;
      AddLuceneContent(&group, BmStr::FromText("body"), text.data(), text.size());
      groups.push_back(std::move(group));
    }
  }
};

const Corpus& TheCorpus() {
  // Generating 5,000 documents is slow, so it happens once, in whichever rebuild benchmark runs
  // first and before its timed part.
  static Corpus corpus;
  return corpus;
}

// Keeps the last contents of each id, as an index would hold its entries.
class MemoryIndex : public BmObject {
 public:
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant*) override {
    // Only an entry update with its contents object as fifth argument is stored. Other calls, such
    // as the begin of a batch, answer 0 and do nothing, so they count as successful.
    if (atom != update_atom_ || args->count < 5 || !(*args)[4]->IsObject()) return 0;
    BmObject* contents = (*args)[4]->object;
    uint64_t size = 0;
    if (contents->GetSize(&size) != 0) return 3;
    std::vector<std::string>& entry = entries_[(*args)[0]->integer];
    // An id sent again replaces its old contents. Later iterations send the same 5,000 ids, and
    // without this the entries would grow with each one.
    entry.clear();
    for (uint64_t i = 0; i < size; ++i) {
      BmVariant value;
      if (contents->GetElemByIndex(i, &value) != 0) return 3;
      // Copies the characters by pointer and length, because value goes out of scope at the end of
      // this pass while the entry stays in the map.
      entry.emplace_back(value.text.Text(), value.text.length);
    }
    return 0;
  }
  static int Make(BmObject** out) {
    *out = new MemoryIndex;
    return 0;
  }

 private:
  // Interned once per object, so CallMethod compares two integers and no strings.
  uint64_t update_atom_ = MemberNameTable().InternText("FTIndexUpdateEntry");
  std::map<int64_t, std::vector<std::string>> entries_;
};

// Calls a method of the index object with copies of args. The status is kept in a local so that
// the argument list is freed on failure too; the method's result is dropped.
int Call(const char* method, std::initializer_list<BmVariant> args) {
  VariantArray list;
  for (const BmVariant& arg : args) (void)AppendVariantCopy(&list, arg);
  BmVariant result;
  const int status = CallFtIndexMethod(method, &list, &result);
  FreeVariantArray(&list);
  return status;
}

void BM_LuceneRebuildSend(benchmark::State& state) {
  // The in-memory class has to be registered before LoadFtIndexAssembly is called, as the
  // benchmark is meant to send to it. The end of the function stops the task first and then takes
  // the registration back.
  RegisterDotNetClass(kFtIndexClass, &MemoryIndex::Make);
  if (LoadFtIndexAssembly() != 0) return state.SkipWithError("no index object");
  const Corpus& corpus = TheCorpus();
  BmVariant path;
  // Only an argument for the begin call; MemoryIndex does not read it.
  path.SetText("/tmp/bench/person");
  BmVariant rebuild;
  rebuild.SetBool(true);
  for (auto _ : state) {
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      // Ids 1, 1001, 2001, 3001 and 4001 open a batch, and ids 1000 to 5000 in steps of 1000 close
      // one. The check comes before the entry is sent and the closing one after it, so each entry
      // lies inside a batch.
      if ((doc - 1) % kBatchDocs == 0 && Call("BeginFTIndexUpdate", {path, rebuild}) != 0) {
        return state.SkipWithError("Begin failed");
      }
      BmVariant id;
      id.SetInteger(static_cast<int64_t>(doc));
      if (SendLuceneUpdateEntry(id, corpus.groups[doc - 1]) != 0) {
        return state.SkipWithError("update failed");
      }
      if (doc % kBatchDocs == 0 && EndLuceneIndexUpdate() != 0) {
        return state.SkipWithError("End failed");
      }
    }
  }
  // With UseRealTime the rate is taken over wall-clock time: an iteration of 250 ms gives 20,000
  // documents/s.
  state.counters["docs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kDocs), benchmark::Counter::kIsRate);
  StopLuceneTask();
  RegisterDotNetClass(kFtIndexClass, nullptr);
}
BENCHMARK(BM_LuceneRebuildSend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OwnIndexRebuild(benchmark::State& state) {
  InstallDiskServiceHooks();
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    // Making the folder and the empty file is left out of the time. Each iteration starts with a
    // new index, so it measures a build from nothing and not updates of known documents.
    state.PauseTiming();
    char pattern[] = "/tmp/tarvo-bench-hosted-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    auto index = std::make_unique<FtIndex>();
    const std::string file = (folder / "data.xft").string();
    if (index->CreateEmptyFile(BmStr::FromText(file.c_str())) != 0) {
      return state.SkipWithError("no index file");
    }
    state.ResumeTiming();
    // No BeginBatch here: each UpdateDoc stands alone, unlike the build in the search benchmark.
    for (uint64_t doc = 1; doc <= kDocs; ++doc) {
      if (index->UpdateDoc(doc, corpus.words[doc - 1]) != 0) {
        return state.SkipWithError("UpdateDoc failed");
      }
    }
    // Closing the file and removing the folder are not timed. The close comes first, while the
    // folder still exists.
    state.PauseTiming();
    (void)index->FlushAndCloseFile();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    state.ResumeTiming();
  }
  state.counters["docs_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kDocs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OwnIndexRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_RATIO("BM_LuceneRebuildSend", "BM_OwnIndexRebuild");

}  // namespace
