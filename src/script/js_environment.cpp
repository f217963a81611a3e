#include "script/js_environment.h"

#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "base/bm_alloc.h"
#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "js_class_test.h"
#include "js_code.h"
#include "js_eval_helpers.h"
#include "js_held_call.h"
#include "script/js_class_declaration.h"
#include "script/js_func_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"
#include "script/js_type_decl.h"

namespace {

// Scripts register objects at run time while other threads build new
// environments from the list, so it is guarded.
struct GlobalScopeList {
  std::shared_mutex lock;
  TArray<BmObject*> objects;
};

GlobalScopeList& GlobalScopeObjects() {
  static GlobalScopeList* list = new GlobalScopeList();  // lives for the process
  return *list;
}

uint64_t NameBit(uint64_t name) { return uint64_t{1} << (name % 64); }

// Moved on by any thread; a frame's cache is read and written only by the
// thread that runs it, which also sees its own moves at once.
std::atomic<uint64_t> gVariableEpoch{1};

void MoveVariableEpoch() { gVariableEpoch.fetch_add(1, std::memory_order_relaxed); }

// A record just listed in env under name: its name bit set, and the epoch
// moved on once the frame has had a child, whose look-ups may be cached.
[[gnu::always_inline]] inline void NameListedRecord(JsEnvironment* env, JsVariable* variable,
                                                    uint64_t name) {
  variable->name = name;
  env->nameMask |= NameBit(name);
  if (env->hasChildren.load(std::memory_order_relaxed) != 0) MoveVariableEpoch();
}

thread_local char tThreadToken;

// Deletes a heap record or empties an embedded one; its object is the
// caller's business.
void DropRecord(JsVariable* variable) {
  if (variable->slot == 0) {
    delete variable;
    return;
  }
  variable->name = 0;
  variable->value.SetUndefined();
  variable->flags = 0;
  variable->slot = JsVariable::kSlotFree;
}

// Frames fill short pointer lists (their variables, and the scope objects
// of frames that copy or change them), so a thread keeps the blocks of lists that
// held at most kSmallList entries for the next frame instead of handing
// them back to the allocator. Such a block is what the list would allocate
// for any count from 1 to kSmallList (ArrayCapacity), so a list that takes
// one is an ordinary list and may grow, shrink or free it as usual.
constexpr uint64_t kSmallList = kSmallListCount;
static_assert(ArrayCapacity(1) == kSmallList && ArrayCapacity(kSmallList) == kSmallList);

class SmallListBlocks {
 public:
  SmallListBlocks() = default;
  SmallListBlocks(const SmallListBlocks&) = delete;
  SmallListBlocks& operator=(const SmallListBlocks&) = delete;
  // A frame freed later in the thread's exit (another thread-local's) hands
  // its blocks back to the allocator.
  ~SmallListBlocks() {
    closed_ = true;
    while (count_ > 0) BmFreeBuffer(blocks_[--count_]);
  }
  void* Take() { return count_ > 0 ? blocks_[--count_] : nullptr; }
  bool Keep(void* block) {
    if (count_ == kKept || closed_) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
  static constexpr int kKept = 64;
  void* blocks_[kKept];
  int count_ = 0;
  bool closed_ = false;
};

thread_local SmallListBlocks tSmallLists;

// An empty list set to n entries (their values not set).
template <typename T>
int StartList(TArray<T>* list, uint64_t n) {
  if (n >= 1 && n <= kSmallList && list->data == nullptr) {
    if (void* block = tSmallLists.Take()) {
      list->data = static_cast<T*>(block);
      list->count = n;
      return 0;
    }
  }
  return list->SetCount(n);
}

template <typename T>
void FreeList(TArray<T>* list) {
  if (list->count >= 1 && list->count <= kSmallList && tSmallLists.Keep(list->data)) {
    list->data = nullptr;
    list->count = 0;
    return;
  }
  list->Free();
}

// FreeList of a scope list: a borrowed block is not the list's to keep.
[[gnu::always_inline]] inline void FreeScopeList(JsScopeList* list) {
  if (!list->borrowed() && list->count >= 1 && list->count <= kSmallList &&
      tSmallLists.Keep(list->data)) {
    list->data = nullptr;
    list->count = 0;
    return;
  }
  list->Free();
}

JsVariable* FindOwn(const JsEnvironment* env, uint64_t name, uint64_t bit) {
  if ((env->nameMask & bit) == 0) return nullptr;
  for (JsVariable* variable : env->variables) {
    if (variable->name == name) return variable;
  }
  return nullptr;
}

// EnableLookupCache of env; inline for the call frames. The cache starts
// empty and out of date (no epoch is 0), so a frame that never searches
// above itself pays nothing more; its first search goes up through the
// valid caches of the frames above (FindAboveThrough) and replaces the
// entries by its answer.
inline void StartLookupCache(JsEnvironment* env) {
  env->cacheOwner = &tThreadToken;
  env->cacheEpoch = 0;
}

// The frames of a thread's script calls. Calls nest, so frames are taken
// and given back in stack order; each is made once and reused by every
// call at its depth, which then builds and destroys no frame. A frame is
// given back freed, so it holds nothing between calls but the block of its
// variable list, which the next call at that depth takes without asking
// anyone (the scope objects are borrowed from the caller). Chunks made for
// a deep recursion are let go when the outermost call returns.
class CallFrameStack {
 public:
  using Entry = ScriptFrameEntry;

