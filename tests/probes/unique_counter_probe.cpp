// Prints the first two values of the process counter, taken before anything
// else of the process host ran.
#include <cinttypes>
#include <cstdio>

#include "host/unique_id.h"

int main() {
  uint64_t first = TakeUniqueNumber();
  uint64_t second = TakeUniqueNumber();
  printf("%" PRIu64 " %" PRIu64 "\n", first, second);
  return 0;
}
