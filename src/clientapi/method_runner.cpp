/*
 * Runs a form METHOD on an element and hands back its value, error and statistics. RunFormMethod
 * makes a runner, binds the arguments and either executes at once or starts a thread; both ways
 * meet in Execute, which builds a fresh script environment and runs the METHOD's expression in it.
 * Arguments must be bound before a run, even for a METHOD without parameters. During a synchronous
 * run the runner also reaches into the caller's environment, to link nested progress and to leave
 * the statistics there. Outcomes other threads may read are kept under stateLock_, while the
 * progress element has a separate shared lock.
 */
#include "clientapi/method_runner.h"

#include <cstring>
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/form_method_calls.h"
#include "clientapi/xm_method_param_object.h"
#include "elements/elem_expr.h"
#include "elements/elem_factory.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"

JsGetterTable XmMethodRunner::getters;
JsSetterTable XmMethodRunner::setters;
JsMethodTable XmMethodRunner::methods;

namespace {

// Re-entered by the thread that holds it, so a CRITICAL-SECTION METHOD
// that calls another one on the same thread goes on; any other thread
// waits until the outermost run gives it back.
std::recursive_mutex gMethodLock;

// Script names are looked up by atom, so a name bound here and one searched for in the caller's
// environment match when their texts are equal.
uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// The old object is released before the new one gains its reference, so the caller must hold
// object by a reference other than the slot's.
void SetOwnedObject(BmVariant* slot, BmObject* object) {
  ReleaseValueObject(*slot);
  slot->SetUndefined();
  if (object != nullptr) {
    object->AddRef();
    slot->SetObject(object);
  }
}

// Binds name in env to object (the variable takes its own reference).
int BindObject(JsEnvironment* env, const char* name, BmObject* object) {
  BmVariant value;
  value.SetObject(object);
  return env->AddVariable(Atom(name), value, 0);
}

}  // namespace

// --- XmSafeElem

XmSafeElem::XmSafeElem(BmObject* element, SharedElemLock lock)
    : element_(element), lock_(std::move(lock)) {
  // The wrapper keeps both the element and the lock alive for itself, so it needs nothing from
  // whoever made it.
  element_->AddRef();
}

XmSafeElem::~XmSafeElem() { element_->Release(); }

BmStr XmSafeElem::GetClassName() const { return BmStr::FromText("XmSafeElem"); }

int XmSafeElem::GetValue(BmVariant* out) {
  // The lock is recursive because a method called through a wrapper may come back to the same
  // element, or to a child sharing the lock, on the same thread.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  return element_->GetValue(out);
}

int XmSafeElem::SetValue(const BmVariant& value) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  return element_->SetValue(value);
}

int XmSafeElem::GetProperty(uint64_t atom, BmVariant* out) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  int status = element_->GetProperty(atom, out);
  if (status != 0 || out->kind != kKindObject || out->object == nullptr) return status;
  // Matched by exact class name: plain elements are wrapped, while objects of other classes, an
  // XmSafeElem among them, are returned as they are.
  if (strcmp(out->object->GetClassName().Text(), "XmElem") != 0) return status;
  // The child shares this wrapper's lock, so one lock covers all elements reached this way from
  // the progress element.
  auto* wrapped = new (std::nothrow) XmSafeElem(out->object, lock_);
  // GetProperty gave out one reference and the wrapper has added its own, so the first is returned
  // here. If the wrapper could not be made, this leaves out undefined with nothing leaked.
  out->object->Release();
  out->SetUndefined();
  if (wrapped == nullptr) return 5;
  out->SetObject(wrapped);
  return 0;
}

int XmSafeElem::SetProperty(uint64_t atom, const BmVariant& value) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  return element_->SetProperty(atom, value);
}

int XmSafeElem::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result) {
  // Held for the whole call, so another thread's access through this lock waits until the method
  // returns.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  return element_->CallMethod(atom, args, env, position, result);
}

// --- XmMethodRunner

