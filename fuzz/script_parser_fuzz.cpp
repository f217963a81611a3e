// Feeds arbitrary text to the script parser: parsing must end with a tree
// or a syntax error, never a crash, a hang or a leak. A parsed tree is also
// printed: the printed text must parse again and print the same, or the
// input is reported as a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MEMORY_MIMALLOC", "0", 0);  // the sanitizers see every block
  return 0;
}

namespace {

[[noreturn]] void Fail(const char* what, const BmStr& printed, const BmStr& reprinted) {
  fprintf(stderr, "%s\nprinted:   %s\nreprinted: %s\n", what, printed.Text(), reprinted.Text());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmStr text;
  if (text.AssignBytes(data, size) != 0) return 0;
  JsSyntaxNode* tree = nullptr;
  if (ParseScript(text, JsSourcePos(), &tree) == 0) {
    BmStr printed = tree->ToSourceText();
    JsSyntaxNode::Delete(tree);
    JsSyntaxNode* again = nullptr;
    if (ParseScript(printed, JsSourcePos(), &again) != 0) {
      Fail("printed text does not parse", printed, BmStr());
    }
    BmStr reprinted = again->ToSourceText();
    JsSyntaxNode::Delete(again);
    if (reprinted.length != printed.length ||
        memcmp(reprinted.Text(), printed.Text(), printed.length) != 0) {
      Fail("printed text prints differently", printed, reprinted);
    }
  }
  ClearThreadError();
  return 0;
}
