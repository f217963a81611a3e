// BmCallStack: the script positions an error passed on its way out.
//
// Frames are appended as the error travels outwards, so the first frame is
// the innermost position. The stack owns its frames.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/js_source_pos.h"
#include "base/t_array.h"

struct CallStackFrame {
  JsSourcePos position;
  int32_t kind = 0;        // 3 and 4 mark the call of a named function
  uint64_t name_atom = 0;  // 0 when there is no name
};

class BmCallStack : public BmObject {
 public:
  TArray<CallStackFrame*> frames;

  // Appends a frame; a frame that cannot be allocated is skipped.
  void Append(const JsSourcePos& position, int32_t kind, uint64_t name_atom);

 protected:
  ~BmCallStack() override;
};

// "name(),  " (the "()" for kinds 3 and 4; nothing for atom 0), then the
// source position text.
BmStr FormatCallStackFrame(const CallStackFrame& frame);
