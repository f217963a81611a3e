// Query parsing: a corpus of 1-2 KB query texts parsed and freed, beside
// the script parser on script texts of the same size (ratio printed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "ratio_reporter.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "xquery/xq_parser.h"

namespace {

// Catalog FLWORs, quantifiers, constructors and paths, each grown to
// 1-2 KB by more conditions.
std::vector<std::string> QueryCorpus() {
  std::vector<std::string> texts;
  for (int n = 0; n < 16; ++n) {
    // Each condition holds a comparison, a function call with a list and a quantifier. The doubled
    // quote in 'b''c' stands for one quote inside the query string.
    std::string text = "for $p in persons where $p/state = 'open'";
    // The size is tested before a condition is added, so a text ends at or just past its target:
    // 1000 bytes for n = 0, 1960 for n = 15. The order by and return parts come on top.
    for (int i = 0; text.size() < 1000u + 64u * n; ++i) {
      text += " and ($p/age > " + std::to_string(i) + " or MatchSome($p/tags, ('a" +
              std::to_string(i) + "', 'b''c')) or some $c in companies satisfies $c/id = $p/c" +
              std::to_string(i) + ")";
    }
    text += " order by $p/name descending, $p/id return <r n='{$p/name}'>{$p/id} x &amp; y</r>";
    texts.push_back(text);
  }
  return texts;
}

// Script texts of the same sizes: conditions and calls of the same weight.
std::vector<std::string> ScriptCorpus(const std::vector<std::string>& queries) {
  std::vector<std::string> texts;
  for (const std::string& query : queries) {
    std::string text = "var n = 0; if (p.state == 'open'";
    // The target is the finished query's size, its tail included, so a script is never shorter
    // than its query and exceeds it by at most one condition plus the closing text.
    for (int i = 0; text.size() < query.size(); ++i) {
      text += " && (p.age > " + std::to_string(i) + " || MatchSome(p.tags, ['a" +
              std::to_string(i) + "', 'bc']) || Some(companies, 'id', p.c" +
              std::to_string(i) + "))";
    }
    text += ") n = n + 1;";
    texts.push_back(text);
  }
  return texts;
}

void BM_XQueryParse(benchmark::State& state) {
  std::vector<BmStr> texts;
  int64_t bytes = 0;
  for (const std::string& text : QueryCorpus()) {
    texts.push_back(BmStr::FromText(text.c_str()));
    bytes += static_cast<int64_t>(text.size());
  }
  // An untimed pass proves that each text parses, so the timed loop can ignore the status and
  // never measures an early error exit.
  for (const BmStr& text : texts) {
    XqNodePtr tree;
    if (ParseXQuery(text, &tree) != 0) {
      state.SkipWithError("a corpus query does not parse");
      return;
    }
  }
  for (auto _ : state) {
    for (const BmStr& text : texts) {
      // Declared inside the loop, so the tree is freed before the next text is parsed and the time
      // covers freeing as well as parsing.
      XqNodePtr tree;
      (void)ParseXQuery(text, &tree);  // checked above
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_XQueryParse);

void BM_ScriptParseSameSize(benchmark::State& state) {
  std::vector<BmStr> texts;
  int64_t bytes = 0;
  for (const std::string& text : ScriptCorpus(QueryCorpus())) {
    texts.push_back(BmStr::FromText(text.c_str()));
    bytes += static_cast<int64_t>(text.size());
  }
  for (const BmStr& text : texts) {
    JsSyntaxNode* tree = nullptr;
    if (int status = ParseScript(text, JsSourcePos(), &tree)) {
      // The script is cut to its first 200 bytes, enough to recognise it without flooding the log.
      fprintf(stderr, "%s\n%.200s\n", GetFailureText(status).Text(), text.Text());
      state.SkipWithError("a corpus script does not parse");
      return;
    }
    JsSyntaxNode::Delete(tree);
  }
  for (auto _ : state) {
    for (const BmStr& text : texts) {
      JsSyntaxNode* tree = nullptr;
      (void)ParseScript(text, JsSourcePos(), &tree);  // checked above
      // This tree is a plain pointer and must be deleted by hand. Doing so inside the timed loop
      // matches the query side, where the tree's destructor runs there too.
      JsSyntaxNode::Delete(tree);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ScriptParseSameSize);

BENCH_RATIO("BM_XQueryParse", "BM_ScriptParseSameSize");

}  // namespace