  CallFrameStack() = default;
  CallFrameStack(const CallFrameStack&) = delete;
  CallFrameStack& operator=(const CallFrameStack&) = delete;
  ~CallFrameStack() { Trim(0); }

  // The next frame: within the current chunk it is the one after the top.
  static Entry* Take();
  // The entry that Take gave last.
  static Entry* Top() { return tScriptFrameCursor.next - 1; }
  static void Give() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    if (--cursor.next == cursor.begin) Current().LeaveChunk();
  }
  static CallFrameStack& Current();

  // Out of line, so that taking a frame saves no registers for them.
  [[gnu::noinline]] Entry* TakeFromNextChunk() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    const uint64_t index = cursor.begin != nullptr ? chunk_ + 1 : 0;
    if (index == chunks_.count && !Grow()) return nullptr;
    chunk_ = index;
    cursor.begin = chunks_[index];
    cursor.end = cursor.begin + kChunk;
    cursor.next = cursor.begin + 1;
    return cursor.begin;
  }

 private:
  static constexpr uint64_t kChunk = 32;
  static constexpr uint64_t kKeptChunks = 1;

  // The current chunk holds no taken frame: the top is the previous
  // chunk's last, or nothing is taken (the outermost call returned).
  [[gnu::noinline]] void LeaveChunk() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    if (chunk_ > 0) {
      --chunk_;
      cursor.begin = chunks_[chunk_];
      cursor.end = cursor.next = cursor.begin + kChunk;
      return;
    }
    if (chunks_.count > kKeptChunks) Trim(kKeptChunks);
  }
  [[gnu::noinline, gnu::cold]] bool Grow() {
    auto* chunk = new (std::nothrow) Entry[kChunk];
    if (chunk == nullptr) return false;
    if (chunks_.Append(chunk) != 0) {
      delete[] chunk;
      return false;
    }
    return true;
  }
  [[gnu::noinline]] void Trim(uint64_t kept) {
    while (chunks_.count > kept) {
      delete[] chunks_[chunks_.count - 1];
      (void)chunks_.SetCount(chunks_.count - 1);  // shrinking cannot fail
    }
    if (kept == 0) tScriptFrameCursor = ScriptFrameCursor{};
  }

  TArray<Entry*> chunks_;
  uint64_t chunk_ = 0;  // the index of the chunk cursor.begin starts
};

thread_local CallFrameStack tCallFrames;

CallFrameStack& CallFrameStack::Current() { return tCallFrames; }

inline CallFrameStack::Entry* CallFrameStack::Take() {
  ScriptFrameCursor& cursor = tScriptFrameCursor;
  if (cursor.next == cursor.end) return Current().TakeFromNextChunk();
  return cursor.next++;
}

}  // namespace

__thread ScriptFrameCursor tScriptFrameCursor;

ScriptFrameEntry* TakeScriptFrameFromNextChunk() {
  return CallFrameStack::Current().TakeFromNextChunk();
}

