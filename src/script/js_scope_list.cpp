// A frame's scope objects: a list that may borrow its caller's block
// until it first changes.
#include <cstring>

#include "base/bm_alloc.h"
#include "js_eval_helpers.h"
#include "script/js_environment.h"

namespace {

// A block for a list of count entries (ArrayCapacity(count) of them); a
// short one comes from the thread's kept blocks when it has one.
void* NewListBlock(uint64_t count) {
  if (count >= 1 && count <= kSmallListCount) {
    if (void* block = TakeSmallListBlock()) return block;
  }
  void* block = nullptr;
  if (ReallocBuffer(&block, ArrayCapacity(count) * sizeof(void*)) != 0) return nullptr;
  return block;
}

}  // namespace

int JsScopeList::Own() {
  if (count > kMaxArrayCount) return 5;
  void* block = NewListBlock(count);
  if (block == nullptr) return 5;
  memcpy(block, data, count * sizeof(BmObject*));
  data = static_cast<BmObject**>(block);
  borrowed_ = false;
  return 0;
}

int JsScopeList::CopyFrom(const JsScopeList& other) {
  if (other.count == 0) return 0;
  void* block = NewListBlock(other.count);
  if (block == nullptr) return 5;
  memcpy(block, other.data, other.count * sizeof(BmObject*));
  data = static_cast<BmObject**>(block);
  count = other.count;
  return 0;
}

int JsScopeList::Append(BmObject* object) {
  if (borrowed_ && Own() != 0) return 5;
  if (count == ArrayCapacity(count)) {
    if (count >= kMaxArrayCount) return 5;
    if (int status = ReallocBuffer(&data, ArrayCapacity(count + 1) * sizeof(BmObject*))) {
      return status;
    }
  }
  data[count++] = object;
  return 0;
}

int JsScopeList::SetCount(uint64_t n) {
  if (n > kMaxArrayCount) return 5;
  if (borrowed_ && Own() != 0) return 5;
  const uint64_t capacity = ArrayCapacity(n);
  if (capacity != ArrayCapacity(count)) {
    if (int status = ReallocBuffer(&data, capacity * sizeof(BmObject*))) return status;
  }
  count = n;
  return 0;
}

int JsScopeList::InsertAt(uint64_t position, BmObject* object) {
  const uint64_t old = count;
  if (int status = SetCount(old + 1)) return status;
  memmove(static_cast<void*>(data + position + 1), data + position,
          (old - position) * sizeof(BmObject*));
  data[position] = object;
  return 0;
}

void JsScopeList::Erase(uint64_t position) {
  // A borrowed list may end early without a copy: its last entry goes so,
  // and without memory for a copy the entries from position on go too.
  if (borrowed_ && (position + 1 == count || Own() != 0)) {
    count = position;
    if (count == 0) {
      data = nullptr;
      borrowed_ = false;
    }
    return;
  }
  memmove(static_cast<void*>(data + position), data + position + 1,
          (count - position - 1) * sizeof(BmObject*));
  (void)SetCount(count - 1);  // shrinking within the block cannot fail
}
