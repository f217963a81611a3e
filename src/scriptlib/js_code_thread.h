// JsCodeThread: the script class Thread, script code run on a thread of its
// own, and the ActiveThread object of every run.
//
// A script fills Param, then EvalCode or EvalCodeUrl parses the code and
// starts the thread; the body runs the code in a Global environment of its
// own with the variables ActiveThread (this object) and Param, then the
// post code (with the run flag set again, so that it runs to its end after
// Kill), logs a failure of the main code and clears the running flag. The
// running thread holds a reference to the object until its body ends.
//
// ActiveThread objects are never started: they remember the thread they
// were made for (the hosting thread, one reference held, so an object kept
// beyond its request stays safe to read) only to answer its class name.
//
// Threads: the creator writes the code and the parameters before the
// thread exists; the thread frees the code before it clears running. The
// post code may be replaced while the thread runs: it is swapped under the
// thread's lock and the body takes it out under the same lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "scriptlib/js_thread.h"

class JsObject;
class JsSyntaxNode;

class JsCodeThread : public JsThread {
 public:
  JsSyntaxNode* code = nullptr;       // owned; set by EvalCode, freed by the body
  JsObject* parameters = nullptr;     // one reference; "Param" inside the thread
  BmObject* hostingThread = nullptr;  // one reference; ActiveThread objects only
  JsSyntaxNode* postCode = nullptr;   // owned; guarded by lock()
  std::atomic<bool> cancelled{false};
  BmStr incumbency;

  static JsGetterTable getters;
  static JsMethodTable methods;

  // A new thread object (not running, empty parameters) with one reference;
  // host (may be null) gains a reference. Null when memory runs out.
  static JsCodeThread* New(BmObject* host);

  // Parses nothing: takes tree as the code and starts the thread. 3 when it
  // runs already (tree is then freed); 12 with a "tarvo" log line when a
  // parameter holds the request or response object; 3 when the system
  // cannot start a thread.
  [[nodiscard]] int StartWithCode(JsSyntaxNode* tree);
  // Replaces the post code (tree is owned afterwards).
  void SetPostCodeTree(JsSyntaxNode* tree);
  // What "CancelThreadByUniqueId" does: marks the thread cancelled and asks
  // it to stop.
  void Cancel();

  void Run() override;
  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~JsCodeThread() override;

 private:
  [[nodiscard]] int CheckParameters();
};

// Fills the member tables, binds the function Thread in the Global
// environment (not in the Safe one) and installs the ActiveThread factory.
// Tables and factory once; the binding again after the environments were
// made afresh. 0 or 5.
[[nodiscard]] int RegisterCodeThreadClass();
