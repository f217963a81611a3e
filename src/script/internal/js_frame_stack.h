// The thread's stack of call frames and the steps that start and end a
// frame on it: shared by the plain calls' road (js_environment.cpp, which
// also holds the stack's chunks and the thread's kept list blocks) and the
// class methods' road (js_environment_method_frame.cpp). Inline, as a
// call's frame start and end are among the engine's hottest roads.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "js_eval_helpers.h"
#include "script/js_environment.h"

namespace frame_stack {

// Short pointer lists take their blocks from the thread's kept ones
// (TakeSmallListBlock, KeepSmallListBlock).
constexpr uint64_t kSmallList = kSmallListCount;
static_assert(ArrayCapacity(1) == kSmallList && ArrayCapacity(kSmallList) == kSmallList);

// Deletes a heap record or empties an embedded one; its object is the
// caller's business. A free record keeps its old name: it is on no list,
// so no search reads it, and whoever takes it names it. Most records hold
// no text (a null text has length 0), and a frame's end empties every one.
inline void DropRecord(JsVariable* variable) {
  if (variable->slot == 0) {
    delete variable;
    return;
  }
  SetKindDroppingText(&variable->value, kKindUndefined);
  variable->flags = 0;
  variable->slot = JsVariable::kSlotFree;
}

template <typename T>
void FreeList(TArray<T>* list) {
  if (list->count >= 1 && list->count <= kSmallList && KeepSmallListBlock(list->data)) {
    list->data = nullptr;
    list->count = 0;
    return;
  }
  list->Free();
}

// FreeList of a scope list: a borrowed block is not the list's to keep.
[[gnu::always_inline]] inline void FreeScopeList(JsScopeList* list) {
  if (!list->borrowed() && list->count >= 1 && list->count <= kSmallList &&
      KeepSmallListBlock(list->data)) {
    list->data = nullptr;
    list->count = 0;
    return;
  }
  list->Free();
}

// The current chunk of the thread's call frames holds no taken frame
// (js_environment.cpp): the top is the previous chunk's last, or nothing is
// taken (the outermost call returned). Out of line, so that giving a frame
// back saves no registers for it.
[[gnu::noinline]] void LeaveScriptFrameChunk();

// The frames of a thread's script calls. Calls nest, so frames are taken
// and given back in stack order; each is made once and reused by every
// call at its depth, which then builds and destroys no frame. A frame is
// given back freed, so it holds nothing between calls but the block of its
// variable list, which the next call at that depth takes without asking
// anyone (the scope objects are borrowed from the caller). Chunks made for
// a deep recursion are let go when the outermost call returns. The chunks
// are js_environment.cpp's; taking and giving a frame within a chunk only
// moves the thread's cursor.
struct CallFrameStack {
  using Entry = ScriptFrameEntry;

  // The next frame: within the current chunk it is the one after the top.
  [[gnu::always_inline]] static Entry* Take() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    if (cursor.next == cursor.end) return TakeScriptFrameFromNextChunk();
    return cursor.next++;
  }
  // The entry that Take gave last.
  [[gnu::always_inline]] static Entry* Top() { return tScriptFrameCursor.next - 1; }
  [[gnu::always_inline]] static void Give() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    if (--cursor.next == cursor.begin) LeaveScriptFrameChunk();
  }
};

// A block for a short list: one the thread keeps, or a new one; null when
// memory runs out.
[[gnu::noinline]] void* NewShortListBlock();

// Sets a frame's variable list to count entries (at most kSmallList), in
// the block the frame's last call at this depth left in it (KeepList): a
// frame of the stack keeps its short list's block with the count at 0. Any
// other block comes from out of line, so that a start saves no registers
// for it. 0, or 5 with the list unchanged.
[[gnu::always_inline]] inline int StartShortList(TArray<JsVariable*>* list, uint64_t count) {
  if (list->data == nullptr) [[unlikely]] {
    void* block = NewShortListBlock();
    if (block == nullptr) return 5;
    list->data = static_cast<JsVariable**>(block);
  }
  list->count = count;
  return 0;
}

// Ends a frame's variable list: a short list keeps its block, with the
// count at 0, for the next call at the frame's depth; a longer one lets it
// go, and so does an empty one. A list of 1 to kSmallList entries has room
// for kSmallList (ArrayCapacity); an empty one may hold the small block a
// list shrunk to nothing keeps, which no start may take for a short list.
[[gnu::always_inline]] inline void KeepList(TArray<JsVariable*>* list) {
  if (list->count - 1 >= kSmallList) [[unlikely]] {
    FreeList(list);
    return;
  }
  list->count = 0;
}

// A frame's inLoop, inSwitch, functionLevel, restricted and completion
// lie in one word, which a call's start writes in one store rather than
// four: the loop and switch flags clear, the function flag as given (a
// plain call's frame is a function's from its start), restricted as given,
// a normal completion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kFrameFlagsAt = offsetof(JsEnvironment, inLoop);
static_assert(offsetof(JsEnvironment, inSwitch) == kFrameFlagsAt + 1 &&
              offsetof(JsEnvironment, functionLevel) == kFrameFlagsAt + 2 &&
              offsetof(JsEnvironment, restricted) == kFrameFlagsAt + 3 &&
              offsetof(JsEnvironment, completion) == kFrameFlagsAt + 4 &&
              sizeof(JsEnvironment::completion) == 4);
