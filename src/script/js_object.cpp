#include "script/js_object.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "script/js_held_value.h"

namespace {

MakeElementReadOnlyFn gMakeElementReadOnly = nullptr;

}  // namespace

// --- JsMemberList

void JsMemberList::UseRoom(void* region, uint32_t n) {
  entries.room_ = static_cast<JsMember*>(region);
  entries.roomCount_ = static_cast<uint16_t>(n < kMaxRoom ? n : kMaxRoom);
  entries.roomUsed_ = 0;
}

// Pointers for count members in a heap block grown geometrically; a list
// without pointers gets them for its room records first.
int JsMemberList::Reserve(uint64_t count) {
  if (entries.pointers_ != nullptr && count <= entries.capacity_) return 0;
  if (count > kMaxArrayCount) return 5;
  uint64_t capacity = entries.capacity_ < 8 ? 8 : entries.capacity_ + entries.capacity_ / 2;
  if (capacity < count) capacity = count;
  if (capacity > kMaxArrayCount) capacity = kMaxArrayCount;
  JsMember** block = entries.pointers_;
  const bool had_pointers = block != nullptr;
  if (int status = ReallocBuffer(&block, capacity * sizeof(JsMember*))) return status;
  if (!had_pointers) {
    for (uint32_t i = 0; i < entries.count_; ++i) block[i] = &entries.room_[i];
  }
  entries.pointers_ = block;
  entries.capacity_ = static_cast<uint32_t>(capacity);
  return 0;
}

JsMember* JsMemberList::NewRecord() {
  if (entries.roomUsed_ < entries.roomCount_) {
    return new (&entries.room_[entries.roomUsed_++]) JsMember();
  }
  return new (std::nothrow) JsMember();
}

void JsMemberList::FreeRecord(JsMember* record) {
  if (!InRoom(record)) {
    delete record;
    return;
  }
  record->~JsMember();
  // The newest room record comes back for the next member.
  if (record == &entries.room_[entries.roomUsed_ - 1]) --entries.roomUsed_;
}

JsMember* JsMemberList::FindStoringHint(uint64_t atom, uint32_t* hint) const {
  const uint64_t count = entries.count_;
  for (uint64_t i = 0; i < count; ++i) {
    JsMember* member = entries[i];
    if (!member->HasName(atom)) continue;
    std::atomic_ref<uint32_t>(*hint).store(static_cast<uint32_t>(i), std::memory_order_relaxed);
    return member;
  }
  return nullptr;
}

int JsMemberList::SetCount(uint64_t count) {
  const uint64_t old = entries.count_;
  // The caller names the members after; an emptied list has no names.
  entries.distinct_ = count == 0;
  if (count < old) {
    if (entries.pointers_ == nullptr) {
      for (uint64_t i = old; i > count; --i) entries.room_[i - 1].~JsMember();
      entries.roomUsed_ = static_cast<uint16_t>(count);
    } else {
      for (uint64_t i = old; i > count; --i) FreeRecord(entries.pointers_[i - 1]);
    }
    entries.count_ = static_cast<uint32_t>(count);
    return 0;
  }
  if (entries.pointers_ == nullptr && count <= entries.roomCount_) {
    for (uint64_t i = old; i < count; ++i) new (&entries.room_[i]) JsMember();
    entries.count_ = entries.roomUsed_ = static_cast<uint16_t>(count);
    return 0;
  }
  if (int status = Reserve(count)) return status;
  for (uint64_t i = old; i < count; ++i) {
    entries.pointers_[i] = NewRecord();
    if (entries.pointers_[i] == nullptr) {
      for (uint64_t j = i; j > old; --j) FreeRecord(entries.pointers_[j - 1]);
      return 5;
    }
  }
  entries.count_ = static_cast<uint32_t>(count);
  return 0;
}

int JsMemberList::AppendOutside(JsMember** out) {
  if (int status = Reserve(uint64_t{entries.count_} + 1)) return status;
  JsMember* member = NewRecord();
  if (member == nullptr) return 5;
  entries.pointers_[entries.count_++] = member;
  *out = member;
  return 0;
}

