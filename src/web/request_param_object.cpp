/*
 * Keeps client-named members in two places: the base object's members when the name already has an
 * atom, else pending_ under the name's text. The property and member lookups first try the
 * ordinary members and, failing that, have PromoteByAtom move the held-aside entries of that name
 * over; then they leave the work to JsObject, which knows nothing of pending_. An object value
 * carries one reference, which travels with it from the caller, through pending_ if need be, into
 * a member.
 */
#include "web/request_param_object.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "script/js_cycle_collector.h"

namespace {

bool SameText(const BmStr& a, const char* text, uint64_t n) {
  return a.length == n && memcmp(a.Text(), text, n) == 0;
}

}  // namespace

RequestParamObject* RequestParamObject::New() {
  auto* object = new (std::nothrow) RequestParamObject();
  if (object != nullptr) TrackCycles(&object->cycleNode, object, false);
  return object;
}

RequestParamObject::~RequestParamObject() {
  for (Pending& entry : pending_) ReleaseValueObject(entry.value);
}

int RequestParamObject::AddClientMember(const BmStr& name, BmVariant&& value) {
  uint64_t atom = 0;
  if (MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
    JsMember* member = nullptr;
    // The value counts as taken even on this failure: its reference is dropped here, so the caller
    // must not release it again.
    if (int status = members.AppendNew(&member)) {
      ReleaseValueObject(value);
      return status;
    }
    member->SetName(atom);
    member->value = std::move(value);
    value.SetUndefined();
    return 0;
  }
  try {
    pending_.push_back(Pending{name, std::move(value)});
  } catch (const std::bad_alloc&) {
    ReleaseValueObject(value);
    return 5;
  }
  value.SetUndefined();
  return 0;
}

const BmVariant* RequestParamObject::FindValueByName(const char* text, uint64_t n) const {
  uint64_t atom = 0;
  if (MemberNameTable().FindAtom(text, n, &atom)) {
    // A known name is no proof of an ordinary member: it may have been interned after the value
    // was held aside, so a miss goes on to pending_.
    if (JsMember* member = FindMember(atom)) return &member->value;
  }
  for (const Pending& entry : pending_) {
    if (SameText(entry.name, text, n)) return &entry.value;
  }
  return nullptr;
}

int RequestParamObject::SetClientMember(const BmStr& name, BmVariant&& value) {
  auto* found = const_cast<BmVariant*>(FindValueByName(name.Text(), name.length));
  if (found == nullptr) return AddClientMember(name, std::move(value));
  // The old value is released only once the new one is in place, so the slot never holds a value
  // whose reference is gone.
  BmVariant old = std::move(*found);
  *found = std::move(value);
  value.SetUndefined();
  ReleaseValueObject(old);
  return 0;
}

int RequestParamObject::AppendFrom(const RequestParamObject& other) {
  if (int status = AppendMembersFrom(other)) return status;
  for (const Pending& entry : other.pending_) {
    BmVariant copy;
    copy.Assign(entry.value);
    // AddClientMember takes over a reference, so the copy needs one of its own beside the one
    // other keeps.
    if (copy.kind == kKindObject && copy.object != nullptr) copy.object->AddRef();
    if (int status = AddClientMember(entry.name, std::move(copy))) return status;
  }
  return 0;
}

void RequestParamObject::RemoveAll() {
  RemoveAllMembers();
  std::vector<Pending> taken;
  taken.swap(pending_);
  for (Pending& entry : taken) ReleaseValueObject(entry.value);
}

bool RequestParamObject::Promote(const BmStr& text, uint64_t atom) {
  bool moved = false;
  for (size_t i = 0; i < pending_.size();) {
    Pending& entry = pending_[i];
    if (!SameText(entry.name, text.Text(), text.length)) {
      ++i;
      continue;
    }
    JsMember* member = nullptr;
    if (members.AppendNew(&member) != 0) return moved;  // stays aside, still found by text
    member->SetName(atom);
    member->value = std::move(entry.value);
    entry.value.SetUndefined();
    // The index stays put, as the erase moves the next entry into it; further entries of the same
    // name follow in their order.
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    moved = true;
  }
  return moved;
}

bool RequestParamObject::PromoteByAtom(uint64_t atom) {
  if (pending_.empty() || atom == NameAtomTable::kNoAtom) return false;
  return Promote(MemberNameTable().GetName(atom), atom);
}

int RequestParamObject::GetProperty(uint64_t atom, BmVariant* out) {
  if (FindMember(atom) == nullptr) (void)PromoteByAtom(atom);
  return JsObject::GetProperty(atom, out);
}

int RequestParamObject::GetOwnProperty(uint64_t atom, BmVariant* out) {
  if (FindMember(atom) == nullptr) (void)PromoteByAtom(atom);
  return JsObject::GetOwnProperty(atom, out);
}

int RequestParamObject::SetProperty(uint64_t atom, const BmVariant& value) {
  // Without the promotion the base class would not see a held-aside member, and the client's value
  // would linger in pending_ beside the one set.
  if (FindMember(atom) == nullptr) (void)PromoteByAtom(atom);
  return JsObject::SetProperty(atom, value);
}

// The object's methods take member names as text: the names the page
// passes join the ordinary members first, interned as the method would
// intern them.
int RequestParamObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                   const JsSourcePos& position, BmVariant* result) {
  if (!pending_.empty() && args != nullptr) {
    for (uint64_t i = 0; i < args->count && !pending_.empty(); ++i) {
      const BmVariant* arg = args->data[i];
      if (arg == nullptr || arg->kind != kKindString) continue;
      BmStr text = arg->ToStr();
      uint64_t name = 0;
      bool held = false;
      for (const Pending& entry : pending_) held |= SameText(entry.name, text.Text(), text.length);
      // Interning waits for a match with a held name, so a string argument that is plain data, not
      // a member name, does not grow the name table.
      if (held && MemberNameTable().InternName(text.Text(), text.length, &name) == 0) {
        (void)Promote(text, name);
      }
    }
  }
  return JsObject::CallMethod(atom, args, env, position, result);
}

bool RequestParamObject::HasMember(uint64_t atom, bool* is_method) {
  if (FindMember(atom) == nullptr) (void)PromoteByAtom(atom);
  return JsObject::HasMember(atom, is_method);
}
