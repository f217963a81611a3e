// BmObject: the root of every object that scripts, the web server and the
// automation bridge can see.
//
// The virtual operations stand in a fixed order: the seven of the dispatch
// interface (QueryInterface, AddRef, Release and the four automation
// operations), the deleting destructor, the object's own 29, then
// CountOwner, asked only of an object that counts with its owner. Each has
// a default that declines in a fixed way, so a class overrides only what it
// offers; a member it lacks answers 15 so that callers can try another
// lookup.
//
// References: an object starts with count 1, held by its creator. An
// operation that hands an object out (GetProperty, GetOwnProperty, a
// CallMethod result, GetEnumerator, GetNext, GetNextEx, FindByKey,
// GetPropertyOfClass) adds one reference for the receiver; GetValue and
// GetElemByIndex hand objects out borrowed. The release that takes the count
// to 0 deletes the object; objects it releases in turn are deleted before
// that release returns, one after the other rather than nested. The count is atomic; everything
// else about an object's thread safety is its class's business.
//
// Statuses: 0, 3 not supported, 8 raised (message in the thread's current
// error), 15 no such member.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/date_time.h"
#include "base/js_source_pos.h"
#include "platform/ole_interfaces.h"

class JsEnvironment;  // the script engine's scope chain
class TFile;          // a byte stream

class BmObject : public IDispatch {
 public:
  BmObject() = default;
  BmObject(const BmObject&) = delete;
  BmObject& operator=(const BmObject&) = delete;

