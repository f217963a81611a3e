/*
 * Runs code on behalf of a data-service caller, either a METHOD of a code library or a script
 * text, and answers with the result. A method call carries one LdsMethodTarget and one
 * XmMethodRunner through its steps: the method is found, the runner's parameters are bound to it
 * and filled from the request, the guards judge those values, and then the runner starts. A script
 * is parsed and run in an environment of its own that also gets the session's variables. A nonzero
 * status from one step keeps the later ones from running.
 */
#include "lds/lds_code_ops.h"

#include <cstring>
#include <mutex>

#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "clientapi/lds_session.h"
#include "clientapi/method_runner.h"
#include "clientapi/remote_method_check.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/xm_doc.h"
#include "elements/xm_elem.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "lds/lds_doc_ops.h"
#include "lds/lds_service.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "script/js_value_xml.h"
#include "storage/object_doc_url.h"
#include "web/kv_trans.h"
#include "web/web_request_events.h"

namespace {

int UnknownMethod(const BmStr& name) {
  return RaiseError(StrConcatText("Unknown method: ", name));
}

// "arg-" and decimal digits: the position; 13 for anything else after it.
int ArgPosition(const BmStr& name, bool* positional, uint64_t* position) {
  *positional = strncmp(name.Text(), "arg-", 4) == 0;
  if (!*positional) return 0;
  const char* digits = name.Text() + 4;
  // One to nine digits are taken: arg-12 gives 12 and arg-007 gives 7, while a bare arg- or a
  // tenth digit gives 13. The limit keeps position below 1000000000, so the multiplication cannot
  // overflow.
  if (*digits == 0 || strlen(digits) > 9) return 13;
  *position = 0;
  for (const char* p = digits; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 13;
    *position = *position * 10 + static_cast<uint64_t>(*p - '0');
  }
  return 0;
}

// Stores one argument by position or by name. The caller releases value afterwards in both cases;
// the positional way leaves it empty, so that release then does nothing to the stored argument.
int SetArgument(XmMethodParamObject* params, const BmStr& name, BmVariant* value) {
  bool positional = false;
  uint64_t position = 0;
  if (int status = ArgPosition(name, &positional, &position)) return status;
  if (!positional) {
    return params->SetProperty(MemberNameTable().Intern(name), *value);
  }
  // Positions count from 0: with two members arg-0 and arg-1 are taken and arg-2 is refused.
  if (position >= params->members.Count()) return RaiseError("Too many arguments");
  BmVariant& slot = params->members[position]->value;
  // The slot may already hold an object, for instance from an earlier argument with the same
  // position, and that reference must go before the slot is overwritten.
  ReleaseValueObject(slot);
  slot = *value;  // the reference read passes to the parameter
  // Without this, the ReleaseValueObject in ReadArguments would drop the reference that the slot
  // now owns.
  value->kind = kKindUndefined;
  return 0;
}

// ArgData's value elements, up to its own end tag, where the parameter
// is finished. An empty or absent ArgData sets nothing.
int ReadArguments(XmMethodParamObject* request, XmMethodParamObject* params) {
  const int found = request->GetXmlParam(BmStr::FromText("ArgData"));
  if (found == 4) return 0;
  if (found != 0) return found;
  XmTagReader& reader = request->reader;
  for (;;) {
    // Anything between the value elements that is not a tag, such as line breaks, is passed over.
    if (!reader.IsTag()) {
      if (int status = reader.NextToken()) return status;
      continue;
    }
    if (reader.TagName[0] == '/') {
      // TagName keeps the slash of an end tag, so the comparison starts one character later. An
      // end tag other than the open parameter's own gives 13.
      if (strcmp(reader.TagName + 1, request->currentTag.Text()) != 0) return 13;
      break;
    }
    BmStr name;
    BmVariant value;
    if (int status = ReadValueXml(&reader, &name, &value)) return status;
    // The status is looked at only after value is released, so a refused argument leaves no
    // reference behind.
    const int status = SetArgument(params, name, &value);
    ReleaseValueObject(value);
    if (status != 0) return status;
  }
  if (int status = request->ReadNextParamFinish()) return status;
  return ReadLdsToEnd(request);
}

// method points into the library's form, so library has to be held for as long as method is used.
struct LdsMethodTarget {
  BmStr libName;
  BmStr methodName;
  Ref<XmDoc> library;
  XmFormElem* method = nullptr;  // borrowed from the library's form
};

int FindLibraryMethod(const LdsOpCall& call, LdsMethodTarget* target) {
  if (int status = ReadLdsStr(call.request, "LibName", &target->libName)) return status;
  XmDoc* doc = nullptr;
  XmApplication* app = GetCurrentApplication();
  if (int status = app->GetCodeLibraryDoc(MemberNameTable().Intern(target->libName), &doc)) {
    return status;
  }
  // Adopted before MethodName is read, so every return below gives the document back.
  target->library = Ref<XmDoc>::Adopt(doc);
  const BmStr& name = target->methodName;
  if (int status = ReadLdsStr(call.request, "MethodName", &target->methodName)) return status;
  XmFormElem* top = doc->Form != nullptr ? doc->Form->topElem : nullptr;
  XmFormElem* found =
      top != nullptr ? top->ChildByName(std::string_view(name.Text(), name.length)) : nullptr;
  // A child that is not a method and a library without a top element get the same answer as a
  // missing name. LdsRunMethod relies on this when it hands TopElem() to the runner.
  if (found == nullptr || !found->IsMethod() || doc->TopElem() == nullptr) {
    return UnknownMethod(name);
  }
  target->method = found;
  return 0;
}

// The value becomes XML in memory before the answer is begun, so a value that cannot be written
// fails while the answer is still untouched.
int WriteResult(XmMethodParamObject* result, XmMethodRunner* runner) {
  BmVariant value;
  runner->GetResult(&value);
  BmBlock xml;
  int status = WriteValueXml(&xml, BmStr::FromText("Result"), value);
  ReleaseValueObject(value);
  if (status == 0) status = xml.status;
  if (status != 0) return status;
  result->directWriting = 1;
  if (int begin = result->BeginWriting()) return begin;
  if (int open = result->BeginParamElement(BmStr::FromText("ResultData"))) return open;
  if (result->output) {
    uint64_t count = 0;
    if (int write = result->output->Write(xml.data, xml.size, &count)) return write;
  }
  if (int close = result->EndParamElement()) return close;
  return result->FinishWriting();
}

// Also binds the parameters to the method. That must happen before ReadArguments, because
// positional arguments are looked up among the members present by then.
int ReadRunFlags(const LdsOpCall& call, XmMethodRunner* runner) {
  bool run_async = false;
  BmStr log_name;
  if (int status = ReadLdsBool(call.request, "RunAsync", &run_async)) return status;
  if (int status = ReadLdsStr(call.request, "ErrorLogName", &log_name)) return status;
  runner->RunUi = false;
  runner->RunAsync = run_async;
  // Others' errors go to the main log.
  runner->ErrorLogName = CallerMayChooseLog() ? log_name : BmStr();
  return runner->parameters()->BindToMethod(runner->method(), 0);
}

// The guards the client API's CallMethod passes (ALLOW-CALL-FROM-CLIENT,
// the zone's allowance, the application's OnCheckCallServerMethod with the
// arguments as read), checked before the runner starts.
int CheckRunMethodGuards(const LdsOpCall& call, const LdsMethodTarget& target,
                         XmMethodRunner* runner) {
  // The guards get copies of the arguments. A failed copy skips the guards and refuses the call
  // with its own status, and the array is freed either way.
  VariantArray args;
  XmMethodParamObject* params = runner->parameters();
  int status = 0;
  for (uint64_t i = 0; status == 0 && i < params->members.Count(); ++i) {
    status = AppendVariantCopy(&args, params->members[i]->value);
  }
  if (status == 0) {
    status = runner->RunAsync
                 ? CheckAsyncMethodCall(target.libName, target.methodName, args, call.trans)
                 : CheckServerMethodCall(target.libName, target.methodName, true, args, nullptr,
                                         call.trans, nullptr);
  }
  FreeVariantArray(&args);
  return status;
}

// LdsUserID is added only when authObjectUrl yields a document id, and LdsInstallationID only when
// there is a session, so a script may find either one undeclared.
int AddSessionVariables(const LdsOpCall& call, JsEnvironment* env) {
  int64_t user_id = 0;
  if (GetObjectDocId(call.trans->authObjectUrl, &user_id) == 0) {
    BmVariant id;
    id.SetInteger(user_id);
    if (int status = env->AddVariable(MemberNameTable().InternText("LdsUserID"), std::move(id), 0)) {
      return status;
    }
  } else {
    // A caller without such an id is no failure here, so the recorded error is cleared and cannot
    // be taken for the outcome of the script.
    ClearThreadError();
  }
  if (call.session == nullptr) return 0;
  BmVariant installation;
  {
    // The session's lock covers just the copying of the string and is free again before
    // AddVariable runs.
    std::lock_guard<std::mutex> guard(call.session->lock);
    installation.SetString(call.session->installationId);
  }
  return env->AddVariable(MemberNameTable().InternText("LdsInstallationID"),
                          std::move(installation), 0);
}

}  // namespace

