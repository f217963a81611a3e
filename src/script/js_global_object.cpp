/*
 * Resolves global names through two tables of getters, one behind JsGlobalObject and one behind
 * JsSafeGlobalObject. SetGlobalProperty fills them, and a name reaches the second only when
 * registered with the safe flag. A read runs the getter found for the atom and passes it the
 * global object; the tables hold no values. InitScriptEnvironments hands both objects to the
 * standard environments, then runs the class registrars.
 */
#include "script/js_global_object.h"

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "script/js_http_response.h"
#include "script/js_math.h"
#include "script/js_object.h"
#include "script/js_ole_object.h"
#include "script/js_srw_lock.h"
#include "script/js_standard_environments.h"
#include "script/js_string.h"
#include "script/js_text_reader.h"
#include "script/xm_tag_reader_members.h"

namespace {

// Sorted by atom; filled at start-up, read without a lock afterwards.
struct PropertyTable {
  static constexpr size_t kCapacity = 64;
  struct Entry {
    uint64_t atom;
    GlobalPropertyGetter getter;
  };
  Entry entries[kCapacity];
  size_t count = 0;

  // Keeps one entry per atom in ascending order, which the binary search in Get relies on. A known
  // atom gets its getter replaced even when the table is full; a new one then returns 5.
  int Set(uint64_t atom, GlobalPropertyGetter getter) {
    size_t at = 0;
    while (at < count && entries[at].atom < atom) ++at;
    if (at < count && entries[at].atom == atom) {
      entries[at].getter = getter;
      return 0;
    }
    if (count == kCapacity) return 5;
    // Runs from the end down so no entry is overwritten before it is copied: with count 3 and at
    // 1, entry 2 moves to 3, then 1 to 2.
    for (size_t i = count; i > at; --i) entries[i] = entries[i - 1];
    entries[at] = {atom, getter};
    ++count;
    return 0;
  }

  int Get(BmObject* global, uint64_t atom, BmVariant* out) const {
    size_t low = 0;
    size_t high = count;
    while (low < high) {
      size_t mid = (low + high) / 2;
      if (entries[mid].atom < atom) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    // Here low is the first entry not below atom, or count if none. Among atoms 10, 20, 30, a
    // search for 25 stops at index 2, sees 30 and returns 15.
    if (low == count || entries[low].atom != atom) return 15;
    return entries[low].getter(global, out);
  }
};

PropertyTable& GlobalProperties() {
  static PropertyTable table;
  return table;
}

PropertyTable& SafeProperties() {
  static PropertyTable table;
  return table;
}

}  // namespace

int SetGlobalProperty(const char* name, GlobalPropertyGetter getter, bool safe) {
  uint64_t atom = MemberNameTable().InternText(name);
  // A failure here leaves the second table untouched.
  if (int status = GlobalProperties().Set(atom, getter)) return status;
  return safe ? SafeProperties().Set(atom, getter) : 0;
}

BmStr JsGlobalObject::GetClassName() const { return BmStr::FromText("JsGlobalObject"); }

int JsGlobalObject::GetProperty(uint64_t atom, BmVariant* out) {
  return GlobalProperties().Get(this, atom, out);
}

BmStr JsSafeGlobalObject::GetClassName() const { return BmStr::FromText("JsSafeGlobalObject"); }

int JsSafeGlobalObject::GetProperty(uint64_t atom, BmVariant* out) {
  return SafeProperties().Get(this, atom, out);
}

GlobalFunctionHooks& GetGlobalFunctionHooks() {
  static GlobalFunctionHooks hooks;
  return hooks;
}

int InitScriptEnvironments() {
  // Both live for the process.
  static JsGlobalObject* global_object = new JsGlobalObject();
  static JsSafeGlobalObject* safe_object = new JsSafeGlobalObject();
  // The first nonzero status ends start-up, and the registrars after it do not run.
  if (int status = InitStandardEnvironments(global_object, safe_object)) return status;
  RegisterJsObjectClass();
  RegisterJsArrayClass();
  RegisterErrorInfoMembers();
  RegisterXmTagReaderMembers();
  if (int status = RegisterStringClass()) return status;
  if (int status = RegisterMathObject()) return status;
  if (int status = RegisterBinaryClass()) return status;
  if (int status = RegisterSRWLockClass()) return status;
  if (int status = RegisterTextReaderClass()) return status;
  if (int status = RegisterOleFunctions()) return status;
  RegisterHttpResponseMembers();
  return 0;
}
