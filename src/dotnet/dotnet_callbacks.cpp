/*
 * Lets managed code get, set and call script objects and variables by name, and returns each
 * result as a heap record that managed code hands back to be freed. DotNetCoreHostInvokeByName
 * prepares the thread and the caller, Run turns the name into an atom and the arguments into
 * script values, and Dispatch picks the object, the environment or the assembly loader. FillResult
 * then moves the value into the record. Which application a callback runs for comes from the
 * shared, locked list that DotNetCallerScope fills during a managed call. Each thread also
 * remembers the thread object it made for callbacks, which a failed callback or DotNetThreadDone
 * drops.
 */
#include "dotnet/dotnet_callbacks.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>
#include <cstring>
#include <new>
#include <string>

#include "app/caller_context.h"
#include "app/current_application.h"
#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "dotnet/dotnet_convert.h"
#include "dotnet/dotnet_core_host.h"
#include "dotnet/dotnet_object.h"
#include "host/bm_thread.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_func_object.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_code_thread.h"
#include "scriptlib/js_enumerator.h"
#include "util/bm_url.h"

namespace {

// One live managed call. The mark identifies the entry, since several entries can name the same
// env.
struct MarkedCall {
  uint64_t mark;
  const JsEnvironment* env;
  CallerContext caller;
};

std::mutex& MarkLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}
// Use this list only with MarkLock held: scopes and callbacks reach it from different threads.
std::vector<MarkedCall>& MarkedCalls() {
  static auto* calls = new std::vector<MarkedCall>;
  return *calls;
}

// Without a main application this is an empty context.
CallerContext HostCaller() {
  XmApplication* main = MainApplication();
  return main != nullptr ? ApplicationCaller(main) : CallerContext{};
}

// The caller of the newest managed call that names env.
CallerContext CallerFor(const void* env) {
  std::lock_guard<std::mutex> guard(MarkLock());
  const std::vector<MarkedCall>& calls = MarkedCalls();
  // The search runs from the back, so if marks 1 and 2 name the same env, the caller of mark 2
  // wins until its scope ends and mark 1 answers again. The env pointer is only compared, not
  // read.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (env != nullptr && it->env == env) return it->caller;
  }
  return HostCaller();
}

}  // namespace

// Must stay alive for the whole managed call, because callbacks find their caller only while the
// entry is listed. A null env records nothing, and the destructor then has nothing to do.
DotNetCallerScope::DotNetCallerScope(const JsEnvironment* env) : env_(env) {
  if (env == nullptr) return;
  static uint64_t next_mark = 0;
  const CallerContext* current = CurrentCaller();
  // The context is copied, so the entry doesn't depend on this thread's current caller staying in
  // place.
  CallerContext caller = current != nullptr ? *current : HostCaller();
  std::lock_guard<std::mutex> guard(MarkLock());
  // Incremented under the lock, so two threads can't get the same mark. The first mark is 1, which
  // leaves 0 free to mean that nothing was recorded.
  mark_ = ++next_mark;
  try {
    MarkedCalls().push_back(MarkedCall{mark_, env, caller});
  } catch (const std::bad_alloc&) {
    mark_ = 0;  // callbacks then run for the host's caller
  }
}

DotNetCallerScope::~DotNetCallerScope() {
  if (mark_ == 0) return;
  std::lock_guard<std::mutex> guard(MarkLock());
  std::vector<MarkedCall>& calls = MarkedCalls();
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    // Found by mark and not by position or env: scopes on different threads can end in any order,
    // so the entry to remove may not be the last.
    if (it->mark == mark_) {
      calls.erase(it);
      return;
    }
  }
}

