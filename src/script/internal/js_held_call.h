// A compiled call's arguments evaluated straight into the callee's frame
// records, and which functions take them so. Shared by the call handler
// (js_code_expression_call.cpp) and the frame stack (js_environment.cpp),
// where such a call runs from its arguments to its frame's end in one
// function.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "js_class_test.h"
#include "js_code.h"
#include "js_code_expression_helpers.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "script/js_environment.h"
#include "script/js_func_object.h"
#include "script/js_operators.h"

// CodeIndex into an argument's record, an element of an array and index in
// slots found once (what CodeIndex copies); out of line, so that other
// calls keep their registers.
[[gnu::noinline]] int IndexArgument(const JsCode* code, JsCodeFrame* frame, BmVariant* record);

// The compiled unit of the script function that variable holds when it
// can take a call of count held arguments (at least count and at most
// kEmbeddedRecords parameters); null otherwise.
[[gnu::always_inline]] inline const JsCompiledCode* HeldArgumentsTarget(
    const JsVariable* variable, uint32_t count, const JsFuncObject** function) {
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr || !IsExactType<JsFuncObject>(variable->value.object)) {
    return nullptr;
  }
  const auto* target = static_cast<const JsFuncObject*>(variable->value.object);
  if (count >= target->heldArgsLimit) return nullptr;
  *function = target;
  const JsSyntaxNode* declaration = target->target.declaration;
  return JsCodeAccess::CompiledForm(declaration);
}

// A taken frame's records are undefined and hold no text (the end of the
// frame before, or the record's making, left them so): a value that is no
// text goes in by its words, with nothing to free first.
[[gnu::always_inline]] inline void CopyIntoFreshRecord(BmVariant* record, const BmVariant& value) {
  assert(record->kind == kKindUndefined && record->text.data == nullptr);
  if (value.kind == kKindString) {
    *record = value;
    return;
  }
  record->kind = value.kind;
  memcpy(&record->integer, &value.integer, sizeof(record->integer));
  AddValueRef(*record);
}

[[gnu::always_inline]] inline void IntegerIntoFreshRecord(BmVariant* record, int64_t value) {
  assert(record->kind == kKindUndefined && record->text.data == nullptr);
  record->kind = kKindInteger;
  record->integer = value;
}

// The call's arguments in order into the first records of its callee's
// frame, taken first; 0, or the status of the argument that failed (those
// before it stay held, and the records after it undefined).
[[gnu::always_inline]] inline int EvalHeldArguments(const JsCode* code, JsCodeFrame* frame,
                                                    JsVariable* records) {
  const uint32_t count = code->count;
  const JsCode* const* list = code->list;
  for (uint32_t i = 0; i < count; ++i) {
    // A name in a filled slot is copied and a shaped operator of two
    // integers combined straight into the record (what their handlers do).
    const JsCode* arg = list[i];
    BmVariant* record = &records[i].value;
    if (arg->run == CodeName && arg->slot >= 0) {
      if (const JsVariable* variable = frame->slots[arg->slot]) {
        CopyIntoFreshRecord(record, variable->value);
        continue;
      }
    }
    int64_t left = 0;
    int64_t right = 0;
    int64_t combined = 0;
    if (arg->run == CodeBinary && ShapedIntegers(arg, frame, &left, &right) &&
        IntegerArithmeticFirst<kOpSub>(arg->code, left, right, &combined)) {
      IntegerIntoFreshRecord(record, combined);
    } else if (arg->run == CodeIndex) {
      if (int status = IndexArgument(arg, frame, record)) return status;
    } else if (int status = Run(arg, frame, record)) {
      return status;
    }
  }
  return 0;
}

// CodeCall of at most kEmbeddedRecords arguments (js_environment.cpp): the
// arguments go straight into the callee's frame, taken first.
int CallCodeHeld(const JsCode* code, JsCodeFrame* frame, BmVariant* out);
// CallCodeHeld of a call marked leafCallee: the callee's leaf program run
// on the arguments without a frame where it can be, CallCodeHeld
// otherwise. Apart, so that the frameless road saves no registers for the
// frame's.
int CallCodeLeafFirst(const JsCode* code, JsCodeFrame* frame, BmVariant* out);

// CodeCall's roads that CallCodeHeld leaves (js_code_expression_call.cpp):
// the count arguments held in entry's records handed to a list when
// variable holds no script function that takes them (the entry is given
// back first), and the arguments evaluated into a list when no frame could
// be taken.
int CallHeldFallback(const JsCode* code, JsCodeFrame* frame, ScriptFrameEntry* entry,
                     uint32_t count, JsVariable* variable, BmVariant* out);
int CallCodeEvaluated(const JsCode* code, JsCodeFrame* frame, BmVariant* out);

// Moves the count arguments held in the records of entry (the stack's top,
// not started) to the end of list, releases any that AppendSlot found no
// room for, and gives the entry back (js_environment.cpp); 0 or 5.
[[nodiscard]] int MoveHeldArguments(ScriptFrameEntry* entry, uint32_t count, OwnedArgs* list);