XmMethodRunner* XmMethodRunner::New(XmElem* element, XmFormElem* method) {
  auto* runner = new (std::nothrow) XmMethodRunner();
  if (runner == nullptr) return nullptr;
  runner->lock_ = std::make_shared<std::recursive_mutex>();
  runner->parameters_ = new (std::nothrow) XmMethodParamObject();
  const auto& flags = method->settings.method;
  // Without a PROGRESS record progress_ stays null, which is no failure; the test below therefore
  // asks for the record as well as the pointer.
  if (flags.progress) runner->progress_ = Instantiate(flags.progress.get(), nullptr, 0);
  if (runner->parameters_ == nullptr || (flags.progress && runner->progress_ == nullptr)) {
    // The destructor copes with a half-built runner because its object members start as null and
    // are tested one by one.
    runner->Release();
    return nullptr;
  }
  element->AddRef();
  runner->element_ = element;
  method->AddRef();
  runner->method_ = method;
  runner->RunUi = flags.runInUi;
  runner->RunAsync = flags.runAsync;
  runner->RunOnServer = flags.runOnServer;
  runner->ShowCompletionMessage = flags.showCompletionMsg;
  return runner;
}

XmMethodRunner::~XmMethodRunner() {
  // Only owned objects are released; callerEnvironment and innerProgress are borrowed and must not
  // be touched here.
  if (element_ != nullptr) element_->Release();
  if (method_ != nullptr) method_->Release();
  if (parameters_ != nullptr) parameters_->Release();
  if (defaultEnvObject_ != nullptr) defaultEnvObject_->Release();
  if (progress_ != nullptr) progress_->Release();
  if (statistics_ != nullptr) statistics_->Release();
  if (errorInfo_ != nullptr) errorInfo_->Release();
  ReleaseValueObject(result_);
}

bool XmMethodRunner::IsBound() const { return parameters_->method != nullptr; }

int XmMethodRunner::SetArguments(const VariantArray& args) {
  if (int status = parameters_->BindToMethod(method_, 0)) return status;
  // Surplus arguments are ignored and missing ones keep the initial value. With three parameters
  // and two arguments, members 0 and 1 are overwritten and member 2 stays as BindToMethod left it.
  const uint64_t count = std::min<uint64_t>(args.count, parameters_->members.Count());
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant& slot = parameters_->members[i]->value;
    ReleaseValueObject(slot);
    slot = *args.data[i];
    // The assignment copies only the pointer, so the slot needs a reference of its own beside the
    // one the argument list holds.
    if (slot.kind == kKindObject && slot.object != nullptr) slot.object->AddRef();
  }
  return 0;
}

int XmMethodRunner::Execute() {
  JsEnvironment env;
  BmVariant value;
  int status = RunInEnvironment(&env, &value);
  // The environment is freed before the value is stored or released, so the value must not depend
  // on anything the environment owns.
  env.Free();
  if (status == 0) {
    std::lock_guard<std::mutex> guard(stateLock_);
    // A successful run replaces the earlier result under the lock GetResult takes; a failed run
    // leaves the earlier result in place.
    ReleaseValueObject(result_);
    result_ = std::move(value);
  } else {
    ReleaseValueObject(value);
  }
  // A synchronous failure reaches the caller as the returned status, so only background runs
  // outside the UI are logged, and a cancelled run is not treated as an error.
  if (status != 0 && status != kStatusCancelled && RunAsync && !RunUi) LogAsyncFailure(status);
  return status;
}