int JsMemberList::Assign(const JsMemberList& other) {
  if (this == &other) return 0;
  if (int status = SetCount(other.Count())) return status;
  for (uint64_t i = 0; i < other.Count(); ++i) {
    entries[i]->SetName(other[i]->Name());
    entries[i]->value = other[i]->value;
  }
  return 0;
}

int JsMemberList::RemoveAt(uint64_t position) {
  if (entries.pointers_ == nullptr) {
    if (position + 1 == entries.count_) {
      // The newest member goes and the rest stay in order.
      entries.room_[position].~JsMember();
      --entries.count_;
      --entries.roomUsed_;
      return 0;
    }
    // The records after the gap stay where they are, so the list takes
    // pointers from now on.
    if (int status = Reserve(entries.count_)) return status;
  }
  FreeRecord(entries.pointers_[position]);
  memmove(static_cast<void*>(entries.pointers_ + position), entries.pointers_ + position + 1,
          (entries.count_ - position - 1) * sizeof(JsMember*));
  --entries.count_;
  return 0;
}

void JsMemberList::FreeReleasing() {
  JsMember** pointers = entries.pointers_;
  JsMember* room = entries.room_;
  const uint64_t count = entries.count_;
  entries.count_ = 0;
  if (pointers == nullptr) {
    for (uint64_t i = 0; i < count; ++i) {
      ReleaseValueObject(room[i].value);
      room[i].~JsMember();
    }
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      JsMember* record = pointers[i];
      ReleaseValueObject(record->value);
      EndRecord(record);
    }
    BmFreeBuffer(pointers);
    entries.pointers_ = nullptr;
    entries.capacity_ = 0;
  }
  entries.roomUsed_ = 0;
}

void JsMemberList::Free() {
  // The whole room comes back below: no record needs its own return.
  for (JsMember* record : entries) EndRecord(record);
  if (entries.pointers_ != nullptr) BmFreeBuffer(entries.pointers_);
  entries.pointers_ = nullptr;
  entries.capacity_ = 0;
  entries.count_ = 0;
  entries.roomUsed_ = 0;
  entries.distinct_ = true;
}

// --- JsObject

JsMethodTable JsObject::methods;

// An object's room starts 32-byte aligned in its block, so that no member
// straddles two cache lines. The padding costs no memory: the allocator's
// classes from 128 bytes up are multiples of 32, and so is every block
// size with it.
static constexpr uint64_t kRoomAt = (sizeof(JsObject) + 31) & ~uint64_t{31};
// A 4-member object literal, the most common object, fits the allocator's
// 224-byte class.
static_assert(kRoomAt + JsMemberList::RoomBytes(JsObject::kDefaultRoom) <= 224);

JsObject* JsObject::New(uint32_t room) {
  // The object and its room are one block; the deleting destructor hands
  // the whole block back.
  if (room > JsMemberList::kMaxRoom) room = JsMemberList::kMaxRoom;
  void* block = BmAlloc((room > 0 ? kRoomAt : sizeof(JsObject)) + JsMemberList::RoomBytes(room));
  if (block == nullptr) return nullptr;
  auto* object = new (block) JsObject();
  if (room > 0) object->members.UseRoom(static_cast<char*>(block) + kRoomAt, room);
  TrackCycles(&object->cycleNode, object, false);
  return object;
}

JsObject::~JsObject() {
  UntrackCycles(&cycleNode);
  members.FreeReleasing();
}

void JsObject::RemoveAllMembers() {
  // The list is emptied first: a released object may lead back here. The
  // objects are taken out of the values, the records freed, then the
  // objects released.
  TArray<BmObject*> held;
  bool all_held = true;
  for (JsMember* member : members.entries) {
    BmVariant& value = member->value;
    if (value.kind != kKindObject || value.object == nullptr) continue;
    if (held.Append(value.object) != 0) {
      all_held = false;
      break;
    }
    value.SetUndefined();
  }
  if (!all_held) {
    // Without memory for the list: release what is left one by one.
    for (JsMember* member : members.entries) {
      BmVariant old = member->value;
      member->value.SetUndefined();
      ReleaseValueObject(old);
    }
  }
  members.Free();
  for (BmObject* object : held) object->Release();
  held.Free();
}

