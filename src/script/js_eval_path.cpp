// Reference paths: names, members, method calls, indexes and function
// calls, resolved through the environment chain and the scope objects.
#include <string>

#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "js_class_test.h"
#include "js_code.h"
#include "js_eval_helpers.h"
#include "script/js_active_thread.h"
#include "script/js_array.h"
#include "script/js_func_object.h"
#include "script/js_member_tables.h"
#include "script/js_object.h"
#include "script/js_recursion_guard.h"
#include "script/js_reference.h"
#include "script/js_syntax_node.h"

// Walks a path such as `a.b(c)[i]` from left to right, keeping the place reached so far in one
// JsReference. EvalPath first tries direct reads that take no extra hold on objects, then falls
// back to ResolvePath, which finds the first element and lets ApplyPathElem turn the current
// reference into the next one. The finished reference is then read by ReadReference or written by
// StoreReference, and both leave it empty. Status 0 is success; 15 from an object means it does
// not know the name, which lets a scope search go on and otherwise becomes a raised message.
CallTraceState* const gCallTraceState = &GetCallTraceState();

namespace {

// Interned on the first call and kept, so testing a path for `this` is one integer comparison.
uint64_t ThisLowerAtom() {
  static const uint64_t atom = MemberNameTable().InternText("this");
  return atom;
}

// A separate atom from the lower-case one: ResolveFirstName answers `This` with the last scope
// object, and `this` with env->thisObject.
uint64_t ThisUpperAtom() {
  static const uint64_t atom = MemberNameTable().InternText("This");
  return atom;
}

int RaiseNameMessage(uint64_t atom, const char* prefix, const char* suffix,
                     const JsSourcePos& position) {
  std::string message = prefix + NameOf(atom) + suffix;
  return RaiseWithFrame(message.c_str(), position);
}

}  // namespace

// An untraced start (token 0) has no end: InvokeCallHook would do nothing.
uint64_t StartCallTrace(const JsSourcePos& position, JsEnvironment* env, uint64_t name,
                        JsArgList* args) {
  if (!CallTraceOn()) return 0;
  return InvokeCallTraceHook(position, env, name, args);
}

// A handler, when given, replaces the lookup by name. The status comes back unchanged, so that
// callers can tell 15 (no such method) from a method that failed.
int CallTracedMethod(BmObject* object, uint64_t atom, JsArgList* args, JsEnvironment* env,
                     const JsSourcePos& position, BmVariant* result, JsMethodFn handler) {
  uint64_t token = StartCallTrace(position, env, atom, args);
  int status = handler != nullptr ? handler(object, args, env, position, result)
                                  : object->CallMethod(atom, args, env, position, result);
  // A failed call closes its trace too, with a null result.
  if (token != 0) InvokeCallHook(position, env, token, atom, status == 0 ? result : nullptr);
  return status;
}

// For an atom named foo the message is "foo() not defined".
int RaiseNotDefinedCall(uint64_t atom, const JsSourcePos& position) {
  return RaiseNameMessage(atom, "", "() not defined", position);
}

// Arguments run from left to right, each written straight into a slot that args already owns. When
// one fails, the earlier values stay in args, which belongs to the caller.
int JsSyntaxNode::EvalArgs(const TArray<JsSyntaxNode*>& nodes, JsEnvironment* env,
                           OwnedArgs* args) const {
  for (const JsSyntaxNode* node : nodes) {
    BmVariant* slot = nullptr;
    if (int status = args->AppendSlot(&slot)) return status;
    if (int status = node->EvalExpression(env, slot)) return status;
  }
  return 0;
}

// With compiled code, code->list stands in for elem.args and has to keep the same order; elem and
// env are then not used.
int JsSyntaxNode::EvalElemArgs(const JsPathElem& elem, JsEnvironment* env, OwnedArgs* args,
                               const JsCode* code, JsCodeFrame* frame) const {
  if (code == nullptr) return EvalArgs(elem.args, env, args);
  for (uint32_t i = 0; i < code->count; ++i) {
    BmVariant* slot = nullptr;
    if (int status = args->AppendSlot(&slot)) return status;
    if (int status = code->list[i]->run(code->list[i], frame, slot)) return status;
  }
  return 0;
}