namespace {

// A block for a short list of n entries: the kept one, the thread's, or a
// new one; null when memory runs out.
[[gnu::noinline]] void* NewShortListBlock() {
  void* block = tSmallLists.Take();
  if (block == nullptr && ReallocBuffer(&block, kSmallList * sizeof(void*)) != 0) return nullptr;
  return block;
}

// Inline where frames start: the frame's own kept block is the common case;
// any other block comes from out of line, so that a start saves no
// registers for it.
[[gnu::always_inline]] inline void* ShortListBlock(void** kept) {
  void* block = *kept;
  if (block != nullptr) [[likely]] {
    *kept = nullptr;
    return block;
  }
  return NewShortListBlock();
}

// Lets go of a list, keeping a short list's block in *kept when it is free.
template <typename T>
[[gnu::always_inline]] inline void KeepList(TArray<T>* list, void** kept) {
  if (*kept != nullptr || list->count - 1 >= kSmallList) [[unlikely]] {
    FreeList(list);  // also an empty list: it has no block
    return;
  }
  *kept = list->data;
  list->data = nullptr;
  list->count = 0;
}

}  // namespace

void* TakeSmallListBlock() { return tSmallLists.Take(); }

bool KeepSmallListBlock(void* block) { return tSmallLists.Keep(block); }

namespace {

// What Init(parent_env) does on a freed frame of the stack (no variables,
// no scope objects, no cache, an undefined completion value), but with the
// scope objects borrowed from the caller's frame, which outlives the call;
// always 0. Inline in both frames: a script call's start is among the
// engine's hottest roads.
[[gnu::always_inline]] inline int StartStackFrame(CallFrameStack::Entry* entry,
                                                  JsEnvironment* parent_env) {
  JsEnvironment* env = &entry->env;
  env->parent = parent_env;
  env->hasChildren.store(0, std::memory_order_relaxed);
  env->inLoop = env->inSwitch = env->functionLevel = 0;
  env->completion = kCompletionNormal;
  if (parent_env != nullptr) {
    if (parent_env->hasChildren.load(std::memory_order_relaxed) == 0) {
      parent_env->hasChildren.store(1, std::memory_order_relaxed);
    }
    env->thisObject = parent_env->thisObject;
    env->restricted = parent_env->restricted;
    // The caller outlives the call and its list does not change meanwhile.
    env->scopeObjects.Borrow(parent_env->scopeObjects);
  } else {
    env->thisObject = nullptr;
    env->restricted = 0;
  }
  return 0;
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
    void* block = ShortListBlock(&entry->variableBlock);
    if (block == nullptr) return 5;
    env->variables.data = static_cast<JsVariable**>(block);
    env->variables.count = count;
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
    env->nameMask |= NameBit(variable->name);
    bind(i, variable);
  }
  return 0;
}

// What Free does to the frame of entry (the stack's top), keeping its list
// blocks for the next call at its depth; gives the frame back.
[[gnu::always_inline]] inline void EndStackFrame(CallFrameStack::Entry* entry) {
  JsEnvironment* env = &entry->env;
  for (JsVariable* variable : env->variables) {
    ReleaseValueObject(variable->value);
    DropRecord(variable);
  }
  KeepList(&env->variables, &entry->variableBlock);
  env->nameMask = 0;
  // The entries stay: a started cache is out of date until it clears them.
  env->cacheOwner = nullptr;
  FreeScopeList(&env->scopeObjects);
  env->completionValue.SetUndefined();
  CallFrameStack::Give();
}

}  // namespace

// Inline in both starts: the held arguments' start is every short call's.
[[gnu::always_inline]] inline void ScriptCallFrame::Bind(JsEnvironment* parent_env,
                                                         const TArray<JsParamDecl*>& params,
                                                         const JsArgList* args,
                                                         const int64_t* paramSlots,
                                                         JsVariable** slots) {
  auto* entry = entry_;
  env = &entry->env;
  if ((status = StartStackFrame(entry, parent_env)) != 0) return;
  StartLookupCache(env);
  // Held arguments are released when this object ends if binding fails.
  status = AddFrameVariables(
      entry, params.count, [&](uint64_t i) { return params[i]->name; },
      [&](uint64_t i, JsVariable* variable) {
        // A held argument is in its record already.
        if (args != nullptr && i < args->count) {
          variable->value.Assign(*(*args)[i]);
          AddValueRef(variable->value);
        }
        if (paramSlots != nullptr && paramSlots[i] >= 0) slots[paramSlots[i]] = variable;
      });
  if (status == 0) held_ = 0;  // the parameters own them now
}

ScriptCallFrame::ScriptCallFrame(JsEnvironment* parent_env, const TArray<JsParamDecl*>& params,
                                 const JsArgList& args, const int64_t* paramSlots,
                                 JsVariable** slots)
    : entry_(CallFrameStack::Take()) {
  if (entry_ == nullptr) {
    status = 5;
    return;
  }
  Bind(parent_env, params, &args, paramSlots, slots);
}

