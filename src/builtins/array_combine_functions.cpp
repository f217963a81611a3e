/*
 * Builds new values out of arrays: extracted fields, slices, unions, expansions, intersections,
 * distinct elements and joined text. The functions that yield an array collect into a ResultArray,
 * which is created before it is filled through Take and reaches result through Answer only after
 * the work has succeeded. WalkValues holds the loop for those that need nothing but a value per
 * element; the others step a walk themselves or, for a slice, read by index. An error status ends
 * the loop at once and the partial collection is given up.
 */
#include <string>

#include "base/thread_error.h"
#include "builtins/array_functions.h"
#include "builtins/array_walk.h"
#include "builtins/script_values.h"
#include "script/js_array.h"
#include "script/js_syntax_node.h"

namespace {

// Whether list holds a value equal to value.
bool ListHas(const ResultArray& list, const BmVariant& value) {
  // Scans from the start up to the first equal value, so testing n elements against a list of m
  // costs up to n times m comparisons: 1000 against 1000 can mean a million.
  const JsArray* array = list.array();
  BmVariant scratch;
  for (uint64_t i = 0; i < array->Count(); ++i) {
    if (array->View(i, &scratch).Equals(value)) return true;
  }
  return false;
}

// Runs the expression for each element of the array argument; each gets
// the element (still held) and the value (to keep or drop).
template <typename Each>
int WalkValues(JsArgList* args, JsEnvironment* env, const JsSourcePos& position, Each each) {
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  FieldExpression expression;
  // Parsed once for the whole walk, and after the walk has started, so an unusable array is
  // reported before a bad expression.
  if (int status = expression.Parse(*(*args)[1], position)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    BmVariant value;
    int status = expression.Evaluate(env, element, &value);
    if (status == 0) status = each(&element, &value);
    // These drops also run after the callback has kept a value, so whatever takes one must leave
    // the variant empty; otherwise its reference would be released twice.
    DropValue(&element);
    DropValue(&value);
    if (status != 0) return status;
  }
  if (int failed = walk.failure()) return failed;
  return 0;
}

// Appends every element of object's walk.
int AppendWalk(BmObject* object, ResultArray* out) {
  // On failure the elements taken so far stay in out, so a caller has to give up the whole list,
  // as the union and the expansion do.
  ArrayWalk walk;
  if (int status = walk.Start(object)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    if (int status = out->Take(&element)) return status;
  }
  if (int failed = walk.failure()) return failed;
  return 0;
}

// Copies up to count elements by position. The size is not asked for: the first index that
// GetElemByIndex refuses ends the loop, and its status counts as the end of the array, not as an
// error. Only a failed Take is reported.
int RangeByIndex(BmObject* array, uint64_t start, uint64_t count, ResultArray* out) {
  array->AddRef();  // the source stays alive while it is read by index
  const bool owned = array->ElemRefsOwned();
  int status = 0;
  // The second test stops the loop when start + i wraps past 64 bits. A start of -1 arrives as
  // 2^64 - 1, so i = 1 would give index 0 and go on from the front of the array.
  for (uint64_t i = 0; i < count && start + i >= start; ++i) {
    BmVariant element;
    if (array->GetElemByIndex(start + i, &element) != 0) break;
    // An array that only lends its element references needs one added here, because the slice
    // keeps the element.
    if (!owned && element.kind == kKindObject && element.object != nullptr)
      element.object->AddRef();
    status = out->Take(&element);
    if (status != 0) break;
  }
  // The loop is left by break and not by return, so this release balances the AddRef on each way
  // out.
  array->Release();
  return status;
}

// The slice for objects that cannot be read by index: skips start elements through the enumerator,
// then follows its cookies. Status 4 is the end of the data and leaves what was gathered so far as
// the answer; other nonzero statuses are returned as errors, unlike in RangeByIndex.
int RangeByWalk(BmObject* array, uint64_t start, uint64_t count, ResultArray* out) {
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  uint64_t cookie = 0;
  int status = start == 0 ? 0 : walk.enumerator()->Skip(0, start, &cookie);
  if (status == 4) return 0;
  if (status != 0) return status;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    uint64_t next = 0;
    status = walk.enumerator()->GetNext(cookie, &element, &next);
    if (status == 4) return 0;
    if (status != 0) return status;
    if (int taken = out->Take(&element)) return taken;
    // The cookie that came with this element leads to the one after it.
    cookie = next;
  }
  return 0;
}

