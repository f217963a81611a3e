#include "base/owned_str_array.h"

#include <new>

int OwnedStrArray::SetCount(uint64_t n) {
  uint64_t old = count;
  if (n < old) {
    for (uint64_t i = n; i < old; ++i) delete data[i];
    // Shrinking never fails.
    (void)TArray<BmStr*>::SetCount(n);
    return 0;
  }
  if (int status = TArray<BmStr*>::SetCount(n)) return status;
  for (uint64_t i = old; i < n; ++i) {
    data[i] = new (std::nothrow) BmStr();
    if (data[i] == nullptr) {
      count = i;
      (void)SetCount(old);
      return 5;
    }
  }
  return 0;
}

int AppendBytesCopy(OwnedStrArray* array, const char* bytes, uint64_t n) {
  auto* s = new (std::nothrow) BmStr();
  if (s == nullptr) return 5;
  if (s->AssignBytes(bytes, n) != 0 || array->Append(s) != 0) {
    delete s;
    return 5;
  }
  return 0;
}

int AppendStringCopy(OwnedStrArray* array, const BmStr& text) {
  return AppendBytesCopy(array, text.Text(), text.length);
}