// Only CallCodeHeld below starts such a frame: what Bind does, for
// at most kEmbeddedRecords parameters, whose records are the embedded ones
// that hold the arguments already.
[[gnu::always_inline]] inline void ScriptCallFrame::Start(JsEnvironment* parent_env,
                                                          uint64_t count, const uint64_t* names,
                                                          uint64_t name_mask,
                                                          const int64_t* paramSlots,
                                                          JsVariable** slots) {
  auto* entry = entry_;
  env = &entry->env;
  StartStackFrame(entry, parent_env);
  StartLookupCache(env);
  if (count == 0) {
    held_ = 0;
    return;
  }
  static_assert(JsEnvironment::kEmbeddedRecords <= kSmallList);
  void* block = ShortListBlock(&entry->variableBlock);
  if (block == nullptr) {
    status = 5;  // the held arguments are released when this object ends
    return;
  }
  env->variables.data = static_cast<JsVariable**>(block);
  env->variables.count = count;
  // No epoch moves, as the frame has no child yet.
  env->nameMask |= name_mask;
  auto bind = [&](uint64_t i) __attribute__((always_inline)) {
    JsVariable* variable = &env->embeddedRecords[i];
    variable->slot = JsVariable::kSlotInUse;
    env->variables.data[i] = variable;
    variable->name = names[i];
    if (paramSlots[i] >= 0) slots[paramSlots[i]] = variable;
  };
  bind(0);
  for (uint64_t i = 1; i < count; ++i) bind(i);
  held_ = 0;  // the parameters own them now
}

int ScriptCallFrame::MoveArgumentsTo(OwnedArgs* list) {
  JsEnvironment& frame = entry_->env;
  for (uint32_t i = 0; i < held_; ++i) {
    BmVariant* slot = nullptr;
    if (int failed = list->AppendSlot(&slot)) return failed;  // the rest stay held
    BmVariant& value = frame.embeddedRecords[i].value;
    *slot = std::move(value);
    value.SetUndefined();
  }
  held_ = 0;
  return 0;
}

namespace {

// Out of line: a started frame holds none.
[[gnu::noinline]] void ReleaseHeldArguments(ScriptFrameEntry* entry, uint32_t held) {
  for (uint32_t i = 0; i < held; ++i) {
    BmVariant& value = entry->env.embeddedRecords[i].value;
    ReleaseValueObject(value);
    value.SetUndefined();
  }
}

}  // namespace

[[gnu::always_inline]] inline void ScriptCallFrame::EndInline() {
  auto* entry = entry_;
  entry_ = nullptr;
  // Arguments held in records that no binding took.
  if (held_ != 0) ReleaseHeldArguments(entry, held_);
  if (env == nullptr) {
    CallFrameStack::Give();
    return;
  }
  EndStackFrame(entry);
}

void ScriptCallFrame::End() { EndInline(); }

[[gnu::always_inline]] inline void ScriptCallFrame::EndStarted() {
  auto* entry = entry_;
  entry_ = nullptr;
  // Arguments that Start could not bind (no block for the list).
  if (held_ != 0) ReleaseHeldArguments(entry, held_);
  EndStackFrame(entry);
}