// The guards come after the flags because RunAsync picks which check applies, and after the
// arguments because the check receives their values. Both ways of starting the runner end in
// WriteResult.
int LdsRunMethod(const LdsOpCall& call) {
  LdsMethodTarget target;
  if (int status = FindLibraryMethod(call, &target)) return status;
  XmMethodRunner* created = XmMethodRunner::New(target.library->TopElem(), target.method);
  if (created == nullptr) return 5;
  Ref<XmMethodRunner> runner = Ref<XmMethodRunner>::Adopt(created);
  if (int status = ReadRunFlags(call, created)) return status;
  if (int status = ReadArguments(call.request, created->parameters())) return status;
  if (int status = CheckRunMethodGuards(call, target, created)) return status;
  call.trans->SetDesc("Calling method");
  if (created->RunAsync) {
    if (int status = created->StartAsync()) return status;
  } else if (int status = created->Execute()) {
    return status;
  }
  return WriteResult(call.result, created);
}

// The value is sent as text and ResultDataType is "string" whatever its own kind, so a script
// yielding a number still reports a string. An undefined value gives an answer with neither
// parameter.
int LdsEval(const LdsOpCall& call) {
  if (!ObjectModel) return UnknownMethod(BmStr::FromText("Eval"));
  // Only the server administrator gets here (the operation's access class).
  JsEnvironment env;
  if (int status = InitRequestEnvironment(&env)) return status;
  BmStr code;
  if (int status = ReadLdsStr(call.request, "Code", &code)) return status;
  call.trans->SetDesc("Client Eval");
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(code, JsSourcePos(), &tree)) return status;
  int status = AddSessionVariables(call, &env);
  BmVariant value;
  if (status == 0) status = tree->Run(&env, &value);
  // Deleted before status is examined, so the tree is freed even when the run failed or was
  // skipped because AddSessionVariables failed.
  JsSyntaxNode::Delete(tree);
  // An object value carries one reference for this call.
  Ref<BmObject> held = Ref<BmObject>::Adopt(value.IsObject() ? value.object : nullptr);
  // Tested only after held has taken over the object, so a failing run that left an object in
  // value still releases it.
  if (status != 0) return status;
  if (value.kind != kKindUndefined) {
    BmVariant text;
    text.SetString(value.ToStr());
    if (int set = SetLdsResult(call.result, "ResultStr", text)) return set;
    text.SetString(BmStr::FromText("string"));
    if (int set = SetLdsResult(call.result, "ResultDataType", text)) return set;
  }
  return call.result->WriteParams();
}
