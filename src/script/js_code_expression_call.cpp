// Compiled calls: of a function a name holds, of an object's method and
// of `new`, with their arguments evaluated in order or read in place.
#include <cassert>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "js_class_test.h"
#include "js_code_expression_helpers.h"
#include "js_code_handlers.h"
#include "js_eval_helpers.h"
#include "js_held_call.h"
#include "script/js_array.h"
#include "script/js_class_declaration.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_operators.h"
#include "script/js_token.h"

namespace {

// A call's road once its arguments are evaluated into args and variable
// is what its name reads (null: no variable).
int CallWithArgs(const JsCode* code, JsCodeFrame* frame, JsVariable* variable, OwnedArgs* args,
                 BmVariant* out) {
  JsEnvironment* env = frame->env;
  const JsSourcePos& pos = code->node->pos;
  if (variable != nullptr && variable->value.kind == kKindObject &&
      variable->value.object != nullptr && IsExactType<JsFuncObject>(variable->value.object)) {
    // A function object only names its target (a declaration the tree owns,
    // or a built-in's code), so the call reads both first and needs no
    // reference: the variable may drop the object while the call runs.
    const auto* function = static_cast<const JsFuncObject*>(variable->value.object);
    const uint64_t name = function->name;
    const bool native = function->isNative != 0;
    JsNativeFn callback = native ? function->target.native : nullptr;
    const JsSyntaxNode* declaration = native ? nullptr : function->target.declaration;
    if (native) {
      if (int status = args->HandOut()) return status;
    }
    // The result is written only on success.
    int status = CallFunctionTarget(code->node, name, callback, declaration, &args->list, env, out);
    return status != 0 ? WithFrame(status, pos) : 0;
  }
  if (int status = args->HandOut()) return status;
  if (variable != nullptr && variable->IsFuncObject()) {
    // The object must outlive the call even if its variable goes.
    auto* function = static_cast<JsFuncObject*>(variable->value.object);
    function->AddRef();
    OwnedValue result;
    int status = JsCodeAccess::CallFunction(code->node, function, &args->list, env, &result.value);
    function->Release();
    if (status != 0) return WithFrame(status, pos);
    result.TakeInto(out);
    return 0;
  }
  for (uint64_t i = env->scopeObjects.count; i-- > 0;) {
    OwnedValue result;
    int status =
        CallTracedMethod(env->scopeObjects[i], code->atom, &args->list, env, pos, &result.value);
    if (status == 15) continue;
    if (status != 0) return WithFrame(status, pos, kFrameMethod, code->atom);
    result.TakeInto(out);
    return 0;
  }
  return RaiseNotDefinedCall(code->atom, pos);
}

}  // namespace

[[gnu::noinline]] int IndexArgument(const JsCode* code, JsCodeFrame* frame, BmVariant* record) {
  // An array and index in slots are read once, and the element lent into
  // the record as CodeIndex lends it (an object gains its reference).
  JsArray* array = nullptr;
  uint64_t position = 0;
  if (SlotIndexedArray(code, frame, &array, &position) && array != nullptr) {
    array->Lend(position, record);
    AddValueRef(*record);
    return 0;
  }
  return CodeIndex(code, frame, record);
}

int CallHeldFallback(const JsCode* code, JsCodeFrame* frame, ScriptFrameEntry* entry,
                     uint32_t count, JsVariable* variable, BmVariant* out) {
  OwnedArgs args(true);
  if (int status = MoveHeldArguments(entry, count, &args)) return status;
  return CallWithArgs(code, frame, variable, &args, out);
}

[[gnu::noinline]] int CallCodeEvaluated(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedArgs args(true);
  if (int status = EvalArgCodes(code, frame, &args)) return status;
  return CallWithArgs(code, frame, CodeLookup(code, frame), &args, out);
}

int CodeCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  if (code->count <= JsEnvironment::kEmbeddedRecords) {
    if (code->leafCallee != 0) [[unlikely]] return CallCodeLeafFirst(code, frame, out);
    return CallCodeHeld(code, frame, out);
  }
  return CallCodeEvaluated(code, frame, out);
}

int CodePath(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  JsReference ref;
  if (int status = JsCodeAccess::ResolvePathWith(code->node, frame->env, &ref, code, frame)) {
    return status;
  }
  return JsCodeAccess::ReadReference(code->node, &ref, out);
}

int CodeNew(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  OwnedValue constructor;
  if (int status = Run(code->a, frame, &constructor.value)) return status;
  OwnedArgs args;
  if (int status = EvalArgCodes(code, frame, &args)) return status;
  return JsCodeAccess::Construct(code->node, frame->env, &constructor.value, &args, out);
}