// The compiled form of an index is the single child code->a, where arguments use code->list.
int JsSyntaxNode::EvalElemIndex(const JsPathElem& elem, JsEnvironment* env, BmVariant* value,
                                const JsCode* code, JsCodeFrame* frame) const {
  if (code == nullptr) return elem.index->EvalExpression(env, value);
  return code->a->run(code->a, frame, value);
}

namespace {

// Size of the pointer array on the stack in CallOnVariableText; a call with five arguments takes
// the general road.
constexpr uint64_t kBorrowedArgs = 4;

// `s.charAt(i)` and the other reading methods of a variable's text on the
// tree's road, with arguments that are literals or variables holding no
// object: the method reads the variable's bytes where they stand, as the
// compiled road does, instead of a copy. Reading such arguments has no
// effect, so reading them before the call sees the text is what the
// general road's order gives; no argument is a function a method could
// call back. False, with nothing evaluated, for anything else.
bool CallOnVariableText(const JsSyntaxNode& node, JsEnvironment* env, JsReference* ref,
                        int* status) {
  const JsPathElem& call = *node.path[1];
  // No trace hook is called on this road, so a traced run has to go the general way. The count
  // test also keeps borrowed[i] within its array.
  if (call.args.count > kBorrowedArgs || CallTraceOn()) return false;
  JsVariable* variable = env->FindVariable(node.path[0]->name);
  if (variable == nullptr || variable->value.kind != kKindString) return false;
  JsMethodFn handler = ReadOnlyStringMethod(call.name);
  if (handler == nullptr) return false;
  BmVariant* borrowed[kBorrowedArgs];
  for (uint64_t i = 0; i < call.args.count; ++i) {
    const JsSyntaxNode* arg = call.args[i];
    const BmVariant* value = nullptr;
    if (arg->kind == kNodeLiteral) {
      value = &arg->value;
    } else if (arg->kind == kNodePath && arg->path.count == 1 &&
               arg->path[0]->elemKind == kPathName && arg->path[0]->name != ThisLowerAtom()) {
      JsVariable* named = env->FindVariable(arg->path[0]->name);
      if (named != nullptr) value = &named->value;
    }
    // A null value covers both an argument of another form and a name that is no variable; the
    // general road then evaluates it or reports it.
    if (value == nullptr || value->kind == kKindObject) return false;
    borrowed[i] = const_cast<BmVariant*>(value);  // only read by the method
  }
  JsArgList list;
  list.data = borrowed;
  list.count = call.args.count;
  OwnedValue result;
  *status =
      CallStringMethodInPlace(variable->value.text, handler, &list, env, node.pos, &result.value);
  list.data = nullptr;  // the block is this frame's
  list.count = 0;
  // Status 2 passes without a frame, just as ApplyPathElem passes it for a method call on the
  // general road.
  if (*status == 0) {
    ref->SetValue(result.Take());
  } else if (*status != 2) {
    *status = WithFrame(*status, node.pos, kFrameMethod, call.name);
  }
  // True for a failed method as well: the call has been made and *status tells how it ended. False
  // would make ResolvePathWith run it a second time.
  return true;
}

}  // namespace

int JsSyntaxNode::ResolvePath(JsEnvironment* env, bool optional, JsReference* ref) const {
  return ResolvePathWith(env, optional, ref, nullptr, nullptr);
}

