// The member tables of script classes, with the handler signatures of the
// script engine.
//
// Every script class publishes its members in up to three tables (getters,
// setters, methods), filled once by its registrar at start-up and read
// without a lock afterwards. The tables are the base runtime's
// MemberHandlerTable (at most 256 pairs sorted by atom; a full table drops
// further members silently); these wrappers only fix the handler type of
// each kind. A missing member answers 15, which callers take as "no such
// member" (and for scope objects, "ask the next one"): a handler must never
// answer 15 for bad arguments.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/member_handler_table.h"
#include "script/js_environment.h"

class BmObject;

using JsGetterFn = int (*)(BmObject* object, BmVariant* result);
// The value stays owned by the caller.
using JsSetterFn = int (*)(BmObject* object, const BmVariant* value);
// env is the caller's environment (its restricted flag, scope objects and
// `this`); position the call expression's.
using JsMethodFn = int (*)(BmObject* object, JsArgList* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result);

// A MemberHandlerTable whose handlers are all of type Fn. The pointers are
// stored in the base table's slots and converted back to Fn before any call
// (a round trip through another function pointer type keeps the pointer).
template <typename Fn>
struct JsMemberTable : MemberHandlerTable {
  using AnyFn = void (*)();

  void Add(const char* name, Fn handler) {
    MemberHandlerTable::Insert(
        this, name, reinterpret_cast<NativeMemberHandler>(reinterpret_cast<AnyFn>(handler)));
  }
  // The handler of atom, or null.
  Fn Lookup(uint64_t atom) const {
    return reinterpret_cast<Fn>(reinterpret_cast<AnyFn>(Find(atom)));
  }
};

using JsGetterTable = JsMemberTable<JsGetterFn>;
using JsSetterTable = JsMemberTable<JsSetterFn>;
using JsMethodTable = JsMemberTable<JsMethodFn>;

// Getters have no environment argument. The evaluator marks each property
// read it makes for a script of a restricted environment, for the calling
// thread and for the length of the read, so that a getter refused to
// restricted callers (those of Binary) can tell. Native code reading a
// property outside such a read is not restricted.
bool IsRestrictedPropertyRead();
class RestrictedPropertyRead {
 public:
  explicit RestrictedPropertyRead(bool restricted);
  ~RestrictedPropertyRead();
  RestrictedPropertyRead(const RestrictedPropertyRead&) = delete;
  RestrictedPropertyRead& operator=(const RestrictedPropertyRead&) = delete;

 private:
  bool saved_;
};

// The object operations of a class with tables: the handler's status, or
// 15 when the table lacks the atom.
[[nodiscard]] int GetPropertyFromTable(const JsGetterTable& getters, BmObject* object,
                                       uint64_t atom, BmVariant* result);
[[nodiscard]] int SetPropertyFromTable(const JsSetterTable& setters, BmObject* object,
                                       uint64_t atom, const BmVariant& value);
[[nodiscard]] int CallMethodFromTable(const JsMethodTable& methods, BmObject* object,
                                      uint64_t atom, JsArgList* args, JsEnvironment* env,
                                      const JsSourcePos& position, BmVariant* result);
// True with *is_method false for a getter, true for a method.
bool HasMemberInTables(const JsGetterTable& getters, const JsMethodTable& methods, uint64_t atom,
                       bool* is_method);

// Raises "Invalid argument #<number>" (1-based) around the error of the
// failed conversion and returns 8.
[[nodiscard]] int RaiseInvalidArgument(uint64_t number);