namespace {

// The call-trace start of a call whose count arguments are the first
// records of its frame (the parameters hold them).
[[gnu::noinline, gnu::cold]] uint64_t StartHeldCallTrace(const JsSourcePos& position,
                                                         JsEnvironment* call_env, uint64_t name,
                                                         uint32_t count) {
  BmVariant* values[JsEnvironment::kEmbeddedRecords];
  for (uint32_t i = 0; i < count; ++i) values[i] = &call_env->embeddedRecords[i].value;
  JsArgList args;
  args.data = values;
  args.count = count;
  const uint64_t token = StartCallTrace(position, call_env, name, &args);
  args.data = nullptr;  // not the list's own block
  args.count = 0;
  return token;
}

// A held-argument call on slots of the unit's size, cleared; inline in
// both of CallHeldArguments' roads.
[[gnu::always_inline]] inline int RunHeldCall(uint64_t name,
                                              const JsSyntaxNode* declaration,
                                              const JsCompiledCode* unit, ScriptCallFrame* frame,
                                              uint32_t count, JsEnvironment* env,
                                              JsVariable** slots, BmVariant* result) {
  frame->Start(env, unit->paramNames.count, unit->paramNames.data, unit->paramNameMask,
               unit->paramSlots.data, slots);
  const int status = RunScriptCall(
      name, declaration, unit, slots, frame->env, frame->status, env,
      [&](const JsSourcePos& position, JsEnvironment* call_env) {
        return StartHeldCallTrace(position, call_env, name, count);
      },
      result);
  frame->EndStarted();
  return status;
}

// A unit with more slots than a short call's array: its slots from the heap.
// Without memory for them the frame is not started, and the caller's frame
// object releases the held arguments.
[[gnu::noinline]] int CallHeldArgumentsLong(uint64_t name,
                                            const JsSyntaxNode* declaration,
                                            const JsCompiledCode* unit, ScriptCallFrame* frame,
                                            uint32_t count, JsEnvironment* env,
                                            BmVariant* result) {
  JsCodeSlots slots;
  if (int status = slots.Start(unit->slotCount)) {
    RecursionCountDecrement();
    return WithFrame(status, declaration->pos, kFrameFunction, name);
  }
  return RunHeldCall(name, declaration, unit, frame, count, env, slots.data(), result);
}

}  // namespace

namespace {

// A held-argument call of a unit of at most kShortSlots slots: they live
// in a plain array here, the first four cleared by fixed stores.
[[gnu::always_inline]] inline int CallHeldArguments(const JsSyntaxNode* call, uint64_t name,
                                                    const JsSyntaxNode* declaration,
                                                    const JsCompiledCode* unit,
                                                    ScriptCallFrame* frame, uint32_t count,
                                                    JsEnvironment* env, BmVariant* result) {
  if (int status = RecursionCountIncrement(call)) return status;
  constexpr uint32_t kShortSlots = 12;
  constexpr uint32_t kFixed = 4;
  const uint32_t slot_count = unit->slotCount;
  if (slot_count > kShortSlots) {
    return CallHeldArgumentsLong(name, declaration, unit, frame, count, env, result);
  }
  JsVariable* slots[kShortSlots];
  for (uint32_t i = 0; i < kFixed; ++i) slots[i] = nullptr;
  for (uint32_t i = kFixed; i < slot_count; ++i) slots[i] = nullptr;
  return RunHeldCall(name, declaration, unit, frame, count, env, slots, result);
}

}  // namespace

// Here rather than beside the other compiled calls, so that the arguments,
// the frame's start, the body's run and the frame's end are one function.
int CallCodeHeld(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  ScriptCallFrame callee;
  if (!callee.taken()) return CallCodeEvaluated(code, frame, out);
  const uint32_t count = code->count;
  if (int status = EvalHeldArguments(code, frame, callee.HoldArguments(count))) return status;
  JsVariable* variable = CodeLookup(code, frame);
  const JsFuncObject* function = nullptr;
  const JsCompiledCode* unit = HeldArgumentsTarget(variable, count, &function);
  if (unit == nullptr) return CallHeldFallback(code, frame, &callee, variable, out);
  // As CallWithArgs: the object's name and declaration are read first.
  int status = CallHeldArguments(code->node, function->name, function->target.declaration, unit,
                                 &callee, count, frame->env, out);
  return status != 0 ? WithFrame(status, code->node->pos) : 0;
}

namespace {

// The records of a method frame of more than one parameter; out of line,
// so that the short frames' start saves no registers for its loop.
[[gnu::noinline]] int AddMethodFrameVariables(CallFrameStack::Entry* entry, uint64_t first_name,
                                              uint8_t first_flags,
                                              const TArray<JsParamDecl*>& params) {
  const int status = AddFrameVariables(
      entry, params.count + 1,
      [&](uint64_t i) { return i == 0 ? first_name : params[i - 1]->name; },
      [](uint64_t, JsVariable*) {});
  if (status == 0) entry->env.variables[0]->flags = first_flags;
  return status;
}

}  // namespace

