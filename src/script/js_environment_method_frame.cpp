// A class method's call from its frame's start to its end, on the thread's
// stack of call frames (CallInMethodFrame). Named to sort beside
// js_environment.cpp: a unity build compiles the two as one unit, so the
// frame stack's thread-locals are this unit's own and its steps inline here
// as they do in the plain calls' road.

#include "script/js_environment.h"

#include "js_code.h"
#include "js_eval_helpers.h"
#include "js_frame_stack.h"
#include "js_held_call.h"
#include "script/js_class_declaration.h"
#include "script/js_recursion_guard.h"
#include "script/js_standard_environments.h"
#include "script/js_type_decl.h"

using namespace frame_stack;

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

// The records of a method frame: first_name, then each parameter; 0 or 5.
[[gnu::always_inline]] inline int StartMethodRecords(CallFrameStack::Entry* entry,
                                                     uint64_t first_name, uint8_t first_flags,
                                                     const TArray<JsParamDecl*>& params) {
  JsEnvironment* env = &entry->env;
  static_assert(JsEnvironment::kEmbeddedRecords >= 2);
  if (params.count > 1) return AddMethodFrameVariables(entry, first_name, first_flags, params);
  // A method of at most one parameter (most of them): AddFrameVariables'
  // records laid out straight, without its loop.
  const uint64_t count = params.count + 1;
  if (int status = StartShortList(&env->variables, count)) return status;
  JsVariable* first = &env->embeddedRecords[0];
  first->slot = JsVariable::kSlotInUse;
  first->name = first_name;
  first->flags = first_flags;
  env->variables.data[0] = first;
  uint64_t mask = JsEnvironment::NameBit(first_name);
  if (count == 2) {
    JsVariable* second = &env->embeddedRecords[1];
    second->slot = JsVariable::kSlotInUse;
    second->name = params.data[0]->name;
    env->variables.data[1] = second;
    mask |= JsEnvironment::NameBit(second->name);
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
  if (params != 0) {
    // The first parameter straight, as most methods have one.
    JsVariable* const* records = env->variables.data + 1;  // past Request
    const int64_t* param_slots = unit->paramSlots.data;
    auto bind = [&](uint64_t i) __attribute__((always_inline)) {
      if (param_slots[i] >= 0) slot_data[param_slots[i]] = records[i];
    };
    bind(0);
    for (uint64_t i = 1; i < params; ++i) bind(i);
  }
  return RunCompiledCode(unit, env, slot_data);
}

// The arguments into their parameters' records (past first_name's), the
// body's run and the result: CallInMethodFrame on its started frame.
[[gnu::always_inline]] inline int RunMethodFrame(JsEnvironment* env, JsMethodDeclaration* method,
                                                 JsArgList* args, const JsMethodFrameRoads& roads,
                                                 BmVariant* result) {
  if (BmObject* doc_def = DocDefObject()) {
    if (int status = env->scopeObjects.Append(doc_def)) return status;
  }
  const uint64_t given = args != nullptr ? args->count : 0;
  if (given != method->params.count) {
    if (int status = roads.check_count(*method, given)) return status;
  }
  auto bind = [&](uint64_t i) __attribute__((always_inline)) {
    JsVariable* variable = env->variables.data[i + 1];
    const BmVariant& argument = *args->data[i];
    const JsParamDecl& param = *method->params.data[i];
    // The frame's records were just laid out: undefined, without a text.
    if (TakesValueAsIs(argument, param.type)) {
      CopyIntoFreshRecord(&variable->value, argument);
      return 0;
    }
    return roads.convert_argument(variable, param, argument, i);
  };
  // The first argument straight, as most methods take one.
  if (given != 0) {
    if (int status = bind(0)) return status;
    for (uint64_t i = 1; i < given; ++i) {
      if (int status = bind(i)) return status;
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
  // The returned value moves straight out of the frame, by its words, as
  // a plain call's does: a value without a text frees nothing, and the
  // frame's end makes the moved-out completion undefined.
  const JsTypeDecl& type = method->resultType;
  if (env->completion == kCompletionReturn) {
    BmVariant* value = &env->completionValue;
    if (TakesValueAsIs(*value, type)) {
      TakeReturnedValue(result, value);
      return 0;
    }
    return roads.deliver_converted(type, value, result);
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
  StartMethodStackFrame(entry, parent, self);
  int status = StartMethodRecords(entry, first_name, first_flags, method->params);
  if (status == 0) status = RunMethodFrame(&entry->env, method, args, roads, result);
  EndStackFrame(entry);
  return status;
}
