/*
 * Looks up named values by a linear scan for the atom in a list of heap-allocated members. Setting
 * a known atom replaces its value in place, so its position stays and SetProperty adds no atom
 * twice. An object value gains a reference when stored and another when read.
 */
#include "base/bm_plain_object.h"

#include <new>

BmPlainObject::~BmPlainObject() {
  for (Member* member : members) {
    ReleaseValueObject(member->value);
    delete member;
  }
  members.Free();
}

BmStr BmPlainObject::GetClassName() const { return BmStr::FromText("BmPlainObject"); }

BmPlainObject::Member* BmPlainObject::Find(uint64_t atom) const {
  for (Member* member : members) {
    if (member->atom == atom) return member;
  }
  return nullptr;
}

int BmPlainObject::GetProperty(uint64_t atom, BmVariant* out) {
  Member* member = Find(atom);
  if (member == nullptr) return 15;
  out->Assign(member->value);
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
  return 0;
}

int BmPlainObject::SetProperty(uint64_t atom, const BmVariant& value) {
  Member* member = Find(atom);
  if (member == nullptr) {
    member = new (std::nothrow) Member{atom, BmVariant()};
    if (member == nullptr) return 5;
    // A failed append leaves the new member unowned, so it is deleted here, before any reference
    // is taken.
    if (members.Append(member) != 0) {
      delete member;
      return 5;
    }
  }
  // Add before releasing: the new value may hold the same object.
  if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
  ReleaseValueObject(member->value);
  member->value.Assign(value);
  return 0;
}

bool BmPlainObject::HasMember(uint64_t atom, bool* is_method) {
  if (is_method != nullptr) *is_method = false;
  return Find(atom) != nullptr;
}
