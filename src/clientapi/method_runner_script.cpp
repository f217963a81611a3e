// The script face of XmMethodRunner: its member tables and the global
// function "MethodRunner".
#include <new>

#include "base/bm_error_info.h"
#include "base/raise_error.h"
#include "clientapi/method_runner.h"
#include "clientapi/xm_method_param_object.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"

namespace {

// The cast is unchecked, so functions that use it may stand only in XmMethodRunner's own member
// tables, where o is known to be a runner.
XmMethodRunner* Self(BmObject* object) { return static_cast<XmMethodRunner*>(object); }

int SetBool(BmVariant* out, bool value) {
  out->SetBool(value);
  return 0;
}

// Hands object out with one more reference (undefined for null).
int SetObjectRef(BmVariant* out, BmObject* object) {
  if (object != nullptr) {
    object->AddRef();
    out->SetObject(object);
  }
  return 0;
}

int RaiseNoProgress() { return RaiseError("Progress information not supported for the method"); }

int GetRunUi(BmObject* o, BmVariant* out) { return SetBool(out, Self(o)->RunUi); }
int GetRunAsync(BmObject* o, BmVariant* out) { return SetBool(out, Self(o)->RunAsync); }
int GetRunOnServer(BmObject* o, BmVariant* out) { return SetBool(out, Self(o)->RunOnServer); }
int GetShowCompletion(BmObject* o, BmVariant* out) {
  return SetBool(out, Self(o)->ShowCompletionMessage);
}
int GetErrorLogName(BmObject* o, BmVariant* out) {
  out->SetString(Self(o)->ErrorLogName);
  return 0;
}
// Shared by the four flag setters. The value is converted into a local first, so a value that
// ToBool refuses leaves the runner's flag as it was and the script gets the conversion's status.
int SetFlag(bool* flag, const BmVariant* value) {
  bool on = false;
  if (int status = value->ToBool(&on)) return status;
  *flag = on;
  return 0;
}
int SetRunUi(BmObject* o, const BmVariant* v) { return SetFlag(&Self(o)->RunUi, v); }
int SetRunAsync(BmObject* o, const BmVariant* v) { return SetFlag(&Self(o)->RunAsync, v); }
int SetRunOnServer(BmObject* o, const BmVariant* v) { return SetFlag(&Self(o)->RunOnServer, v); }
int SetShowCompletion(BmObject* o, const BmVariant* v) {
  return SetFlag(&Self(o)->ShowCompletionMessage, v);
}
// Unlike the flags, the name has no failing conversion: whatever ToStr gives for the value becomes
// the log name.
int SetErrorLogName(BmObject* o, const BmVariant* v) {
  Self(o)->ErrorLogName = v->ToStr();
  return 0;
}

// An unbound runner raises an error instead of giving undefined, so a script can tell
// "SetArguments not yet called" from a missing member. The parameters object stays the runner's;
// the script gets a reference of its own.
int GetArguments(BmObject* o, BmVariant* out) {
  XmMethodRunner* runner = Self(o);
  if (!runner->IsBound()) return RaiseError("Arguments not specified");
  return SetObjectRef(out, runner->parameters());
}

int GetResult(BmObject* o, BmVariant* out) {
  Self(o)->GetResult(out);
  return 0;
}

int GetIsRunning(BmObject* o, BmVariant* out) { return SetBool(out, Self(o)->IsRunning()); }

// GetErrorRef's reference passes straight to out, so no AddRef stands here as it does in
// SetObjectRef; adding one would leak the error. Without an error out is left untouched and the
// read still succeeds.
int GetError(BmObject* o, BmVariant* out) {
  if (BmErrorInfo* error = Self(o)->GetErrorRef()) out->SetObject(error);
  return 0;
}

int GetErrorDesc(BmObject* o, BmVariant* out) {
  out->SetString(Self(o)->GetErrorDesc());
  return 0;
}

// Each read makes a new wrapper, so two reads give two different objects over one progress
// element. They get the runner's progressLock, the same lock that InnerProgress takes.
int GetProgress(BmObject* o, BmVariant* out) {
  XmMethodRunner* runner = Self(o);
  if (runner->progress() == nullptr) return RaiseNoProgress();
  auto* safe = new (std::nothrow) XmSafeElem(runner->progress(), runner->progressLock());
  if (safe == nullptr) return 5;
  out->SetObject(safe);
  return 0;
}

// Both inner progress getters end here and differ in one case only: the method has progress but no
// inner progress at the moment. Then InnerProgress raises an error, while OptInnerProgress returns
// 0 and leaves out as it was. A method without any progress raises for both.
int InnerProgress(BmObject* o, BmVariant* out, bool optional) {
  XmMethodRunner* runner = Self(o);
  if (runner->progress() == nullptr) return RaiseNoProgress();
  // Held until the function returns, so the null test and the AddRef in SetObjectRef see the same
  // object. Without the lock, innerProgress could be replaced and released between the two.
  std::lock_guard<std::recursive_mutex> guard(*runner->progressLock());
  if (runner->innerProgress == nullptr) {
    return optional ? 0 : RaiseError("Inner progress information is not available");
  }
  return SetObjectRef(out, runner->innerProgress);
}
int GetInnerProgress(BmObject* o, BmVariant* out) { return InnerProgress(o, out, false); }
int GetOptInnerProgress(BmObject* o, BmVariant* out) { return InnerProgress(o, out, true); }

// As with the error, the reference from GetStatisticsRef becomes the script's own, with no further
// AddRef.
int GetStatistics(BmObject* o, BmVariant* out) {
  XmElem* statistics = Self(o)->GetStatisticsRef();
  if (statistics == nullptr)
    return RaiseError("Statistic information not supported for the method");
  out->SetObject(statistics);
  return 0;
}

int SetArgumentsMember(BmObject* o, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                       BmVariant*) {
  return Self(o)->SetArguments(*args);
}

// RunAsync is read at the moment of the call, so a script must set it before Run. The synchronous
// way returns Execute's status, the outcome of the run itself; the asynchronous way returns only
// what StartAsync reports, and a later failure is read through Error or ErrorDesc.
int RunMember(BmObject* o, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmMethodRunner* runner = Self(o);
  if (runner->RunAsync) {
    // The thread would fail at once; the caller hears it now.
    if (!runner->IsBound()) return RaiseError("Arguments not specified");
    return runner->StartAsync();
  }
  return runner->Execute();
}

int StopMember(BmObject* o, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  Self(o)->RequestStop();
  return 0;
}

// "MethodRunner"(element, METHOD name): a new unbound runner.
int NewMethodRunner(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  // Checked before data[0] and data[1] are touched; arguments beyond the second are ignored.
  if (args->count < 2) return 16;
  XmElem* element = nullptr;
  if (int status = VariantToXmElem(*args->data[0], &element)) return status;
  const BmStr name = args->data[1]->ToStr();
  XmFormElem* method = element->FormElem->ChildByName(std::string_view(name.Text(), name.length));
  // A child of that name may exist without being a METHOD, so the kind is tested too; both cases
  // give status 3.
  if (method == nullptr || !method->IsMethod()) return 3;
  XmMethodRunner* runner = XmMethodRunner::New(element, method);
  if (runner == nullptr) return 5;
  // The runner's first reference goes to the script's result, so it is not released here.
  result->SetObject(runner);
  return 0;
}

}  // namespace