// codes, when given, runs parallel to path: codes->list[i] holds the compiled arguments or index
// of path[i]. For `a.b[i]`, ResolveFirstName leaves the value of a in ref, the first ApplyPathElem
// makes it the property b of that object, and the second reads b, evaluates i and leaves an
// element that is not yet read. optional matters to the first name alone.
int JsSyntaxNode::ResolvePathWith(JsEnvironment* env, bool optional, JsReference* ref,
                                  const JsCode* codes, JsCodeFrame* frame) const {
  ref->Clear();
  // The flag travels with the reference because PeekReference and StoreReference, which act on it
  // later, are given no environment.
  ref->restricted = env->restricted != 0;
  if (path.count == 0) return 3;
  const JsPathElem& first = *path[0];
  // With no thisObject the path goes on to ResolveFirstName, which raises the message for it.
  if (path.count == 2 && first.elemKind == kPathName && first.name == ThisLowerAtom() &&
      path[1]->elemKind == kPathName && env->thisObject != nullptr) {
    // `this.x`: the frame's `this` is kept alive by whoever made the frame,
    // so the property reference borrows it.
    ref->SetBorrowedProperty(env->thisObject, path[1]->name);
    return 0;
  }
  // This stays the answer for a path whose first element is neither a name nor a call.
  int status = 3;
  if (codes == nullptr && path.count == 2 && first.elemKind == kPathName &&
      path[1]->elemKind == kPathCall && first.name != ThisLowerAtom() &&
      CallOnVariableText(*this, env, ref, &status)) {
    if (status != 0) ref->Clear();
    return status;
  }
  if (first.elemKind == kPathName) {
    status = ResolveFirstName(first, env, optional, path.count == 1, ref);
  } else if (first.elemKind == kPathCall) {
    status = ResolveFirstCall(first, env, ref, codes != nullptr ? codes->list[0] : nullptr, frame);
  }
  for (uint64_t i = 1; status == 0 && i < path.count; ++i) {
    status = ApplyPathElem(*path[i], env, ref, codes != nullptr ? codes->list[i] : nullptr, frame);
  }
  // A failure part of the way along leaves ref empty, so the caller has nothing to release.
  if (status != 0) ref->Clear();
  return status;
}

// Caches the name of a path that is one plain name, or 0 for other nodes, `this` among them.
// Relaxed order is enough: the number depends on this node alone, so two threads that both compute
// it store the same value.
uint64_t JsSyntaxNode::ComputePlainName() const {
  uint64_t name = 0;
  if (kind == kNodePath && path.count == 1 && path[0]->elemKind == kPathName &&
      path[0]->name != ThisLowerAtom()) {
    name = path[0]->name;
  }
  plainName_.store(name, std::memory_order_relaxed);
  return name;
}

// The object is borrowed, with no reference added, so a caller has to finish with it before
// running script that could drop it. Null means the path is not `name.member` or its owner is not
// a plain object.
JsObject* JsSyntaxNode::FindMemberOwner(JsEnvironment* env) const {
  if (path.count != 2 || path[1]->elemKind != kPathName) return nullptr;
  const JsPathElem& first = *path[0];
  if (first.elemKind != kPathName) return nullptr;
  BmObject* object = nullptr;
  if (first.name == ThisLowerAtom()) {
    object = env->thisObject;
  } else if (JsVariable* variable = env->FindVariable(first.name)) {
    if (variable->value.kind == kKindObject) object = variable->value.object;
  }
  // The type must match exactly, since a derived class may answer its properties in its own way.
  if (object == nullptr || !IsExactType<JsObject>(object)) return nullptr;
  return static_cast<JsObject*>(object);
}

