// Parsing script text in tests: the tree as text, or the raised error.
#pragma once

#include <string>

#include "base/bm_error_info.h"
#include "base/thread_error.h"
#include "script/js_parse_script.h"
#include "script/syntax_tree_text.h"

struct ParseOutcome {
  int status = 0;
  std::string tree;     // TreeText of the result on success
  std::string message;  // the raised error on failure
  std::string inner;    // its inner error's message, "" without one
};

inline ParseOutcome ParseText(const std::string& text, JsSourcePos position = {},
                              bool with_types = true) {
  ParseOutcome outcome;
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) return {5, "", "", ""};
  JsSyntaxNode* tree = nullptr;
  outcome.status = ParseScript(source, position, &tree);
  if (outcome.status == 0) {
    outcome.tree = TreeText(tree, with_types);
    JsSyntaxNode::Delete(tree);
    return outcome;
  }
  if (const BmErrorInfo* error = CurrentErrorFor(outcome.status)) {
    outcome.message = Bytes(error->message);
    if (error->inner != nullptr) outcome.inner = Bytes(error->inner->GetMessageText());
  }
  return outcome;
}
