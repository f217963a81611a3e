// Small helpers shared by the evaluator's files.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/bm_alloc.h"
#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_environment.h"
#include "script/js_member_tables.h"
#include "script/js_value_words.h"

// Frame kinds of the error call stack.
inline constexpr int32_t kFramePosition = 0;
inline constexpr int32_t kFrameProperty = 1;
inline constexpr int32_t kFrameMethod = 3;
inline constexpr int32_t kFrameFunction = 4;
inline constexpr int32_t kFrameElement = 5;

inline void AddValueRef(const BmVariant& value) {
  if (value.kind == kKindObject && value.object != nullptr) value.object->AddRef();
}

// A value whose object reference is released unless taken.
class OwnedValue {
 public:
  BmVariant value;
  OwnedValue() = default;
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  // Inline: the compiler leaves it out of line in large evaluators, where
  // it ends a value on every call and step.
  [[gnu::always_inline]] ~OwnedValue() { ReleaseValueObject(value); }
  // Moves the value (and its reference) out.
  BmVariant Take() {
    BmVariant out(std::move(value));
    value.SetUndefined();
    return out;
  }
  void Reset() {
    ReleaseValueObject(value);
    value.SetUndefined();
  }
  // *target = Take() without the temporary, inline: a call's answer goes
  // out so on every call, where Take itself may be left out of line.
  [[gnu::always_inline]] void TakeInto(BmVariant* target);
};

inline void OwnedValue::TakeInto(BmVariant* target) {
  MoveValueWords(target, &value);
  value.kind = kKindUndefined;  // its text went with the words
}

// Replaces *target (releasing its object) by taken, whose reference moves.
inline void MoveValueInto(BmVariant* target, BmVariant&& taken) {
  ReleaseValueObject(*target);
  *target = std::move(taken);
  taken.SetUndefined();
}

// The thread's kept blocks of short pointer lists (js_environment.cpp): a
// block is what a TArray of 1 to kSmallListCount entries allocates, so a list
// that takes one is an ordinary list. Take gives null when none is kept;
// Keep answers false when the thread keeps enough already.
inline constexpr uint64_t kSmallListCount = 16;
void* TakeSmallListBlock();
bool KeepSmallListBlock(void* block);

struct JsParamDecl;
class OwnedArgs;

// An entry of the thread's stack of call frames (js_environment.cpp): the
// frame, whose variable list keeps its block between calls.
struct ScriptFrameEntry {
  JsEnvironment env;
  ScriptFrameEntry() = default;
  ScriptFrameEntry(const ScriptFrameEntry&) = delete;
  ScriptFrameEntry& operator=(const ScriptFrameEntry&) = delete;
};

// The thread's place in that stack: plain thread-local words (no
// constructor), so that taking a frame is inline and needs no guard.
struct ScriptFrameCursor {
  ScriptFrameEntry* begin;  // the current chunk; null: none taken yet
  ScriptFrameEntry* end;
  ScriptFrameEntry* next;  // the entry the next take gives
};
extern __thread ScriptFrameCursor tScriptFrameCursor;

// The next entry when the current chunk has none left (the next chunk,
// made when needed); null when memory runs out.
ScriptFrameEntry* TakeScriptFrameFromNextChunk();

// A script call's frame from the thread's stack of call frames
// (js_environment.cpp): made once per depth and reused, so a call neither
// builds nor destroys a JsEnvironment. Starting one does what Init(parent),
// EnableLookupCache and AddVariable of each parameter (a copy of its
// argument, else undefined; flags 0) do in that order; parameter i's record
// also goes to slots[paramSlots[i]] when paramSlots is given and that entry
// is not negative. Frames nest as calls do; the frame is freed when this
// object ends. status is 0, or 5 when memory runs out (env is then null
// or partly started, as Init and AddVariable leave a frame).
//
// A compiled call of at most kEmbeddedRecords arguments (CallCodeHeld)
// takes a bare entry of the stack instead and evaluates its arguments
// straight into the entry's first records.
class ScriptCallFrame {
 public:
  ScriptCallFrame(JsEnvironment* parent, const TArray<JsParamDecl*>& params,
                  const JsArgList& args, const int64_t* paramSlots, JsVariable** slots);
  ScriptCallFrame(const ScriptCallFrame&) = delete;
  ScriptCallFrame& operator=(const ScriptCallFrame&) = delete;
  ~ScriptCallFrame() {
    if (entry_ != nullptr) End();
  }
  // What the destructor does, now: the frame is freed and given back (a
  // call that ends its frame itself leaves its caller nothing to do).
  void End();
  // End, inline where the frame stack lives (js_environment.cpp).
  void EndInline();

