/*
 * Runs parsed script code on a separate thread and exposes the controls for it to scripts. Parsing
 * happens on the calling thread, so a syntax error goes back to the caller and nothing is started.
 * StartWithCode then claims the running flag, which decides who may touch the code tree: the
 * starter until the thread exists, then Run until it clears the flag. Post code follows another
 * rule, a swap under the object's lock, and can therefore change during a run. Scripts reach all
 * this through two static member tables, which must be registered before objects are used.
 */
#include "scriptlib/js_code_thread.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "script/global_code_bindings.h"
#include "script/js_active_thread.h"
#include "script/js_cycle_collector.h"
#include "script/js_method_args.h"
#include "script/js_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"
#include "util/url_scheme_table.h"

// Shared by all thread objects and read without a lock in GetProperty, CallMethod and HasMember;
// RegisterCodeThreadClass fills them once.
JsGetterTable JsCodeThread::getters;
JsMethodTable JsCodeThread::methods;

namespace {

constexpr const char* kTarvoLog = "tarvo";
constexpr int kThreadLogLevel = 255;

JsCodeThread* CodeThreadOf(BmObject* object) { return static_cast<JsCodeThread*>(object); }

// The objects a thread must not receive: they belong to one request.
const char* RequestBoundName(const BmStr& class_name) {
  // The class name is matched exactly; the returned word is the one CheckParameters puts in its
  // log line.
  if (strcmp(class_name.Text(), "KvTrans") == 0) return "Request";
  if (strcmp(class_name.Text(), "KhResponse") == 0) return "Response";
  return nullptr;
}

// Reads and parses the script at text, resolved against the calling
// script's own URL.
int ParseUrl(const BmStr& text, const JsSourcePos& position, JsSyntaxNode** out) {
  const BmUrl base = BmUrl::FromAtom(position.source);
  BmUrl url;
  if (int status = url.Parse(text.Text(), base)) return status;
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions{}, &stream)) return status;
  BmStr source;
  int status = stream->ReadAllToStr(&source, false);
  (void)stream->Close();  // a reading stream has nothing left to lose
  if (status != 0) return status;
  source.DecodeUnicodeText();
  JsSourcePos start;
  // The new tree carries its own URL as source, so an EvalCodeUrl call inside the loaded script
  // resolves against that script and not against the one that started it.
  start.source = url.ToAtom();
  return ParseScript(source, start, out);
}

// --- Getters.

int GetThreadIsRunning(BmObject* self, BmVariant* out) {
  out->SetBool(CodeThreadOf(self)->IsRunning());
  return 0;
}

int GetParam(BmObject* self, BmVariant* out) {
  JsObject* parameters = CodeThreadOf(self)->parameters;
  // The caller gets the live object, not a copy, with a reference of its own.
  parameters->AddRef();
  out->SetObject(parameters);
  return 0;
}

int GetUniqueThreadId(BmObject* self, BmVariant* out) {
  out->SetInteger(static_cast<int64_t>(CodeThreadOf(self)->unique_id));
  return 0;
}

int GetIsCancelled(BmObject* self, BmVariant* out) {
  // Set by Cancel. KillThread goes straight to RequestStop and leaves this flag alone.
  out->SetBool(CodeThreadOf(self)->cancelled.load());
  return 0;
}

// --- Methods.

int EvalCode(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
             BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  // An early way out that saves the parse. The binding decision is the exchange in StartWithCode,
  // since another thread may start the object in between.
  if (CodeThreadOf(self)->IsRunning()) return kStatusNotSupported;
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript((*args)[0]->ToStr(), position, &tree)) return status;
  // The tree belongs to StartWithCode from here on, even when the start fails, so it must not be
  // freed here.
  return CodeThreadOf(self)->StartWithCode(tree);
}

int EvalCodeUrl(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  if (CodeThreadOf(self)->IsRunning()) return kStatusNotSupported;
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseUrl((*args)[0]->ToStr(), position, &tree)) return status;
  return CodeThreadOf(self)->StartWithCode(tree);
}

int KillThread(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  // A request only: IsRunning stays true until Run has finished the post code and cleared the
  // flag.
  CodeThreadOf(self)->RequestStop();
  return 0;
}

// The post code runs unrestricted on the thread, as the main code does: a
// restricted script handed the object may not set it either.
int SetPostCode(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  if (args->count < 1) return kStatusArgumentCount;
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript((*args)[0]->ToStr(), position, &tree)) return status;
  // No check for a running thread is needed, because the swap is locked. Code set after Run has
  // taken its post code stays stored for a later run or until the object is destroyed.
  CodeThreadOf(self)->SetPostCodeTree(tree);
  result->SetBool(true);
  return 0;
}

int SetThreadIncumbency(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                        BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  // Unlike the post code, this string is written without a lock, so a running thread refuses the
  // change.
  if (CodeThreadOf(self)->IsRunning()) return kStatusNotSupported;
  CodeThreadOf(self)->incumbency = (*args)[0]->ToStr();
  return 0;
}

int NewThread(uint64_t, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  JsCodeThread* thread = JsCodeThread::New(nullptr);
  if (thread == nullptr) return kStatusOutOfMemory;
  result->SetObject(thread);
  return 0;
}

BmObject* NewActiveThread(BmObject* host) { return JsCodeThread::New(host); }

}  // namespace

JsCodeThread* JsCodeThread::New(BmObject* host) {
  auto* thread = new (std::nothrow) JsCodeThread();
  if (thread == nullptr) return nullptr;
  thread->parameters = JsObject::New();
  if (thread->parameters == nullptr) {
    // The half-built object goes through the normal destructor, which is why that one tests
    // parameters for null.
    thread->Release();
    return nullptr;
  }
  if (host != nullptr) {
    host->AddRef();
    thread->hostingThread = host;
  }
  return thread;
}

