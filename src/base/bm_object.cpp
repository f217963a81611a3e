#include "base/bm_object.h"

#include <algorithm>
#include <cstring>

#include "base/keyed_lookup.h"
#include "base/name_atom_table.h"
#include "base/bm_alloc.h"
#include "base/thread_error.h"

// The table pointer and the count: an object that counts with its owner
// needs no room of its own for it.
static_assert(sizeof(BmObject) == 2 * sizeof(void*));

namespace {

// The deletions a thread has queued while it runs a destructor: a stack
// that doubles as it grows and is not made smaller as it is taken from,
// since the release of one large structure queues every record it holds
// and takes them all again; its block goes when the outermost delete ends.
struct PendingDeletes {
  BmObject** objects = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  bool deleting = false;

  // 0, or 5 with nothing queued when memory runs out.
  [[nodiscard]] int Push(BmObject* object) {
    if (count == capacity) {
      const uint64_t grown = capacity == 0 ? 64 : capacity * 2;
      if (int status = ReallocBuffer(&objects, grown * sizeof(BmObject*))) return status;
      capacity = grown;
    }
    objects[count++] = object;
    return 0;
  }
  void Release() {
    BmFreeBuffer(objects);
    objects = nullptr;
    count = capacity = 0;
  }
};
thread_local PendingDeletes tPendingDeletes;

int RaiseNotArray(BmObject* object, const char* array_message) {
  return RaiseError(object->IsArray() ? array_message : "Object is not an array.");
}

}  // namespace

uint64_t HasOwnPropertyAtom() {
  static const uint64_t atom = MemberNameTable().InternText("hasOwnProperty");
  return atom;
}

