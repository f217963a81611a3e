// LuceneTask: the one thread of the process that serves every hosted
// full-text provider: after a pause it rebuilds the marked indexes, then
// lets each provider send one batch of its queue per pass, with the
// provider's application current, pausing 200 ms after each pass.
//
// A failure is reported ("FTI error: " on the host's message channel) and
// the thread goes on: a failed batch stays queued and is tried again after
// a pause; a failed rebuild keeps its marker for the next start.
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

// The pause before the thread's first work, and after a failed batch
// before the next try (tests shorten them).
extern uint64_t LuceneStartDelayMs;
extern uint64_t LuceneRetryPauseMs;
// A rebuild batch ends after this many documents, or once its text exceeds
// this many bytes (tests lower them).
extern uint64_t LuceneRebuildBatchDocs;
extern uint64_t LuceneRebuildBatchBytes;
inline constexpr uint64_t kLuceneStopWaitMs = 15000;
