// The calling thread's current error and the operations that raise it.
//
// Each thread has one slot holding nothing or one counted reference to a
// BmErrorInfo. Raising builds an error, makes it current and returns 8;
// callers pass the status upwards unchanged and may add parameters, an inner
// error or call-stack frames on the way. Success does not clear the slot, so
// a stale error stays until replaced: a reader must first check that the
// error's code equals the status in hand (CurrentErrorFor).
#pragma once

#include <cstdint>

#include "base/bm_error_info.h"
#include "base/js_source_pos.h"

// Replaces the current error (releasing the old one) and adds one
// reference to the new one; the caller keeps its own.
void SetThreadError(BmErrorInfo* error);
// The current error when its code equals code; otherwise a fresh error with
// that code (user-error flag for 6, 14, 19, 20) replaces it. Borrowed; null
// (and the slot empty) when memory runs out.
BmErrorInfo* GetThreadError(int32_t code);
// The current error when it exists and carries code, else null. Borrowed.
BmErrorInfo* CurrentErrorFor(int32_t code);
// Releases the current error and empties the slot (a thread's end).
void ClearThreadError();

// Appends a frame to the call stack of GetThreadError(code).
void PushCallStackFrame(int32_t code, const JsSourcePos& position, int32_t kind,
                        uint64_t name_atom);
// Sets a named parameter on GetThreadError(code) (for instance "FilePath")
// and returns code, so a wrapper can write `return AddErrorParam(20, ...)`.
int AddErrorParam(int32_t code, const char* name, const BmVariant& value);
int AddErrorParamText(int32_t code, const char* name, const char* text);

// Each makes a new error with code 8 current and returns 8; 3 with the
// current error unchanged when the error cannot be allocated.
[[nodiscard]] int RaiseError(const char* message);
[[nodiscard]] int RaiseError(const BmStr& message);
// The inner error is GetThreadError(inner_code), fetched before the new
// error becomes current.
[[nodiscard]] int RaiseErrorWithInner(const char* message, int32_t inner_code);
[[nodiscard]] int RaiseUserError(const char* message);
[[nodiscard]] int RaiseUserErrorWithInner(const char* message, int32_t inner_code);
[[nodiscard]] int RaiseFinalUserError(const char* message);
// "Unknown object property: <name>"
[[nodiscard]] int RaiseUnknownProperty(const char* name);
// "Unknown method: <name>()"
[[nodiscard]] int RaiseUnknownMethod(const char* name);

// Maps a Windows-style error code after clearing the current error: 2, 3 ->
// 20; 5 -> 19; 32 -> 10; 80, 183 -> 9. Any other code raises the system's
// text for it and returns 8. module is passed to the system-text hook.
[[nodiscard]] int StatusFromWin32Error(int64_t code, void* module = nullptr);
// The same for an errno value: ENOENT, ENOTDIR -> 20; EACCES, EPERM -> 19;
// EBUSY, ETXTBSY -> 10; EEXIST -> 9; ENOSPC, EDQUOT -> 6. Any other value
// raises the C library's text for it and returns 8.
[[nodiscard]] int StatusFromErrno(int error_number);

// The text of a failed status: the current error's full description (for
// logs and developers) or user text when it carries the status, else the
// status text.
BmStr GetFailureText(int32_t status);
BmStr GetFailureUserText(int32_t status);
// Writes the user text of a failed status to the default log at level 255.
void LogStatus(int32_t status);