int SetDefaultEnvObjectMember(BmObject* o, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                              BmVariant*) {
  if (args->count < 1) return 16;
  const BmVariant& value = *args->data[0];
  if (value.kind != kKindObject || value.object == nullptr) {
    (void)RaiseError("Object expected");
    // The status of the first raise is dropped; the script gets the one that names argument 1.
    return RaiseInvalidArgument(1);
  }
  XmMethodRunner* runner = Self(o);
  // The new object is referenced before the old one is released: if a script sets the same object
  // again, releasing first could destroy it while it is still needed.
  value.object->AddRef();
  if (runner->defaultEnvObject_ != nullptr) runner->defaultEnvObject_->Release();
  runner->defaultEnvObject_ = value.object;
  return 0;
}

// Can be called repeatedly. The member tables belong to the class and are filled by the first call
// only, so no name is added twice, while the global function is bound on each call. The status
// returned is that of the binding.
int RegisterMethodRunnerClass() {
  static const bool filled = [] {
    auto& g = XmMethodRunner::getters;
    g.Add("RunUi", &GetRunUi);
    g.Add("RunAsync", &GetRunAsync);
    g.Add("RunOnServer", &GetRunOnServer);
    g.Add("ShowCompletionMessage", &GetShowCompletion);
    g.Add("ErrorLogName", &GetErrorLogName);
    g.Add("Arguments", &GetArguments);
    g.Add("Result", &GetResult);
    g.Add("IsRunning", &GetIsRunning);
    g.Add("Error", &GetError);
    g.Add("ErrorDesc", &GetErrorDesc);
    g.Add("Progress", &GetProgress);
    g.Add("InnerProgress", &GetInnerProgress);
    g.Add("OptInnerProgress", &GetOptInnerProgress);
    g.Add("Statistics", &GetStatistics);
    auto& s = XmMethodRunner::setters;
    s.Add("RunUi", &SetRunUi);
    s.Add("RunAsync", &SetRunAsync);
    s.Add("RunOnServer", &SetRunOnServer);
    s.Add("ShowCompletionMessage", &SetShowCompletion);
    s.Add("ErrorLogName", &SetErrorLogName);
    auto& m = XmMethodRunner::methods;
    m.Add("SetArguments", &SetArgumentsMember);
    m.Add("SetDefaultEnvObject", &SetDefaultEnvObjectMember);
    m.Add("Run", &RunMember);
    m.Add("Stop", &StopMember);
    return true;
  }();
  (void)filled;
  return BindGlobalFunction("MethodRunner", CodeAccessClass::kApplication, &NewMethodRunner);
}