  // --- The automation face (bm_object_ole.cpp): every object is an
  // IDispatch whose dispatch ids are member-name atoms, so an automation
  // client can drive any script object by name. The reference count is
  // the COM count.
  // IUnknown and IDispatch give the object itself; IClassFactory a new
  // BmClassFactory; anything else E_NOINTERFACE.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  // Final and inline: a call on a BmObject pointer (or one of a class below
  // it) is the count's own atomic step, with no virtual call; automation
  // callers still reach them through the interface's table. An object that
  // counts with its owner (UseOwnersCount) passes both on to that owner: its
  // own count is far below 0, so the one test of the step's result that
  // finds the last release finds it too.
  [[gnu::always_inline]] uint32_t AddRef() final {
    int32_t before = ref_count_.fetch_add(1, std::memory_order_relaxed);
    if (before < 0) [[unlikely]] {
      return AddRefBelowZero(before);
    }
    return static_cast<uint32_t>(before + 1);
  }
  [[gnu::always_inline]] uint32_t Release() final {
    int32_t left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left <= 0) [[unlikely]] {
      return ReleaseLast(left);
    }
    return static_cast<uint32_t>(left);
  }
  // No type information is offered: E_NOTIMPL.
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) override;
  // Only the first name: its atom when it has one and HasMember answers
  // true, else DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(const IID& iid, char16_t** names, uint32_t count, uint32_t locale,
                        DISPID* ids) override;
  // Calls the method or reads the property (also for a put: assignment is
  // not offered); DISPID_NEWENUM gives a BmOleEnum over an array. A failing
  // status s answers DISP_E_EXCEPTION with wCode s + 1000 and the error's
  // text, or E_FAIL without an exception record.
  HRESULT Invoke(DISPID member, const IID& iid, uint32_t locale, uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) override;

 protected:
  // Only the last Release destroys an object.
  virtual ~BmObject() = default;

 public:
  // "BmObject"; each class answers its own name. Class tests compare it
  // byte for byte.
  virtual BmStr GetClassName() const;
  // The object's own value, borrowed when it is an object. Default 15.
  [[nodiscard]] virtual int GetValue(BmVariant* out);
  // Default raises "The object dies not suport setting its value".
  [[nodiscard]] virtual int SetValue(const BmVariant& value);
  // GetValue, then its text.
  [[nodiscard]] virtual int GetValueStr(BmStr* out);
  // Members by name atom. Default 15.
  [[nodiscard]] virtual int GetProperty(uint64_t atom, BmVariant* out);
  // The lookup of an object used as a name scope: 15 moves on to the next
  // scope. Default: GetProperty.
  [[nodiscard]] virtual int GetOwnProperty(uint64_t atom, BmVariant* out);
  // Default: sets the value of the object the property holds ("l-value
  // requred" when it holds no object).
  [[nodiscard]] virtual int SetProperty(uint64_t atom, const BmVariant& value);
  // Default: only "hasOwnProperty"(name), answering a bool.
  [[nodiscard]] virtual int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                       const JsSourcePos& position, BmVariant* result);
  virtual bool HasMember(uint64_t atom, bool* is_method);
  virtual bool IsArray();
  virtual bool IsHierarchical();
  // The element count. (A stream's byte size is a different operation.)
  [[nodiscard]] virtual int GetSize(uint64_t* count);
  // A second request for the count; default: GetSize.
  [[nodiscard]] virtual int GetOptSize(uint64_t* count);
  // Default: the object itself, with one reference added.
  [[nodiscard]] virtual int GetEnumerator(BmObject** out);
  // Position 0 first, then each next position returned; nonzero past the
  // end. Default: GetNextEx with the level thrown away.
  [[nodiscard]] virtual int GetNext(uint64_t position, BmVariant* out, uint64_t* next);
  [[nodiscard]] virtual int GetNextEx(uint64_t position, BmVariant* out, uint64_t* next,
                                      int32_t* level);
  // Moves count elements on. Default: position + count with direct access,
  // else count calls of GetNext.
  [[nodiscard]] virtual int Skip(uint64_t position, uint64_t count, uint64_t* out);
  virtual bool HasDirectAccess();
  virtual bool ElemRefsOwned();
  // Elements by index, borrowed.
  [[nodiscard]] virtual int GetElemByIndex(uint64_t index, BmVariant* out);
  [[nodiscard]] virtual int SetElemByIndex(uint64_t index, const BmVariant& value);
  // Default raises "Array primary key not defined".
  [[nodiscard]] virtual int GetPrimaryKey(uint64_t* atom);
  // The first element whose field (0: the primary key) equals key, with a
  // reference added; 4 when none. Default: keyed_lookup.h.
  [[nodiscard]] virtual int FindByKey(const BmVariant& key, uint64_t field, BmObject** out);
  [[nodiscard]] virtual int ReservedOp();
  virtual bool IsBinary();
  [[nodiscard]] virtual int WriteBinaryTo(TFile* stream);
  virtual bool IsStream();
  virtual bool IsDocDefObject();
  // The cell that holds member atom's value, for an object that keeps its
  // members as plain values: with store_kind 0, reading the member is copying
  // the cell (adding a reference to an object); with store_kind an integer,
  // real, bool or date kind, storing such a value is overwriting the cell,
  // with nothing to convert or release (a member the store would make is
  // made first). Null sends the caller to GetProperty or SetProperty, which
  // are always right. Default: null.
  virtual BmVariant* FindMemberCell(uint64_t atom, int32_t store_kind);
  // FindMemberCell's read cell (store_kind 0) and, in *store_as_is, whether
  // storing a value of store_kind would overwrite that same cell as is: one
  // question for `o.x += 1`, which reads the cell and then stores over it.
  // Default: FindMemberCell(atom, 0), and false.
  virtual BmVariant* FindMemberCellForUpdate(uint64_t atom, int32_t store_kind, bool* store_as_is);

  // The owner's count for an object that counts with its owner.
  int32_t RefCount() const {
    int32_t count = ref_count_.load(std::memory_order_relaxed);
    if (count < kOwnersFloor) [[unlikely]] {
      return CountOwnerOf(this)->RefCount();
    }
    return count;
  }
  // Adds a reference unless the count has reached 0 (the object is being
  // deleted, perhaps on another thread): then false and nothing changes.
  bool TryAddRef();
  // GetClassName equals name byte for byte.
  bool IsClass(const char* name) const;

  // --- Typed helpers over any object. Each passes the failing status on.
  [[nodiscard]] static int SetIntValue(BmObject* object, int64_t value);
  [[nodiscard]] static int GetValueInt64(BmObject* object, int64_t* out);
  [[nodiscard]] static int GetValueBool(BmObject* object, bool* out);
  [[nodiscard]] static int GetValueDate(BmObject* object, DateTime* out);
  // CallMethod in a new empty environment; the result is thrown away.
  [[nodiscard]] static int InvokeMethod(BmObject* object, uint64_t atom, VariantArray* args);
  [[nodiscard]] static int GetPropertyByName(BmObject* object, const char* name, BmVariant* out);
  // An object result replaced by its own value (undefined when it has none).
  [[nodiscard]] static int GetPropertyPrimitive(BmObject* object, uint64_t atom, BmVariant* out);
  [[nodiscard]] static int GetPropertyStr(BmObject* object, uint64_t atom, BmStr* out);
  [[nodiscard]] static int GetPropertyInt64ByName(BmObject* object, const char* name, int64_t* out);
  // Null gives is_null and 0; a real is truncated toward zero; other kinds 3.
  [[nodiscard]] static int GetPropertyInt64OrNull(BmObject* object, uint64_t atom, int64_t* out,
                                                  bool* is_null);
  [[nodiscard]] static int GetLastModDate(BmObject* object, DateTime* out);
  // Any failure to read the property gives is_null and 0.
  [[nodiscard]] static int GetMinLastModDate(BmObject* object, DateTime* out, bool* is_null);
  // The property's object, of the named class, with a reference added.
  [[nodiscard]] static int GetPropertyOfClass(BmObject* object, uint64_t atom,
                                              const char* class_name, BmObject** out);
  // As GetPropertyOfClass, but a missing property gives null and 0, and the
  // object given out is borrowed.
  [[nodiscard]] static int GetOptPropertyOfClass(BmObject* object, const char* name,
                                                 const char* class_name, BmObject** out);

  // Properties by name text (interned first) on any object, through its
  // GetProperty and SetProperty; an object value read is released after the
  // conversion. Str: ToStr. Int: an integer or a truncated real, 3 for
  // other kinds. UInt: ToInt64 ("Value is not integer"). Bool: ToBool
  // ("Value is not boolean"). A failed read passes its status on.
  [[nodiscard]] static int GetStrProperty(BmObject* object, const char* name, BmStr* out);
  [[nodiscard]] static int GetIntProperty(BmObject* object, const char* name, int64_t* out);
  [[nodiscard]] static int GetUIntProperty(BmObject* object, const char* name, int64_t* out);
  [[nodiscard]] static int GetBoolProperty(BmObject* object, const char* name, bool* out);
  [[nodiscard]] static int SetPropertyByName(BmObject* object, const char* name,
                                             const BmVariant& value);

  // Keyed selection (keyed_lookup.cpp).
  [[nodiscard]] static int FindAllByKey(BmObject* object, const BmVariant& key, uint64_t field,
                                        VariantArray* result);
  [[nodiscard]] static int SelectHierSubset(BmObject* object, const BmVariant& key, uint64_t field,
                                            uint64_t link, VariantArray* result, int depth);

 protected:
  // For an object that lives inside another and whose references are its
  // owner's (an embedded stream): from then on AddRef, Release, TryAddRef
  // and RefCount go to CountOwner(), and the object's own count is never
  // used, so it is never deleted by a Release: its owner's deletion ends
  // it. Called once from the constructor, before the object is handed out.
  void UseOwnersCount() { ref_count_.store(kOwnersCount, std::memory_order_relaxed); }
  // The object whose count stands for this one's; asked only of an object
  // that called UseOwnersCount. Default: null. It stands last among the
  // virtual operations.
  virtual BmObject* CountOwner();

 private:
  // The own count of an object that counts with its owner. A real count is
  // never below 0 (but for a release too many, which stays near it); this
  // one stays below kOwnersFloor while threads step it and step it back.
  static constexpr int32_t kOwnersCount = INT32_MIN / 2;
  static constexpr int32_t kOwnersFloor = INT32_MIN / 4;

  static BmObject* CountOwnerOf(const BmObject* object) {
    return const_cast<BmObject*>(object)->CountOwner();
  }
  // The rare ends of AddRef and Release, out of line: the owner's step for
  // an object that counts with its owner (its own step undone), and the
  // deletion at 0.
  uint32_t AddRefBelowZero(int32_t before);
  uint32_t ReleaseLast(int32_t left);

  // Deletes an object whose count reached 0. An object released while
  // another of the same thread is being deleted is deleted after it, from
  // a per-thread list, so values nested any depth free on a flat stack.
  static void DeleteUnreferenced(BmObject* object);

  std::atomic<int32_t> ref_count_{1};
};

// GetPropertyStr with the interned name; a missing property raises "No such
// property: <name>".
[[nodiscard]] int GetPropertyStrByName(BmObject* object, const char* name, BmStr* out);

// Releases the object of an object value that holds a reference.
inline void ReleaseValueObject(const BmVariant& value) {
  if (value.kind == kKindObject && value.object != nullptr) value.object->Release();
}

// The atom of "hasOwnProperty" in the member-name table.
uint64_t HasOwnPropertyAtom();

// What a walk makes of GetNext's nonzero status: 0 when it is the end of the
// elements (4, or 3: an object that does not enumerate answers BmObject's
// default), else the status itself, a failure to pass on (a failing
// enumerator raises its error, 8).
// A lazy query result that cannot read a block fails midway; a walk that
// took that for the end would answer part of the result as all of it.
[[nodiscard]] int EnumerationFailure(int status);
