// JsEnvironment: one frame of the scope chain a script runs in.
//
// A frame holds the variables declared by the running code (it owns the
// records and one reference of every object value), the scope objects that
// answer names no variable has (borrowed: whoever adds an object keeps it
// alive for the frame's life), the `this` object (borrowed), the flags that
// allow break, continue and return, and the completion of the last
// statement. Frames chain through `parent`; every chain ends in the Global
// or the restricted Safe environment (js_standard_environments.h).
//
// A frame is used by the one thread that runs its script and has no lock.
// The Global and Safe environments are filled during start-up and only read
// afterwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/t_array.h"

class BmObject;

// The argument list of a call: the evaluated arguments in source order,
// owned by the caller. A missing argument is absent (the count is smaller).
using JsArgList = VariantArray;

class JsEnvironment;

// A built-in function. name is the function's own atom, so one callback can
// serve several names; env is the caller's environment; position is the call
// expression's. result arrives undefined; an object written there carries
// one reference for the receiver.
using JsNativeFn = int (*)(uint64_t name, JsArgList* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result);

enum JsCompletion : int32_t {
  kCompletionNormal = 0,
  kCompletionBreak = 1,
  kCompletionContinue = 2,
  kCompletionReturn = 3,
};

// A variable: owned by one environment; an object value holds one reference.
struct JsVariable {
  static constexpr uint8_t kDeclaredFunction = 1;

  uint64_t name = 0;
  BmVariant value;
  // 1 for a declared function (native or script), 0 for everything else.
  uint8_t flags = 0;
  // Where the record lives: on the heap (0, deleted when dropped) or in one
  // of its frame's embedded slots (kSlotInUse, made kSlotFree when dropped).
  static constexpr uint8_t kSlotInUse = 1;
  static constexpr uint8_t kSlotFree = 2;
  uint8_t slot = 0;

  // The value is an object whose class name is "JsFuncObject".
  bool IsFuncObject() const;
};

// The scope objects of a frame (asked last to first). A script call's
// frame borrows its caller's block instead of copying it: the caller is
// suspended until the call returns and outlives it, and no change to the
// caller's list is made while the call runs (changes are made by the code
// that runs on a frame, and a frame's `with`, eval or walk ends before its
// code goes on), so the block says exactly what a copy would. The first
// change to a borrowed list copies it (Append, InsertAt, Erase, SetCount),
// so the caller's block is never written through a borrower; data is
// written directly only after such a change.
class JsScopeList {
 public:
  BmObject** data = nullptr;
  uint64_t count = 0;

  JsScopeList() = default;
  JsScopeList(const JsScopeList&) = delete;
  JsScopeList& operator=(const JsScopeList&) = delete;
  ~JsScopeList() { Free(); }

  // The list is other's block until a change copies it; nothing to free.
  void Borrow(const JsScopeList& other) {
    data = other.data;
    count = other.count;
    borrowed_ = other.count != 0;
  }
  bool borrowed() const { return borrowed_; }
  // Makes an empty list a copy of other's entries in a block of its own;
  // 0, or 5 with the list still empty.
  [[nodiscard]] int CopyFrom(const JsScopeList& other);

  // As TArray's: 0, or 5 with the list unchanged.
  [[nodiscard]] int Append(BmObject* object);
  [[nodiscard]] int InsertAt(uint64_t position, BmObject* object);
  [[nodiscard]] int SetCount(uint64_t n);
  void Erase(uint64_t position);
  void Free() {
    if (!borrowed_) BmFreeBuffer(data);
    data = nullptr;
    count = 0;
    borrowed_ = false;
  }

  BmObject* operator[](uint64_t i) const { return data[i]; }
  BmObject* const* begin() const { return data; }
  BmObject* const* end() const { return data + count; }

 private:
  // Copies a borrowed block into one of the list's own; 0 or 5.
  [[nodiscard]] int Own();
  bool borrowed_ = false;
};

