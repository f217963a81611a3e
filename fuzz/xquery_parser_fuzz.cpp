// Feeds arbitrary text to the query parser: parsing must end with a tree or
// the syntax error, never a crash, a hang or a leak. A parsed tree is also
// cloned, folded and marked as the planner and the SQL translation do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "xquery/xq_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MEMORY_MIMALLOC", "0", 0);  // the sanitizers see every block
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmStr text;
  if (size != 0 && text.AssignBytes(data, size) != 0) return 0;
  XqNodePtr tree;
  if (ParseXQuery(text, &tree) == 0) {
    XqNodePtr copy = tree->Clone();
    if (copy == nullptr) abort();
    copy->MarkRecordPaths();
    copy->FoldConstants();
  }
  ClearThreadError();
  return 0;
}