namespace {

constexpr uint32_t kBorrowedArgs = 4;

// An argument list over the caller's own block of pointers: it never owns
// the block, so its end asks the allocator for nothing.
class LentArgs {
 public:
  LentArgs(BmVariant** values, uint32_t count) {
    new (&list) JsArgList();
    list.data = values;
    list.count = count;
  }
  LentArgs(const LentArgs&) = delete;
  LentArgs& operator=(const LentArgs&) = delete;
  ~LentArgs() {}  // the list is not ended: the block is the caller's
  union {
    JsArgList list;
  };
};

// The arguments' values where they are, when every argument is a literal
// or a name with a variable (reading them has no effect, so reading all of
// them first is what evaluating them in order gives); false otherwise.
// With computed (kBorrowedArgs values), an element that CodePeek reads and
// an integer that ComputedIndex makes (held there) are taken too.
[[gnu::always_inline]] inline bool BorrowArgs(const JsCode* code, JsCodeFrame* frame,
                                              BmVariant** values,
                                              BmVariant* computed = nullptr) {
  if (code->count > kBorrowedArgs) return false;
  for (uint32_t i = 0; i < code->count; ++i) {
    const JsCode* arg = code->list[i];
    const BmVariant* value = nullptr;
    if (arg->run == CodeName) {
      // What CodePeek reads of a name, without its tests of other code.
      const JsVariable* variable = arg->slot >= 0 ? frame->slots[arg->slot] : nullptr;
      value = variable != nullptr ? &variable->value : CodePeekRest(arg, frame);
    } else if (arg->run == CodeLiteral) {
      value = &arg->literal;
    } else if (computed != nullptr && arg->run == CodeIndex) {
      value = PeekArrayElement(arg, frame);
    } else if (computed != nullptr && arg->run == CodeBinary) {
      int64_t integer = 0;
      if (ComputedIndex(arg, frame, &integer, 4)) {
        computed[i].SetInteger(integer);
        value = &computed[i];
      }
    }
    if (value == nullptr) return false;
    values[i] = const_cast<BmVariant*>(value);  // only read by the callee
  }
  return true;
}

// The call itself, on the held object (its reference is dropped here) and
// the evaluated or borrowed arguments. While calls are not traced, a class
// object's method and an array's handler are called straight away: the
// trace hooks would do nothing.
[[gnu::always_inline]] inline int CallHeldObject(const JsCode* code, JsCodeFrame* frame,
                                                 BmObject* object, JsArgList* list,
                                                 JsMethodFn handler, bool class_object,
                                                 bool traced, BmVariant* out) {
  const JsSourcePos& pos = code->node->pos;
  OwnedValue result;
  int status = 0;
  if ((class_object || handler != nullptr) && !traced) {
    status = class_object ? CallClassObjectMethod(object, code->atom, list, pos, &result.value)
                          : handler(object, list, frame->env, pos, &result.value);
  } else {
    status = CallTracedMethod(object, code->atom, list, frame->env, pos, &result.value, handler);
  }
  object->Release();
  if (status == 2) return status;
  if (status == 15) status = RaiseUnknownMethod(MemberNameTable().GetName(code->atom).Text());
  if (status != 0) return WithFrame(status, pos, kFrameMethod, code->atom);
  result.TakeInto(out);
  return 0;
}

[[gnu::noinline]] int CallWithEvaluatedArgs(const JsCode* code, JsCodeFrame* frame,
                                            BmObject* object, JsMethodFn handler, bool class_object,
                                            BmVariant* out) {
  OwnedArgs args(handler != nullptr || class_object);
  if (int status = EvalArgCodes(code, frame, &args)) {
    object->Release();
    return status;
  }
  return CallHeldObject(code, frame, object, &args.list, handler, class_object, CallTraceOn(),
                        out);
}

// `s.charAt(i)` and the other reading methods of a text (a variable's, or
// an array element's), with arguments that BorrowArgs reads
// (`s.indexOf(k[j], at + 1)` too): the method reads the text where it
// stands instead of the tree's copy of it. Reading the arguments first is
// what evaluating them in order gives, and an argument that is an object
// (a function a method could call back) sends the call to the tree.
// False, with nothing evaluated, for anything else.
[[gnu::always_inline]] inline bool CallTextMethodInPlace(const JsCode* code, JsCodeFrame* frame,
                                                         const BmStr& text, BmVariant* out,
                                                         int* status) {
  JsMethodFn handler = code->textMethod;
  BmVariant* borrowed[kBorrowedArgs];
  BmVariant computed[kBorrowedArgs];  // integers only: nothing to release
  if (!BorrowArgs(code, frame, borrowed, computed)) return false;
  for (uint32_t i = 0; i < code->count; ++i) {
    if (borrowed[i]->kind == kKindObject) return false;
  }
  LentArgs lent(borrowed, code->count);
  OwnedValue result;
  const JsSourcePos& pos = code->node->pos;
  *status = CallStringMethodInPlace(text, handler, &lent.list, frame->env, pos, &result.value);
  if (*status == 0) {
    result.TakeInto(out);
  } else if (*status != 2) {
    *status = WithFrame(*status, pos, kFrameMethod, code->atom);
  }
  return true;
}

bool CallOnTextInPlace(const JsCode* code, JsCodeFrame* frame, BmVariant* out, int* status) {
  if (code->textMethod == nullptr || CallTraceOn()) return false;
  JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindString) return false;
  return CallTextMethodInPlace(code, frame, variable->value.text, out, status);
}

