// Moving a script value by its words.
#pragma once

#include <cstring>

#include "base/bm_variant.h"

// *target = std::move(*source) for two different values, always inline:
// the evaluator moves a value on every assignment and every call's return,
// where the variant's own move may be left out of line. The source keeps
// its kind; its text went with the words.
[[gnu::always_inline]] inline void MoveValueWords(BmVariant* target, BmVariant* source) {
  target->kind = source->kind;
  target->text.Free();
  target->text.data = source->text.data;
  target->text.length = source->text.length;
  source->text.data = nullptr;
  source->text.length = 0;
  memcpy(&target->integer, &source->integer, sizeof(target->integer));
}
