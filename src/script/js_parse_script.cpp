/*
 * Runs one fresh parser over one script text and turns a failure at any stage into a single raised
 * error naming the source and line reached. A process-wide atomic flag is kept alongside.
 */
#include "script/js_parse_script.h"

#include <atomic>

#include "base/thread_error.h"
#include "js_parse_helpers.h"
#include "script/js_parser.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"

namespace {

std::atomic<bool> gAllowGlobalNamesOverride{false};

}  // namespace

void SetAllowGlobalNamesOverride(bool allow) {
  gAllowGlobalNamesOverride.store(allow, std::memory_order_relaxed);
}

bool AllowGlobalNamesOverride() {
  return gAllowGlobalNamesOverride.load(std::memory_order_relaxed);
}

int ParseScript(const BmStr& text, JsSourcePos position, JsSyntaxNode** out) {
  JsParser parser;
  parser.pos = position;
  int status = parser.SetText(text);
  if (status == 0) status = parser.NextToken();
  if (status == 0) status = parser.ParseProgram(out);
  if (status == 0) return 0;

  BmStr message = StrConcat(BmStr::FromText("JavaScript syntax error.\n"),
                            FormatSourcePosition(parser.pos.source, parser.pos.line));
  // A bare syntax error has no more detail to give; other statuses travel along as the inner
  // error.
  if (status == kSyntaxError) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}
