// Error, UserError, UiError, ExtractUserError, IsCancelError and
// RegisterGlobalEnvObject.
#include <cstring>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "builtins/log_error_functions.h"

namespace {

// The error object of a value, borrowed; null for any other value.
BmErrorInfo* ErrorOf(const BmVariant& value) {
  // An object value can still carry a null pointer, so that is ruled out before the class name is
  // read through it.
  if (value.kind != kKindObject || value.object == nullptr) return nullptr;
  // The class name must match exactly; without this test the cast below would treat an unrelated
  // object as an error.
  if (strcmp(value.object->GetClassName().Text(), "BmErrorInfo") != 0) return nullptr;
  return static_cast<BmErrorInfo*>(value.object);
}

int NewError(const BmVariant& message, BmErrorInfo* inner, bool user, BmVariant* result) {
  BmErrorInfo* error = BmErrorInfo::New(8);
  if (error == nullptr) return 5;
  error->message = message.ToStr();
  error->user_error = user ? 1 : 0;
  // ErrorOf only lends the inner error, so the new one takes a reference of its own.
  if (inner != nullptr) {
    inner->AddRef();
    error->inner = inner;
  }
  result->SetObject(error);
  return 0;
}

}  // namespace

TARVO_BUILTIN(ErrorFunction) {
  (void)env, (void)position;
  // One native function answers to two script names, and atom tells which was called; the name is
  // interned once, on the first call.
  static const uint64_t user_error = MemberNameTable().InternText("UserError");
  if (args->count == 0) return 16;
  BmErrorInfo* inner = nullptr;
  if (args->count > 1) {
    // A second argument has to be an error object: a plain text there gives 3 and is not ignored.
    inner = ErrorOf(*(*args)[1]);
    if (inner == nullptr) {
      (void)GetThreadError(3);
      return 3;
    }
  }
  return NewError(*(*args)[0], inner, atom == user_error, result);
}

// The user-interface mark has no field of its own here: a user error is
// what reaches the user's screen.
TARVO_BUILTIN(UiErrorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) return 16;
  return NewError(*(*args)[0], nullptr, true, result);
}

TARVO_BUILTIN(ExtractUserErrorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) {
    (void)GetThreadError(3);
    return 3;
  }
  BmErrorInfo* error = ErrorOf(*(*args)[0]);
  // An error object answers with its user description; any other value comes back as its own text.
  result->SetString(error != nullptr ? error->GetUserDesc() : (*args)[0]->ToStr());
  return 0;
}

TARVO_BUILTIN(IsCancelErrorFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count == 0) {
    (void)GetThreadError(3);
    return 3;
  }
  if (BmErrorInfo* error = ErrorOf(*(*args)[0])) {
    result->SetBool(error->code == 2);
    return 0;
  }
  // A value that is no error object counts as cancelled when its text begins with the text of
  // status 2, so a message with details after it still matches. The length test keeps memcmp
  // inside the shorter text.
  BmStr text = (*args)[0]->ToStr();
  BmStr cancelled = GetStatusText(2);
  result->SetBool(text.length >= cancelled.length &&
                  memcmp(text.Text(), cancelled.Text(), cancelled.length) == 0);
  return 0;
}

TARVO_BUILTIN(RegisterGlobalEnvObjectFunction) {
  (void)env, (void)atom, (void)position, (void)result;
  if (args->count == 0) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  return AppendGlobalScopeObject(object);
}