namespace {

// The records of a method frame: first_name, then each parameter; 0 or 5.
[[gnu::always_inline]] inline int StartMethodRecords(CallFrameStack::Entry* entry,
                                                     uint64_t first_name, uint8_t first_flags,
                                                     const TArray<JsParamDecl*>& params) {
  JsEnvironment* env = &entry->env;
  static_assert(JsEnvironment::kEmbeddedRecords >= 2);
  if (params.count > 1) return AddMethodFrameVariables(entry, first_name, first_flags, params);
  // A method of at most one parameter (most of them): AddFrameVariables'
  // records laid out straight, without its loop.
  void* block = ShortListBlock(&entry->variableBlock);
  if (block == nullptr) return 5;
  const uint64_t count = params.count + 1;
  env->variables.data = static_cast<JsVariable**>(block);
  env->variables.count = count;
  JsVariable* first = &env->embeddedRecords[0];
  first->slot = JsVariable::kSlotInUse;
  first->name = first_name;
  first->flags = first_flags;
  env->variables.data[0] = first;
  uint64_t mask = NameBit(first_name);
  if (count == 2) {
    JsVariable* second = &env->embeddedRecords[1];
    second->slot = JsVariable::kSlotInUse;
    second->name = params.data[0]->name;
    env->variables.data[1] = second;
    mask |= NameBit(second->name);
  }
  env->nameMask |= mask;
  return 0;
}

// Runs a declared method's body as a statement in env, a class method's
// frame: Request, then the method's parameters in order. The compiled body
// reads each parameter through its slot; a parameter named Request, or
// named like an earlier one, is found by its name as before (FindVariable
// answers the first record of a name).
[[gnu::always_inline]] inline int RunMethodBody(const JsMethodDeclaration& method,
                                                JsEnvironment* env) {
  const JsCompiledCode* unit = method.CompiledBody();
  if (unit == nullptr) return method.body->ExecStatement(env);
  JsCodeSlots slots;
  if (int status = slots.Start(unit->slotCount)) return status;
  JsVariable** slot_data = slots.data();
  const uint64_t params = method.params.count;
  JsVariable* const* records = env->variables.data + 1;  // past Request
  for (uint64_t i = 0; i < params; ++i) {
    const int64_t slot = unit->paramSlots[i];
    if (slot >= 0) slot_data[slot] = records[i];
  }
  return RunCompiledCode(unit, env, slot_data);
}

// The arguments into their parameters' records (past first_name's), the
// body's run and the result: CallInMethodFrame on its started frame.
[[gnu::always_inline]] inline int RunMethodFrame(JsEnvironment* env, BmObject* self,
                                                 JsMethodDeclaration* method, JsArgList* args,
                                                 const JsMethodFrameRoads& roads,
                                                 BmVariant* result) {
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  env->thisObject = self;
  const uint64_t given = args != nullptr ? args->count : 0;
  if (given != method->params.count) {
    if (int status = roads.check_count(*method, given)) return status;
  }
  for (uint64_t i = 0; i < given; ++i) {
    JsVariable* variable = env->variables.data[i + 1];
    const BmVariant& argument = *args->data[i];
    const JsParamDecl& param = *method->params.data[i];
    if (TakesValueAsIs(argument, param.type)) {
      variable->value.Assign(argument);
      if (argument.kind == kKindObject && argument.object != nullptr) argument.object->AddRef();
    } else if (int status = roads.convert_argument(variable, param, argument, i)) {
      return status;
    }
  }
  env->functionLevel = 1;
  if (method->body != nullptr) {
    // Class methods call each other natively; the guard bounds recursion.
    if (int status = RecursionCountIncrement(method->body)) return status;
    const int status = RunMethodBody(*method, env);
    RecursionCountDecrement();
    if (status == 15) return 3;
    if (status != 0) return status;
  }
  // The returned value moves straight out of the frame, by its words.
  const JsTypeDecl& type = method->resultType;
  if (env->completion == kCompletionReturn) {
    BmVariant* value = &env->completionValue;
    if (!TakesValueAsIs(*value, type)) return roads.deliver_converted(type, value, result);
    MoveValueWords(result, value);
    value->kind = kKindUndefined;  // its text went with the words
    return 0;
  }
  if (TakesKindAsIs(kKindUndefined, type)) {
    result->SetUndefined();
    return 0;
  }
  BmVariant none;
  return roads.deliver_converted(type, &none, result);
}

}  // namespace

int CallInMethodFrame(JsEnvironment* parent, uint64_t first_name, uint8_t first_flags,
                      BmObject* self, JsMethodDeclaration* method, JsArgList* args,
                      const JsMethodFrameRoads& roads, BmVariant* result) {
  CallFrameStack::Entry* entry = CallFrameStack::Take();
  if (entry == nullptr) return 5;
  StartStackFrame(entry, parent);
  int status = StartMethodRecords(entry, first_name, first_flags, method->params);
  if (status == 0) status = RunMethodFrame(&entry->env, self, method, args, roads, result);
  EndStackFrame(entry);
  return status;
}