namespace {

// The thread object this thread made for callbacks; null when the slot
// holds none of ours.
thread_local BmThread* callback_thread = nullptr;

// Gives the calling thread a thread object before script code runs on it. If none can be made, the
// slot stays empty and the callback goes on without one.
void EnsureCallbackThread() {
  if (BmThread* current = GetCurrentBmThread()) {
    // An existing object is adopted again if it is the one made here or if its run flag is clear.
    // Another object with the flag set is left as it is.
    if (current == callback_thread || !current->IsRunFlagSet()) AdoptCurrentBmThread(current);
    return;
  }
  JsCodeThread* thread = JsCodeThread::New(nullptr);
  if (thread == nullptr) return;
  // Remembered before it is adopted, so that DropCallbackThread can later tell this object from
  // one the thread already had.
  callback_thread = thread;
  AdoptCurrentBmThread(thread);
}

// Does nothing on a thread whose object was not made here. Both pointers to the object are cleared
// before the reference goes, so neither is left pointing at a released object.
void DropCallbackThread() {
  if (callback_thread == nullptr) return;
  BmThread* thread = callback_thread;
  callback_thread = nullptr;
  AdoptCurrentBmThread(nullptr);
  thread->Release();
}

// The thread's error when it carries status (asked without making one),
// else the status's standard text.
std::string StatusText(int status) {
  if (BmErrorInfo* error = CurrentErrorFor(status)) return error->message.Text();
  BmStr text = GetStatusText(status);
  return std::string(text.Text(), text.length);
}

// The status text is looked up only when logging is on. The head supplies its own trailing space
// or colon, as the two parts are joined directly.
void LogFailure(const std::string& head, int status) {
  DotNetCoreHost* host = GetDotNetCoreHost();
  if (host == nullptr || !host->failure_logging) return;
  WriteLogLine("", (head + StatusText(status)).c_str(), 255);
}

std::string NameHead(const char* name, const char* what) {
  return std::string("DotNetCoreHostInvokeByName failed: method or property '") + name + "' " +
         what;
}

// A script value as the callback's record: texts copied, objects kept with
// the reference the value held, wrappers and arrays re-tagged.
int FillResult(BmVariant&& value, DotNetValue* record) {
  record->kind = value.kind;
  if (value.kind == kKindString) {
    if (value.text.length != 0) {
      // Allocated with malloc because FreeRecord uses free. No terminator is added: "abc" takes 3
      // bytes with length 3, and readers must go by the length. An empty text keeps a null pointer
      // and length 0.
      auto* bytes = static_cast<char*>(malloc(value.text.length));
      if (bytes == nullptr) return 5;
      memcpy(bytes, value.text.data, value.text.length);
      record->text = bytes;
      record->length = static_cast<int64_t>(value.text.length);
    }
    return 0;
  }
  memcpy(&record->payload, &value.integer, sizeof(record->payload));
  if (value.kind != kKindObject || value.object == nullptr) return 0;
  BmObject* object = value.object;
  if (auto* wrapper = dynamic_cast<DotNetCoreObject*>(object)) {
    record->kind = kDotNetKindObject;
    // The payload keeps the native object's pointer, and the length field carries the managed
    // handle beside it.
    record->length = static_cast<int64_t>(reinterpret_cast<intptr_t>(wrapper->Handle()));
  } else if (auto* assembly = dynamic_cast<DotNetLoadedAssembly*>(object)) {
    record->kind = kDotNetKindObject;
    record->length = static_cast<int64_t>(reinterpret_cast<intptr_t>(assembly->Handle()));
  } else if (dynamic_cast<JsArray*>(object) != nullptr) {
    record->kind = kDotNetKindArray;
  }
  return 0;
}

// Only a string record owns its text. For other kinds the length field may hold a handle, and
// there is nothing to free but the record.
void FreeRecord(DotNetValue* record) {
  if (record->kind == kKindString) free(const_cast<char*>(record->text));
  delete record;
}

// Fills out with one script value per record. On failure the values made so far stay in out, and
// Run releases them along with the rest. A missing list counts as no arguments.
int ConvertCallbackArgs(const DotNetValue* args, VariantArray* out) {
  if (args == nullptr) return 0;
  auto* list = reinterpret_cast<const DotNetValueList*>(static_cast<intptr_t>(args->payload));
  if (list == nullptr) return 0;
  for (uint64_t i = 0; i < list->count; ++i) {
    BmVariant* value = nullptr;
    if (int status = AppendNewVariant(out, &value)) return status;
    if (int status = ConvertDotNetResult(GetDotNetCoreHost(), list->data[i], value)) return status;
    // Managed code lends the native objects it names: held for the call.
    if (list->data[i] != nullptr && list->data[i]->kind == kKindObject && value->object != nullptr) {
      // ConvertDotNetResult takes an object over without adding a reference, and Run releases
      // every argument afterwards. Without this AddRef that release would use up the reference
      // managed code still holds.
      value->object->AddRef();
    }
  }
  return 0;
}

// One request as the dispatch steps see it. It borrows all its pointers from Run and its callers,
// so it must not outlive them. has_args tells an absent argument list from an empty one, and that
// decides between a read and a call when there is no object.
struct Call {
  int32_t kind;
  BmObject* object;
  const char* name;
  uint64_t atom;
  VariantArray* args;
  bool has_args;
  JsEnvironment* env;
  JsSourcePos position;
  // The failure's log line when a rule names one; else the generic one.
  std::string* failure_head;
};

// The length is compared first, so memcmp never reads past a shorter name.
bool IsPlainScriptObject(BmObject* object) {
  BmStr name = object->GetClassName();
  return name.length == 8 && memcmp(name.Text(), "JsObject", 8) == 0;
}

// Step 7: with an object.
int OnObject(const Call& call, BmVariant* result) {
  BmObject* object = call.object;
  // These two names are matched by text before the kind is looked at, so they work for every kind
  // that gets this far and hide members of the same name.
  if (strcmp(call.name, "AsArray") == 0) {
    if (!object->IsArray()) {
      *call.failure_head = "DotNetCoreHostInvokeByName AsArray failed: argument is not an array ";
      return 4;
    }
    JsEnumerator* enumerator = JsEnumerator::New(object);
    if (enumerator == nullptr) return 5;
    result->SetObject(enumerator);
    return 0;
  }
  if (strcmp(call.name, "ResolveRValue") == 0) return object->GetValue(result);
  switch (call.kind) {
    case kDotNetGetProperty: {
      int status = object->GetProperty(call.atom, result);
      // Only status 15 moves the search on to the environment's variables; any other status is the
      // answer. If no variable has the name either, the result is 4 and not 15.
      if (status != 15 || call.env == nullptr) return status;
      for (JsVariable* variable : call.env->variables) {
        if (variable->name == call.atom) {
          result->Assign(variable->value);
          // The assignment copies the value, and the result needs a reference of its own because
          // it is handed on to the record.
          if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
          return 0;
        }
      }
      return 4;
    }
    case kDotNetSetProperty:
    case kDotNetCallDefault:
      // On a plain script object a default call is a property write: kind 3 with the name "x" and
      // one argument 7 sets x to 7. Other objects get a call with member atom 0.
      if (call.kind == kDotNetSetProperty || IsPlainScriptObject(object)) {
        if (call.args->count == 0) {
          *call.failure_head = std::string("DotNetCoreHostInvokeByName failed: set property '") +
                               call.name + "' wrong argument number error: ";
          return 16;
        }
        // Run looks up no atom for kind 3, so the name is interned here, which lets the write
        // create a name not used before.
        uint64_t atom = call.kind == kDotNetSetProperty
                            ? call.atom
                            : MemberNameTable().InternText(call.name);
        return object->SetProperty(atom, *(*call.args)[0]);
      }
      return object->CallMethod(0, call.args, call.env, call.position, result);
    // Every remaining kind is a method call, including kind 5 when it comes without arguments.
    default:
      return object->CallMethod(call.atom, call.args, call.env, call.position, result);
  }
}

// A script function called as from the managed call's position.
int CallFunction(JsVariable* variable, const Call& call, BmVariant* result) {
  auto* function = static_cast<JsFuncObject*>(variable->value.object);
  function->AddRef();  // the function may rebind its own name while it runs
  JsSyntaxNode node(kNodePath, call.position);
  int status = node.CallFuncObject(function, call.args, call.env, result);
  function->Release();
  return status;
}

// Step 8, a read without an object: the environment's variables and then
// its scope objects.
int WithoutObject(const Call& call, BmVariant* result) {
  if (call.env == nullptr) return 22;
  if (!call.has_args) {
    if (JsVariable* variable = call.env->FindVariable(call.atom)) {
      result->Assign(variable->value);
      if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
      return 0;
    }
    const JsScopeList& scopes = call.env->scopeObjects;
    // Scope objects are asked from last to first, with 3 of them at indexes 2, 1, 0. Counting i
    // down to 1 and indexing with i - 1 keeps the unsigned counter from wrapping. Any status but
    // 15 ends the search, be it success or an error.
    for (uint64_t i = scopes.count; i > 0; --i) {
      int status = scopes[i - 1]->GetOwnProperty(call.atom, result);
      if (status != 15) return status;
    }
    return scopes.count == 0 ? 4 : 15;
  }
  JsVariable* variable = call.env->FindVariable(call.atom);
  // A variable that isn't a function doesn't end the search: the scope objects and then the global
  // environment can still supply one.
  if (variable != nullptr && variable->IsFuncObject()) return CallFunction(variable, call, result);
  const JsScopeList& scopes = call.env->scopeObjects;
  for (uint64_t i = scopes.count; i > 0; --i) {
    int status = scopes[i - 1]->CallMethod(call.atom, call.args, call.env, call.position, result);
    if (status != 15) return status;
  }
  variable = GlobalEnvironment().FindVariable(call.atom);
  if (variable == nullptr) return 4;
  return variable->IsFuncObject() ? CallFunction(variable, call, result) : 3;
}

// Kind 5: an assembly by the first argument's text, or with a second
// argument a new object of that class of it.
int Load(const Call& call, BmVariant* result) {
  DotNetCoreHost* host = GetDotNetCoreHost();
  if (call.args->count == 0) return 12;
  if (host == nullptr) return 3;
  BmStr name = (*call.args)[0]->ToStr();
  DotNetLoadedAssembly* assembly = nullptr;
  // The assembly comes with a reference. With one argument it passes to the result; with two it is
  // dropped once the object has been created or has failed.
  if (int status = host->GetAssembly(name.Text(), &assembly)) return status;
  if (call.args->count < 2) {
    result->SetObject(assembly);
    return 0;
  }
  BmStr class_name = (*call.args)[1]->ToStr();
  DotNetCoreObject* object = nullptr;
  int status = assembly->CreateObject(class_name.Text(), &object);
  assembly->Release();
  if (status == 0) result->SetObject(object);
  return status;
}

int Dispatch(const Call& call, BmVariant* result) {
  if (call.kind == kDotNetLoad && call.has_args) return Load(call, result);
  if (call.object != nullptr) return OnObject(call, result);
  int status = WithoutObject(call, result);
  // Only failures without an object get this line here. OnObject sets its own for two cases, and
  // the rest fall back to the generic line.
  if (status != 0) *call.failure_head = NameHead(call.name, "failed: ");
  return status;
}

// Kinds that need no member lookup. For kinds 100 and 101 the name pointer is the atom's number
// itself and must not be read as text; for kind 102 it is text, interned if it is new.
int NoNameKinds(int32_t kind, BmObject* object, const char* name, BmVariant* result) {
  switch (kind) {
    case kDotNetClassName:
      if (object == nullptr) return 3;
      result->SetString(object->GetClassName());
      return 0;
    case kDotNetAtomText:
      result->SetString(MemberNameTable().GetName(reinterpret_cast<uintptr_t>(name)));
      return 0;
    case kDotNetAtomUrl: {
      // The atom's text as a URL, composed again (folders resolved).
      BmUrl url;
      BmStr text = MemberNameTable().GetName(reinterpret_cast<uintptr_t>(name));
      if (int status = url.Parse(text.Text(), BmUrl::Empty())) return status;
      result->SetString(url.ToText());
      return 0;
    }
    default:
      result->SetInteger(static_cast<int64_t>(MemberNameTable().InternText(name)));
      return 0;
  }
}

// Returns a status and leaves the value in result. Everything it allocates for the arguments is
// released before it returns, on failure too.
int Run(int32_t kind, BmObject* object, const char* name, const DotNetValue* args, void* env,
        const void* position, BmVariant* result, std::string* failure_head) {
  if (kind == kDotNetClassName || kind == kDotNetAtomText || kind == kDotNetAtomUrl ||
      kind == kDotNetAtomOf) {
    return NoNameKinds(kind, object, name, result);
  }
  Call call{kind, object, name, 0, nullptr, args != nullptr,
            static_cast<JsEnvironment*>(env), JsSourcePos{}, failure_head};
  if (position != nullptr) call.position = *static_cast<const JsSourcePos*>(position);
  const bool loads = kind == kDotNetLoad && args != nullptr;
  // A name that has no atom yet can't be a member of anything, so the call ends with 4 before any
  // argument is converted. Default calls and loads skip the check because their name may be new or
  // unused.
  if (kind != kDotNetCallDefault && !loads &&
      !MemberNameTable().FindAtom(name, strlen(name), &call.atom)) {
    *failure_head = NameHead(name, "not found: ");
    return 4;
  }
  VariantArray values;
  call.args = &values;
  int status = ConvertCallbackArgs(args, &values);
  if (status == 0) status = Dispatch(call, result);
  // Runs after a failed conversion too, since values may already hold objects by then.
  for (BmVariant* value : values) ReleaseValueObject(*value);
  FreeVariantArray(&values);
  return status;
}

}  // namespace

