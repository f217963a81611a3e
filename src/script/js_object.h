// JsObject: the script language's plain object, an ordered list of named
// values.
//
// Members keep insertion order and are found by a linear scan of name
// atoms (member-name table; case-sensitive). Several members may share a
// name (AddProperty appends without looking); every lookup takes the first.
// An object value in a member holds one reference. A missing member reads
// as status 15 in strict mode (the default) and as undefined otherwise;
// GetOwnProperty always answers 15 for it, so a non-strict object in a
// scope chain does not hide names of the scopes behind it.
//
// Subclasses (web sessions, queued jobs, parameter objects, lock objects)
// keep the member list and the class name "JsObject", which writers and
// importers test for. An object has no lock: it must not be changed by two
// threads at once unless a subclass guards it.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_cycle_collector.h"
#include "script/js_member_tables.h"

struct JsMember {
  uint64_t name = 0;
  BmVariant value;
};

// The member list: heap entries owned by the list. The list itself never
// releases object values; its owner does that before freeing entries.
class JsMemberList {
 public:
  TArray<JsMember*> entries;

  JsMemberList() = default;
  JsMemberList(const JsMemberList&) = delete;
  JsMemberList& operator=(const JsMemberList&) = delete;
  ~JsMemberList() { Free(); }

  uint64_t Count() const { return entries.count; }
  JsMember* operator[](uint64_t i) const { return entries.data[i]; }

  // Growing appends undefined members (the caller names them); shrinking
  // frees the surplus entries without releasing object values. 0 or 5
  // with the list unchanged.
  [[nodiscard]] int SetCount(uint64_t count);
  // Appends one undefined member for the caller to name. 0 or 5.
  [[nodiscard]] int AppendNew(JsMember** out);
  // Makes this list equal to other: entries both have are overwritten in
  // place, a longer source's surplus is appended, a longer target's surplus
  // freed. Values are copied as they are: object values gain no reference,
  // so a caller that keeps the copy must not use its objects. 0 or 5.
  [[nodiscard]] int Assign(const JsMemberList& other);
  // Deletes every entry (no release) and frees the block.
  void Free();
};

class JsObject : public BmObject {
 public:
  JsMemberList members;
  // Shared between requests (web sessions): document elements stored in it
  // are made read-only.
  bool safe = false;
  // GetOptProperty compares names without regard to ASCII case.
  bool ignoreCase = false;
  // A missing member reads as 15 (true) or undefined (false).
  bool strictMode = true;
  // Listed for cycle collection when New made it during a script run.
  JsCycleNode cycleNode;

  static JsMethodTable methods;

  // A new empty object with one reference; null when memory runs out.
  // Within a script run it is listed for cycle collection.
  static JsObject* New();

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int GetOwnProperty(uint64_t atom, BmVariant* out) override;
  // Replaces the first member's value or appends a member. A full list
  // leaves the object without the member and still answers 0.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  // Always appends a new member, even when the name exists; a full list
  // drops it and still answers 0.
  void AddProperty(uint64_t atom, const BmVariant& value);
  // The first member named atom, or null.
  JsMember* FindMember(uint64_t atom) const;
  // The first member whose name text equals text byte for byte, without
  // interning it; null when absent.
  JsMember* FindMemberByName(const char* text) const;
  // Removes the first member named atom, releasing its object; false when
  // there is none.
  bool DeleteMember(uint64_t atom);
  // Appends copies of other's members in order (object values gain a
  // reference), duplicates included. 5 with nothing appended.
  [[nodiscard]] int AppendMembersFrom(const JsObject& other);
  // Removes every member, releasing the objects they hold.
  void RemoveAllMembers();

 protected:
  ~JsObject() override;
};

// Makes a document element read-only with all its descendants. Set once at
// start-up by the document elements; while unset, safe objects store
// elements unchanged.
using MakeElementReadOnlyFn = void (*)(BmObject* element);
void SetMakeElementReadOnly(MakeElementReadOnlyFn fn);

// Fills the method table of JsObject and installs the plain-object services
// of the base runtime (errors' parameter objects). Start-up, before scripts
// run; calling it again changes nothing.
void RegisterJsObjectClass();
