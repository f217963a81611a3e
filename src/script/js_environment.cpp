#include "script/js_environment.h"

#include <cassert>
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
#include "js_code_expression_helpers.h"
#include "js_eval_helpers.h"
#include "js_frame_stack.h"
#include "js_held_call.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"

using namespace frame_stack;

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

// Moved on by any thread; a frame's cache is read and written only by the
// thread that runs it, which also sees its own moves at once.
std::atomic<uint64_t> gVariableEpoch{1};

void MoveVariableEpoch() { gVariableEpoch.fetch_add(1, std::memory_order_relaxed); }

// A record just listed in env under name: its name bit set, and the epoch
// moved on once the frame has had a child, whose look-ups may be cached.
[[gnu::always_inline]] inline void NameListedRecord(JsEnvironment* env, JsVariable* variable,
                                                    uint64_t name) {
  variable->name = name;
  env->nameMask |= JsEnvironment::NameBit(name);
  if (env->hasChildren.load(std::memory_order_relaxed) != 0) MoveVariableEpoch();
}

thread_local char tThreadToken;

// Frames fill short pointer lists (their variables, and the scope objects
// of frames that copy or change them), so a thread keeps the blocks of lists that
// held at most kSmallList entries for the next frame instead of handing
// them back to the allocator. Such a block is what the list would allocate
// for any count from 1 to kSmallList (ArrayCapacity), so a list that takes
// one is an ordinary list and may grow, shrink or free it as usual.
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

// The chunks of entries that CallFrameStack's cursor moves through.
class CallFrameChunks {
 public:
  using Entry = ScriptFrameEntry;

  CallFrameChunks() = default;
  CallFrameChunks(const CallFrameChunks&) = delete;
  CallFrameChunks& operator=(const CallFrameChunks&) = delete;
  ~CallFrameChunks() { Trim(0); }

  // TakeScriptFrameFromNextChunk.
  Entry* TakeFromNextChunk() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    const uint64_t index = cursor.begin != nullptr ? chunk_ + 1 : 0;
    if (index == chunks_.count && !Grow()) return nullptr;
    chunk_ = index;
    cursor.begin = chunks_[index];
    cursor.end = cursor.begin + kChunk;
    cursor.next = cursor.begin + 1;
    return cursor.begin;
  }

  // LeaveScriptFrameChunk.
  void LeaveChunk() {
    ScriptFrameCursor& cursor = tScriptFrameCursor;
    if (chunk_ > 0) {
      --chunk_;
      cursor.begin = chunks_[chunk_];
      cursor.end = cursor.next = cursor.begin + kChunk;
      return;
    }
    if (chunks_.count > kKeptChunks) Trim(kKeptChunks);
  }

 private:
  static constexpr uint64_t kChunk = 32;
  static constexpr uint64_t kKeptChunks = 1;

  [[gnu::noinline, gnu::cold]] bool Grow() {
    auto* chunk = new (std::nothrow) Entry[kChunk];
    if (chunk == nullptr) return false;
    // The chunk is this thread's for its life, so its frames' caches are
    // this thread's from the start (StartStackFrame only dates them).
    for (uint64_t i = 0; i < kChunk; ++i) chunk[i].env.cacheOwner = &tThreadToken;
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

thread_local CallFrameChunks tCallFrameChunks;

}  // namespace

namespace frame_stack {

void LeaveScriptFrameChunk() { tCallFrameChunks.LeaveChunk(); }

void* NewShortListBlock() {
  void* block = tSmallLists.Take();
  if (block == nullptr && ReallocBuffer(&block, kSmallList * sizeof(void*)) != 0) return nullptr;
  return block;
}

}  // namespace frame_stack

__thread ScriptFrameCursor tScriptFrameCursor;

// Out of line, so that taking a frame saves no registers for it.
[[gnu::noinline]] ScriptFrameEntry* TakeScriptFrameFromNextChunk() {
  return tCallFrameChunks.TakeFromNextChunk();
}

void* TakeSmallListBlock() { return tSmallLists.Take(); }

bool KeepSmallListBlock(void* block) { return tSmallLists.Keep(block); }

