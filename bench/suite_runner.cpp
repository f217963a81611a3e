// Runs one program of the script micro-suite in a process that holds the
// script engine and nothing else, like a peer's command-line program runs
// one script:
//   suite_runner CASE      (bench/script_suite/CASE.tarvo.js)
//   suite_runner FILE.js   (a path: any program that defines Main())
// prints the program's answer, then the process's peak memory (VmHWM, KB)
// on a line of its own. Exit status 1 when the program fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "suite_ours.h"

namespace {

// The VmHWM line of /proc/self/status in KB; 0 when it is not there.
long OwnPeakKb() {
  FILE* in = fopen("/proc/self/status", "r");
  if (in == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, in) != nullptr) {
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  }
  fclose(in);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: suite_runner CASE or FILE.js\n");
    return 2;
  }
  const std::string name = argv[1];
  const bool path = name.find('/') != std::string::npos;
  std::string source = suite::ReadText(path ? name : suite::SuitePath(name + ".tarvo.js"));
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
