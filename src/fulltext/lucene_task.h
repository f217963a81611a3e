// LuceneTask: the one thread of the process that serves every hosted
// full-text provider: after a pause it rebuilds the marked indexes, then
// lets each provider send one batch of its queue per pass, with the
// provider's application current, pausing 200 ms after each pass.
//
// The stop clears the run flag and waits (bounded) until the thread has
// left its last managed call, so that "Terminate" never meets a call in
// progress.
#pragma once

#include <cstdint>

// ServerServiceHooks::uses_hosted_full_text: some database has a provider.
bool UsesHostedFullText();
// ServerServiceHooks::start_lucene_task: starts the thread once per process
// when a provider exists; 0, or 3 when the system cannot start it.
[[nodiscard]] int StartLuceneTask();
// Clears the run flag and waits until the thread has ended (at most
// kLuceneStopWaitMs); nothing without a thread.
void StopLuceneThread();
// Whether the thread was started and has not ended.
bool LuceneThreadRunning();

// The pause before the thread's first work (tests shorten it).
extern uint64_t LuceneStartDelayMs;
inline constexpr uint64_t kLuceneStopWaitMs = 15000;
