/*
 * Reduces an array to one answer for a script: its first element, the smallest or largest by key,
 * a sum, a count, or whether it passes for an array at all. The walking functions take the object
 * from argument 1 and step an ArrayWalk over it; once Next returns false they ask the walk for its
 * status, because false stands for an error as well as for the end. For the extremes and the sum,
 * argument 2 is a field expression run per element. An empty array gives the strict minimum and
 * maximum an error status, while their Opt forms return 0.
 */
#include <string>

#include "base/thread_error.h"
#include "builtins/array_functions.h"
#include "builtins/array_walk.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"

namespace {

// The first element: the status of the first GetNext is the call's.
int FirstElement(JsArgList* args, BmVariant* result, bool* found) {
  *found = false;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  *found = walk.Next(result);
  return *found ? 0 : walk.end_status();
}

// The element with the smallest (sign -1) or largest (sign 1) key; the
// first of equal ones. *found false for an array without elements.
int BestElement(JsArgList* args, JsEnvironment* env, int sign, BmVariant* result, bool* found) {
  *found = false;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  FieldExpression expression;
  if (args->count > 1) {
    if (int status = expression.Parse(*(*args)[1], JsSourcePos())) return status;
  }
  BmVariant best;
  BmVariant best_key;
  BmVariant element;
  int status = 0;
  while (walk.Next(&element)) {
    BmVariant key;
    if (expression.parsed()) {
      status = expression.Evaluate(env, element, &key);
      if (status != 0) {
        DropValue(&element);
        DropValue(&key);
        break;
      }
    } else {
      key = element;
      // The key and the element are dropped separately, so the key takes a reference of its own to
      // the object they share.
      if (key.kind == kKindObject && key.object != nullptr) key.object->AddRef();
    }
    // With sign -1, a key that compares as -1 against the best gives 1 and takes over. Equality
    // gives 0 for either sign, so the earlier element stays.
    if (!*found || BmVariant::Compare(key, best_key, false) * sign > 0) {
      DropValue(&best);
      DropValue(&best_key);
      best = std::move(element);
      best_key = std::move(key);
      *found = true;
    } else {
      DropValue(&element);
      DropValue(&key);
    }
    // What element held has been moved to best or dropped, so it is reset before the walk writes
    // to it again.
    element.SetUndefined();
  }
  // The walk is asked only when no evaluation failed; otherwise the evaluation's status is the one
  // returned.
  if (status == 0) status = walk.failure();
  DropValue(&best_key);
  // On failure the best element so far is given up and result has not been touched.
  if (status != 0) {
    DropValue(&best);
    *found = false;
    return status;
  }
  if (*found) *result = std::move(best);
  return 0;
}

// Numbers add up as integers until a real meets the sum; nulls are skipped.
int AddToSum(const BmVariant& value, BmVariant* sum) {
  if (value.kind == kKindNull) return 0;
  // Undefined is not passed over as null is: a single undefined value ends the sum with this
  // error.
  if (value.kind != kKindInteger && value.kind != kKindReal) {
    const BmStr text = value.ToStr();
    return RaiseError(BmStr::FromText(
        ("Element value is not numeric: " + std::string(text.Text(), text.length)).c_str()));
  }
  if (sum->kind == kKindUndefined) {
    *sum = value;
  } else if (sum->kind == kKindInteger && value.kind == kKindInteger) {
    // Added as unsigned so that an overflow wraps instead of being undefined behaviour:
    // 9223372036854775807 + 1 becomes -9223372036854775808.
    sum->SetInteger(static_cast<int64_t>(static_cast<uint64_t>(sum->integer) +
                                         static_cast<uint64_t>(value.integer)));
  } else {
    // At least one side is real here: integer 2 plus real 0.5 gives real 2.5, and the sum stays
    // real from then on. Integers beyond 2^53 may be rounded by the conversion.
    const double a = sum->kind == kKindInteger ? static_cast<double>(sum->integer) : sum->real;
    const double b = value.kind == kKindInteger ? static_cast<double>(value.integer) : value.real;
    sum->SetReal(a + b);
  }
  return 0;
}

}  // namespace

TARVO_BUILTIN(IsArrayFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  const BmVariant& value = *(*args)[0];
  bool answer = value.kind == kKindObject && value.object != nullptr && value.object->IsArray();
  // Every element answers as an array for its walk, but only a record
  // stands for one; scalar elements and documents do not.
  if (answer && value.object->IsClass("XmElem")) {
    answer = static_cast<XmElem*>(value.object)->FormElem->type == kFormElemRecord;
  }
  result->SetBool(answer);
  return 0;
}