class JsEnvironment {
 public:
  TArray<JsVariable*> variables;  // declaration order; appended only by AddVariable
  // One bit per name of the frame's variables (bit atom % 64): a superset,
  // so a clear bit lets FindVariable pass the frame without reading its
  // records. AddVariable sets bits, Free clears them all; a variable taken
  // out leaves its bit, which only costs a scan.
  uint64_t nameMask = 0;
  // A name's bit in nameMask (the compiler works out its parameters' bits).
  [[gnu::always_inline]] static constexpr uint64_t NameBit(uint64_t name) {
    return uint64_t{1} << (name % 64);
  }
  JsScopeList scopeObjects;
  BmObject* thisObject = nullptr;
  uint8_t inLoop = 0;         // break and continue allowed
  uint8_t inSwitch = 0;       // break allowed
  uint8_t functionLevel = 0;  // return allowed
  uint8_t restricted = 0;     // the Safe context: unsafe built-ins answer 21
  int32_t completion = kCompletionNormal;
  BmVariant completionValue;
  JsEnvironment* parent = nullptr;

  // --- Lookup cache of the evaluator's own frames (EnableLookupCache):
  // names found, or found nowhere, in the frames above this one. An entry
  // holds while the variable epoch (VariableEpoch) is unchanged: every
  // addition to a frame that has had a child frame, and every removal from
  // any frame, moves it on, and only such changes can alter what a search
  // above a live frame finds (additions to the newest frame of a chain are
  // seen by its own scan, which always comes first).
  struct CachedName {
    uint64_t name = 0;  // 0: an empty slot
    JsVariable* variable = nullptr;
  };
  static constexpr int kCachedNames = 2;
  CachedName cachedNames[kCachedNames];
  uint64_t cacheEpoch = 0;
  const void* cacheOwner = nullptr;  // the thread that runs the frame; null: no cache
  // Set by Init of a child frame; relaxed, as shared frames get children
  // on several threads.
  std::atomic<uint8_t> hasChildren{0};

  // The first variables of a frame (a call's parameters, then its first
  // declared variables) live in the frame itself, so that a call allocates
  // no record for them.
  static constexpr int kEmbeddedRecords = 12;
  JsVariable embeddedRecords[kEmbeddedRecords];

  JsEnvironment() {
    for (JsVariable& record : embeddedRecords) record.slot = JsVariable::kSlotFree;
  }
  JsEnvironment(const JsEnvironment&) = delete;
  JsEnvironment& operator=(const JsEnvironment&) = delete;
  ~JsEnvironment() { Free(); }

  // Starts a frame under parent (or none): no variables; the parent's scope
  // objects in the same order, its `this` and its restricted flag; the loop,
  // switch and function flags clear; a normal completion. 0, or 5 when the
  // scope list cannot be copied (the frame is then empty).
  [[nodiscard]] int Init(JsEnvironment* parent_env);

  // Releases the variables' objects, deletes the records and frees the
  // lists and the completion value. Scope objects are not released. The
  // frame may be initialised again.
  void Free();

  // Appends a variable without looking for one of the same name. The value
  // is moved in; an object in it gets a reference of its own. 0, or 5 with
  // nothing added.
  [[nodiscard]] int AddVariable(uint64_t name, BmVariant value, uint8_t flags,
                                JsVariable** out = nullptr);
  // AddVariable(name, undefined, 0, out): a declared variable without its
  // value yet, which a free embedded record takes without a value moved in.
  [[nodiscard]] int AddUndefinedVariable(uint64_t name, JsVariable** out);
  // Binds a new function object for callback under name (flags 1). The
  // variable holds the object's only reference.
  [[nodiscard]] int AddNativeFunction(uint64_t name, JsNativeFn callback);
  [[nodiscard]] int AddNativeFunctionByName(const char* name, JsNativeFn callback);

  // Appends every object of the global scope-object list, in list order.
  [[nodiscard]] int AddGlobalScopeObjects();

