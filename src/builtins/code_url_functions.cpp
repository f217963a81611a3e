#include "builtins/code_url_functions.h"

#include <new>
#include <string>

#include "base/bm_object.h"
#include "base/call_trace.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "builtins/code_eval_support.h"
#include "script/js_active_thread.h"
#include "script/js_array.h"
#include "script/js_func_object.h"
#include "script/js_object.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "scriptlib/remote_method_call.h"
#include "util/bm_url.h"

namespace {

constexpr int kFrameMethod = 3;  // call-stack entry of a method call

// The environment a code file runs in: a child of the Global environment
// with the application object and the registered global scope objects.
int InitFileEnvironment(JsEnvironment* file_env) {
  if (int status = file_env->Init(&GlobalEnvironment())) return status;
  if (BmObject* app = DocDefObject()) {
    if (int status = file_env->scopeObjects.Append(app)) return status;
  }
  return file_env->AddGlobalScopeObjects();
}

// Loads the code file named by url_arg and parses it under its own URL, so
// error positions name the file.
int LoadAndParse(const BmVariant& url_arg, const JsSourcePos& caller, JsSourcePos* file_pos,
                 JsSyntaxNode** out) {
  BmUrl url;
  BmStr text;
  if (int status = LoadCodeText(url_arg.ToStr(), caller, true, &url, &text)) return status;
  file_pos->source = url.ToAtom();
  file_pos->line = 0;
  return ParseScript(text, *file_pos, out);
}

// The arguments from index first on, as copies that share objects without
// a reference of their own.
int CopyArgsFrom(const JsArgList& args, uint64_t first, VariantArray* out) {
  for (uint64_t i = first; i < args.count; ++i) {
    if (int status = AppendVariantCopy(out, *args[i])) return status;
  }
  return 0;
}

// Runs the file's top level, then calls the function the name finds first
// from the file environment outwards.
int RunFileAndCall(const JsSyntaxNode* tree, const JsArgList& args, uint64_t name_index,
                   JsEnvironment* file_env, BmVariant* result) {
  if (int status = tree->ExecStatement(file_env)) return status;
  const BmStr name = args[name_index]->ToStr();
  JsVariable* variable = file_env->FindVariable(MemberNameTable().Intern(name));
  if (variable == nullptr || !variable->IsFuncObject()) {
    return RaiseError(
        ("No such function: " + std::string(name.Text(), name.length) + "()").c_str());
  }
  VariantArray call_args;
  int status = CopyArgsFrom(args, name_index + 1, &call_args);
  // The function may rebind its own name while it runs.
  auto* function = static_cast<JsFuncObject*>(variable->value.object);
  function->AddRef();
  if (status == 0) status = tree->CallFuncObject(function, &call_args, file_env, result);
  function->Release();
  FreeVariantArray(&call_args);
  return status;
}

// CallCodeUrlFunction (scope null, the URL first) and CallCodeUrlMethod
// (the URL after the object, which the file's code sees as a scope object).
int CallCodeUrl(JsArgList* args, uint64_t url_index, BmObject* scope, JsEnvironment* env,
                const JsSourcePos& position, BmVariant* result) {
  JsEnvironment file_env;
  if (int status = InitFileEnvironment(&file_env)) return status;
  JsSourcePos file_pos;
  JsSyntaxNode* tree = nullptr;
  if (int status = LoadAndParse(*(*args)[url_index], position, &file_pos, &tree)) return status;
  int status = 0;
  bool held = false;
  if (scope != nullptr) {
    status = file_env.scopeObjects.Append(scope);
    held = status == 0;
    if (held) scope->AddRef();  // the file's code may drop the caller's
  }
  if (status == 0) status = BindCallerThread(env, &file_env);
  if (status == 0) status = RunFileAndCall(tree, *args, url_index + 1, &file_env, result);
  JsSyntaxNode::Delete(tree);
  file_env.Free();
  if (held) scope->Release();
  return status;
}

// The fresh environment of CallObjectMethod: no parent and no "this", the
// optional scope object, the caller's thread object or a new one, and the
// caller's restriction, which the called method must not shed.
int InitMethodEnvironment(JsEnvironment* env, JsEnvironment* caller, BmObject* scope) {
  env->restricted = caller != nullptr ? caller->restricted : 0;
  if (scope != nullptr) {
    if (int status = env->scopeObjects.Append(scope)) return status;
  }
  int status = caller != nullptr ? BindActiveThread(caller, env) : 4;
  if (status == 4) status = BindActiveThread(nullptr, env);
  return status;
}

int ReadMethodArgs(const JsArgList& args, VariantArray* list) {
  if (args.count < 3) return 0;
  const BmVariant& value = *args[2];
  if (value.kind != kKindObject || !IsObjectOfClass(value.object, "JsArray")) {
    return RaiseError("3rd argument must be javascript array");
  }
  return static_cast<JsArray*>(value.object)->LendAllTo(list);
}

int ReadOptionalScope(const JsArgList& args, BmObject** scope) {
  if (args.count < 4) return 0;
  if (int status = args[3]->ToObjectOfClass("JsObject", scope)) {
    return RaiseErrorWithInner("Invalid argument #4", status);
  }
  return 0;
}

int ReadRunOnServer(const JsArgList& args, bool* run_on_server) {
  *run_on_server = true;
  BmObject* options = nullptr;
  if (int status = ReadOptionalScope(args, &options)) return status;
  if (options == nullptr) return 0;
  BmVariant member;
  const int found = options->GetProperty(MemberNameTable().InternText("RunOnServer"), &member);
  if (found == 15) return 0;
  if (found != 0) return found;
  const int status = member.ToBoolStrict(run_on_server);
  ReleaseValueObject(member);
  return status != 0 ? RaiseErrorWithInner("Invalid argument #4", status) : 0;
}

}  // namespace