  JsEnvironment* env = nullptr;
  int status = 0;

 private:
  void Bind(JsEnvironment* parent, const TArray<JsParamDecl*>& params, const JsArgList* args,
            const int64_t* paramSlots, JsVariable** slots);
  ScriptFrameEntry* entry_ = nullptr;  // the entry that env lives in
};

// Evaluated call arguments: each object argument holds one reference.
class OwnedArgs {
 public:
  JsArgList list;
  OwnedArgs() = default;
  // in_place: the list of up to four arguments points into this object
  // until HandOut, which the caller does before the list goes to code that
  // might change it (anything but a script function's call or an array's
  // method, which only read it).
  explicit OwnedArgs(bool in_place) : inPlace_(in_place) {}
  OwnedArgs(const OwnedArgs&) = delete;
  OwnedArgs& operator=(const OwnedArgs&) = delete;
  ~OwnedArgs() {
    // What FreeVariantArray does (the records in this object are freed
    // with it), keeping a short list's block for the thread's next call.
    for (BmVariant* value : list) {
      ReleaseValueObject(*value);
      if (!IsInline(value)) delete value;
    }
    for (uint32_t i = 0; i < inlineUsed_; ++i) InlineRecord(i)->~BmVariant();
    // Only a block of the list's own goes to the allocator: most calls
    // have none, and the free of nothing is then not asked for at all.
    if (list.data == nullptr || list.data == pointers_ ||
        (list.count >= 1 && list.count <= kSmallListCount && KeepSmallListBlock(list.data))) {
      list.data = nullptr;
      list.count = 0;
      return;
    }
    list.Free();
  }
  // Appends the record of the next argument (undefined): the first ones
  // live in this object (made only when used), and the list's block is
  // this object's or a kept one when the thread has one, so a short call
  // allocates nothing. 0 or 5.
  [[nodiscard]] int AppendSlot(BmVariant** slot) {
    if (list.count >= kInline) {
      if (int status = HandOut()) return status;
      return AppendNewVariant(&list, slot);
    }
    BmVariant* value = InlineRecord(list.count);
    if (list.count == 0 && list.data == nullptr) {
      void* block = inPlace_ ? pointers_ : TakeSmallListBlock();
      if (block != nullptr) {
        list.data = static_cast<BmVariant**>(block);
        list.count = 1;
        list[0] = new (value) BmVariant();
        inlineUsed_ = 1;
        *slot = value;
        return 0;
      }
    }
    // Below kInline entries a list in this object grows in place.
    if (int status = list.Append(value)) return status;
    new (value) BmVariant();
    inlineUsed_ = static_cast<uint32_t>(list.count);
    *slot = value;
    return 0;
  }
  // Moves a list that points into this object to a block of its own, so
  // that the list is an ordinary one. 0 or 5.
  [[nodiscard]] int HandOut() {
    if (list.data != pointers_) return 0;
    void* block = TakeSmallListBlock();
    if (block == nullptr && ReallocBuffer(&block, kSmallListCount * sizeof(BmVariant*)) != 0) {
      return 5;
    }
    memcpy(block, pointers_, list.count * sizeof(BmVariant*));
    list.data = static_cast<BmVariant**>(block);
    return 0;
  }

 private:
  static constexpr uint64_t kInline = 4;
  static_assert(kInline < kSmallListCount);
  BmVariant* InlineRecord(uint64_t i) { return reinterpret_cast<BmVariant*>(inline_) + i; }
  bool IsInline(const BmVariant* value) {
    return value >= InlineRecord(0) && value < InlineRecord(kInline);
  }
  // Records of the first arguments, constructed by AppendSlot in order.
  alignas(BmVariant) unsigned char inline_[kInline * sizeof(BmVariant)];
  uint32_t inlineUsed_ = 0;
  bool inPlace_ = false;
  BmVariant* pointers_[kInline];
};

