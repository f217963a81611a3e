// The stop control of the main thread and what wakes it.
//
// Stands in for the service control dispatcher's STOP and SHUTDOWN controls
// and for the WM_QUIT message of the hidden daemon window: SIGTERM and
// SIGINT are the stop control (a service manager sends SIGTERM, a terminal
// SIGINT), and another thread of the process posts a quit event. Both reach
// the main thread through one self-pipe that it polls, together with an
// optional input descriptor (the console). Not done here: messages between
// processes other than the two signals.
#pragma once

namespace platform {

// Installs the SIGTERM and SIGINT handlers (once per process; later calls
// do nothing). 0, or the errno value of the failure.
[[nodiscard]] int InstallStopSignalHandlers();

// True once a stop signal has arrived (sticky).
bool StopSignalReceived();

// Wakes the waiting main thread with a quit event; any thread, any time.
void PostQuitEvent();

enum class MainThreadEvent { kTimeout, kStopSignal, kQuit, kInputReady };

// Waits up to timeout_ms (negative: without a limit) for a stop signal, a
// quit event or input on input_fd (-1 for none). A signal or quit event is
// consumed by the call that reports it; a signal that arrived earlier is
// reported again only through StopSignalReceived.
MainThreadEvent WaitForMainThreadEvent(int timeout_ms, int input_fd);

// Test seam: forgets signals and quit events seen so far.
void ResetStopControlForTest();

}  // namespace platform
