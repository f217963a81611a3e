/*
 * Copies one list of pairs over another in place, reusing the pair objects the target already has.
 */
#include "forms/str_pair_array.h"

#include <new>

int StrPairArray::Assign(NameValueList* target, const NameValueList& source) {
  if (target == &source) return 0;
  TArray<NameValuePair*>& pairs = target->pairs;
  const uint64_t old = pairs.count;
  const uint64_t n = source.pairs.count;
  // Surplus pairs are deleted while still within the count: going from 5 to 3 frees indexes 3 and
  // 4.
  for (uint64_t i = n; i < old; ++i) delete pairs[i];
  if (n < old) (void)pairs.SetCount(n);  // shrinking within the block cannot fail
  for (uint64_t i = 0; i < n; ++i) {
    if (i >= old) {
      NameValuePair* pair = new (std::nothrow) NameValuePair();
      if (pair == nullptr) return 5;
      if (int status = pairs.Append(pair)) {
        delete pair;
        return status;
      }
    }
    pairs[i]->name = source.pairs[i]->name;
    pairs[i]->value = source.pairs[i]->value;
  }
  return 0;
}