#pragma GCC diagnostic pop
static_assert(std::endian::native == std::endian::little && kCompletionNormal == 0);

[[gnu::always_inline]] inline void StartFrameFlags(JsEnvironment* env, uint8_t function_level,
                                                   uint8_t restricted) {
  const uint64_t word = uint64_t{restricted} << 24 | uint64_t{function_level} << 16;
  memcpy(reinterpret_cast<char*>(env) + kFrameFlagsAt, &word, sizeof(word));
}

// What Init(parent_env) and EnableLookupCache do on a freed frame of the
// stack (no variables, no scope objects of its own, an undefined
// completion value), but with the scope objects borrowed from the caller's
// frame, which outlives the call, and `this` the caller's unless kOwnThis
// gives this_object; a plain call's frame allows `return` from its start
// (a class method's frame once its arguments are bound). The frame's cache
// is the thread's since its chunk was made, so only its date is cleared
// here (no epoch is 0). Inline in both frames: a script call's start is
// among the engine's hottest roads.
template <bool kOwnThis>
[[gnu::always_inline]] inline void StartStackFrameAs(CallFrameStack::Entry* entry,
                                                     JsEnvironment* parent_env,
                                                     BmObject* this_object) {
  JsEnvironment* env = &entry->env;
  env->parent = parent_env;
  env->hasChildren.store(0, std::memory_order_relaxed);
  env->cacheEpoch = 0;
  if (parent_env != nullptr) {
    if (parent_env->hasChildren.load(std::memory_order_relaxed) == 0) {
      parent_env->hasChildren.store(1, std::memory_order_relaxed);
    }
    env->thisObject = kOwnThis ? this_object : parent_env->thisObject;
    StartFrameFlags(env, kOwnThis ? 0 : 1, parent_env->restricted);
    // The caller outlives the call and its list does not change meanwhile.
    env->scopeObjects.Borrow(parent_env->scopeObjects);
  } else {
    env->thisObject = kOwnThis ? this_object : nullptr;
    StartFrameFlags(env, kOwnThis ? 0 : 1, 0);
    env->scopeObjects.Free();  // the end may have left a borrowed list
  }
}

// The start of a plain call's frame; always 0.
[[gnu::always_inline]] inline int StartStackFrame(CallFrameStack::Entry* entry,
                                                  JsEnvironment* parent_env) {
  StartStackFrameAs<false>(entry, parent_env, nullptr);
  return 0;
}

// StartStackFrame of a class method's frame, whose `this` is the object
// called rather than its caller's.
[[gnu::always_inline]] inline void StartMethodStackFrame(CallFrameStack::Entry* entry,
                                                         JsEnvironment* parent_env,
                                                         BmObject* self) {
  StartStackFrameAs<true>(entry, parent_env, self);
}

// AddVariable(name(i), undefined, 0) for i from 0 to count - 1 on a
// started frame, then bind(i, record): the first records are the embedded
// ones (all free on a freed frame); no epoch moves, as the frame has no
// child yet. 0, or 5 with the list ending at the records bound so far.
template <typename NameFn, typename BindFn>
[[gnu::always_inline]] inline int AddFrameVariables(CallFrameStack::Entry* entry, uint64_t count,
                                                    NameFn name, BindFn bind) {
  if (count == 0) return 0;
  JsEnvironment* env = &entry->env;
  if (count <= kSmallList) {
    if (int status = StartShortList(&env->variables, count)) return status;
  } else if (int status = env->variables.SetCount(count)) {
    return status;
  }
  for (uint64_t i = 0; i < count; ++i) {
    JsVariable* variable = nullptr;
    if (i < JsEnvironment::kEmbeddedRecords) {
      variable = &env->embeddedRecords[i];
      variable->slot = JsVariable::kSlotInUse;
    } else {
      variable = new (std::nothrow) JsVariable();
      if (variable == nullptr) {
        (void)env->variables.SetCount(i);  // shrinking cannot fail
        return 5;
      }
    }
    env->variables[i] = variable;
    variable->name = name(i);
    env->nameMask |= JsEnvironment::NameBit(variable->name);
    bind(i, variable);
  }
  return 0;
}

// What Free does to the frame of entry (the stack's top), keeping its list
// blocks for the next call at its depth (and a borrowed scope list, which
// holds nothing); gives the frame back.
[[gnu::always_inline]] inline void EndStackFrame(CallFrameStack::Entry* entry) {
  JsEnvironment* env = &entry->env;
  for (JsVariable* variable : env->variables) {
    // Written out rather than ReleaseValueObject, which the compiler keeps
    // as an out-of-line clone: a call here saves and restores the caller's
    // status around it, for a step down of a count that seldom reaches 0.
    const BmVariant& value = variable->value;
    if (value.kind == kKindObject && value.object != nullptr) value.object->Release();
    DropRecord(variable);
  }
  KeepList(&env->variables);
  env->nameMask = 0;
  // The cache's entries stay: the next start dates them out. A borrowed
  // scope list owns nothing and stays too: no one reads a given-back
  // frame, and the next start borrows anew (or empties it).
  if (!env->scopeObjects.borrowed()) FreeScopeList(&env->scopeObjects);
  // A text is the only thing a completion's end frees.
  SetKindDroppingText(&env->completionValue, kKindUndefined);
  CallFrameStack::Give();
}

}  // namespace frame_stack