int32_t DotNetCoreHostInvokeByName(int32_t kind, void* object, const char* name,
                                   const DotNetValue* args, void* env, const void* position,
                                   DotNetValue** result) {
  EnsureCallbackThread();
  if (IsStopRequested()) return 2;
  auto* record = new (std::nothrow) DotNetValue{};
  if (record == nullptr) return 5;
  *result = record;
  if (name == nullptr) name = "";
  // A thread of the runtime serves the caller of the managed call it
  // works for, for this callback only.
  std::optional<ScopedCaller> serving;
  if (CurrentCaller() == nullptr) serving.emplace(CallerFor(env));
  BmVariant value;
  std::string failure_head;
  int status = Run(kind, static_cast<BmObject*>(object), name, args, env, position, &value,
                   &failure_head);
  // A failed copy joins the failure path below, so the record is cleaned up in one place.
  if (status == 0) status = FillResult(std::move(value), record);
  if (status != 0) {
    // Kinds 100 and 101 carry an atom in the name's place.
    const bool named = kind != kDotNetAtomText && kind != kDotNetAtomUrl;
    // Logged before the thread object is dropped, because StatusText asks for the thread's error.
    LogFailure(failure_head.empty() ? NameHead(named ? name : "", "Error: ") : failure_head,
               status);
    FreeRecord(record);
    *result = nullptr;
    DropCallbackThread();
  }
  return status;
}

