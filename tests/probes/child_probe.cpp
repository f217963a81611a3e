// A child program for the process tests: writes each argument after the
// first as "arg:<text>" and each environment entry as "env:<entry>" to its
// standard error, "out" to its standard output, and exits with 0.
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) fprintf(stderr, "arg:%s\n", argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) fprintf(stderr, "env:%s\n", *entry);
  printf("out\n");
  return 0;
}
