// Compiled `return` statements: the answer goes into the frame's
// completion, which says the function returns.
#include <cstring>

#include "js_code_expression_helpers.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"

namespace {

// The function's answer goes into the completion, which says it returns.
inline void CompleteReturn(JsEnvironment* env, BmVariant&& value) {
  ReleaseValueObject(env->completionValue);
  MoveValueWords(&env->completionValue, &value);
  env->completion = kCompletionReturn;
}

// A frame starts with an undefined completion that holds no text, so the
// text is freed (and its length cleared) only when there is one.
inline void CompleteReturnInteger(JsEnvironment* env, int64_t value) {
  BmVariant& completion = env->completionValue;
  ReleaseValueObject(completion);
  SetKindDroppingText(&completion, kKindInteger);
  completion.integer = value;
  env->completion = kCompletionReturn;
}

// A value read where it stays: the completion holds its own reference.
inline void CompleteReturnCopy(JsEnvironment* env, const BmVariant& value) {
  ReleaseValueObject(env->completionValue);
  env->completionValue = value;
  AddValueRef(env->completionValue);
  env->completion = kCompletionReturn;
}

[[gnu::noinline]] int ReturnCopy(JsEnvironment* env, const BmVariant& value) {
  CompleteReturnCopy(env, value);
  return 0;
}

// *value moved into the completion; the record it leaves ends with the
// frame, unread.
[[gnu::noinline]] int ReturnMoved(JsEnvironment* env, BmVariant* value) {
  CompleteReturn(env, std::move(*value));
  value->kind = kKindUndefined;
  return 0;
}

// A copy of value as the function's completion. What CompleteReturnCopy
// does when nothing is released, freed or shared is the words alone, so
// that such a return calls nothing.
[[gnu::always_inline]] inline int ReturnValue(JsEnvironment* env, const BmVariant& value) {
  BmVariant& completion = env->completionValue;
  if (value.kind != kKindString && value.kind != kKindObject &&
      completion.kind != kKindObject && completion.text.data == nullptr) {
    completion.kind = value.kind;
    memcpy(&completion.integer, &value.integer, sizeof(completion.integer));
    env->completion = kCompletionReturn;
    return 0;
  }
  return ReturnCopy(env, value);
}

[[gnu::noinline]] int ReturnGeneral(const JsCode* code, JsCodeFrame* frame) {
  JsEnvironment* env = frame->env;
  if (!env->functionLevel) return RaiseWithFrame("'return' outside a function", code->node->pos);
  const JsCode* result = code->a;
  // Moved straight into the completion: no holder to empty and drop.
  BmVariant value;
  if (result != nullptr) {
    if (int status = result->run(result, frame, &value)) {
      ReleaseValueObject(value);
      return status;
    }
  }
  CompleteReturn(env, std::move(value));
  return 0;
}

}  // namespace

int StmtReturn(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  const JsCode* result = code->a;
  if (env->functionLevel && result != nullptr && result->run == CodeName && result->slot >= 0) {
    // `return n` of a name in a filled slot: its value, copied once.
    if (const JsVariable* variable = frame->slots[result->slot]) {
      return ReturnValue(env, variable->value);
    }
  }
  return ReturnGeneral(code, frame);
}

int StmtReturnLocal(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  JsVariable* variable = frame->slots[code->a->slot];
  if (variable == nullptr || !env->functionLevel) return StmtReturn(code, frame, nullptr);
  BmVariant& value = variable->value;
  if (value.kind == kKindString || value.kind == kKindObject) return ReturnMoved(env, &value);
  return ReturnValue(env, value);
}

int StmtReturnLiteral(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // What ReturnGeneral gives of CodeLiteral's copy, without the copy and
  // the call between them.
  JsEnvironment* env = frame->env;
  if (!env->functionLevel) return ReturnGeneral(code, frame);
  return ReturnValue(env, code->a->literal);
}

int StmtReturnCall(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // ReturnGeneral's road without StmtReturn's name test and the call
  // between them: the call's answer moves straight into the completion.
  JsEnvironment* env = frame->env;
  if (!env->functionLevel) return ReturnGeneral(code, frame);
  const JsCode* result = code->a;
  BmVariant value;
  if (int status = result->run(result, frame, &value)) {
    ReleaseValueObject(value);
    return status;
  }
  CompleteReturn(env, std::move(value));
  return 0;
}