void ReleaseDotNetResult(DotNetValue* record, uint8_t release) {
  if (record == nullptr) return;
  // A zero release flag frees the record alone and leaves the object's reference with whoever took
  // the payload. Records tagged as arrays or wrappers don't match this kind, so their reference
  // isn't touched here.
  if (release != 0 && record->kind == kKindObject && record->payload != 0) {
    reinterpret_cast<BmObject*>(static_cast<intptr_t>(record->payload))->Release();
  }
  FreeRecord(record);
}

int32_t ReleaseNativeObject(void* object) {
  if (object == nullptr) return 0;
  auto* native = static_cast<BmObject*>(object);
  // Read without a change: AddRef then Release gives the count before.
  uint32_t count = native->AddRef() - 1;
  native->Release();
  // Outside 1 to 99 the object is left alone and the count is just reported. At 1, the Release
  // below gives up the last reference, and the return value is still 1, the count before it.
  if (count < 1 || count > 99) return static_cast<int32_t>(count);
  native->Release();
  return static_cast<int32_t>(count);
}

void DotNetThreadDone() {
  if (callback_thread != nullptr && GetCurrentBmThread() == callback_thread) DropCallbackThread();
}

const DotNetCallbacks& GetDotNetCallbacks() {
  // Must stay at one address for the process: ConvertApplicationObject hands out the address of
  // the invoke_by_name slot, not a copy of it.
  static const DotNetCallbacks callbacks{
      reinterpret_cast<void*>(&DotNetCoreHostInvokeByName),
      reinterpret_cast<void*>(&ReleaseDotNetResult),
      reinterpret_cast<void*>(&ReleaseNativeObject), reinterpret_cast<void*>(&DotNetThreadDone)};
  return callbacks;
}