// Adds a frame to a failure and passes the status on.
inline int WithFrame(int status, const JsSourcePos& position, int32_t kind = kFramePosition,
                     uint64_t name = 0) {
  PushCallStackFrame(status, position, kind, name);
  return status;
}

// Raises message with a frame at position; 8.
inline int RaiseWithFrame(const char* message, const JsSourcePos& position) {
  return WithFrame(RaiseError(message), position);
}
inline int RaiseWithFrame(const BmStr& message, const JsSourcePos& position) {
  return WithFrame(RaiseError(message), position);
}

// Restores a flag of the environment on every way out.
class FlagScope {
 public:
  FlagScope(uint8_t* flag) : flag_(flag), saved_(*flag) { *flag = 1; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { *flag_ = saved_; }

 private:
  uint8_t* flag_;
  uint8_t saved_;
};

// `s += t` on a string variable s and a string t whose value nobody reads,
// growing the text in place; false sends the caller to the general road.
bool AppendTextInPlace(JsVariable* variable, const BmVariant& right, int* status);

// Replaces an object value by the object's own value (undefined when it has
// none), releasing the object.
void ReduceToScalar(BmVariant* value);

// A failed try body's catch variable: the failure's error, or null, under
// name in a record of env's own (*variable), which the caller removes with
// RemoveFrameVariable when the catch block ends. Clears the thread's error.
[[nodiscard]] int BindCaughtError(JsEnvironment* env, uint64_t name, int status,
                                  JsVariable** variable);

// Removes one variable record (its object released) from env.
void RemoveFrameVariable(JsEnvironment* env, JsVariable* variable);

// InvokeCallTraceHook, not called while tracing is off.
uint64_t StartCallTrace(const JsSourcePos& position, JsEnvironment* env, uint64_t name,
                        JsArgList* args);

// A method call on an object between the call-trace hooks; handler, when
// given, is what the object's CallMethod would call for atom.
int CallTracedMethod(BmObject* object, uint64_t atom, JsArgList* args, JsEnvironment* env,
                     const JsSourcePos& position, BmVariant* result,
                     JsMethodFn handler = nullptr);

// Raises "<name>() not defined" with a frame at position; 8.
int RaiseNotDefinedCall(uint64_t atom, const JsSourcePos& position);

// The String class's wrapper of a text value (one reference); null when
// memory runs out.
BmObject* NewStringObject(const BmStr& text);
// The same, taking over the text of a value the caller drops anyway.
BmObject* NewStringObject(BmStr&& text);

// The String class's handler of a method that only reads its text and its
// arguments and runs no script (not Allocate, not a method another folder
// added); null for any other name.
JsMethodFn ReadOnlyStringMethod(uint64_t atom);
// The String class's charCodeAt and charAt.
JsMethodFn StringCharCodeAtHandler();
JsMethodFn StringCharAtHandler();
// Calls such a handler on text where it stands: a temporary string object
// borrows the bytes for the call (and copies them only if it outlives it),
// so a call on a variable's long text costs what the method reads.
int CallStringMethodInPlace(const BmStr& text, JsMethodFn handler, JsArgList* args,
                            JsEnvironment* env, const JsSourcePos& position, BmVariant* result);

// The name of a member atom, for messages.
inline std::string NameOf(uint64_t atom) {
  BmStr name = MemberNameTable().GetName(atom);
  return std::string(name.Text(), name.length);
}

inline uint64_t LengthAtom() {
  static const uint64_t atom = MemberNameTable().InternText("length");
  return atom;
}

// The variable record of atom among env's own variables, or null.
inline JsVariable* FindOwnVariable(JsEnvironment* env, uint64_t atom) {
  for (JsVariable* variable : env->variables) {
    if (variable->name == atom) return variable;
  }
  return nullptr;
}