// The guard of push's static is read only on an array's road: a class
// object's call, the common one, passes it by.
bool IsPushHandler(JsMethodFn handler) {
  static const JsMethodFn push = ArrayPushHandler();
  return handler == push;
}

}  // namespace

int CodeIndexTextCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  // The element's text is read where it lies; the method only reads it,
  // and no argument is an object that could call back and change the
  // array meanwhile.
  uint64_t position = 0;
  if (!CallTraceOn()) {
    if (const JsArray* array = IndexedArray(code, frame, &position)) {
      BmVariant scratch;
      const BmVariant& element = array->View(position, &scratch);
      int status = 0;
      if (element.kind == kKindString &&
          CallTextMethodInPlace(code, frame, element.text, out, &status)) {
        return status;
      }
    }
  }
  return code->c->run(code->c, frame, out);
}

int CodeMethodCall(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  BmObject* object = FirstObject(code, frame);
  if (object == nullptr) {
    int status = 0;
    if (CallOnTextInPlace(code, frame, out, &status)) return status;
    return JsCodeAccess::EvalPath(code->node, frame->env, out);
  }
  object->AddRef();
  // An array's CallMethod calls its table's handler of the name; those
  // handlers, and a class object's methods, only read the argument list, so
  // it may stay in its holder.
  JsMethodFn handler =
      code->arrayMethod != nullptr && IsExactType<JsArray>(object) ? code->arrayMethod : nullptr;
  const bool class_object = handler == nullptr && IsClassObjectType(object);
  // A class method copies its arguments into its parameters before any
  // script runs, and `push` copies them into the array: both may read the
  // caller's variables and literals where they are instead of copies.
  // While calls are traced the collector's script sees the arguments
  // first, so they are copied as before; the switch read here holds for
  // the call, as nothing runs between.
  BmVariant* borrowed[kBorrowedArgs];
  if ((class_object || (handler != nullptr && IsPushHandler(handler))) && !CallTraceOn() &&
      BorrowArgs(code, frame, borrowed)) {
    LentArgs lent(borrowed, code->count);
    return CallHeldObject(code, frame, object, &lent.list, handler, class_object, false, out);
  }
  return CallWithEvaluatedArgs(code, frame, object, handler, class_object, out);
}

namespace {

// `s.m(i)`'s text held by a variable and the integer index QuickInteger
// reads, while calls are not traced; null, with nothing evaluated, else.
const BmStr* IndexedText(const JsCode* code, JsCodeFrame* frame, int64_t* at) {
  if (CallTraceOn()) return nullptr;
  const JsVariable* variable = CodeLookup(code->a, frame);
  if (variable == nullptr || variable->value.kind != kKindString) return nullptr;
  return QuickInteger(code->list[0], frame, at) ? &variable->value.text : nullptr;
}

}  // namespace

bool TextCodeAt(const JsCode* code, JsCodeFrame* frame, int64_t* value) {
  int64_t at = 0;
  const BmStr* text = IndexedText(code, frame, &at);
  if (text == nullptr || at < 0 || static_cast<uint64_t>(at) >= text->length) return false;
  *value = static_cast<unsigned char>(text->Text()[at]);
  return true;
}

int CodeTextCodeAt(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  int64_t value = 0;
  if (TextCodeAt(code, frame, &value)) {
    out->SetInteger(value);
    return 0;
  }
  return CodeMethodCall(code, frame, out);
}

bool TextCharAtEquals(const JsCode* code, JsCodeFrame* frame, const BmStr& text, bool* same) {
  int64_t at = 0;
  const BmStr* read = IndexedText(code, frame, &at);
  if (read == nullptr) return false;
  // Outside the text the character is the empty text.
  if (at < 0 || static_cast<uint64_t>(at) >= read->length) {
    *same = text.length == 0;
  } else {
    *same = text.length == 1 && text.Text()[0] == read->Text()[at];
  }
  return true;
}

int CodeTextCharAt(const JsCode* code, JsCodeFrame* frame, BmVariant* out) {
  int64_t at = 0;
  const BmStr* text = IndexedText(code, frame, &at);
  if (text == nullptr) return CodeMethodCall(code, frame, out);
  BmStr part;  // empty outside the text
  if (at >= 0 && static_cast<uint64_t>(at) < text->length) {
    if (int status = part.AssignBytes(text->Text() + at, 1)) {
      return WithFrame(status, code->node->pos, kFrameMethod, code->atom);
    }
  }
  out->SetString(static_cast<BmStr&&>(part));
  return 0;
}
