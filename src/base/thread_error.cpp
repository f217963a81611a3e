/*
 * Keeps one counted error per thread and turns failures into a status plus, where needed, an error
 * with text. The raising functions funnel into Raise, which builds the error, links an inner one
 * and installs it through SetThreadError; the errno and Windows-code mappers clear the slot first
 * and raise just for codes they have no status for. Later calls find the error again by its code,
 * so a caller must pass on the status it received: GetThreadError with another code discards the
 * current error.
 */
#include "base/thread_error.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "platform/ole_types.h"

namespace {

// The slot releases what it still holds when its thread ends, so a thread
// that is not a host thread does not leak its last error.
struct ErrorSlot {
  BmErrorInfo* error = nullptr;
  ~ErrorSlot() {
    if (error != nullptr) error->Release();
  }
};

thread_local ErrorSlot slot;

void Replace(BmErrorInfo* error) {
  // The slot points to the new error before the old one is released, so it never holds a freed
  // pointer.
  BmErrorInfo* old = slot.error;
  slot.error = error;
  if (old != nullptr) old->Release();
}

int Raise(const char* bytes, uint64_t n, bool with_inner, int32_t inner_code, uint8_t user,
          uint8_t final_user) {
  BmErrorInfo* error = BmErrorInfo::New(kStatusRaised);
  if (error == nullptr) return kStatusNotSupported;
  (void)error->message.AssignBytes(bytes, n);  // without it the status text stands
  error->user_error = user;
  error->final_user_error = final_user;
  if (with_inner) {
    // The lookup may itself replace the slot, and its result is only borrowed from there. The
    // extra reference keeps the inner error alive when SetThreadError drops the slot's: a count of
    // 1 becomes 2 here, then 1, held by the new error.
    error->inner = GetThreadError(inner_code);
    if (error->inner != nullptr) error->inner->AddRef();
  }
  SetThreadError(error);
  // Drops the creator's reference; the slot keeps its own.
  error->Release();
  return kStatusRaised;
}

int RaiseText(const char* message, uint8_t user, uint8_t final_user) {
  return Raise(message, strlen(message), false, 0, user, final_user);
}

int RaiseWithPrefix(const char* prefix, const char* name, const char* suffix) {
  BmStr text = StrConcat(BmStr::FromText(prefix), BmStr::FromText(name));
  text = StrConcat(text, BmStr::FromText(suffix));
  return RaiseError(text);
}

}  // namespace

void SetThreadError(BmErrorInfo* error) {
  // Taking the reference before Replace matters when error is already in the slot and has no other
  // holder: the count goes 1, 2, 1 instead of reaching zero.
  if (error != nullptr) error->AddRef();
  Replace(error);
}

BmErrorInfo* GetThreadError(int32_t code) {
  if (slot.error != nullptr && slot.error->code == code) return slot.error;
  // The old error goes first, so a pointer borrowed from an earlier call with another code may
  // dangle from here on, even when the allocation below fails.
  Replace(nullptr);
  BmErrorInfo* error = BmErrorInfo::New(code);
  if (error == nullptr) return nullptr;
  error->user_error = IsUserErrorCode(code) ? 1 : 0;
  slot.error = error;  // the slot takes the creator's reference
  return error;
}

BmErrorInfo* CurrentErrorFor(int32_t code) {
  return slot.error != nullptr && slot.error->code == code ? slot.error : nullptr;
}

void ClearThreadError() { Replace(nullptr); }

const char* GetLastRaisedMessageForTest() {
  return slot.error != nullptr ? slot.error->message.Text() : "";
}

void PushCallStackFrame(int32_t code, const JsSourcePos& position, int32_t kind,
                        uint64_t name_atom) {
  BmErrorInfo* error = GetThreadError(code);
  if (error == nullptr) return;
  if (error->call_stack == nullptr) {
    // Running out of memory here loses the frame, not the error.
    error->call_stack = new (std::nothrow) BmCallStack();
    if (error->call_stack == nullptr) return;
  }
  error->call_stack->Append(position, kind, name_atom);
}

int AddErrorParam(int32_t code, const char* name, const BmVariant& value) {
  if (BmErrorInfo* error = GetThreadError(code)) {
    (void)error->SetParam(name, value);  // a parameter is detail; the status stands
  }
  return code;
}

int AddErrorParamText(int32_t code, const char* name, const char* text) {
  BmVariant value;
  value.SetText(text);
  return AddErrorParam(code, name, value);
}

int RaiseError(const char* message) { return RaiseText(message, 0, 0); }

int RaiseError(const BmStr& message) {
  return Raise(message.Text(), message.length, false, 0, 0, 0);
}

int RaiseErrorWithInner(const char* message, int32_t inner_code) {
  return Raise(message, strlen(message), true, inner_code, 0, 0);
}

int RaiseUserError(const char* message) { return RaiseText(message, 1, 0); }

int RaiseUserErrorWithInner(const char* message, int32_t inner_code) {
  return Raise(message, strlen(message), true, inner_code, 1, 0);
}

int RaiseFinalUserError(const char* message) { return RaiseText(message, 1, 1); }

int RaiseUnknownProperty(const char* name) {
  return RaiseWithPrefix("Unknown object property: ", name, "");
}

int RaiseUnknownMethod(const char* name) { return RaiseWithPrefix("Unknown method: ", name, "()"); }

int StatusFromWin32Error(int64_t code, void* module) {
  ClearThreadError();
  switch (code) {
    case 2:  // file not found
    case 3:  // path not found
      return kStatusFileNotFound;
    case 5:  // access denied
      return kStatusAccessDenied;
    case 32:  // sharing violation
      return kStatusAlreadyOpened;
    case 80:   // file exists
    case 183:  // already exists
      return kStatusAlreadyExists;
    default:
      break;
  }
  // Automation result codes carry their own texts.
  if (code >= 0x80000000LL && code <= 0xFFFFFFFFLL) {
    // The code arrives as a positive 64-bit number, such as 2147942405 for 0x80070005; going
    // through uint32_t keeps its bits before HRESULT makes them signed.
    if (const char* text = OleResultText(static_cast<HRESULT>(static_cast<uint32_t>(code)))) {
      return RaiseError(text);
    }
  }
  if (auto fn = GetRuntimeHooks().system_error_text) return RaiseError(fn(code, module));
  return RaiseError(StrConcat(BmStr::FromText("System error "), Int64ToStr(code)));
}

int StatusFromErrno(int error_number) {
  ClearThreadError();
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return kStatusFileNotFound;
    case EACCES:
    case EPERM:
      return kStatusAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return kStatusAlreadyOpened;
    case EEXIST:
      return kStatusAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return kStatusDiskFull;
    default:
      break;
  }
  char buffer[256];
  // This needs the GNU strerror_r, which returns the text's address and may leave buffer unused.
  return RaiseError(strerror_r(error_number, buffer, sizeof(buffer)));
}

BmStr GetFailureText(int32_t status) {
  // An error left by an earlier failure is ignored unless its code matches: with code 8 in the
  // slot, status 20 gets its plain status text.
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->GetFullDesc() : GetStatusText(status);
}

BmStr GetFailureUserText(int32_t status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? error->GetUserDesc() : GetStatusText(status);
}

void LogStatus(int32_t status) { WriteLogLine("", GetFailureUserText(status).Text(), 255); }