JsCodeThread::~JsCodeThread() {
  JsSyntaxNode::Delete(code);
  JsSyntaxNode::Delete(postCode);
  if (parameters != nullptr) parameters->Release();
  if (hostingThread != nullptr) hostingThread->Release();
}

int JsCodeThread::CheckParameters() {
  // Looks at the direct members of Param and stops at the first forbidden one. A KvTrans value,
  // for example, logs "Request param for new thread is not allowed."
  for (uint64_t i = 0; i < parameters->members.Count(); ++i) {
    const BmVariant& value = parameters->members[i]->value;
    if (value.kind != kKindObject || value.object == nullptr) continue;
    const char* name = RequestBoundName(value.object->GetClassName());
    if (name == nullptr) continue;
    std::string line = std::string(name) + " param for new thread is not allowed.";
    WriteLogLine(kTarvoLog, line.c_str(), kThreadLogLevel);
    return kStatusInvalidArgument;
  }
  return 0;
}

int JsCodeThread::StartWithCode(JsSyntaxNode* tree) {
  bool idle = false;
  // Checks and claims in one step, so of two simultaneous starts one wins and the other frees its
  // own tree. Until this succeeds, code may belong to a running thread and must not be touched.
  if (!running.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    JsSyntaxNode::Delete(tree);
    return kStatusNotSupported;
  }
  JsSyntaxNode::Delete(code);  // none unless an earlier start failed
  code = tree;
  int status = CheckParameters();
  // The new thread reads and changes Param while the starting run goes on.
  if (status == 0) LeaveCycleCollection(parameters);
  if (status == 0) status = StartForCaller();
  if (status != 0) {
    // The tree is freed and the pointer cleared before the flag is released: once running is
    // false, another start may write code, and the destructor would free a stale pointer again.
    JsSyntaxNode::Delete(code);
    code = nullptr;
    running.store(false, std::memory_order_release);
  }
  return status;
}

void JsCodeThread::SetPostCodeTree(JsSyntaxNode* tree) {
  JsSyntaxNode* old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    old = postCode;
    // Only the pointers are exchanged under the lock; the old tree, null on the first call, is
    // freed after it.
    postCode = tree;
  }
  JsSyntaxNode::Delete(old);
}

void JsCodeThread::Cancel() {
  // Stored before the stop request, so code that reacts to the stop already sees IsCancelled as
  // true.
  cancelled.store(true);
  RequestStop();
}

void JsCodeThread::Run() {
  const RunAsCaller caller(this);
  JsEnvironment* env = nullptr;
  // From here a failure skips the remaining setup and the main code but still reaches the cleanup
  // below, without which the object would count as running for good.
  int status = MakeEnvironmentFromArgs(nullptr, 0, &env);
  if (status == 0) {
    BmVariant value;
    value.SetObject(this);
    status = env->AddVariable(ActiveThreadAtom(), value, 0);
  }
  if (status == 0) {
    BmVariant value;
    value.SetObject(parameters);
    status = env->AddVariable(MemberNameTable().InternText("Param"), value, 0);
  }
  if (status == 0) status = code->ExecStatement(env);

  JsSyntaxNode* post = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    // Taking the tree out makes this run its sole owner: a SetPostCode call from now on cannot
    // free it while it executes, and it is not run twice.
    post = postCode;
    postCode = nullptr;
  }
  // The status of the main code is not asked, so post code also runs after a failure or a stop; it
  // just needs an environment.
  if (post != nullptr && env != nullptr) {
    RestoreRunFlag();
    // The main code may have left another completion state in the shared environment, which would
    // carry over into the post code.
    env->completion = kCompletionNormal;
    (void)post->ExecStatement(env);
  }
  JsSyntaxNode::Delete(post);
  JsSyntaxNode::Delete(code);
  code = nullptr;
  // Must follow the last use of code, since a new start may store its own tree right after this.
  // The status and environment used below are local to this run.
  running.store(false, std::memory_order_release);
  // A requested stop is not a failure and is not logged.
  if (status != 0 && status != kStatusCancelled) LogStatus(status);
  delete env;
}

BmStr JsCodeThread::GetClassName() const {
  // RequestBoundName compares this name, so an ActiveThread object whose host answers "KvTrans" or
  // "KhResponse" is refused as a parameter too.
  if (hostingThread != nullptr) return hostingThread->GetClassName();
  return BmStr::FromText("JsCodeThread");
}

int JsCodeThread::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsCodeThread::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                             const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsCodeThread::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

int RegisterCodeThreadClass() {
  static std::once_flag once;
  // Concurrent callers wait here until the tables are complete, so none goes on to bind Thread
  // with half-filled tables.
  std::call_once(once, [] {
    JsCodeThread::getters.Add("IsRunning", &GetThreadIsRunning);
    JsCodeThread::getters.Add("Param", &GetParam);
    JsCodeThread::getters.Add("UniqueThreadId", &GetUniqueThreadId);
    JsCodeThread::getters.Add("IsCancelled", &GetIsCancelled);
    JsCodeThread::methods.Add("EvalCode", &EvalCode);
    JsCodeThread::methods.Add("EvalCodeUrl", &EvalCodeUrl);
    JsCodeThread::methods.Add("Kill", &KillThread);
    JsCodeThread::methods.Add("SetPostCode", &SetPostCode);
    JsCodeThread::methods.Add("SetThreadIncumbency", &SetThreadIncumbency);
    SetCodeThreadFactory(&NewActiveThread);
  });
  return BindGlobalFunction("Thread", CodeAccessClass::kUnrestricted, &NewThread);
}