TARVO_BUILTIN(CallCodeUrlFunctionFunction) {
  (void)atom;
  if (args->count < 2) return 16;
  return CallCodeUrl(args, 0, nullptr, env, position, result);
}

TARVO_BUILTIN(CallCodeUrlMethodFunction) {
  (void)atom;
  if (args->count < 3) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  return CallCodeUrl(args, 1, object, env, position, result);
}

TARVO_BUILTIN(EvalCodeUrlFunction) {
  (void)atom;
  if (args->count == 0) return 16;
  JsSourcePos file_pos;
  JsSyntaxNode* tree = nullptr;
  if (int status = LoadAndParse(*(*args)[0], position, &file_pos, &tree)) return status;
  if (args->count > 1) {
    // The expression sees the file's declarations: both run as one list.
    JsSyntaxNode* expression = nullptr;
    if (int status = ParseScript((*args)[1]->ToStr(), file_pos, &expression)) {
      JsSyntaxNode::Delete(tree);
      return status;
    }
    auto* list = new (std::nothrow) JsSyntaxNode(kNodeStatementList, file_pos);
    if (list == nullptr || list->items.Append(tree) != 0) {
      JsSyntaxNode::Delete(list);
      JsSyntaxNode::Delete(tree);
      JsSyntaxNode::Delete(expression);
      return 5;
    }
    tree = list;
    if (list->items.Append(expression) != 0) {
      JsSyntaxNode::Delete(list);
      JsSyntaxNode::Delete(expression);
      return 5;
    }
  }
  const int status = tree->Run(env, result);
  JsSyntaxNode::Delete(tree);
  return status;
}

TARVO_BUILTIN(CallObjectMethodFunction) {
  (void)atom;
  if (args->count < 2) return 16;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  const BmStr name = (*args)[1]->ToStr();
  const uint64_t method = MemberNameTable().Intern(name);
  VariantArray list;
  BmObject* scope = nullptr;
  int status = ReadMethodArgs(*args, &list);
  if (status == 0) status = ReadOptionalScope(*args, &scope);
  JsEnvironment method_env;
  if (status == 0) status = InitMethodEnvironment(&method_env, env, scope);
  if (status == 0) {
    const uint64_t token = InvokeCallTraceHook(position, env, method, &list);
    status = object->CallMethod(method, &list, &method_env, JsSourcePos(), result);
    InvokeCallHook(position, env, token, method, status == 0 ? result : nullptr);
    if (status == 15) {
      status = RaiseUnknownMethod(name.Text());
    } else if (status != 0) {
      PushCallStackFrame(status, position, kFrameMethod, method);
    }
  }
  method_env.Free();
  FreeVariantArray(&list);
  return status;
}

TARVO_BUILTIN(CallServerMethodFunction) {
  (void)env, (void)atom, (void)position;
  if (args->count < 2) return 16;
  const BmStr library = (*args)[0]->ToStr();
  const BmStr method = (*args)[1]->ToStr();
  VariantArray positional;
  JsObject* named = nullptr;
  if (args->count > 2) {
    const BmVariant& value = *(*args)[2];
    BmObject* object = value.kind == kKindObject ? value.object : nullptr;
    if (IsObjectOfClass(object, "JsArray")) {
      if (int status = static_cast<JsArray*>(object)->LendAllTo(&positional)) {
        FreeVariantArray(&positional);
        return status;
      }
    } else if (IsObjectOfClass(object, "JsObject")) {
      named = static_cast<JsObject*>(object);
    } else {
      return RaiseError("3rd argument must be javascript array or javascript object");
    }
  }
  bool run_on_server = true;
  int status = ReadRunOnServer(*args, &run_on_server);
  if (status == 0) {
    status = run_on_server
                 ? CallRemoteMethod(library, method, positional, named, result)
                 : CheckRemoteMethodCall(library, method, true, positional, named, nullptr, result);
  }
  FreeVariantArray(&positional);
  return status;
}
