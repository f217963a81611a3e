// Raising an error into the calling thread's current error.
#pragma once

// Makes message the thread's current error and returns 8, the status of a
// raised error.
[[nodiscard]] int RaiseError(const char* message);

// Test seam: the message of the calling thread's last raised error, "" when
// none was raised.
const char* GetLastRaisedMessageForTest();