// The order is `this`, then variables, then the scope objects. With optional set, a name found
// nowhere gives a bare 3 and no message, which lets AssignValue create the variable.
int JsSyntaxNode::ResolveFirstName(const JsPathElem& elem, JsEnvironment* env, bool optional,
                                   bool single, JsReference* ref) const {
  const uint64_t atom = elem.name;
  if (atom == ThisLowerAtom()) {
    if (env->thisObject == nullptr) return RaiseWithFrame("'this' object is not defined", pos);
    // The value placed in ref holds a reference of its own, so one is added for it.
    env->thisObject->AddRef();
    BmVariant value;
    value.SetObject(env->thisObject);
    ref->SetValue(std::move(value));
    return 0;
  }
  if (JsVariable* variable = env->FindVariable(atom)) {
    // A lone name is bound to the variable itself, so that StoreReference can replace its value.
    // In `a.b` only the value of a is needed to go on.
    if (single) {
      ref->SetVariable(variable);
    } else {
      BmVariant value = variable->value;
      AddValueRef(value);
      ref->SetValue(std::move(value));
    }
    return 0;
  }
  // Tested after the variables, so a variable named `This` wins over the scope object.
  const bool is_this_scope = atom == ThisUpperAtom();
  if (!is_this_scope) {
    // From last to first: when scopeObjects[0] and scopeObjects[1] both have x, the one at index 1
    // answers.
    for (uint64_t i = env->scopeObjects.count; i-- > 0;) {
      BmObject* scope = env->scopeObjects[i];
      OwnedValue value;
      RestrictedPropertyRead read(env->restricted != 0);
      int status = scope->GetOwnProperty(atom, &value.value);
      // Only 15 moves the search to the next scope. Another failure ends it, so an error from a
      // getter is not hidden by a scope that also has the name.
      if (status == 15) continue;
      if (status != 0) return WithFrame(status, pos, kFrameProperty, atom);
      // For a lone name the value just read only proves that the scope has it. The reference keeps
      // the scope, so a store can reach the property, and a read asks the scope again.
      if (single) {
        scope->AddRef();
        ref->SetProperty(scope, atom);
      } else {
        ref->SetValue(value.Take());
      }
      return 0;
    }
  } else if (env->scopeObjects.count > 0) {
    BmObject* scope = env->scopeObjects[env->scopeObjects.count - 1];
    scope->AddRef();
    BmVariant value;
    value.SetObject(scope);
    ref->SetValue(std::move(value));
    return 0;
  } else {
    // `This` without a scope object gives a bare 3 even when optional is false.
    return 3;
  }
  if (optional) return 3;
  return RaiseNameMessage(atom, "", " not defined", pos);
}

// Arguments are evaluated before the callee is looked up, so an argument that assigns to the
// called name decides which function runs. A variable that holds no function does not hide a scope
// object's method of the same name.
int JsSyntaxNode::ResolveFirstCall(const JsPathElem& elem, JsEnvironment* env, JsReference* ref,
                                   const JsCode* code, JsCodeFrame* frame) const {
  OwnedArgs args;
  if (int status = EvalElemArgs(elem, env, &args, code, frame)) return status;
  const uint64_t atom = elem.name;
  if (JsVariable* variable = env->FindVariable(atom);
      variable != nullptr && variable->IsFuncObject()) {
    // The variable may vanish while the function runs (a callee may not
    // touch its caller's records, but the object must outlive the call).
    auto* function = static_cast<JsFuncObject*>(variable->value.object);
    function->AddRef();
    OwnedValue result;
    int status = CallFuncObject(function, &args.list, env, &result.value);
    function->Release();
    if (status != 0) return WithFrame(status, pos);
    ref->SetValue(result.Take());
    return 0;
  }
  for (uint64_t i = env->scopeObjects.count; i-- > 0;) {
    OwnedValue result;
    int status = CallTracedMethod(env->scopeObjects[i], atom, &args.list, env, pos, &result.value);
    // The next scope is tried with the same argument values; they are not evaluated again.
    if (status == 15) continue;
    if (status != 0) return WithFrame(status, pos, kFrameMethod, atom);
    ref->SetValue(result.Take());
    return 0;
  }
  return RaiseNotDefinedCall(atom, pos);
}

