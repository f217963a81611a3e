// The time of one call of a reading String method on a variable's text, at
// texts of 100k, 200k, 400k and 1.6M characters:
//   suite_text_calls [tree]   (tree: with the compiled code switched off)
// Each figure is a script loop of calls at every eighth position of the text
// (charAt, charCodeAt, substr, slice, and indexOf(k, from) of a character
// that is never more than ten characters away), less the same loop without
// the call, divided by the number of calls; the least of five runs (other
// work on the machine only ever adds time), the loop and the calls in
// alternate runs. A call whose cost does not depend on the text's length
// shows the same figure in every column.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "script/js_syntax_node.h"
#include "suite_ours.h"

namespace {

constexpr int kCalls = 1000000;
constexpr int kRuns = 5;
constexpr long kLengths[] = {100000, 200000, 400000, 1600000};

struct Method {
  const char* name;
  const char* call;  // the statement in the loop; p is the position, q = p + 5
};

constexpr Method kMethods[] = {
    {"(loop)", "c = p;"},
    {"charAt", "c = s.charAt(p);"},
    {"charCodeAt", "c = s.charCodeAt(p);"},
    {"substr", "c = s.substr(p, 5);"},
    {"slice", "c = s.slice(p, q);"},
    {"indexOf(k, from)", "c = s.indexOf(k, p);"},
};

std::string Program(long length, const char* call) {
  std::string text = "function Main() {\n  var s = 'abcdefghij';\n";
  text += "  s = s.repeat(" + std::to_string(length / 10) + ");\n";
  text += "  var n = s.length - 10;\n  var k = 'j';\n  var p = 0;\n  var q = 0;\n  var c;\n";
  text += "  for (var i = 0; i < " + std::to_string(kCalls) + "; i++) {\n";
  text += "    p = (i * 8) % n;\n    q = p + 5;\n    ";
  text += call;
  text += "\n  }\n  return s.length;\n}\n";
  return text;
}

// The least CPU seconds of the loop without the call and of the loop with
// it, run in turn; false on failure.
bool LeastSeconds(long length, const char* call, double* loop, double* with_call) {
  const std::string programs[2] = {Program(length, kMethods[0].call), Program(length, call)};
  double least[2] = {1e9, 1e9};
  for (int r = 0; r < kRuns; ++r) {
    for (int p = 0; p < 2; ++p) {
      std::string output;
      double t = suite::RunOurs(programs[p], &output);
      if (t < 0) {
        fprintf(stderr, "suite_text_calls: %s\n", output.c_str());
        return false;
      }
      least[p] = std::min(least[p], t);
    }
  }
  *loop = least[0];
  *with_call = least[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tree = argc > 1 && std::string(argv[1]) == "tree";
  if (tree) SetCompiledCodeEnabled(false);
  if (!suite::PrepareOurs()) {
    fprintf(stderr, "suite_text_calls: the script engine does not start\n");
    return 1;
  }
  printf("%-18s", tree ? "ns per call (tree)" : "ns per call");
  for (long length : kLengths) printf(" %10ld", length);
  printf(" %10s\n", "max/min");
  for (size_t m = 1; m < sizeof kMethods / sizeof kMethods[0]; ++m) {
    std::vector<double> per_call;
    std::vector<double> loops;
    for (long length : kLengths) {
      double loop = 0;
      double with_call = 0;
      if (!LeastSeconds(length, kMethods[m].call, &loop, &with_call)) return 1;
      per_call.push_back(std::max(with_call - loop, 0.0) * 1e9 / kCalls);
      loops.push_back(loop * 1e9 / kCalls);
    }
    printf("%-18s", kMethods[m].name);
    for (double ns : per_call) printf(" %10.1f", ns);
    double low = *std::min_element(per_call.begin(), per_call.end());
    double high = *std::max_element(per_call.begin(), per_call.end());
    printf(" %10.2f\n", low > 0 ? high / low : 0.0);
    printf("%-18s", "  (the loop alone)");
    for (double ns : loops) printf(" %10.1f", ns);
    printf("\n");
  }
  return 0;
}
