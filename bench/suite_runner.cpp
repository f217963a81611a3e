// Runs one program of the script micro-suite in a process that holds the
// script engine and nothing else, like a peer's command-line program runs
// one script:
//   suite_runner CASE      (bench/script_suite/CASE.tarvo.js)
// prints the program's answer, then the process's peak memory (VmHWM, KB)
// on a line of its own. Exit status 1 when the program fails.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "suite_ours.h"

namespace {

// The VmHWM line of /proc/self/status in KB; 0 when it is not there.
long OwnPeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: suite_runner CASE\n");
    return 2;
  }
  std::string source = suite::ReadText(suite::SuitePath(std::string(argv[1]) + ".tarvo.js"));
  if (source.empty() || !suite::PrepareOurs()) {
    fprintf(stderr, "suite_runner: %s does not start\n", argv[1]);
    return 1;
  }
  std::string output;
  if (suite::RunOurs(source, &output) < 0) {
    fprintf(stderr, "suite_runner: %s fails: %s\n", argv[1], output.c_str());
    return 1;
  }
  printf("%s%ld\n", output.c_str(), OwnPeakKb());
  return 0;
}