// Takes the value ref stands for, insists on an object or a string, and makes it the base of the
// next step. From there the local object owns one reference, which has to be either released
// before a return or handed to ref by SetProperty or SetElement.
int JsSyntaxNode::ApplyPathElem(const JsPathElem& elem, JsEnvironment* env, JsReference* ref,
                                const JsCode* code, JsCodeFrame* frame) const {
  OwnedValue current;
  if (ref->kind == JsReference::kVariable) {
    current.value = ref->variable->value;
    // The value needs its own hold, because an argument or index evaluated further down may
    // replace the variable.
    AddValueRef(current.value);
    ref->Clear();
  } else if (ref->kind == JsReference::kValue) {
    current.value = std::move(ref->value);
    // The object now belongs to current; emptying ref->value first keeps Clear from releasing it.
    ref->value.SetUndefined();
    ref->Clear();
  } else {
    if (int status = ReadReference(ref, &current.value)) return status;
  }

  BmObject* object = nullptr;
  // A null object falls through to the message below, as a number or undefined does.
  if (current.value.kind == kKindObject && current.value.object != nullptr) {
    object = current.value.object;
    current.value.SetUndefined();  // the reference moves to object
  } else if (current.value.kind == kKindString) {
    // current is this road's own copy of the text
    object = NewStringObject(static_cast<BmStr&&>(current.value.text));
    if (object == nullptr) return 5;
  } else {
    // For `n.foo()` with n = 5 this builds "Object required before '.foo()'"; for an index nothing
    // follows the dot.
    std::string message = "Object required before '.";
    if (elem.elemKind != kPathIndex) message += NameOf(elem.name);
    if (elem.elemKind == kPathCall) message += "()";
    message += "'";
    return RaiseWithFrame(message.c_str(), pos);
  }

  if (elem.elemKind == kPathName) {
    // Nothing is read yet: the next element, or the final read or store, decides what happens to
    // the property. The object's reference goes to ref.
    ref->SetProperty(object, elem.name);
    return 0;
  }
  if (elem.elemKind == kPathCall) {
    OwnedArgs args;
    if (int status = EvalElemArgs(elem, env, &args, code, frame)) {
      object->Release();
      return status;
    }
    OwnedValue result;
    int status = CallTracedMethod(object, elem.name, &args.list, env, pos, &result.value);
    // Released before the status is looked at, so none of the returns below has to do it.
    object->Release();
    if (status == 2) return status;
    if (status == 15) status = RaiseUnknownMethod(MemberNameTable().GetName(elem.name).Text());
    if (status != 0) return WithFrame(status, pos, kFrameMethod, elem.name);
    ref->SetValue(result.Take());
    return 0;
  }
  // A script object takes its index as a member name, so `o[1]` and `o["1"]` reach the same
  // member. Other objects take an integer position.
  if (IsScriptClass(object, "JsObject")) {
    // The key is the index's text, as EvalToStr gives it.
    OwnedValue key_value;
    if (int status = EvalElemIndex(elem, env, &key_value.value, code, frame)) {
      object->Release();
      return WithFrame(status, pos, kFrameElement);
    }
    BmStr key = key_value.value.ToStr();
    uint64_t atom = MemberNameTable().Intern(key);
    // Atom 0 is a failure only for a key that has text; an empty key goes on with atom 0.
    if (atom == 0 && key.length > 0) {
      object->Release();
      return 5;
    }
    ref->SetProperty(object, atom);
    return 0;
  }
  OwnedValue index;
  int64_t position = 0;
  int status = EvalElemIndex(elem, env, &index.value, code, frame);
  if (status == 0) status = index.value.ToInt64(&position);
  if (status != 0) {
    object->Release();
    return WithFrame(status, pos, kFrameElement);
  }
  // A negative index is passed on as a huge one: -1 becomes 18446744073709551615. The range is not
  // checked here but left to the object when the element is read or stored.
  ref->SetElement(object, static_cast<uint64_t>(position));
  return 0;
}

// Uses the reference up: a held value is moved out rather than copied, and ref is empty afterwards
// even when the read failed.
int JsSyntaxNode::ReadReference(JsReference* ref, BmVariant* result) const {
  int status = 0;
  if (ref->kind == JsReference::kValue) {
    *result = std::move(ref->value);
    ref->value.SetUndefined();
  } else {
    status = PeekReference(*ref, result);
  }
  ref->Clear();
  return status;
}