TARVO_BUILTIN(ArrayFirstElemFunction) {
  (void)atom, (void)env, (void)position;
  bool found = false;
  return FirstElement(args, result, &found);
}

TARVO_BUILTIN(ArrayOptFirstElemFunction) {
  (void)atom, (void)env, (void)position;
  bool found = false;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  found = walk.Next(result);
  // Tested before the default is used, so that a broken walk is not taken for an empty array.
  if (int failed = walk.failure()) return failed;
  if (!found && args->count > 1) {
    *result = *(*args)[1];
    // The argument and the result now name the same object, so the result takes its own reference.
    if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
  }
  return 0;
}

TARVO_BUILTIN(ArrayMinFunction) {
  (void)atom, (void)position;
  if (args->count == 0) return 16;
  bool found = false;
  if (int status = BestElement(args, env, -1, result, &found)) return status;
  // Status 3 means there was no element to choose from.
  return found ? 0 : 3;
}

TARVO_BUILTIN(ArrayOptMinFunction) {
  (void)atom, (void)position;
  if (args->count == 0) return 16;
  bool found = false;
  return BestElement(args, env, -1, result, &found);
}

TARVO_BUILTIN(ArrayMaxFunction) {
  (void)atom, (void)position;
  // The expression is required here; ArrayOptMax also accepts the array alone and then compares
  // the elements themselves.
  if (args->count < 2) return 16;
  bool found = false;
  if (int status = BestElement(args, env, 1, result, &found)) return status;
  return found ? 0 : 3;
}

TARVO_BUILTIN(ArrayOptMaxFunction) {
  (void)atom, (void)position;
  if (args->count == 0) return 16;
  bool found = false;
  return BestElement(args, env, 1, result, &found);
}

TARVO_BUILTIN(ArraySumFunction) {
  (void)atom, (void)position;
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  // Whatever status the argument check gave is replaced by this message.
  if (ArrayArg(args, 0, &array) != 0) return RaiseError("Argument #1 is not an object");
  // One environment serves the whole walk; its last scope slot holds the
  // element in turn.
  JsEnvironment walk_env;
  if (int status = walk_env.Init(env)) return status;
  walk_env.restricted = 1;
  if (int status = walk_env.scopeObjects.Append(nullptr)) return status;
  const uint64_t slot = walk_env.scopeObjects.count - 1;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  FieldExpression expression;
  if (int status = expression.Parse(*(*args)[1], JsSourcePos())) return status;
  BmVariant sum;
  BmVariant element;
  while (walk.Next(&element)) {
    // Only an object can offer its fields as names, so other elements are passed over without an
    // error: for 7 and {x: 2} the expression x sums to 2.
    if (element.kind != kKindObject || element.object == nullptr) {
      element.SetUndefined();
      continue;
    }
    walk_env.scopeObjects.data[slot] = element.object;
    BmVariant value;
    int status = expression.tree()->RunToScalar(&walk_env, &value);
    // Cleared before the element is dropped, so the scope does not keep pointing at an object that
    // may be gone.
    walk_env.scopeObjects.data[slot] = nullptr;
    DropValue(&element);
    if (status == 0) status = AddToSum(value, &sum);
    DropValue(&value);
    if (status != 0) return status;
  }
  if (int failed = walk.failure()) return failed;
  // The sum is still undefined when the array was empty or held nothing but nulls and skipped
  // elements; the answer is then integer 0.
  if (sum.kind == kKindUndefined) sum.SetInteger(0);
  *result = sum;
  return 0;
}

TARVO_BUILTIN(ArrayCountFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  uint64_t count = 0;
  // The size is sought from the cheapest source to the dearest: the object itself, then its
  // enumerator, and last a walk that counts the elements.
  if (array->GetSize(&count) == 0) {
    result->SetInteger(static_cast<int64_t>(count));
    return 0;
  }
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  if (walk.enumerator()->GetSize(&count) != 0) {
    // Discards whatever the failed GetSize calls left in count before the counting starts.
    count = 0;
    BmVariant element;
    while (walk.Next(&element)) {
      DropValue(&element);
      ++count;
    }
    if (int failed = walk.failure()) return failed;
  }
  result->SetInteger(static_cast<int64_t>(count));
  return 0;
}

TARVO_BUILTIN(ArrayOptSizeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  uint64_t count = 0;
  // No walk is tried when the object cannot tell its size: result stays as it came and the call
  // still succeeds.
  if (array->GetSize(&count) == 0) result->SetInteger(static_cast<int64_t>(count));
  return 0;
}
