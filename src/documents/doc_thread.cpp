/*
 * Runs a script on a thread of its own for a document, with at most one such thread registered per
 * document. EvalDocThread parses the code, registers the thread in ActiveThread and starts it; Run
 * executes the tree, clears that registration and drops the document. ThreadLock guards
 * ActiveThread throughout, and stopping is only a request.
 */
#include "documents/doc_thread.h"

#include <mutex>

#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

XmDocThread::XmDocThread(XmDoc* doc, JsSyntaxNode* code) : doc_(doc), code_(code) {
  doc_->AddRef();
  caller_.Keep();
}

XmDocThread::~XmDocThread() {
  // Only a thread that never ran still owns these.
  if (code_ != nullptr) JsSyntaxNode::Delete(code_);
  if (doc_ != nullptr) doc_->Release();
}

void XmDocThread::Run() {
  const KeptCaller::Scope caller(&caller_);
  int status = 0;
  {
    // The inner block ends the environment before the syntax tree it executed is deleted.
    JsEnvironment env;
    status = MakeDocScopeChain(&env, doc_);
    if (status == 0) status = code_->ExecStatement(&env);
  }
  JsSyntaxNode::Delete(code_);
  code_ = nullptr;
  // A cancelled script is an expected end and is not logged; other failures have no caller to
  // return to, so the log is their only outlet.
  if (status != 0 && status != kStatusCancelled) LogStatus(status);
  running = false;
  {
    std::lock_guard<std::recursive_mutex> guard(doc_->ThreadLock);
    if (doc_->ActiveThread == this) doc_->ActiveThread = nullptr;
  }
  doc_->Release();
  doc_ = nullptr;
}

DocThreadHooks& GetDocThreadHooks() {
  static DocThreadHooks hooks;
  return hooks;
}

int EvalDocThread(XmDoc* doc, const BmStr& code, JsEnvironment* env, const JsSourcePos& position) {
  if (env != nullptr && env->restricted) return kStatusRestricted;
  JsSyntaxNode* tree = nullptr;
  // Parsed before the lock is taken, so a syntax error returns without touching the document.
  if (int status = ParseScript(code, position, &tree)) return status;
  // Held across the start: a script that finishes at once on its new thread must wait in Run
  // before it can clear ActiveThread.
  std::lock_guard<std::recursive_mutex> guard(doc->ThreadLock);
  if (doc->ActiveThread != nullptr) {
    JsSyntaxNode::Delete(tree);
    return kStatusNotSupported;
  }
  auto* thread = new XmDocThread(doc, tree);
  doc->ActiveThread = thread;
  auto* start = GetDocThreadHooks().start;
  const int status = start != nullptr ? start(thread) : thread->Start();
  if (status != 0) {
    // Nothing runs: the document must not stay marked busy.
    doc->ActiveThread = nullptr;
  }
  thread->Release();  // the running thread holds its own reference
  return status;
}

void KillDocActiveThread(XmDoc* doc) {
  std::lock_guard<std::recursive_mutex> guard(doc->ThreadLock);
  // Returns without waiting, so the script may still be running afterwards.
  if (doc->ActiveThread != nullptr) doc->ActiveThread->RequestStop();
}

bool DocActiveThreadIsRunning(XmDoc* doc) {
  std::lock_guard<std::recursive_mutex> guard(doc->ThreadLock);
  auto* thread = static_cast<XmDocThread*>(doc->ActiveThread);
  return thread != nullptr && thread->running;
}