// Leaves ref as it was, so that ReadStoreTarget can read a place and the same reference can then
// store to it. On success the result holds its own reference.
int JsSyntaxNode::PeekReference(const JsReference& ref, BmVariant* result) const {
  int status = 0;
  switch (ref.kind) {
    case JsReference::kVariable:
      *result = ref.variable->value;
      AddValueRef(*result);
      break;
    case JsReference::kProperty: {
      RestrictedPropertyRead read(ref.restricted);
      status = ref.object->GetProperty(ref.name, result);
      if (status == 15) {
        status = RaiseUnknownProperty(MemberNameTable().GetName(ref.name).Text());
        status = WithFrame(status, pos);
      } else if (status != 0) {
        status = WithFrame(status, pos, kFrameProperty, ref.name);
      }
      break;
    }
    case JsReference::kElement:
      status = ref.object->GetElemByIndex(ref.index, result);
      if (status == 0) {
        // The element is given a reference here, while the value from GetProperty above is passed
        // on as it came.
        AddValueRef(*result);
      } else {
        if (status == 4) {
          std::string message = "Invalid array index: ";
          // The signed cast undoes the one in ApplyPathElem, so `a[-1]` is reported as -1.
          message += Int64ToStr(static_cast<int64_t>(ref.index)).Text();
          status = RaiseError(message.c_str());
        }
        status = WithFrame(status, pos, kFrameElement);
      }
      break;
    // A reference holding a plain value also ends here; ReadReference and ReadStoreTarget deal
    // with that kind before calling.
    default:
      status = 3;
  }
  return status;
}

// The caller keeps its own hold on value, and ref is emptied whether or not the store worked.
int JsSyntaxNode::StoreReference(JsReference* ref, const BmVariant& value) const {
  int status = 0;
  switch (ref->kind) {
    case JsReference::kVariable: {
      // The new value is held before the old one is let go: if both are the same object, the other
      // order could drop its last reference.
      AddValueRef(value);
      ReleaseValueObject(ref->variable->value);
      ref->variable->value = value;
      break;
    }
    case JsReference::kProperty: {
      // Setters that reach outside the sandbox ask who writes, as getters do.
      RestrictedPropertyRead access(ref->restricted);
      status = ref->object->SetProperty(ref->name, value);
      if (status == 15) status = RaiseUnknownProperty(MemberNameTable().GetName(ref->name).Text());
      break;
    }
    case JsReference::kElement: {
      RestrictedPropertyRead access(ref->restricted);
      status = ref->object->SetElemByIndex(ref->index, value);
      break;
    }
    // Reached by `f() = 1`, for example: the right side and the call have both run by then, and
    // the result is a value with no place to store to.
    default:
      status = RaiseError("l-value required");
  }
  ref->Clear();
  return status == 0 ? 0 : WithFrame(status, pos);
}

// False means that nothing was changed or evaluated with effect, so EvalPath can start over on the
// general road.
bool JsSyntaxNode::ReadVariableShortcut(JsEnvironment* env, BmVariant* result) const {
  if (path.count != 2 || path[0]->elemKind != kPathName || path[0]->name == ThisLowerAtom()) {
    return false;
  }
  const JsPathElem& second = *path[1];
  if (second.elemKind == kPathName && second.name == LengthAtom()) {
    // `s.length`, `a.length`: what the string's or array's getter answers,
    // without copying the text into a String object or taking the array.
    JsVariable* variable = env->FindVariable(path[0]->name);
    // The name may still belong to a scope object, which the general road will ask.
    if (variable == nullptr) return false;
    const BmVariant& value = variable->value;
    if (value.kind == kKindString) {
      result->SetInteger(static_cast<int64_t>(value.text.length));
      return true;
    }
    if (value.kind == kKindObject && value.object != nullptr && IsExactType<JsArray>(value.object)) {
      result->SetInteger(static_cast<int64_t>(static_cast<JsArray*>(value.object)->Count()));
      return true;
    }
    return false;
  }
  if (second.elemKind != kPathIndex) return false;
  // `a[i]` with an index that reading does not change (a literal or a plain
  // variable), so the order of the two reads does not matter: an integer
  // inside the array reads the element as GetElemByIndex does; every other
  // case (a miss, an edge, another index kind) takes the general road.
  const BmVariant* index = second.index->PeekPlainValue(env);
  if (index == nullptr || index->kind != kKindInteger) return false;
  JsVariable* variable = env->FindVariable(path[0]->name);
  if (variable == nullptr || variable->value.kind != kKindObject ||
      variable->value.object == nullptr || !IsExactType<JsArray>(variable->value.object)) {
    return false;
  }
  auto* array = static_cast<JsArray*>(variable->value.object);
  // The unsigned cast lets one comparison reject both ends: with three elements, index 3 fails,
  // and so does -1, which turns into a huge number.
  if (static_cast<uint64_t>(index->integer) >= array->Count()) return false;
  array->Read(static_cast<uint64_t>(index->integer), result);
  return true;
}