int XmMethodRunner::RunInEnvironment(JsEnvironment* env, BmVariant* value) {
  const auto& flags = method_->settings.method;
  int status = MakeDocScopeChain(env, element_);
  if (status != 0) return status;
  if (!IsBound()) return RaiseError("Arguments not specified");
  // Parameter i takes its name from the METHOD and its value from member i, so the two lists must
  // agree in order and length, which is why binding is checked first.
  for (uint64_t i = 0; status == 0 && i < method_->methodParams.Count(); ++i) {
    status = env->AddVariable(method_->methodParams[i]->name, parameters_->members[i]->value, 0);
  }
  if (status == 0 && defaultEnvObject_ != nullptr)
    status = env->scopeObjects.Append(defaultEnvObject_);
  // Nothing outside this run has been changed so far, so returning directly is still fine.
  if (status != 0) return status;

  XmMethodRunner* outer = nullptr;
  XmElem* outerInner = nullptr;
  if (progress_ != nullptr) {
    auto* safe = new (std::nothrow) XmSafeElem(progress_, lock_);
    if (safe == nullptr) return 5;
    status = BindObject(env, "CurMethodProgress", safe);
    // The variable holds its own reference, so the one from creation is dropped whether or not the
    // binding succeeded.
    safe->Release();
    if (callerEnvironment != nullptr) {
      // Finds the runner of the calling METHOD, if there is one. That variable is bound below only
      // for runs with a progress element, so a caller without one may yield no outer runner.
      JsVariable* var = callerEnvironment->FindVariable(Atom("CurMethodRunner"));
      if (var != nullptr && var->value.kind == kKindObject) {
        // Scripts can see this name, so the cast makes sure that the object really is a runner
        // before its fields are used.
        outer = dynamic_cast<XmMethodRunner*>(var->value.object);
      }
    }
    if (outer != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(*outer->lock_);
      // The former value is saved for nesting: if the outer runner had null here, it shows this
      // run's progress meanwhile and null again afterwards. From here on failures go through
      // status instead of returning, because the outer runner would otherwise keep a borrowed
      // pointer to an element that may be gone.
      outerInner = outer->innerProgress;
      outer->innerProgress = progress_;
    }
    if (status == 0) status = BindObject(env, "CurMethodRunner", this);
  }
  XmElem* statistics = nullptr;
  if (status == 0 && flags.statistics) {
    statistics = Instantiate(flags.statistics.get(), nullptr, 0);
    if (statistics == nullptr) status = 5;
    if (status == 0) {
      std::lock_guard<std::mutex> guard(stateLock_);
      // Replaces the previous run's element under the lock, since GetStatisticsRef may be reading
      // it on another thread. The local pointer stays borrowed from the runner.
      if (statistics_ != nullptr) statistics_->Release();
      statistics_ = statistics;  // the runner's reference
    }
    if (status == 0) status = BindObject(env, "CurMethodStatistics", statistics);
    if (status == 0 && callerEnvironment != nullptr) {
      JsVariable* last = callerEnvironment->FindVariable(Atom("LastMethodStatistics"));
      if (last != nullptr) {
        // Clears what an earlier call left, so the caller's variable does not show old statistics
        // while this run is going on; when the variable is missing it is created undefined.
        SetOwnedObject(&last->value, nullptr);
      } else {
        status = callerEnvironment->AddVariable(Atom("LastMethodStatistics"), BmVariant(), 0);
      }
    }
  }
  if (status == 0) {
    DocExprUpdatesOff updates(element_);
    // Created unlocked and locked only for a CRITICAL-SECTION METHOD. Being declared after
    // updates, it is destroyed first, so the method lock is given back before the
    // expression-update guard ends.
    std::unique_lock<std::recursive_mutex> critical(gMethodLock, std::defer_lock);
    if (flags.criticalSection) critical.lock();
    status = BindRunActiveThread(callerEnvironment, env);
    // A METHOD without an expression succeeds and leaves the value undefined.
    if (status == 0 && method_->expr) status = method_->expr->Run(env, value);
  }
  if (outer != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(*outer->lock_);
    // Runs on success and failure alike, and before this runner can release the progress element
    // the pointer refers to.
    outer->innerProgress = outerInner;
  }
  if (statistics != nullptr && callerEnvironment != nullptr) {
    // Filled even when the method failed, so a caller can read the statistics of a failed run. The
    // variable is looked up again rather than kept by pointer across the script's run.
    if (JsVariable* last = callerEnvironment->FindVariable(Atom("LastMethodStatistics"))) {
      SetOwnedObject(&last->value, statistics);
    }
  }
  return status;
}

void XmMethodRunner::LogAsyncFailure(int status) {
  // The pointer is borrowed. With no error object for this status, the general text of the status
  // is logged instead.
  BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr text = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  // ErrorLogName is a plain field: scripts set it before they start a run.
  WriteLogLine(ErrorLogName.Text(), MethodErrorLogLine(text).Text(), 0);
}

// The four characters a, CR, LF, b become the six characters a\\r\\nb. The result is built from a
// C string, so a zero byte in the text ends the line there.
BmStr MethodErrorLogLine(const BmStr& text) {
  std::string line;
  line.reserve(text.length);
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.data[i];
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return BmStr::FromText(line.c_str());
}

int XmMethodRunner::StartAsync() {
  // The caller's environment may be freed while the thread still runs, so the run must not reach
  // it; nested progress and LastMethodStatistics are therefore skipped.
  callerEnvironment = nullptr;
  caller_.reset();
  // Copied by value, because the starting thread may leave its context before the new thread reads
  // it.
  if (const CallerContext* caller = CurrentCaller()) caller_ = *caller;
  // Set before Start, since a short run could end and clear the flag before Start returns; setting
  // it afterwards would then leave it on for good.
  isRunning_.store(true, std::memory_order_release);
  int status = Start();
  if (status != 0) isRunning_.store(false, std::memory_order_release);
  return status;
}

