/*
 * Sorts a script array by one or more field expressions and answers a new array, leaving the
 * argument's own order alone. The arguments after the array become sort keys; the walk then wraps
 * each element in a heap entry whose key values are computed once, so the sort compares ready
 * values instead of evaluating expressions. The sorted elements move into the result, and the
 * entries are freed on success and failure alike.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "builtins/array_functions.h"
#include "builtins/array_walk.h"
#include "elements/element_settings.h"
#include "host/runtime_helpers.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"

namespace {

constexpr int kLogLevelAlways = 255;

struct SortKey {
  FieldExpression expression;
  bool ascending = true;
  bool ignore_case = true;
};

struct SortEntry {
  BmVariant element;            // holds the walk's reference
  std::vector<BmVariant> keys;  // one per sort key
};

// "+", "-", "+i" or "-i", exactly.
bool ReadOrder(const BmStr& text, SortKey* key) {
  const std::string order(text.Text(), text.length);
  if (order == "+" || order == "-") {
    key->ascending = order == "+";
    // Without the i the case rule comes from the SortIgnoreCase setting, so "+" and "+i" differ
    // only while that setting is off.
    key->ignore_case = SortIgnoreCase;
    return true;
  }
  if (order == "+i" || order == "-i") {
    key->ascending = order == "+i";
    key->ignore_case = true;
    return true;
  }
  return false;
}

// A key that cannot be computed sorts as undefined; the sort goes on and
// the failure is logged once for the element.
void LogKeyFailure(int status) {
  const BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr text = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  const std::string line =
      "ArraySort() field expression error: " + std::string(text.Text(), text.length);
  WriteLogLine("expr-err", line.c_str(), kLogLevelAlways);
}

// One environment serves all keys of the element. A non-zero answer means that environment could
// not be set up, and it ends the whole sort; a failing expression does not.
int ComputeKeys(const std::vector<std::unique_ptr<SortKey>>& keys, JsEnvironment* caller,
                SortEntry* entry) {
  JsEnvironment env;
  if (int status = InitElementEnv(&env, caller, entry->element)) return status;
  // Sized before the first Run, so the slots passed by address stay put and CompareEntries finds a
  // value for every key.
  entry->keys.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (int status = keys[i]->expression.tree()->Run(&env, &entry->keys[i])) {
      LogKeyFailure(status);
      DropValue(&entry->keys[i]);
    }
  }
  return 0;
}

int CompareEntries(const void* a, const void* b, void* user) {
  const auto& keys = *static_cast<const std::vector<std::unique_ptr<SortKey>>*>(user);
  // The sorted slots hold pointers, so a and b point to SortEntry pointers; hence the double
  // dereference.
  const SortEntry& x = **static_cast<SortEntry* const*>(a);
  const SortEntry& y = **static_cast<SortEntry* const*>(b);
  for (size_t i = 0; i < keys.size(); ++i) {
    int c = BmVariant::Compare(x.keys[i], y.keys[i], keys[i]->ignore_case);
    // With orders "+" and "-", x keys (1, 5) and y keys (1, 3) tie on the first; the second
    // compares positive and is negated, so x goes first.
    if (!keys[i]->ascending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

void FreeEntries(std::vector<SortEntry*>* entries) {
  for (SortEntry* entry : *entries) {
    DropValue(&entry->element);
    for (BmVariant& key : entry->keys) DropValue(&key);
    delete entry;
  }
  entries->clear();
}

int ReadKeys(JsArgList* args, const JsSourcePos& position,
             std::vector<std::unique_ptr<SortKey>>* keys) {
  // Pairs start at 1, after the array: a count of 5 gives the pairs (1, 2) and (3, 4).
  for (uint32_t i = 1; i + 1 < args->count; i += 2) {
    auto key = std::make_unique<SortKey>();
    if (int status = key->expression.Parse(*(*args)[i], position)) return status;
    if (!ReadOrder((*args)[i + 1]->ToStr(), key.get()))
      return RaiseError("Invalid order specifier");
    keys->push_back(std::move(key));
  }
  return 0;
}

int CollectEntries(BmObject* array, JsEnvironment* env,
                   const std::vector<std::unique_ptr<SortKey>>& keys,
                   std::vector<SortEntry*>* entries) {
  ArrayWalk walk;
  if (int status = walk.Start(array)) return status;
  BmVariant element;
  while (walk.Next(&element)) {
    auto* entry = new SortEntry();
    entry->element = std::move(element);
    element.SetUndefined();
    // Pushed before its keys are computed, so FreeEntries also reaches an entry whose environment
    // failed.
    entries->push_back(entry);
    if (int status = ComputeKeys(keys, env, entry)) return status;
  }
  if (int failed = walk.failure()) return failed;
  return 0;
}

}  // namespace

TARVO_BUILTIN(ArraySortFunction) {
  (void)atom;
  if (args->count < 3) return 16;
  BmObject* array = nullptr;
  if (int status = ArrayArg(args, 0, &array)) return status;
  std::vector<std::unique_ptr<SortKey>> keys;
  std::vector<SortEntry*> entries;
  int status = ReadKeys(args, position, &keys);
  if (status == 0) status = CollectEntries(array, env, keys, &entries);
  ResultArray sorted;
  if (status == 0) status = sorted.Create();
  if (status == 0 && !entries.empty()) {
    // The order of values is neither total nor transitive (the tolerance of
    // reals, '' against null), so only a sort that stays in bounds whatever
    // the comparison answers may see it.
    SortWithContext(entries.data(), entries.size(), sizeof(SortEntry*), &CompareEntries, &keys);
    for (size_t i = 0; status == 0 && i < entries.size(); ++i) {
      // Take leaves the entry's element undefined, so FreeEntries does not drop a reference the
      // array now owns.
      status = sorted.Take(&entries[i]->element);
    }
  }
  FreeEntries(&entries);
  if (status != 0) return status;
  return sorted.Answer(result);
}
