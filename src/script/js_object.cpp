#include "script/js_object.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/name_atom_table.h"

namespace {

MakeElementReadOnlyFn gMakeElementReadOnly = nullptr;

// A copy of value for a member or a receiver: strings duplicated, objects
// with one reference added.
void CopyHeld(BmVariant* target, const BmVariant& value) {
  target->Assign(value);
  if (target->kind == kKindObject && target->object != nullptr) target->object->AddRef();
}

}  // namespace

// --- JsMemberList

int JsMemberList::SetCount(uint64_t count) {
  uint64_t old = entries.count;
  if (count < old) {
    for (uint64_t i = count; i < old; ++i) delete entries[i];
    (void)entries.SetCount(count);  // shrinking within the block cannot fail
    return 0;
  }
  if (int status = entries.SetCount(count)) return status;
  for (uint64_t i = old; i < count; ++i) {
    entries[i] = new (std::nothrow) JsMember();
    if (entries[i] == nullptr) {
      for (uint64_t j = old; j < i; ++j) delete entries[j];
      (void)entries.SetCount(old);
      return 5;
    }
  }
  return 0;
}

int JsMemberList::AppendNew(JsMember** out) {
  auto* member = new (std::nothrow) JsMember();
  if (member == nullptr) return 5;
  if (int status = entries.Append(member)) {
    delete member;
    return status;
  }
  *out = member;
  return 0;
}

int JsMemberList::Assign(const JsMemberList& other) {
  if (this == &other) return 0;
  if (int status = SetCount(other.Count())) return status;
  for (uint64_t i = 0; i < other.Count(); ++i) {
    entries[i]->name = other[i]->name;
    entries[i]->value = other[i]->value;
  }
  return 0;
}

void JsMemberList::Free() {
  for (JsMember* member : entries) delete member;
  entries.Free();
}

// --- JsObject

JsMethodTable JsObject::methods;

JsObject* JsObject::New() {
  auto* object = new (std::nothrow) JsObject();
  if (object != nullptr) TrackCycles(&object->cycleNode, object, false);
  return object;
}

JsObject::~JsObject() {
  UntrackCycles(&cycleNode);
  for (JsMember* member : members.entries) ReleaseValueObject(member->value);
}

void JsObject::RemoveAllMembers() {
  // The list is emptied first: a released object may lead back here.
  JsMemberList taken;
  std::swap(taken.entries.data, members.entries.data);
  std::swap(taken.entries.count, members.entries.count);
  for (JsMember* member : taken.entries) ReleaseValueObject(member->value);
}

BmStr JsObject::GetClassName() const { return BmStr::FromText("JsObject"); }

JsMember* JsObject::FindMember(uint64_t atom) const {
  for (JsMember* member : members.entries) {
    if (member->name == atom) return member;
  }
  return nullptr;
}

JsMember* JsObject::FindMemberByName(const char* text) const {
  const NameAtomTable& table = MemberNameTable();
  size_t n = strlen(text);
  for (JsMember* member : members.entries) {
    BmStr name = table.GetName(member->name);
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
  AddProperty(atom, value);
  return 0;
}

void JsObject::AddProperty(uint64_t atom, const BmVariant& value) {
  JsMember* member = nullptr;
  if (members.AppendNew(&member) != 0) return;  // the member is dropped
  member->name = atom;
  StoreValue(*this, member, value);
}

bool JsObject::DeleteMember(uint64_t atom) {
  for (uint64_t i = 0; i < members.Count(); ++i) {
    JsMember* member = members[i];
    if (member->name != atom) continue;
    BmVariant old = member->value;
    members.entries.RemoveAt(i);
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
    target->name = other.members[i]->name;
    CopyHeld(&target->value, other.members[i]->value);
  }
  return 0;
}

int JsObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                         const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

void SetMakeElementReadOnly(MakeElementReadOnlyFn fn) { gMakeElementReadOnly = fn; }