// The keys of array 2 for an intersection: its elements, or the distinct
// values of its expression.
int IntersectKeys(ArrayWalk* walk, const FieldExpression& expression, JsEnvironment* env,
                  ResultArray* keys) {
  BmVariant element;
  while (walk->Next(&element)) {
    // Repeats among plain elements are kept. The list is only searched for membership, so they
    // make it longer but do not change the outcome.
    if (!expression.parsed()) {
      if (int status = keys->Take(&element)) return status;
      continue;
    }
    BmVariant key;
    int status = expression.Evaluate(env, element, &key);
    DropValue(&element);
    if (status == 0 && !ListHas(*keys, key)) status = keys->Take(&key);
    DropValue(&key);
    if (status != 0) return status;
  }
  if (int failed = walk->failure()) return failed;
  return 0;
}

// Checks one argument and starts its walk, naming the argument in the message and keeping the
// status of a failed start as the inner error. The index must be below args->count, and anything
// but 0 is reported as argument 2.
int StartIntersectWalk(JsArgList* args, uint32_t index, ArrayWalk* walk) {
  const BmVariant& value = *(*args)[index];
  if (value.kind != kKindObject || value.object == nullptr) {
    return RaiseError(index == 0 ? "Argument #1 is not an object" : "Argument #2 is not an object");
  }
  if (int status = walk->Start(value.object)) {
    return RaiseErrorWithInner(index == 0 ? "Invalid argument #1" : "Invalid argument #2", status);
  }
  return 0;
}

}  // namespace

TARVO_BUILTIN(ArrayExtractFunction) {
  (void)atom;
  ResultArray values;
  if (int status = values.Create()) return status;
  int status = WalkValues(args, env, position,
                          [&](BmVariant*, BmVariant* value) { return values.Take(value); });
  if (status != 0) return status;
  return values.Answer(result);
}

TARVO_BUILTIN(ArrayExtractKeysFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  uint64_t field = 0;
  // Argument 2 is a field here and not an expression, so it is resolved once and then read from
  // each element directly.
  if (int status = FieldArg(*(*args)[1], &field)) return status;
  ResultArray values;
  if (int status = values.Create()) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    // A single element that is not an object fails the whole call, unlike in the sum, which passes
    // over it.
    if (element.kind != kKindObject || element.object == nullptr) {
      return RaiseError("Array element is not an object");
    }
    BmVariant value;
    int status = element.object->GetProperty(field, &value);
    DropValue(&element);
    if (status == 0) status = values.Take(&value);
    if (status != 0) return status;
  }
  if (int failed = walk.failure()) return failed;
  return values.Answer(result);
}

TARVO_BUILTIN(ArrayRangeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 3) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  int64_t start = 0;
  int64_t count = 0;
  if (int status = (*args)[1]->ToInt64(&start)) return status;
  if (int status = (*args)[2]->ToInt64(&count)) return status;
  ResultArray slice;
  if (int status = slice.Create()) return status;
  // Both read as unsigned: a negative count sets no limit and a negative
  // start addresses nothing.
  const auto from = static_cast<uint64_t>(start);
  // A count of -1 becomes 18446744073709551615, so the slice runs to the end of the array.
  const auto limit = static_cast<uint64_t>(count);
  const int status = array->HasDirectAccess() ? RangeByIndex(array, from, limit, &slice)
                                              : RangeByWalk(array, from, limit, &slice);
  if (status != 0) return status;
  return slice.Answer(result);
}

TARVO_BUILTIN(ArrayUnionFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  // One array given many times joins to a product of sizes.
  ResultArray all;
  if (int status = all.Create(env)) return status;
  // The arrays are joined in argument order and equal elements stay: 1, 2 and 2, 3 give 1, 2, 2,
  // 3.
  for (uint32_t i = 0; i < args->count; ++i) {
    BmObject* array = nullptr;
    if (int status = ArrayArg(args, i, &array)) return status;
    if (int status = AppendWalk(array, &all)) return status;
  }
  return all.Answer(result);
}

TARVO_BUILTIN(ArrayExpandFunction) {
  (void)atom;
  // Each element may name the same large array: a product of sizes.
  ResultArray all;
  if (int status = all.Create(env)) return status;
  int status = WalkValues(args, env, position, [&](BmVariant*, BmVariant* value) {
    // An element whose expression gives null or undefined ends the call with an error; it is not
    // read as an empty array.
    if (value->kind != kKindObject || value->object == nullptr) {
      return RaiseError("Element expression does not return an object");
    }
    // Takes over the elements of the inner array only; WalkValues still drops the value that names
    // the array itself.
    return AppendWalk(value->object, &all);
  });
  if (status != 0) return status;
  return all.Answer(result);
}

