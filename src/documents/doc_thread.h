// Document threads: one piece of script code per document running in the
// background with the document as its scope object and `this`.
//
// The document's thread lock guards its active-thread pointer (which holds
// no reference); lock order: the document's thread lock, then the thread's
// own lock, then the thread list's. The running thread holds one reference
// on the document until its code has ended, so the document outlives its
// scripts' references. A start that fails leaves no trace: the active
// thread is cleared, the code freed and the document reference given back,
// so the next EvalThread can succeed.
#pragma once

#include <cstdint>

#include "host/bm_thread.h"
#include "scriptlib/js_thread.h"

class JsEnvironment;
class JsSyntaxNode;
class XmDoc;
struct JsSourcePos;

class XmDocThread : public BmThread {
 public:
  XmDocThread(XmDoc* doc, JsSyntaxNode* code);
  void Run() override;

  std::atomic<bool> running{true};

 protected:
  ~XmDocThread() override;

 private:
  XmDoc* doc_;          // one reference, given back when the run ends
  JsSyntaxNode* code_;  // owned, freed when the run ends
  KeptCaller caller_;   // whom the code works for: the caller of EvalThread
};

// EvalThread: 21 for a restricted caller, 16 without code, the parser's
// status for a syntax error, 3 while a thread of the document is active,
// the start's status.
[[nodiscard]] int EvalDocThread(XmDoc* doc, const BmStr& code, JsEnvironment* env,
                                const JsSourcePos& position);
// Asks the active thread to stop (run flag and stop handler); never waits.
void KillDocActiveThread(XmDoc* doc);
bool DocActiveThreadIsRunning(XmDoc* doc);

// Test seam: how a document thread is started (unset: BmThread::Start).
struct DocThreadHooks {
  int (*start)(BmThread* thread) = nullptr;
};
DocThreadHooks& GetDocThreadHooks();
