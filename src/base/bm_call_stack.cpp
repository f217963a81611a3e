/*
 * Records script positions as heap frames the stack owns and renders one frame as text. A
 * position's text comes from the runtime hook when one is set, otherwise from the URL name table.
 */
#include "base/bm_call_stack.h"

#include <new>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"

BmCallStack::~BmCallStack() {
  for (CallStackFrame* frame : frames) delete frame;
  frames.Free();
}

void BmCallStack::Append(const JsSourcePos& position, int32_t kind, uint64_t name_atom) {
  auto* frame = new (std::nothrow) CallStackFrame{position, kind, name_atom};
  if (frame == nullptr) return;
  // The array did not take the frame, so nothing else would free it.
  if (frames.Append(frame) != 0) delete frame;
}

namespace {

BmStr SourcePositionText(const JsSourcePos& position) {
  if (auto fn = GetRuntimeHooks().format_source_position) {
    return fn(position.source, position.line);
  }
  BmStr source = UrlNameTable().GetName(position.source);
  if (source.IsEmpty()) source = BmStr::FromText("Unknown source");
  BmStr text = StrConcat(source, BmStr::FromText(",   line "));
  // Lines are stored from zero, so a stored 11 reads as 12.
  return StrConcat(text, Int64ToStr(position.line + 1));
}

}  // namespace

BmStr FormatCallStackFrame(const CallStackFrame& frame) {
  BmStr text;
  if (frame.name_atom != 0) {
    text = MemberNameTable().GetName(frame.name_atom);
    if (frame.kind == 3 || frame.kind == 4) text = StrConcat(text, BmStr::FromText("()"));
    text = StrConcat(text, BmStr::FromText(",  "));
  }
  return StrConcat(text, SourcePositionText(frame.position));
}