void XmMethodRunner::Run() {
  // The method runs for the caller that started it.
  std::optional<ScopedCaller> caller;
  // Stays in force until Run returns, so the caller also covers error handling and logging. A
  // start without a caller sets none.
  if (caller_) caller.emplace(*caller_);
  const int status = Execute();
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Execute by itself does not store the status, so errorStatus_ keeps its initial 1 until a
    // threaded run has ended here.
    errorStatus_ = status;
    if (errorInfo_ != nullptr) errorInfo_->Release();
    errorInfo_ = nullptr;
    if (status != 0) {
      // Asked for on the thread that ran the method; the object is borrowed, so it gains a
      // reference to outlast the thread's own error state.
      errorInfo_ = CurrentErrorFor(status);
      if (errorInfo_ != nullptr) errorInfo_->AddRef();
    }
  }
  isRunning_.store(false, std::memory_order_release);
}

void XmMethodRunner::GetResult(BmVariant* out) {
  std::lock_guard<std::mutex> guard(stateLock_);
  *out = result_;
  // The reference is added before the lock is dropped, because a new run could otherwise release
  // the object in between.
  if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
}

void XmMethodRunner::TakeResult(BmVariant* out) {
  std::lock_guard<std::mutex> guard(stateLock_);
  *out = std::move(result_);
  // Undefined afterwards, so the destructor does not release an object that now belongs to the
  // caller; taking twice gives undefined the second time.
  result_.SetUndefined();
}

int32_t XmMethodRunner::ErrorStatus() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return errorStatus_;
}

BmErrorInfo* XmMethodRunner::GetErrorRef() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (errorStatus_ == 0) return nullptr;
  // Covers a failure for which Run found no error object. The new one stays cached with one
  // reference and the caller gets a second; when it cannot be made, null is returned despite the
  // failure.
  if (errorInfo_ == nullptr) errorInfo_ = BmErrorInfo::New(errorStatus_);
  if (errorInfo_ != nullptr) errorInfo_->AddRef();
  return errorInfo_;
}

BmStr XmMethodRunner::GetErrorDesc() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (errorStatus_ == 0) return BmStr();
  // The object's text is used only while its code matches the stored status; otherwise the general
  // text for the status is given.
  if (errorInfo_ != nullptr && errorInfo_->code == errorStatus_) return errorInfo_->GetFullDesc();
  return GetStatusText(errorStatus_);
}

XmElem* XmMethodRunner::GetStatisticsRef() {
  std::lock_guard<std::mutex> guard(stateLock_);
  // Counted under the lock, so a run replacing the element cannot free it before the caller has
  // its reference.
  if (statistics_ != nullptr) statistics_->AddRef();
  return statistics_;
}

int XmMethodRunner::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int XmMethodRunner::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int XmMethodRunner::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool XmMethodRunner::HasMember(uint64_t atom, bool* is_method) {
  // Setters are searched separately because the shared lookup receives only getters and methods; a
  // property that can only be written would otherwise be reported as missing.
  if (setters.Find(atom) != nullptr) {
    *is_method = false;
    return true;
  }
  return HasMemberInTables(getters, methods, atom, is_method);
}

int RunFormMethod(XmElem* element, XmFormElem* method, VariantArray* args, JsEnvironment* caller,
                  BmVariant* result) {
  XmMethodRunner* runner = XmMethodRunner::New(element, method);
  if (runner == nullptr) return 5;
  VariantArray none;
  // A null argument list counts as an empty one: the parameters are still bound and keep their
  // initial values.
  int status = runner->SetArguments(args != nullptr ? *args : none);
  if (status == 0 && !method->settings.method.runAsync) {
    runner->callerEnvironment = caller;
    status = runner->Execute();
    // A script may have kept the runner through CurMethodRunner, so the borrowed environment is
    // cleared before it can go stale.
    runner->callerEnvironment = nullptr;
    // result is written only after success; for an asynchronous start it is left as the caller
    // passed it.
    if (status == 0) runner->TakeResult(result);
  } else if (status == 0) {
    status = runner->StartAsync();
  }
  runner->Release();
  // The element model reads 15 as "no such member" and would look further.
  return status == kStatusNoMember ? 3 : status;
}
