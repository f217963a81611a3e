// Tokenizer and printer throughput over generated script text.
#include <string>

#include <benchmark/benchmark.h>

#include "script/js_parser.h"

namespace {

// Each count adds two lines of script, so 8 gives 16. The doubled backslash reaches the script as
// the escape \n inside quotes, not as a line break.
std::string MakeScript(int64_t lines) {
  std::string text;
  for (int64_t i = 0; i < lines; ++i) {
    text += "var total_" + std::to_string(i) + " = (price * 1.25 + tax) >>> 2; // line\n";
    text += "if (name !== 'item\\n' && count <= 10) { list[i] += `a${count}b`; }\n";
  }
  return text;
}

// Counts tokens; -1 on a lexical error.
int64_t CountTokens(const std::string& text) {
  JsParser parser;
  if (parser.SetText(text.data(), text.size()) != 0) return -1;
  int64_t tokens = 0;
  // The end token is counted too, so even empty text would give 1 and a result of -1 is
  // unambiguous.
  do {
    if (parser.NextToken() != 0) return -1;
    ++tokens;
  } while (parser.tokenKind != kTokenEnd);
  return tokens;
}

void BM_JsParserNextToken(benchmark::State& state) {
  const std::string text = MakeScript(state.range(0));
  // Checked once before timing, so a lexical error is reported instead of being measured as a
  // short, fast run.
  if (CountTokens(text) < 0) {
    state.SkipWithError("script does not tokenize");
    return;
  }
  int64_t tokens = 0;
  for (auto _ : state) {
    tokens = CountTokens(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_JsParserNextToken)->Range(8, 4096);

}  // namespace