  // The first variable named name in this frame and then its parents; null
  // when there is none.
  // The frame's own records are scanned inline: most names a statement
  // reads are its own frame's (and a call's callee, found above, is then
  // asked for without a call in between).
  [[gnu::always_inline]] JsVariable* FindVariable(uint64_t name) {
    if ((nameMask & (uint64_t{1} << (name % 64))) != 0) {
      for (JsVariable* variable : variables) {
        if (variable->name == name) return variable;
      }
    }
    return parent != nullptr ? FindAboveCached(name) : nullptr;
  }

  // Lets FindVariable keep what it finds above this frame. Only for a frame
  // that one thread makes and runs (a call's or a run's own frame), called
  // after Init. A search above the frame stops at the first frame above
  // whose cache (of this thread, up to date) holds the name, so a name
  // found above a caller is not searched again; the cache starts only when
  // the frame first searches above itself.
  void EnableLookupCache();

  // Deletes the records at indexes first to last (inclusive), freeing their
  // texts (an embedded record is emptied for reuse). The caller releases their objects beforehand
  // and shortens the list afterwards (the slots are left dangling).
  static void DeleteVariableRange(TArray<JsVariable*>* list, uint64_t first, uint64_t last);

 private:
  // An embedded record that no variable holds; null when all are taken.
  JsVariable* FreeEmbeddedRecord();
  // Appends variable (an embedded record or a new heap one) to the list
  // under name; the caller marks an embedded record in use. 0, or the
  // list's status with nothing changed.
  [[nodiscard]] int LinkRecord(JsVariable* variable, uint64_t name);
  // AddUndefinedVariable when the record after the list's last is taken.
  [[nodiscard]] int AddUndefinedVariableScanning(uint64_t name, JsVariable** out);
  // FindVariable past this frame: through the cache when it has one.
  JsVariable* FindAboveCached(uint64_t name);
  JsVariable* FindAbove(uint64_t name);
  // FindAbove that takes the answer of the first frame above whose cache
  // holds the name at epoch.
  JsVariable* FindAboveThrough(uint64_t name, uint64_t epoch);
};

struct JsParamDecl;
struct JsTypeDecl;
class JsMethodDeclaration;

// How a declared method's caller answers what its frame does not take as
// it is: an argument count other than the parameters' (check_count: 0 or
// the error raised), an argument or a result without its declared type
// (converted into the parameter's undefined record, or into *result).
struct JsMethodFrameRoads {
  int (*check_count)(const JsMethodDeclaration& method, uint64_t given);
  int (*convert_argument)(JsVariable* variable, const JsParamDecl& param,
                          const BmVariant& argument, uint64_t i);
  int (*deliver_converted)(const JsTypeDecl& type, BmVariant* value, BmVariant* result);
};

// A declared method's call on self, from its frame's start to its end in
// one function. The frame comes from the thread's stack of call frames
// (made once per depth and reused) under parent and declares first_name
// (first_flags, undefined) and then each parameter, as Init(parent),
// EnableLookupCache and AddVariable in that order would; the
// application-level object (DocDefObject) is its scope object and self
// its `this`. An argument that
// has its parameter's type (TakesKindAsIs) is bound as it is, with a
// reference of its own; the body runs under the recursion guard; the
// returned value (undefined without a return) goes to *result as it is
// when it has the declared result type. The frame is freed as Free frees
// it. 0, or the failing status (5 when memory runs out; a body's 15
// answers 3).
[[nodiscard]] int CallInMethodFrame(JsEnvironment* parent, uint64_t first_name,
                                    uint8_t first_flags, BmObject* self,
                                    JsMethodDeclaration* method, JsArgList* args,
                                    const JsMethodFrameRoads& roads, BmVariant* result);

// The variable epoch of the lookup caches (see JsEnvironment).
uint64_t VariableEpoch();

// The global scope-object list: objects that scripts register for every
// Global environment made afterwards. Appending adds one reference, which
// the list keeps until ClearGlobalScopeObjects. Any thread may append while
// others copy the list. 0 or 5.
[[nodiscard]] int AppendGlobalScopeObject(BmObject* object);
// Releases every object of the list (process end and tests).
void ClearGlobalScopeObjects();
