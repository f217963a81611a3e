/*
 * Keeps the latest raised message per thread, so threads never overwrite each other's.
 */
#include "base/raise_error.h"

#include "base/bm_str.h"

namespace {
thread_local BmStr last_message;
}  // namespace

int RaiseError(const char* message) {
  last_message.AssignText(message);
  return 8;
}

const char* GetLastRaisedMessageForTest() { return last_message.Text(); }
