/*
 * Carries one script error together with the inner error it wraps, and renders the chain as text.
 * The full description walks from this error inwards and prints each message with its call stack.
 * The user description first moves to the error marked for users, then prints that one with at
 * most one inner message. Script access to members goes through static tables shared by all
 * instances.
 */
#include "base/bm_error_info.h"

#include <cstring>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/script_hooks.h"
#include "base/status_code.h"
#include "base/str_view.h"

MemberHandlerTable BmErrorInfo::getters;
MemberHandlerTable BmErrorInfo::setters;
MemberHandlerTable BmErrorInfo::methods;

namespace {

void Append(BmStr* text, const BmStr& tail) { *text = StrConcat(*text, tail); }
void Append(BmStr* text, const char* tail) { Append(text, BmStr::FromText(tail)); }

BmStr FramedFrame(const CallStackFrame& frame) {
  BmStr text = BmStr::FromText("(");
  Append(&text, FormatCallStackFrame(frame));
  Append(&text, ")");
  return text;
}

// A call stack runs thousands of frames deep and a chain of inner errors as
// deep as the script's recursion: both are joined into one growing text,
// and the chain is walked, not recursed.
void AppendCallStack(const BmCallStack* stack, std::string* text) {
  if (stack == nullptr) return;
  for (uint64_t i = 0; i < stack->frames.count; ++i) {
    if (i > 0) text->append("\r\n");
    text->append("(");
    Append(text, FormatCallStackFrame(*stack->frames[i]));
    text->append(")");
  }
}

bool HasFrames(const BmCallStack* stack) { return stack != nullptr && stack->frames.count > 0; }

}  // namespace

BmErrorInfo* BmErrorInfo::New(int32_t error_code) {
  return new (std::nothrow) BmErrorInfo(error_code);
}

// Drops the reference held on each part; releasing inner may in turn destroy the next error of the
// chain.
BmErrorInfo::~BmErrorInfo() {
  if (params != nullptr) params->Release();
  if (call_stack != nullptr) call_stack->Release();
  if (inner != nullptr) inner->Release();
}

BmStr BmErrorInfo::GetClassName() const { return BmStr::FromText("BmErrorInfo"); }

int BmErrorInfo::GetValue(BmVariant* out) {
  out->SetString(GetFullDesc());
  return 0;
}

int BmErrorInfo::GetProperty(uint64_t atom, BmVariant* out) {
  return GetByTable(getters, this, atom, out);
}

int BmErrorInfo::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetByTable(setters, this, atom, value);
}

int BmErrorInfo::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos&, BmVariant* result) {
  return CallByTable(methods, this, atom, args, env, result);
}

bool BmErrorInfo::HasMember(uint64_t atom, bool* is_method) {
  return HasInTables(getters, setters, methods, atom, is_method);
}

// The object is made on first use and stays owned by the error, so the caller gets no reference of
// its own. The result is null when the hook yields no object, and the next call then tries again.
BmObject* BmErrorInfo::GetParams() {
  if (params == nullptr) params = GetScriptHooks().new_plain_object();
  return params;
}

int BmErrorInfo::SetParam(const char* name, const BmVariant& value) {
  BmObject* object = GetParams();
  if (object == nullptr) return 5;
  uint64_t atom = 0;
  if (int status = MemberNameTable().InternName(name, strlen(name), &atom)) return status;
  return object->SetProperty(atom, value);
}

// A lone parameter prints its value without its name. With message "Failed" and one parameter file
// = a.txt the text is "Failed:", then "a.txt" on the next line; with a second parameter the lines
// read "file: a.txt" and so on.
BmStr BmErrorInfo::GetMessageText() const {
  BmStr text = message.IsEmpty() ? GetStatusText(code) : message;
  if (params == nullptr) return text;
  const ScriptHooks& hooks = GetScriptHooks();
  uint64_t count = hooks.plain_object_member_count(params);
  if (count == 0) return text;
  Append(&text, ":");
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t atom = 0;
    BmVariant value;
    if (!hooks.plain_object_member(params, i, &atom, &value)) break;
    Append(&text, "\r\n");
    if (count > 1) {
      Append(&text, MemberNameTable().GetName(atom));
      Append(&text, ": ");
    }
    Append(&text, value.ToStr());
  }
  return text;
}

BmStr BmErrorInfo::GetCallStackDesc() const {
  std::string text;
  AppendCallStack(call_stack, &text);
  return ToStr(text);
}

BmStr BmErrorInfo::GetFullDesc() const {
  std::string text;
  for (const BmErrorInfo* e = this; e != nullptr; e = e->inner) {
    if (e != this) text.append("\r\n---\r\n");
    Append(&text, e->GetMessageText());
    if (e->call_stack != nullptr) {
      text.append("\r\n");
      AppendCallStack(e->call_stack, &text);
    }
  }
  return ToStr(text);
}

// The search starts at inner, so it never returns this error itself, and of several marked errors
// it gives the outermost.
BmErrorInfo* BmErrorInfo::FindUserError() const {
  for (BmErrorInfo* e = inner; e != nullptr; e = e->inner) {
    if (e->user_error) return e;
  }
  return nullptr;
}

BmErrorInfo* BmErrorInfo::FindFinalUserError() const {
  for (BmErrorInfo* e = inner; e != nullptr; e = e->inner) {
    if (e->final_user_error) return e;
  }
  return nullptr;
}

BmStr BmErrorInfo::GetUserDesc() const {
  // A final user error wins over a nearer plain user error: in a chain A, B (user), C (final), A
  // goes straight to C. Each recursive call starts strictly further in, so the recursion ends with
  // the chain.
  if (!final_user_error) {
    if (BmErrorInfo* found = FindFinalUserError()) return found->GetUserDesc();
  }
  if (!user_error) {
    if (BmErrorInfo* found = FindUserError()) return found->GetUserDesc();
  }
  BmStr text = GetMessageText();
  // Only the direct inner error adds its message here; deeper ones appear in GetFullDesc alone.
  if (inner != nullptr) {
    Append(&text, "\r\n");
    Append(&text, inner->GetMessageText());
  }
  if (!user_error) {
    // An error not marked for users also shows where it arose: frame 0, the innermost position, of
    // its own stack, or of the direct inner error's stack when its own is missing or empty.
    const BmCallStack* stack = HasFrames(call_stack) ? call_stack
                               : inner != nullptr && HasFrames(inner->call_stack)
                                   ? inner->call_stack
                                   : nullptr;
    if (stack != nullptr) {
      Append(&text, "\r\n");
      Append(&text, FramedFrame(*stack->frames[0]));
    }
  }
  return text;
}
