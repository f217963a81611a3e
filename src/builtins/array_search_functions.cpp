/*
 * Finds and selects array elements by a condition, by a key, or by a key in sorted order. The
 * condition functions share WalkCondition, which evaluates an expression per element and hands
 * each match to a callback. The keyed functions check their arguments and leave the search to the
 * object or to the sorted-key helpers; the selections among them have AnswerSelection put the
 * matches into a new script array. Without a match ArrayFind returns status 4, while the Opt forms
 * return 0.
 */
#include "base/keyed_lookup.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "builtins/array_functions.h"
#include "builtins/array_walk.h"
#include "host/sorted_key_search.h"
#include "script/js_array.h"
#include "script/js_syntax_node.h"

namespace {

// Walks the array and runs the condition for each element: on_match gets
// each element whose condition is true and answers whether to go on.
template <typename OnMatch>
int WalkCondition(JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                  OnMatch on_match) {
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  FieldExpression condition;
  // Parsed once, before the first element; a condition that does not parse therefore fails even on
  // an empty array.
  if (int status = condition.Parse(*(*args)[1], position)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    BmVariant value;
    int status = condition.Evaluate(env, element, &value);
    bool matched = false;
    if (status == 0) {
      status = value.ToBool(&matched);
      // The conversion to a bool fails after the evaluation is over, so the position of the
      // condition is added to the call stack here.
      if (status != 0) PushCallStackFrame(status, condition.tree()->pos, 0, 0);
    }
    DropValue(&value);
    if (status != 0) {
      DropValue(&element);
      return status;
    }
    if (!matched) {
      DropValue(&element);
      continue;
    }
    bool go_on = true;
    // A match is not dropped here: the callback owns the element from now on and must move it out
    // or take it, also when it ends the walk.
    if (int take = on_match(&element, &go_on)) return take;
    // The walk was stopped on purpose and has not reached its end, so it is not asked for a
    // failure.
    if (!go_on) return 0;
  }
  if (int failed = walk.failure()) return failed;
  return 0;
}

// Every element of the walk into result.
int CopyAll(BmObject* array, ResultArray* result) {
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    if (int status = result->Take(&element)) return status;
  }
  if (int failed = walk.failure()) return failed;
  return 0;
}

// The first argument for the keyed functions.
int KeyedArray(JsArgList* args, uint32_t required, BmObject** array) {
  // Once this has passed, callers may read the arguments below required without another check.
  if (args->count < required) return 16;
  if (ArrayArg(args, 0, array) != 0) return RaiseError("Argument is not an array");
  return 0;
}

// What ReadSortedKey needs to reach a key from an index alone. It takes no reference to the array,
// so it must not outlive the call that holds the argument.
struct SortedArray {
  BmObject* array;
  uint64_t field;
};

// Adapter between the sorted search and the array: context is the SortedArray given to
// FindSortedKeyPosByFunc, and the answer is the field of the element at index. The unnamed pointer
// is not used.
int ReadSortedKey(const void* context, uint64_t index, void*, BmVariant* out) {
  const auto* sorted = static_cast<const SortedArray*>(context);
  return GetElemFieldValue(sorted->array, index, sorted->field, out);
}

// The flag of the sorted selections: argument 4 as a bool.
int CaseFlag(JsArgList* args, bool* ignore_case) {
  *ignore_case = false;
  // The argument is optional and the flag stays false without it; one that does not convert is an
  // error and is not read as false.
  if (args->count < 4) return 0;
  if (int status = (*args)[3]->ToBool(ignore_case)) {
    return RaiseErrorWithInner("Invalid argument #4", status);
  }
  return 0;
}

// The selections that fill a value list from a keyed array.
template <typename Select>
int AnswerSelection(BmVariant* result, Select select) {
  JsArray* selected = nullptr;
  // The callback fills the list while the array is being made; result is set only on success and
  // takes over the new array, so nothing is released here.
  if (int status = JsArray::NewFilled(select, &selected)) return status;
  result->SetObject(selected);
  return 0;
}

}  // namespace

TARVO_BUILTIN(ArrayFindFunction) {
  (void)atom;
  bool found = false;
  int status = WalkCondition(args, env, position, [&](BmVariant* element, bool* go_on) {
    *result = std::move(*element);
    // The reference now belongs to result, so element must not go on naming the object.
    element->SetUndefined();
    found = true;
    *go_on = false;
    return 0;
  });
  if (status != 0) return status;
  // No match is a failure here, while ArrayOptFind returns 0 and leaves result as it came.
  return found ? 0 : 4;
}

TARVO_BUILTIN(ArrayOptFindFunction) {
  (void)atom;
  return WalkCondition(args, env, position, [&](BmVariant* element, bool* go_on) {
    *result = std::move(*element);
    element->SetUndefined();
    *go_on = false;
    return 0;
  });
}

TARVO_BUILTIN(ArraySelectFunction) {
  (void)atom;
  ResultArray selected;
  if (int status = selected.Create()) return status;
  // The callback leaves go_on true, so the walk runs to its end and the matches keep their order.
  int status = WalkCondition(args, env, position,
                             [&](BmVariant* element, bool*) { return selected.Take(element); });
  if (status != 0) return status;
  return selected.Answer(result);
}

