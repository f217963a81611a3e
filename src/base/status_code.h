// Status codes: the integer every operation returns, 0 for success.
//
// A status names the kind of failure; the words of a particular failure
// travel beside it in the thread's current error (thread_error.h), which is
// meant only when the status is kStatusRaised or equals the error's own code.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

enum StatusCode : int32_t {
  kStatusOk = 0,
  kStatusInProgress = 1,
  kStatusCancelled = 2,  // also: a request handler answered the request itself
  kStatusNotSupported = 3,
  kStatusNotFound = 4,
  kStatusOutOfMemory = 5,
  kStatusDiskFull = 6,
  kStatusEndOfData = 7,
  kStatusRaised = 8,  // the text is in the thread's current error
  kStatusAlreadyExists = 9,
  kStatusAlreadyOpened = 10,
  kStatusNotModified = 11,
  kStatusInvalidArgument = 12,
  kStatusInvalidFormat = 13,
  kStatusInvalidDate = 14,
  kStatusNoMember = 15,  // callers fall back to another lookup
  kStatusArgumentCount = 16,
  kStatusUrlLocked = 17,
  kStatusNoMiddlewareContext = 18,
  kStatusAccessDenied = 19,
  kStatusFileNotFound = 20,
  kStatusRestricted = 21,
  kStatusDotNetCancelled = 23,
};

// The codes whose errors are written for end users: disk full, invalid
// date, access denied, file not found.
bool IsUserErrorCode(int32_t code);

// The text of a code, localised through the UI texts where the code has an
// identifier; "Unknown error" for a code without a text. Never fails.
BmStr GetStatusText(int32_t code);