BmStr JsObject::GetClassName() const { return BmStr::FromText("JsObject"); }

JsMember* JsObject::FindMemberByName(const char* text) const {
  const NameAtomTable& table = MemberNameTable();
  size_t n = strlen(text);
  for (JsMember* member : members.entries) {
    BmStr name = table.GetName(member->Name());
    if (name.length == n && memcmp(name.Text(), text, n) == 0) return member;
  }
  return nullptr;
}

int JsObject::GetProperty(uint64_t atom, BmVariant* out) {
  JsMember* member = FindMember(atom);
  if (member == nullptr) {
    if (strictMode) return 15;
    out->SetUndefined();
    return 0;
  }
  CopyHeld(out, member->value);
  return 0;
}

int JsObject::GetOwnProperty(uint64_t atom, BmVariant* out) {
  JsMember* member = FindMember(atom);
  if (member == nullptr) return 15;
  CopyHeld(out, member->value);
  return 0;
}

namespace {

void StoreValue(const JsObject& object, JsMember* member, const BmVariant& value) {
  CopyHeld(&member->value, value);
  if (!object.safe || value.kind != kKindObject || value.object == nullptr) return;
  // Other requests reach what a shared object holds: no run examines it.
  LeaveCycleCollection(value.object);
  if (gMakeElementReadOnly != nullptr && value.object->IsClass("XmElem")) {
    gMakeElementReadOnly(value.object);
  }
}

}  // namespace

int JsObject::SetProperty(uint64_t atom, const BmVariant& value) {
  JsMember* member = FindMember(atom);
  if (member != nullptr) {
    // Keep the old object alive until the new value holds its reference:
    // value may be reachable only through it.
    BmVariant old = member->value;
    StoreValue(*this, member, value);
    ReleaseValueObject(old);
    return 0;
  }
  // The name was missing, so appending it keeps names distinct.
  const bool distinct = members.NamesDistinct();
  AddProperty(atom, value);
  if (distinct) members.MarkNamesDistinct();
  return 0;
}

void JsObject::AddProperty(uint64_t atom, const BmVariant& value) {
  JsMember* member = nullptr;
  if (members.AppendNew(&member) != 0) return;  // the member is dropped
  member->SetName(atom);
  StoreValue(*this, member, value);
}

void JsObject::AddPropertyTakingOutside(uint64_t atom, BmVariant* value) {
  // A literal's string would otherwise be copied once more, and a copy of
  // a text goes to the allocator.
  if (safe) {
    AddProperty(atom, *value);
    return;
  }
  JsMember* member = nullptr;
  if (members.AppendNew(&member) != 0) return;  // the member is dropped
  member->SetName(atom);
  member->value = std::move(*value);
  value->SetUndefined();
}

bool JsObject::DeleteMember(uint64_t atom) {
  for (uint64_t i = 0; i < members.Count(); ++i) {
    JsMember* member = members[i];
    if (!member->HasName(atom)) continue;
    BmVariant old = member->value;
    if (members.RemoveAt(i) != 0) return false;  // without memory the member stays
    ReleaseValueObject(old);
    return true;
  }
  return false;
}

int JsObject::AppendMembersFrom(const JsObject& other) {
  uint64_t old = members.Count();
  uint64_t added = other.members.Count();
  if (int status = members.SetCount(old + added)) return status;
  for (uint64_t i = 0; i < added; ++i) {
    JsMember* target = members[old + i];
    target->SetName(other.members[i]->Name());
    CopyHeld(&target->value, other.members[i]->value);
  }
  return 0;
}

int JsObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                         const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

void SetMakeElementReadOnly(MakeElementReadOnlyFn fn) { gMakeElementReadOnly = fn; }
