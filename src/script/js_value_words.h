// Moving a script value by its words.
#pragma once

#include <cstring>

#include "base/bm_variant.h"

// Sets value's kind and frees its text only when it has one: most values
// hold none (a null text has length 0), and the call roads drop a value on
// every frame's end.
[[gnu::always_inline]] inline void SetKindDroppingText(BmVariant* value, int32_t kind) {
  if (value->text.data != nullptr) value->text.Free();
  value->kind = kind;
}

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