TARVO_BUILTIN(ArrayIntersectFunction) {
  (void)atom;
  if (args->count < 2) return 16;
  ArrayWalk first;
  ArrayWalk second;
  if (int status = StartIntersectWalk(args, 0, &first)) return status;
  if (int status = StartIntersectWalk(args, 1, &second)) return status;
  FieldExpression first_key;
  FieldExpression second_key;
  // Argument 3 is the key of the first array and argument 4 that of the second. With argument 3
  // alone, its values are compared with the plain elements of the second array, so {id: 2} by id
  // matches 2.
  if (args->count > 2) {
    if (int status = first_key.Parse(*(*args)[2], position)) return status;
  }
  if (args->count > 3) {
    if (int status = second_key.Parse(*(*args)[3], position)) return status;
  }
  ResultArray keys;
  ResultArray common;
  if (int status = keys.Create()) return status;
  if (int status = common.Create()) return status;
  // The second array is read to its end before the first is stepped. The answer therefore keeps
  // the order and the repeats of the first: 3, 1, 3 with 1, 3 gives 3, 1, 3.
  if (int status = IntersectKeys(&second, second_key, env, &keys)) return status;
  BmVariant element;
  while (first.Next(&element)) {
    BmVariant key;
    int status = 0;
    if (first_key.parsed()) status = first_key.Evaluate(env, element, &key);
    // After a failed evaluation the list is not searched, match stays false and the status reaches
    // the return below.
    const bool match = status == 0 && ListHas(keys, first_key.parsed() ? key : element);
    DropValue(&key);
    if (match) status = common.Take(&element);
    DropValue(&element);
    if (status != 0) return status;
  }
  if (int failed = first.failure()) return failed;
  return common.Answer(result);
}

TARVO_BUILTIN(ArrayMergeFunction) {
  (void)atom, (void)position;
  const BmStr separator = args->count > 2 ? (*args)[2]->ToStr() : BmStr();
  std::string text;
  bool any = false;
  int status = WalkValues(args, env, JsSourcePos(), [&](BmVariant*, BmVariant* value) {
    // An undefined value adds nothing, not even a separator: a, undefined, b joined by "-" gives
    // "a-b".
    if (value->kind == kKindUndefined) return 0;
    const BmStr part = value->ToStr();
    // A separator per element: the text grows with count times length.
    const uint64_t adds = (any ? separator.length : 0) + part.length;
    // The size is tested before anything is appended: 10 bytes so far, a separator of 2 and a part
    // of 5 are checked as 17.
    if (int refused = CheckSafeValueSize(env, text.size() + adds)) return refused;
    // Decided by the flag and not by the length of text, so that an empty first part is still
    // followed by a separator.
    if (any) text.append(separator.Text(), separator.length);
    text.append(part.Text(), part.length);
    any = true;
    return 0;
  });
  if (status != 0) return status;
  BmStr merged;
  if (int assigned = merged.AssignBytes(text.data(), text.size())) return assigned;
  SetStrResult(result, merged);
  return 0;
}

TARVO_BUILTIN(ArraySelectDistinctFunction) {
  (void)atom;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ResultArray distinct;
  // Holds the expression values already seen, while distinct holds the elements that brought them.
  // Without an expression the elements are their own keys and this list stays empty.
  ResultArray keys;
  if (int status = distinct.Create()) return status;
  if (int status = keys.Create()) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  FieldExpression expression;
  if (args->count > 1) {
    if (int status = expression.Parse(*(*args)[1], position)) return status;
  }
  BmVariant element;
  while (walk.Next(&element)) {
    int status = 0;
    if (!expression.parsed()) {
      if (!ListHas(distinct, element)) status = distinct.Take(&element);
    } else {
      BmVariant key;
      status = expression.Evaluate(env, element, &key);
      // Only the first element with a given key is kept: {id: 1, n: 5} and {id: 1, n: 7} by id
      // leave the one with n 5.
      if (status == 0 && !ListHas(keys, key)) {
        status = keys.Take(&key);
        if (status == 0) status = distinct.Take(&element);
      }
      DropValue(&key);
    }
    DropValue(&element);
    if (status != 0) return status;
  }
  if (int failed = walk.failure()) return failed;
  return distinct.Answer(result);
}

TARVO_BUILTIN(ArraySelectDistinctKeysFunction) {
  (void)atom;
  ResultArray distinct;
  if (int status = distinct.Create()) return status;
  int status = WalkValues(args, env, position, [&](BmVariant*, BmVariant* value) {
    // The list being built is also the one searched, so values keep the order of their first
    // appearance: 2, 1, 2 gives 2, 1. WalkValues drops a value that is not taken.
    return ListHas(distinct, *value) ? 0 : distinct.Take(value);
  });
  if (status != 0) return status;
  return distinct.Answer(result);
}
