// Feeds arbitrary text to the script parser: parsing must end with a tree
// or a syntax error, never a crash, a hang or a leak. A parsed tree is also
// printed and the printed text parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MEMORY_MIMALLOC", "0", 0);  // the sanitizers see every block
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmStr text;
  if (text.AssignBytes(data, size) != 0) return 0;
  JsSyntaxNode* tree = nullptr;
  if (ParseScript(text, JsSourcePos(), &tree) == 0) {
    BmStr printed = tree->ToSourceText();
    JsSyntaxNode::Delete(tree);
    JsSyntaxNode* again = nullptr;
    if (ParseScript(printed, JsSourcePos(), &again) == 0) JsSyntaxNode::Delete(again);
  }
  ClearThreadError();
  return 0;
}