// The roads run from the cheapest to the general one. One that cannot answer must leave no effect
// behind, because the next begins again from the first name.
int JsSyntaxNode::EvalPath(JsEnvironment* env, BmVariant* result) const {
  if (JsVariable* variable = FindSimpleVariable(env)) {
    *result = variable->value;
    AddValueRef(*result);
    return 0;
  }
  // A present member of a plain object reads as the general road reads it
  // (JsObject::GetProperty), without taking and dropping the object.
  if (JsObject* owner = FindMemberOwner(env)) {
    // A missing member is not an error yet; the general road asks the object through GetProperty
    // and raises the message if that fails too.
    if (JsMember* member = owner->FindMember(path[1]->name)) {
      *result = member->value;
      AddValueRef(*result);
      return 0;
    }
  }
  if (ReadVariableShortcut(env, result)) return 0;
  JsReference ref;
  if (int status = ResolvePath(env, false, &ref)) return status;
  return ReadReference(&ref, result);
}

// Passes either the native function or the declaration and null for the other, which is how
// CallFunctionTarget tells them apart.
int JsSyntaxNode::CallFuncObject(JsFuncObject* function, JsArgList* args, JsEnvironment* env,
                                 BmVariant* result) const {
  return function->isNative ? CallFunctionTarget(this, function->name, function->target.native,
                                                 nullptr, args, env, result)
                            : CallFunctionTarget(this, function->name, nullptr,
                                                 function->target.declaration, args, env, result);
}

// A non-null native is called directly; otherwise declaration must be set, since its params are
// read. Arguments arrive already evaluated, and env is the environment the callee is started from.
int CallFunctionTarget(const JsSyntaxNode* call, uint64_t name, JsNativeFn native,
                       const JsSyntaxNode* declaration, JsArgList* args, JsEnvironment* env,
                       BmVariant* result) {
  const JsSourcePos& pos = call->pos;
  if (native != nullptr) {
    if (int status = StackHeadroomTest(call)) return status;
    uint64_t token = StartCallTrace(pos, env, name, args);
    // A native function writes to a local, so the caller's result stays untouched when it fails.
    BmVariant out;
    int status = native(name, args, env, pos, &out);
    if (token != 0) InvokeCallHook(pos, env, token, name, status == 0 ? &out : nullptr);
    if (status != 0) return WithFrame(status, pos, kFrameFunction, name);
    *result = std::move(out);
    return 0;
  }

  if (int status = RecursionCountIncrement(call)) return status;
  // Null when the function has no compiled form; the frame then gets null slot pointers.
  const JsCompiledCode* unit = JsCodeAccess::CompiledForm(declaration);
  JsCodeSlots slots;
  int status = unit != nullptr ? slots.Start(unit->slotCount) : 0;
  // Declared after slots on purpose: locals are destroyed in reverse order, so the frame, which is
  // given slots.data(), goes first.
  ScriptCallFrame frame(env, declaration->params, *args,
                        status == 0 && unit != nullptr ? unit->paramSlots.data : nullptr,
                        slots.data());
  // An earlier failure from slots.Start is kept and not overwritten by the frame's status.
  if (status == 0) status = frame.status;
  // A failed status is handed on here rather than returned at once, so both outcomes leave by the
  // same road. The lambda captures by reference and is valid only during this call.
  return RunScriptCall(
      name, declaration, unit, slots.data(), frame.env, status, env,
      [&](const JsSourcePos& position, JsEnvironment* call_env) {
        return StartCallTrace(position, call_env, name, args);
      },
      result);
}
