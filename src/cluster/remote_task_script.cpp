// The script members of RemoteTask.
#include <mutex>

#include "base/status_code.h"
#include "cluster/remote_task.h"
#include "script/js_array.h"

namespace {

// The cast is unchecked. It holds because these functions are reached through RemoteTask's own
// tables, with a RemoteTask passed as the object.
RemoteTask* Self(BmObject* object) { return static_cast<RemoteTask*>(object); }

// The member pointer is a template argument, so each flag gets a plain function of the signature
// the table takes.
template <bool RemoteTask::*Field>
int GetFlag(BmObject* self, BmVariant* out) {
  out->SetBool(Self(self)->*Field);
  return 0;
}

template <bool RemoteTask::*Field>
int SetFlag(BmObject* self, const BmVariant* value) {
  bool flag = false;
  // A value that does not convert leaves the flag as it was.
  if (int status = value->ToBool(&flag)) return status;
  Self(self)->*Field = flag;
  return 0;
}

int GetMaxProgressLevels(BmObject* self, BmVariant* out) {
  out->SetInteger(Self(self)->maxProgressLevels);
  return 0;
}

int SetMaxProgressLevels(BmObject* self, const BmVariant* value) {
  int64_t levels = 0;
  if (int status = value->ToInt64(&levels)) return status;
  Self(self)->maxProgressLevels = levels;
  return 0;
}

int GetErrorLogName(BmObject* self, BmVariant* out) {
  out->SetString(Self(self)->errorLogName);
  return 0;
}

int SetErrorLogName(BmObject* self, const BmVariant* value) {
  Self(self)->errorLogName = value->ToStr();
  return 0;
}

int GetIsRunning(BmObject* self, BmVariant* out) {
  // Once this reads false, the error and its text are final, because End stores them before it
  // clears the flag.
  out->SetBool(Self(self)->IsRunning());
  return 0;
}

// The remote result does not travel back.
int GetResult(BmObject*, BmVariant* out) {
  // Answers status 0, so a script reading "Result" gets undefined rather than a failure, both
  // during the run and after it.
  out->SetUndefined();
  return 0;
}

int GetError(BmObject* self, BmVariant* out) { return Self(self)->GetError(out); }

int GetErrorDesc(BmObject* self, BmVariant* out) {
  out->SetString(Self(self)->GetErrorDesc());
  return 0;
}

// Hands out the task's own level objects, which later polls keep updating, while "Progress" gives
// a copy fixed at one moment.
int GetProgressStack(BmObject* self, BmVariant* out) {
  JsArray* array = JsArray::New();
  if (array == nullptr) return kStatusOutOfMemory;
  std::vector<Ref<JsTaskProgress>> levels = Self(self)->Levels();
  Ref<JsTaskProgress> empty;
  // The array is never empty: with no level reported it holds one blank level, in line with
  // CopyLevel's empty outermost level.
  if (levels.empty()) {
    empty = Ref<JsTaskProgress>::Adopt(JsTaskProgress::New(false));
    if (!empty) {
      array->Release();
      return kStatusOutOfMemory;
    }
    levels.push_back(empty);
  }
  for (const Ref<JsTaskProgress>& level : levels) {
    BmVariant value;
    // SetObject adds no reference, so the value only borrows the level; the levels vector keeps it
    // alive until AppendCopy has taken its own.
    value.SetObject(level.get());
    if (int status = array->AppendCopy(value)) {  // the copy takes a reference
      array->Release();
      return status;
    }
  }
  // The array's single reference passes to *out, which is why the failure paths above release it
  // and this one does not.
  out->SetObject(array);
  return 0;
}

template <bool Innermost>
int GetLevelCopy(BmObject* self, BmVariant* out) {
  JsTaskProgress* copy = nullptr;
  if (int status = Self(self)->CopyLevel(Innermost, &copy)) return status;
  // Happens only for the innermost level when fewer than two exist; the outermost variant always
  // has an object to give.
  if (copy == nullptr) {
    out->SetUndefined();
  } else {
    out->SetObject(copy);
  }
  return 0;
}

// Killing is a request to the remote server: not for restricted scripts.
int Kill(BmObject* self, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  // Tested before anything is sent. A call without an environment counts as unrestricted.
  if (env != nullptr && env->restricted != 0) return kStatusRestricted;
  result->SetUndefined();
  // The status tells only how the request went; "IsRunning" stays true until a poll sees the end.
  return Self(self)->Kill();
}

}  // namespace

int RemoteTask::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int RemoteTask::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetPropertyFromTable(setters, this, atom, value);
}

int RemoteTask::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                           const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool RemoteTask::HasMember(uint64_t atom, bool* is_method) {
  // The setters need no look-up here, since each name in that table has a getter too.
  return HasMemberInTables(getters, methods, atom, is_method);
}

int RegisterRemoteTaskClass() {
  static std::once_flag once;
  // The tables are static and shared by all tasks, so a second registration must not add the names
  // again. Threads arriving during the first one wait until the tables are full.
  std::call_once(once, [] {
    using T = RemoteTask;
    T::getters.Add("ShowProgress", &GetFlag<&T::showProgress>);
    T::getters.Add("RunAsync", &GetFlag<&T::runAsync>);
    T::getters.Add("RunOnServer", &GetFlag<&T::runOnServer>);
    T::getters.Add("ShowCompletionMessage", &GetFlag<&T::showCompletionMessage>);
    T::getters.Add("MaxProgressLevels", &GetMaxProgressLevels);
    T::getters.Add("ErrorLogName", &GetErrorLogName);
    T::getters.Add("IsRunning", &GetIsRunning);
    T::getters.Add("Result", &GetResult);
    T::getters.Add("Error", &GetError);
    T::getters.Add("ErrorDesc", &GetErrorDesc);
    T::getters.Add("ProgressStack", &GetProgressStack);
    // False selects the outermost level, true the innermost.
    T::getters.Add("Progress", &GetLevelCopy<false>);
    T::getters.Add("OptInnerProgress", &GetLevelCopy<true>);
    // Just these six names can be written; the other properties have a getter alone.
    T::setters.Add("ShowProgress", &SetFlag<&T::showProgress>);
    T::setters.Add("RunAsync", &SetFlag<&T::runAsync>);
    T::setters.Add("RunOnServer", &SetFlag<&T::runOnServer>);
    T::setters.Add("ShowCompletionMessage", &SetFlag<&T::showCompletionMessage>);
    T::setters.Add("MaxProgressLevels", &SetMaxProgressLevels);
    T::setters.Add("ErrorLogName", &SetErrorLogName);
    T::methods.Add("Kill", &Kill);
  });
  return 0;
}