int StmtReturnShaped(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  const JsCode* result = code->a;
  int64_t left = 0;
  int64_t right = 0;
  int64_t combined = 0;
  if (env->functionLevel && ShapedIntegers(result, frame, &left, &right) &&
      IntegerArithmeticFast(result->code, left, right, &combined)) {
    CompleteReturnInteger(env, combined);
    return 0;
  }
  return ReturnGeneral(code, frame);
}

int StmtReturnPeeked(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  if (frame->env->functionLevel) {
    // BinaryGeneral's first answer: two integers that CodePeek reads
    // (reading has no effect) combine straight into the completion. The
    // left integer is read before the right side's peek, which may call
    // out (a name above the frame), and the rest is read again after it,
    // so that fewer values live across that call.
    const BmVariant* a = CodePeek(code->a->a, frame);
    if (a != nullptr && a->kind == kKindInteger) {
      const int64_t left = a->integer;
      const BmVariant* b = CodePeek(code->a->b, frame);
      int64_t combined = 0;
      if (b != nullptr && b->kind == kKindInteger &&
          IntegerArithmeticFirst<kOpAdd>(code->a->code, left, b->integer, &combined)) {
        CompleteReturnInteger(frame->env, combined);
        return 0;
      }
    }
  }
  return ReturnGeneral(code, frame);
}

int StmtReturnArithmetic(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  // BinaryGeneral's first answer without the value and the two calls on
  // the way to it: integers read in place combine into the completion.
  int64_t combined = 0;
  if (env->functionLevel && PeekedArithmetic(code->a, frame, &combined, kPeekedArithmeticDepth)) {
    CompleteReturnInteger(env, combined);
    return 0;
  }
  return ReturnGeneral(code, frame);
}

namespace {

// StmtReturnComputed's general roads, out of line so that two integers
// combine without a value of their own to start and end.
[[gnu::noinline]] int ReturnComputedAfterLeft(const JsCode* binary, JsCodeFrame* frame,
                                              OwnedValue* first) {
  BmVariant value;
  if (int status = CodeBinaryAfterLeft(binary, frame, first, &value)) {
    ReleaseValueObject(value);
    return status;
  }
  CompleteReturn(frame->env, std::move(value));
  return 0;
}

[[gnu::noinline]] int ReturnComputedValues(const JsCode* binary, JsEnvironment* env,
                                           const BmVariant& first, const BmVariant& second) {
  BmVariant value;
  if (int status =
          EvalBinaryValues(binary->code, first, second, binary->node->right->pos, &value)) {
    ReleaseValueObject(value);
    return status;
  }
  CompleteReturn(env, std::move(value));
  return 0;
}

}  // namespace

int StmtReturnComputed(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  // ReturnGeneral's road with CodeBinaryComputed's: two integers combine
  // straight into the completion.
  JsEnvironment* env = frame->env;
  if (!env->functionLevel) return ReturnGeneral(code, frame);
  const JsCode* binary = code->a;
  OwnedValue first;
  if (int status = binary->a->run(binary->a, frame, &first.value)) return status;
  if (first.value.kind != kKindInteger) return ReturnComputedAfterLeft(binary, frame, &first);
  // A plain value: an integer leaves nothing to release, and the compiler
  // leaves an OwnedValue's end out of line here.
  BmVariant second;
  int status = binary->b->run(binary->b, frame, &second);
  if (status == 0) {
    int64_t combined = 0;
    if (second.kind == kKindInteger && binary->code == kOpAdd) {
      // A sum is tested before the operators' table, on a road of its own.
      CompleteReturnInteger(env, WrappingAdd(first.value.integer, second.integer));
      return 0;
    }
    if (second.kind == kKindInteger &&
        IntegerArithmeticFast(binary->code, first.value.integer, second.integer, &combined)) {
      CompleteReturnInteger(env, combined);
      return 0;
    }
    status = ReturnComputedValues(binary, env, first.value, second);
  }
  ReleaseValueObject(second);
  return status;
}

int StmtReturnMember(const JsCode* code, JsCodeFrame* frame, BmVariant*) {
  JsEnvironment* env = frame->env;
  if (env->functionLevel) {
    // The member's value, copied once from where it is (reading has no
    // effect): what CodeMember gives.
    if (const BmVariant* member = MemberCell(code->a, frame)) {
      CompleteReturnCopy(env, *member);
      return 0;
    }
  }
  return ReturnGeneral(code, frame);
}