TARVO_BUILTIN(ArraySelectAllFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  ResultArray selected;
  if (int status = selected.Create()) return status;
  if (int status = CopyAll(array, &selected)) return status;
  return selected.Answer(result);
}

TARVO_BUILTIN(ArrayDirectFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  // An array that can be read by index is returned itself and not copied, so a change made through
  // the result shows in the original. Other objects are walked into a new array.
  if (array->HasDirectAccess()) {
    array->AddRef();
    result->SetObject(array);
    return 0;
  }
  ResultArray selected;
  if (int status = selected.Create()) return status;
  if (int status = CopyAll(array, &selected)) return status;
  return selected.Answer(result);
}

TARVO_BUILTIN(ArrayOptFindByKeyFunction) {
  (void)atom, (void)env, (void)position;
  BmObject* array = nullptr;
  if (int status = KeyedArray(args, 2, &array)) return status;
  // Stays 0 when no field is given, and is passed to FindByKey like that.
  uint64_t field = 0;
  if (args->count > 2) {
    if (int status = FieldArg(*(*args)[2], &field)) return status;
  }
  BmObject* found = nullptr;
  int status = array->FindByKey(*(*args)[1], field, &found);
  // A missing key is no error in this form: result stays as it came.
  if (status == 4) return 0;
  if (status != 0) return status;
  // The reference that came with found passes to result, hence no AddRef here.
  result->SetObject(found);
  return 0;
}

TARVO_BUILTIN(ArraySelectByKeyFunction) {
  (void)atom, (void)env, (void)position;
  BmObject* array = nullptr;
  if (int status = KeyedArray(args, 3, &array)) return status;
  uint64_t field = 0;
  if (int status = FieldArg(*(*args)[2], &field)) return status;
  return AnswerSelection(result, [&](VariantArray* elements) {
    return BmObject::FindAllByKey(array, *(*args)[1], field, elements);
  });
}

TARVO_BUILTIN(ArraySelectHierSubsetFunction) {
  (void)atom, (void)env, (void)position;
  // Interned on the first call and kept for later ones; the language makes the initialisation of a
  // local static thread-safe.
  static const uint64_t id_atom = MemberNameTable().InternText("id");
  BmObject* array = nullptr;
  if (int status = KeyedArray(args, 3, &array)) return status;
  uint64_t field = 0;
  if (int status = FieldArg(*(*args)[2], &field)) return status;
  return AnswerSelection(result, [&](VariantArray* elements) {
    return BmObject::SelectHierSubset(array, *(*args)[1], field, id_atom, elements, 0);
  });
}

TARVO_BUILTIN(ArrayOptFindBySortedKeyFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  uint64_t field = 0;
  if (args->count > 2) {
    if (int status = FieldArg(*(*args)[2], &field)) return status;
  }
  // Without a field the array is asked for its primary key, and if it cannot answer, its status
  // ends the call.
  if (field == 0) {
    if (int status = array->GetPrimaryKey(&field)) return status;
  }
  // The search reads keys by index, so an object that can only be walked is refused and not copied
  // as in ArrayDirect.
  if (!array->HasDirectAccess()) return RaiseError("Array does not support direct access.");
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  SortedArray sorted{array, field};
  uint64_t index = 0;
  // Yields a position, not an element. The search relies on the elements being in order of this
  // field, which is not checked here.
  int status = FindSortedKeyPosByFunc(&sorted, count, &ReadSortedKey, nullptr, *(*args)[1], &index);
  if (status == 0) status = array->GetElemByIndex(index, result);
  // Status 4 from the search or from the read by index means there is no such element; result is
  // cleared in case the read has written to it.
  if (status == 4) {
    result->SetUndefined();
    return 0;
  }
  if (status != 0) return status;
  // An array that only lends its element references leaves result without one of its own, so it is
  // added here.
  if (!array->ElemRefsOwned() && result->kind == kKindObject && result->object != nullptr) {
    result->object->AddRef();
  }
  return 0;
}

TARVO_BUILTIN(ArraySelectBySortedKeyFunction) {
  (void)atom, (void)env, (void)position;
  BmObject* array = nullptr;
  if (int status = KeyedArray(args, 3, &array)) return status;
  uint64_t field = 0;
  if (int status = FieldArg(*(*args)[2], &field)) return status;
  bool ignore_case = false;
  if (int status = CaseFlag(args, &ignore_case)) return status;
  return AnswerSelection(result, [&](VariantArray* elements) {
    // The key is passed as the value it is, whereas the prefix form below turns it into text
    // first.
    return SelectBySortedKey(array, *(*args)[1], field, ignore_case, elements);
  });
}

TARVO_BUILTIN(ArraySelectBySortedKeyPrefixFunction) {
  (void)atom, (void)env, (void)position;
  BmObject* array = nullptr;
  if (int status = KeyedArray(args, 3, &array)) return status;
  uint64_t field = 0;
  if (int status = FieldArg(*(*args)[2], &field)) return status;
  bool ignore_case = false;
  if (int status = CaseFlag(args, &ignore_case)) return status;
  // A prefix is matched as text, so the argument is converted once before the search: the number
  // 12 looks for keys that begin with "12".
  const BmStr prefix = (*args)[1]->ToStr();
  return AnswerSelection(result, [&](VariantArray* elements) {
    return SelectBySortedKeyPrefix(array, prefix, field, ignore_case, elements);
  });
}