bool BmObject::TryAddRef() {
  int32_t count = ref_count_.load(std::memory_order_relaxed);
  if (count < kOwnersFloor) return CountOwner()->TryAddRef();
  while (count > 0) {
    if (ref_count_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

BmObject* BmObject::CountOwner() { return nullptr; }

uint32_t BmObject::AddRefBelowZero(int32_t before) {
  if (before >= kOwnersFloor) return static_cast<uint32_t>(before + 1);
  ref_count_.fetch_sub(1, std::memory_order_relaxed);
  // Through the interface: the owner's step is not worth inlining here.
  return static_cast<IUnknown*>(CountOwner())->AddRef();
}

uint32_t BmObject::ReleaseLast(int32_t left) {
  if (left == 0) {
    DeleteUnreferenced(this);
    return 0;
  }
  if (left >= kOwnersFloor) return static_cast<uint32_t>(left);
  ref_count_.fetch_add(1, std::memory_order_relaxed);
  return static_cast<IUnknown*>(CountOwner())->Release();
}

void BmObject::DeleteUnreferenced(BmObject* object) {
  PendingDeletes& pending = tPendingDeletes;
  if (pending.deleting) {
    // Nested: queue it. Without room the delete nests after all, which
    // only deep nesting under exhausted memory can make dangerous.
    if (pending.Push(object) == 0) return;
    delete object;
    return;
  }
  // Each delete's queued releases are turned so that they go first-released
  // first, each with everything it releases before the next one: the order
  // nested deletes would have had. Owners rely on it: an element tree lets
  // its children go before the form they were made from, and the children
  // still read their form records.
  auto delete_keeping_order = [&pending](BmObject* doomed) {
    const uint64_t first = pending.count;
    delete doomed;
    std::reverse(pending.objects + first, pending.objects + pending.count);
  };
  pending.deleting = true;
  delete_keeping_order(object);
  while (pending.count > 0) delete_keeping_order(pending.objects[--pending.count]);
  pending.Release();
  pending.deleting = false;
}

BmStr BmObject::GetClassName() const { return BmStr::FromText("BmObject"); }

bool BmObject::IsClass(const char* name) const {
  BmStr own = GetClassName();
  size_t n = strlen(name);
  return own.length == n && memcmp(own.Text(), name, n) == 0;
}

int BmObject::GetValue(BmVariant*) { return 15; }

int BmObject::SetValue(const BmVariant&) {
  return RaiseError("The object dies not suport setting its value");
}

int BmObject::GetValueStr(BmStr* out) {
  BmVariant value;
  if (int status = GetValue(&value)) return status;
  *out = value.ToStr();
  return 0;
}

int BmObject::GetProperty(uint64_t, BmVariant*) { return 15; }

int BmObject::GetOwnProperty(uint64_t atom, BmVariant* out) { return GetProperty(atom, out); }

int BmObject::SetProperty(uint64_t atom, const BmVariant& value) {
  BmVariant current;
  if (int status = GetProperty(atom, &current)) return status;
  if (current.kind != kKindObject || current.object == nullptr) {
    return RaiseError("l-value requred");
  }
  int status = current.object->SetValue(value);
  current.object->Release();
  return status == 15 ? 3 : status;
}

int BmObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (atom != HasOwnPropertyAtom()) return 15;
  if (args == nullptr || args->count != 1) return 3;
  uint64_t name = MemberNameTable().Intern((*args)[0]->ToStr());
  BmVariant found;
  int status = GetProperty(name, &found);
  if (status == 0) ReleaseValueObject(found);
  result->SetBool(status == 0);
  return 0;
}

bool BmObject::HasMember(uint64_t, bool* is_method) {
  if (is_method != nullptr) *is_method = false;
  return false;
}

bool BmObject::IsArray() { return false; }
bool BmObject::IsHierarchical() { return false; }

int BmObject::GetSize(uint64_t*) {
  return RaiseNotArray(this, "Array object does not support size retrieval.");
}

int BmObject::GetOptSize(uint64_t* count) { return GetSize(count); }

int BmObject::GetEnumerator(BmObject** out) {
  AddRef();
  *out = this;
  return 0;
}

int BmObject::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  int32_t level = 0;
  return GetNextEx(position, out, next, &level);
}

int BmObject::GetNextEx(uint64_t, BmVariant*, uint64_t*, int32_t*) { return 3; }

int EnumerationFailure(int status) {
  // 3 carries no error of its own: a stale error of code 3 is common on a
  // thread, so it cannot tell a failure from an object that does not walk.
  if (status == 4 || status == 3) return 0;
  return status;
}

int BmObject::Skip(uint64_t position, uint64_t count, uint64_t* out) {
  if (HasDirectAccess()) {
    *out = position + count;
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    if (int status = GetNext(position, &element, &position)) return status;
    ReleaseValueObject(element);
  }
  *out = position;
  return 0;
}

bool BmObject::HasDirectAccess() { return false; }
bool BmObject::ElemRefsOwned() { return false; }

int BmObject::GetElemByIndex(uint64_t, BmVariant*) {
  return RaiseNotArray(this, "Array object does not support direct access.");
}

int BmObject::SetElemByIndex(uint64_t, const BmVariant&) {
  return RaiseNotArray(this, "Array object does not support direct access.");
}

int BmObject::GetPrimaryKey(uint64_t*) { return RaiseError("Array primary key not defined"); }

int BmObject::FindByKey(const BmVariant& key, uint64_t field, BmObject** out) {
  return FindByKeyInEnumeration(this, key, field, out);
}

int BmObject::ReservedOp() { return 3; }
bool BmObject::IsBinary() { return false; }
int BmObject::WriteBinaryTo(TFile*) { return 3; }
bool BmObject::IsStream() { return false; }
bool BmObject::IsDocDefObject() { return false; }
BmVariant* BmObject::FindMemberCell(uint64_t, int32_t) { return nullptr; }

BmVariant* BmObject::FindMemberCellForUpdate(uint64_t atom, int32_t, bool* store_as_is) {
  *store_as_is = false;
  return FindMemberCell(atom, 0);
}