[[gnu::always_inline]] inline void ScriptCallFrame::Bind(JsEnvironment* parent_env,
                                                         const TArray<JsParamDecl*>& params,
                                                         const JsArgList* args,
                                                         const int64_t* paramSlots,
                                                         JsVariable** slots) {
  auto* entry = entry_;
  env = &entry->env;
  if ((status = StartStackFrame(entry, parent_env)) != 0) return;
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

[[gnu::always_inline]] inline void ScriptCallFrame::EndInline() {
  auto* entry = entry_;
  entry_ = nullptr;
  if (env == nullptr) {
    CallFrameStack::Give();
    return;
  }
  EndStackFrame(entry);
}

void ScriptCallFrame::End() { EndInline(); }

namespace {

// The records of the first held arguments of entry's frame (before or
// without its start) made undefined, their objects released.
[[gnu::always_inline]] inline void DropHeldArguments(ScriptFrameEntry* entry, uint32_t held) {
  for (uint32_t i = 0; i < held; ++i) {
    BmVariant& value = entry->env.embeddedRecords[i].value;
    ReleaseValueObject(value);
    SetKindDroppingText(&value, kKindUndefined);
  }
}

// DropHeldArguments out of line: a started frame holds none.
[[gnu::noinline]] void ReleaseHeldArguments(ScriptFrameEntry* entry, uint32_t held) {
  DropHeldArguments(entry, held);
}

// A taken frame that never started, with held arguments in its first
// records: they are released and the frame given back.
[[gnu::noinline]] void GiveBackHeldFrame(ScriptFrameEntry* entry, uint32_t held) {
  ReleaseHeldArguments(entry, held);
  CallFrameStack::Give();
}

// What Bind does on entry's frame for a held call (CallCodeHeld below):
// the unit's parameters, at most kEmbeddedRecords, whose records are the
// embedded ones that hold the arguments already. 0, or 5 without a block
// for the list (the records then still hold the arguments, listed as no
// variables).
[[gnu::always_inline]] inline int StartHeldFrame(ScriptFrameEntry* entry, JsEnvironment* parent_env,
                                                 const JsCompiledCode* unit, JsVariable** slots) {
  JsEnvironment* env = &entry->env;
  StartStackFrame(entry, parent_env);
  const uint64_t count = unit->paramNames.count;
  if (count == 0) return 0;
  assert(count <= JsEnvironment::kEmbeddedRecords);  // HeldArgumentsTarget's test
  static_assert(JsEnvironment::kEmbeddedRecords <= kSmallList);
  if (StartShortList(&env->variables, count) != 0) return 5;
  // No epoch moves, as the frame has no child yet.
  env->nameMask |= unit->paramNameMask;
  const uint64_t* names = unit->paramNames.data;
  const int64_t* paramSlots = unit->paramSlots.data;
  auto bind = [&](uint64_t i) __attribute__((always_inline)) {
    JsVariable* variable = &env->embeddedRecords[i];
    variable->slot = JsVariable::kSlotInUse;
    env->variables.data[i] = variable;
    variable->name = names[i];
    if (paramSlots[i] >= 0) slots[paramSlots[i]] = variable;
  };
  bind(0);
  for (uint64_t i = 1; i < count; ++i) bind(i);
  return 0;
}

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

// A held-argument call on slots of the unit's size, cleared, from the
// frame's start to its end; inline in both of CallHeldArguments' roads.
[[gnu::always_inline]] inline int RunHeldCall(uint64_t name, const JsSyntaxNode* declaration,
                                              const JsCompiledCode* unit, ScriptFrameEntry* entry,
                                              uint32_t count, JsEnvironment* env,
                                              JsVariable** slots, BmVariant* result) {
  const int started = StartHeldFrame(entry, env, unit, slots);
  const int status = RunScriptCall(
      name, declaration, unit, slots, &entry->env, started, env,
      [&](const JsSourcePos& position, JsEnvironment* call_env) {
        return StartHeldCallTrace(position, call_env, name, count);
      },
      result);
  // Arguments that the start could not bind (no block for the list).
  if (started != 0) ReleaseHeldArguments(entry, count);
  EndStackFrame(entry);
  return status;
}

// JsCode::leafCallee's marks.
constexpr uint8_t kLeafPlain = 1;
constexpr uint8_t kLeafFreeNames = 2;

// RunLeafProgram past its argument registers.
[[gnu::always_inline]] inline bool RunLeafSteps(const JsLeafProgram& program, int64_t* registers,
                                                int64_t* value) {
  for (uint32_t i = 0; i < program.literalCount; ++i) {
    registers[JsLeafProgram::kLiteralRegisters + i] = program.literals[i];
  }
  int64_t* out = registers + JsLeafProgram::kOperatorRegisters;
  for (uint32_t i = 0; i < program.operatorCount; ++i) {
    const JsLeafProgram::Operator& op = program.operators[i];
    if (!IntegerArithmeticFast(op.code, registers[op.left], registers[op.right], out)) return false;
    ++out;
  }
  *value = out[-1];
  return true;
}

// The free names' integers into their registers, as the callee's frame
// would find them: that frame holds only the parameters, none of them of
// these names, so its search goes on from its parent, env, the caller's
// frame. False when a name has no variable or holds no integer. Out of
// line, so that programs without free names keep their registers.
[[gnu::noinline]] bool FreeNameIntegers(const JsLeafProgram& program, JsEnvironment* env,
                                        int64_t* registers) {
  for (uint32_t i = 0; i < program.argumentCount; ++i) {
    if (program.arguments[i] != JsLeafProgram::kFreeName) continue;
    const JsVariable* variable = env->FindVariable(program.members[i]);
    if (variable == nullptr || variable->value.kind != kKindInteger) return false;
    registers[JsLeafProgram::kArgumentRegisters + i] = variable->value.integer;
  }
  return true;
}

// E's integer on the argument records (LeafProgramOf makes the program
// well formed). False when an argument E reads is no integer or an
// operator's integer case declines: as reading E in order would, since
// reading has no effect. A reader of its own: PeekedArithmetic on a frame
// of these arguments answers the same, but its shape tests and depth count
// cost more than a frame saves on calls like `(a - a % b) / b`.
bool RunLeafProgram(const JsLeafProgram& program, const JsVariable* arguments, JsEnvironment* env,
                    int64_t* value) {
  int64_t registers[JsLeafProgram::kMaxRegisters];
  if (program.freeNames != 0 && !FreeNameIntegers(program, env, registers)) return false;
  for (uint32_t i = 0; i < program.argumentCount; ++i) {
    if (program.arguments[i] == JsLeafProgram::kFreeName) continue;
    const BmVariant* read = &arguments[program.arguments[i]].value;
    if (const uint64_t atom = program.members[i]; atom != 0) {
      // A plain object's member, as the member read finds it (the first
      // of its name); any other holder, or no such member, declines.
      if (read->kind != kKindObject || read->object == nullptr ||
          !IsExactType<JsObject>(read->object)) {
        return false;
      }
      const JsMember* member = static_cast<const JsObject*>(read->object)->members.Find(atom);
      if (member == nullptr) return false;
      read = &member->value;
    }
    if (read->kind != kKindInteger) return false;
    registers[JsLeafProgram::kArgumentRegisters + i] = read->integer;
  }
  return RunLeafSteps(program, registers, value);
}

// A call of a unit whose body is only `return E` (leafProgram) answered
// without its frame: with every parameter given, E read on the argument
// records as the frame's slots would hold them gives the integer that the
// body returns. True with *result set, the arguments released and entry
// given back, the recursion level that the call entered left; false, with
// nothing done, when anything would make the frame's road differ (a traced
// call, an ActiveThread to bind) or E gives no integer so.
[[gnu::always_inline]] inline bool AnswerLeafReturn(const JsCompiledCode* unit,
                                                    ScriptFrameEntry* entry, uint32_t count,
                                                    JsEnvironment* env, BmVariant* result) {
  if (count != unit->paramNames.count || env == nullptr || CallTraceOn() ||
      (env->nameMask & gActiveThreadBit.load(std::memory_order_relaxed)) != 0) {
    return false;
  }
  int64_t value = 0;
  if (!RunLeafProgram(*unit->leafProgram, entry->env.embeddedRecords, env, &value)) return false;
  // Arguments E does not read may hold objects and texts.
  DropHeldArguments(entry, count);
  CallFrameStack::Give();
  RecursionCountDecrement();
  SetKindDroppingText(result, kKindInteger);
  result->integer = value;
  return true;
}

// A unit with more slots than a short call's array: its slots from the heap.
// Without memory for them the frame is not started and its held arguments
// are released. A leaf unit (callSlotCount) comes here too, and is
// answered without its frame when it can be, and then marks its call
// (code's leafCallee) for DirectLeafCall.
[[gnu::noinline]] int CallHeldArgumentsLong(uint64_t name, const JsSyntaxNode* declaration,
                                            const JsCompiledCode* unit, ScriptFrameEntry* entry,
                                            uint32_t count, JsEnvironment* env,
                                            BmVariant* result, const JsCode* code) {
  if (unit->leafProgram != nullptr && AnswerLeafReturn(unit, entry, count, env, result)) {
    // The direct road takes integer arguments alone, so no members.
    const JsLeafProgram& program = *unit->leafProgram;
    if (code->leafCallee == 0 && program.memberReads == 0) {
      code->leafCallee = program.freeNames != 0 ? kLeafFreeNames : kLeafPlain;
    }
    return 0;
  }
  JsCodeSlots slots;
  if (int status = slots.Start(unit->slotCount)) {
    RecursionCountDecrement();
    const int failed = WithFrame(status, declaration->pos, kFrameFunction, name);
    GiveBackHeldFrame(entry, count);
    return failed;
  }
  return RunHeldCall(name, declaration, unit, entry, count, env, slots.data(), result);
}

// A held-argument call of a unit of at most kShortSlots slots: they live
// in a plain array here, the first four cleared by fixed stores.
[[gnu::always_inline]] inline int CallHeldArguments(const JsCode* code, uint64_t name,
                                                    const JsSyntaxNode* declaration,
                                                    const JsCompiledCode* unit,
                                                    ScriptFrameEntry* entry, uint32_t count,
                                                    JsEnvironment* env, BmVariant* result) {
  if (int status = RecursionCountIncrement(code->node)) {
    GiveBackHeldFrame(entry, count);
    return status;
  }
  constexpr uint32_t kShortSlots = 12;
  constexpr uint32_t kFixed = 4;
  const uint32_t slot_count = unit->callSlotCount;
  if (slot_count > kShortSlots) {
    return CallHeldArgumentsLong(name, declaration, unit, entry, count, env, result, code);
  }
  JsVariable* slots[kShortSlots];
  for (uint32_t i = 0; i < kFixed; ++i) slots[i] = nullptr;
  for (uint32_t i = kFixed; i < slot_count; ++i) slots[i] = nullptr;
  return RunHeldCall(name, declaration, unit, entry, count, env, slots, result);
}

}  // namespace

int MoveHeldArguments(ScriptFrameEntry* entry, uint32_t count, OwnedArgs* list) {
  int status = 0;
  uint32_t moved = 0;
  for (; moved < count; ++moved) {
    BmVariant* slot = nullptr;
    if ((status = list->AppendSlot(&slot)) != 0) break;
    BmVariant& value = entry->env.embeddedRecords[moved].value;
    *slot = std::move(value);
    value.SetUndefined();
  }
  // The records from the first one not moved still hold their arguments.
  for (uint32_t i = moved; i < count; ++i) {
    BmVariant& value = entry->env.embeddedRecords[i].value;
    ReleaseValueObject(value);
    value.SetUndefined();
  }
  CallFrameStack::Give();
  return status;
}

namespace {

// A call whose callee answers from its leafProgram, with every argument an
// integer that QuickInteger reads: the program runs on them at once, with
// no frame taken. What AnswerLeafReturn gives on the frame's road, whose
// recursion entry does nothing here (RecursionEntryIsFree); reading the
// arguments and the callee has no effect, so their order does not matter.
// True with *value set; false, with nothing done, otherwise. kFreeNames:
// the program may read free names too (a site marked kLeafFreeNames),
// found as AnswerLeafReturn finds them; apart, so that the others' road
// stays as short.
template <bool kFreeNames>
[[gnu::noinline]] bool DirectLeafCall(const JsCode* code, JsCodeFrame* frame, int64_t* value) {
  const uint32_t count = code->count;
  JsEnvironment* env = frame->env;
  // AnswerLeafReturn's conditions, and the recursion guard's.
  if (count > JsLeafProgram::kMaxOperands || env == nullptr || CallTraceOn() ||
      (env->nameMask & gActiveThreadBit.load(std::memory_order_relaxed)) != 0 ||
      !RecursionEntryIsFree()) {
    return false;
  }
  int64_t arguments[JsLeafProgram::kMaxOperands];
  for (uint32_t i = 0; i < count; ++i) {
    if (!QuickInteger(code->list[i], frame, &arguments[i])) return false;
  }
  const JsFuncObject* function = nullptr;
  const JsCompiledCode* unit = HeldArgumentsTarget(CodeLookup(code, frame), count, &function);
  if (unit == nullptr || unit->leafProgram == nullptr ||
      (unit->leafProgram->memberReads | (kFreeNames ? 0 : unit->leafProgram->freeNames)) != 0 ||
      count != unit->paramNames.count) {
    return false;
  }
  const JsLeafProgram& program = *unit->leafProgram;
  int64_t registers[JsLeafProgram::kMaxRegisters];
  if (kFreeNames && program.freeNames != 0 && !FreeNameIntegers(program, env, registers)) {
    return false;
  }
  for (uint32_t i = 0; i < program.argumentCount; ++i) {
    const uint8_t parameter = program.arguments[i];
    if (kFreeNames && parameter == JsLeafProgram::kFreeName) continue;
    registers[JsLeafProgram::kArgumentRegisters + i] = arguments[parameter];
  }
  return RunLeafSteps(program, registers, value);
}

// CallCodeHeld's road with a frame. Here rather than beside the other
// compiled calls, so that the arguments, the frame's start, the body's run
// and the frame's end are one function. The frame is a bare entry of the
// stack rather than a ScriptCallFrame, whose fields would live in memory
// here (its address goes to the roads that leave), so that the common road
// keeps them in registers.
[[gnu::always_inline]] inline int CallCodeFramed(const JsCode* code, JsCodeFrame* frame,
                                                 BmVariant* out) {
  ScriptFrameEntry* entry = CallFrameStack::Take();
  if (entry == nullptr) return CallCodeEvaluated(code, frame, out);
  const uint32_t count = code->count;
  if (int status = EvalHeldArguments(code, frame, entry->env.embeddedRecords)) {
    GiveBackHeldFrame(entry, count);
    return status;
  }
  JsVariable* variable = CodeLookup(code, frame);
  const JsFuncObject* function = nullptr;
  const JsCompiledCode* unit = HeldArgumentsTarget(variable, count, &function);
  if (unit == nullptr) return CallHeldFallback(code, frame, entry, count, variable, out);
  // As CallWithArgs: the object's name and declaration are read first.
  int status = CallHeldArguments(code, function->name, function->target.declaration, unit,
                                 entry, count, frame->env, out);
  return status != 0 ? WithFrame(status, code->node->pos) : 0;
}

}  // namespace

int CallCodeHeld(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  return CallCodeFramed(code, frame, out);
}

int CallCodeLeafFirst(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  int64_t value = 0;
  const bool direct = code->leafCallee == kLeafFreeNames ? DirectLeafCall<true>(code, frame, &value)
                                                         : DirectLeafCall<false>(code, frame, &value);
  if (direct) {
    SetKindDroppingText(out, kKindInteger);
    out->integer = value;
    return 0;
  }
  return CallCodeHeld(code, frame, out);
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
    // the rest of the walk would find. The date first: most frames passed
    // are new ones whose cache never started, and another thread's frame
    // of the same date fails the owner's test.
    if (env->cacheEpoch == epoch && env->cacheOwner == &tThreadToken) {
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