bool JsVariable::IsFuncObject() const {
  return value.kind == kKindObject && value.object != nullptr &&
         IsScriptClass(value.object, "JsFuncObject");
}

uint64_t VariableEpoch() { return gVariableEpoch.load(std::memory_order_relaxed); }

int JsEnvironment::Init(JsEnvironment* parent_env) {
  // A call's new frame has nothing to free.
  if (variables.data != nullptr || scopeObjects.data != nullptr || cacheOwner != nullptr ||
      nameMask != 0 || completionValue.kind != kKindUndefined) {
    Free();
  }
  parent = parent_env;
  hasChildren.store(0, std::memory_order_relaxed);
  if (parent_env != nullptr && parent_env->hasChildren.load(std::memory_order_relaxed) == 0) {
    parent_env->hasChildren.store(1, std::memory_order_relaxed);
  }
  inLoop = inSwitch = functionLevel = 0;
  completion = kCompletionNormal;
  if (parent_env == nullptr) {
    thisObject = nullptr;
    restricted = 0;
    return 0;
  }
  thisObject = parent_env->thisObject;
  restricted = parent_env->restricted;
  return scopeObjects.CopyFrom(parent_env->scopeObjects);
}

void JsEnvironment::Free() {
  for (JsVariable* variable : variables) {
    ReleaseValueObject(variable->value);
    DropRecord(variable);
  }
  FreeList(&variables);
  nameMask = 0;
  for (CachedName& entry : cachedNames) entry = CachedName();
  cacheOwner = nullptr;
  FreeScopeList(&scopeObjects);
  completionValue.SetUndefined();
}

void JsEnvironment::DeleteVariableRange(TArray<JsVariable*>* list, uint64_t first, uint64_t last) {
  MoveVariableEpoch();
  for (uint64_t i = first; i <= last && i < list->count; ++i) {
    DropRecord((*list)[i]);
    (*list)[i] = nullptr;
  }
}

inline JsVariable* JsEnvironment::FreeEmbeddedRecord() {
  for (JsVariable& record : embeddedRecords) {
    if (record.slot == JsVariable::kSlotFree) return &record;
  }
  return nullptr;
}

inline int JsEnvironment::LinkRecord(JsVariable* variable, uint64_t name) {
  int status = variables.count == 0 ? StartList(&variables, 1) : variables.Append(variable);
  if (status != 0) return status;
  variables[variables.count - 1] = variable;
  NameListedRecord(this, variable, name);
  return 0;
}

int JsEnvironment::AddVariable(uint64_t name, BmVariant value, uint8_t flags, JsVariable** out) {
  JsVariable* variable = FreeEmbeddedRecord();
  if (variable == nullptr) variable = new (std::nothrow) JsVariable();
  if (variable == nullptr) return 5;
  if (int status = LinkRecord(variable, name)) {
    if (variable->slot == 0) delete variable;
    return status;
  }
  if (variable->slot != 0) variable->slot = JsVariable::kSlotInUse;
  variable->value = std::move(value);
  variable->flags = flags;
  if (variable->value.kind == kKindObject && variable->value.object != nullptr) {
    variable->value.object->AddRef();
  }
  if (out != nullptr) *out = variable;
  return 0;
}

// Out of line, so that the common road of AddUndefinedVariable saves no
// registers: the first free record when the list's end holds none.
[[gnu::noinline]] int JsEnvironment::AddUndefinedVariableScanning(uint64_t name, JsVariable** out) {
  JsVariable* variable = FreeEmbeddedRecord();
  if (variable == nullptr) return AddVariable(name, BmVariant(), 0, out);
  if (int status = LinkRecord(variable, name)) return status;
  variable->slot = JsVariable::kSlotInUse;
  variable->value.SetUndefined();  // a free record holds nothing to release
  variable->flags = 0;
  *out = variable;
  return 0;
}

