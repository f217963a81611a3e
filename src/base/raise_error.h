// Raising an error into the calling thread's current error: the raise
// operations live in thread_error.h; this header keeps the short include.
#pragma once

#include "base/thread_error.h"

// Test seam: the message of the calling thread's current error, "" when the
// thread has none. Valid while that error stays current.
const char* GetLastRaisedMessageForTest();