int JsEnvironment::AddUndefinedVariable(uint64_t name, JsVariable** out) {
  // A frame takes its embedded records in order and seldom drops one, so
  // the record at the list's end is most often free; any free record
  // serves. A list of 1 to kEmbeddedRecords - 1 entries has a block of at
  // least 16 (ArrayCapacity), so the new entry needs no growth.
  static_assert(kEmbeddedRecords < 16);
  const uint64_t count = variables.count;
  if (count - 1 >= kEmbeddedRecords - 1) return AddUndefinedVariableScanning(name, out);
  JsVariable* variable = &embeddedRecords[count];
  // A record that still holds a text block takes the long road, which
  // frees it, so that this one calls nothing.
  if (variable->slot != JsVariable::kSlotFree || variable->value.text.data != nullptr) {
    return AddUndefinedVariableScanning(name, out);
  }
  variables.data[count] = variable;
  variables.count = count + 1;
  variable->slot = JsVariable::kSlotInUse;
  variable->value.kind = kKindUndefined;
  variable->value.text.length = 0;
  variable->flags = 0;
  NameListedRecord(this, variable, name);
  *out = variable;
  return 0;
}

int JsEnvironment::AddNativeFunction(uint64_t name, JsNativeFn callback) {
  JsFuncObject* function = JsFuncObject::NewNative(name, callback);
  if (function == nullptr) return 5;
  BmVariant value;
  value.SetObject(function);
  int status = AddVariable(name, std::move(value), JsVariable::kDeclaredFunction);
  function->Release();  // the variable's reference keeps it
  return status;
}

int JsEnvironment::AddNativeFunctionByName(const char* name, JsNativeFn callback) {
  return AddNativeFunction(MemberNameTable().InternText(name), callback);
}

int JsEnvironment::AddGlobalScopeObjects() {
  GlobalScopeList& list = GlobalScopeObjects();
  std::shared_lock<std::shared_mutex> lock(list.lock);
  for (BmObject* object : list.objects) {
    if (int status = scopeObjects.Append(object)) return status;
  }
  return 0;
}

void JsEnvironment::EnableLookupCache() { StartLookupCache(this); }

JsVariable* JsEnvironment::FindAbove(uint64_t name) {
  const uint64_t bit = NameBit(name);
  for (JsEnvironment* env = parent; env != nullptr; env = env->parent) {
    if (JsVariable* variable = FindOwn(env, name, bit)) return variable;
  }
  return nullptr;
}

// Inline in FindAboveCached: a call's first search of a name not its own
// (the called function's name) takes it.
[[gnu::always_inline]] inline JsVariable* JsEnvironment::FindAboveThrough(uint64_t name,
                                                                         uint64_t epoch) {
  const uint64_t bit = NameBit(name);
  for (JsEnvironment* env = parent; env != nullptr; env = env->parent) {
    if (JsVariable* variable = FindOwn(env, name, bit)) return variable;
    // An entry of a frame this thread runs, made at this epoch, is what
    // the rest of the walk would find.
    if (env->cacheOwner == &tThreadToken && env->cacheEpoch == epoch) {
      for (const CachedName& entry : env->cachedNames) {
        if (entry.name == name) return entry.variable;
      }
    }
  }
  return nullptr;
}

JsVariable* JsEnvironment::FindAboveCached(uint64_t name) {
  // Another thread that reads the frame (a native handing it on) walks.
  if (cacheOwner != &tThreadToken) return FindAbove(name);
  const uint64_t epoch = VariableEpoch();
  if (cacheEpoch != epoch) {
    // Out of date (or not started): the newest answer is the only entry.
    cacheEpoch = epoch;
    JsVariable* found = FindAboveThrough(name, epoch);
    cachedNames[0] = CachedName{name, found};
    cachedNames[1] = CachedName();
    return found;
  }
  for (const CachedName& entry : cachedNames) {
    if (entry.name == name) return entry.variable;
  }
  JsVariable* found = FindAboveThrough(name, epoch);
  // The newest name goes first; the older one moves down.
  cachedNames[1] = cachedNames[0];
  cachedNames[0] = CachedName{name, found};
  return found;
}

int AppendGlobalScopeObject(BmObject* object) {
  GlobalScopeList& list = GlobalScopeObjects();
  std::unique_lock<std::shared_mutex> lock(list.lock);
  if (int status = list.objects.Append(object)) return status;
  object->AddRef();
  return 0;
}

void ClearGlobalScopeObjects() {
  GlobalScopeList& list = GlobalScopeObjects();
  TArray<BmObject*> objects;
  {
    std::unique_lock<std::shared_mutex> lock(list.lock);
    std::swap(objects.data, list.objects.data);
    std::swap(objects.count, list.objects.count);
  }
  for (BmObject* object : objects) object->Release();
}
