/*
 * Runs store hook code in two ways: as a function of the hook document, whose arguments become
 * variables, or as a method of the hook object, whose arguments go by position. Both build a fresh
 * environment, run, free it on success and failure alike, and hand the result to the caller or
 * release it. Init links the two, since it runs as a document function and its answer becomes the
 * hook object that later method calls can use.
 */
#include "storage/store_hook_call.h"

#include "base/bm_object.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"

namespace {

int RunBody(const JsSyntaxNode& body, JsEnvironment* env, HookRunMode mode, BmVariant* out) {
  BmVariant value;
  int status = 0;
  switch (mode) {
    case kHookRunValue:
      status = body.Run(env, &value);
      break;
    case kHookRunNoValue:
      // This mode leaves before the shared ending, so out stays untouched.
      return body.RunDiscardResult(env);
    case kHookRunObject:
    case kHookRunOptObject: {
      BmObject* object = nullptr;
      status = mode == kHookRunObject ? body.RunToObject(env, &object)
                                      : body.RunToOptObject(env, &object);
      // An optional object may come back null with status 0; value then keeps its default state
      // and is still handed out as a success.
      if (status == 0 && object != nullptr) value.SetObject(object);
      break;
    }
  }
  // Nobody else receives the value on these two paths, so the object reference it may carry has to
  // be dropped here or it would leak.
  if (status != 0 || out == nullptr) {
    ReleaseValueObject(value);
    return status;
  }
  *out = std::move(value);
  return 0;
}

}  // namespace

int CallStoreHookFunction(const XmDbSpec& spec, StoreHookFunction fn, const HookArg* args,
                          size_t count, HookRunMode mode, BmVariant* out) {
  const XmFormElem* method = spec.hookMethods[fn];
  if (spec.hookDoc == nullptr || method == nullptr) return kStatusNotSupported;
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, spec.hookDoc->TopElem());
  for (size_t i = 0; status == 0 && i < count; ++i) {
    uint64_t name = 0;
    // A fixed name wins over the PARAM name. With two unnamed arguments and one PARAM, argument 0
    // takes the PARAM's name, while argument 1 keeps name 0 and is skipped without an error.
    if (args[i].fixedName != nullptr) {
      name = MemberNameTable().InternText(args[i].fixedName);
    } else if (i < method->methodParams.Count()) {
      name = method->methodParams[i]->name;
    }
    if (name != 0) status = env.AddVariable(name, BmVariant(args[i].value), 0);
  }
  if (status == 0) {
    const JsSyntaxNode* body = method->expr ? method->expr->Tree() : nullptr;
    if (body != nullptr) {
      // A bound function with an empty body succeeds and leaves out as it was, except in the mode
      // that demands an object.
      status = RunBody(*body, &env, mode, out);
    } else if (mode == kHookRunObject) {
      status = RaiseError("Code does not return an object");
    }
  }
  env.Free();
  return status;
}

int CallHookObjectMethod(BmObject* object, uint64_t name_atom, const BmVariant* args, size_t count,
                         BmVariant* out) {
  VariantArray array;
  int status = 0;
  // The first failed copy ends the loop, and the status checks below then skip the call but not
  // the clean-up.
  for (size_t i = 0; status == 0 && i < count; ++i) status = AppendVariantCopy(&array, args[i]);
  // The hook object's methods see what hook functions see, without a this
  // of the hook document.
  JsEnvironment env;
  if (status == 0) status = MakeDocScopeChain(&env, nullptr);
  BmVariant result;
  if (status == 0) status = object->CallMethod(name_atom, &array, &env, JsSourcePos(), &result);
  env.Free();
  FreeVariantArray(&array);
  if (status != 0 || out == nullptr) {
    ReleaseValueObject(result);
    return status;
  }
  *out = std::move(result);
  return 0;
}

int CallHookObjectMethod(BmObject* object, const char* name, const BmVariant* args, size_t count,
                         BmVariant* out) {
  // Callers that already hold the atom can use the other overload and save this lookup.
  return CallHookObjectMethod(object, MemberNameTable().InternText(name), args, count, out);
}

int RunStoreHookInit(XmDbSpec* spec, const BmStr& db_name) {
  if (spec->hookDoc == nullptr || spec->hookMethods[kHookInit] == nullptr) return 0;
  const HookArg name{HookStr(db_name)};
  BmVariant value;
  // A failed Init returns here, before the old hook object is touched.
  if (int status = CallStoreHookFunction(*spec, kHookInit, &name, 1, kHookRunOptObject, &value)) {
    return status;
  }
  // The reference that came with the value passes to spec, so none is added. An Init that gives no
  // object still releases the old one and leaves null.
  BmObject* object = value.kind == kKindObject ? value.object : nullptr;
  if (spec->hookObject != nullptr) spec->hookObject->Release();
  spec->hookObject = object;
  return 0;
}

int ReportUnboundStoreHook(const XmDbSpec& spec, const BmUrl& url) {
  return ReportUnboundStoreHookText(spec, url.ToText());
}

int ReportUnboundStoreHookText(const XmDbSpec& spec, const BmStr& subject) {
  BmStr line = StrConcatText("Designated storage hook for database [", spec.name);
  line = StrConcat(line, BmStr::FromText("] is undefined when resolving url ["));
  line = StrConcat(StrConcat(line, subject), BmStr::FromText("]"));
  WriteLogLine("", line.Text(), 255);
  WriteLogLine("",
               "Check platform component to be initialized and/or tarvo.ini db-store-hook "
               "settings are valid.",
               255);
  return kStatusCancelled;
}

void LogStoreHookFailure(const XmDbSpec& spec, const char* prefix, const BmStr& subject,
                         int status) {
  // Tested first so that no text is built while hook debug is off.
  if (!spec.hookDebug) return;
  BmStr line = StrConcatText(prefix, subject);
  line = StrConcat(StrConcat(line, BmStr::FromText(": ")), GetFailureText(status));
  WriteLogLine("", line.Text(), 255);
}

BmVariant HookStr(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return value;
}

BmVariant HookInt(int64_t value) {
  BmVariant out;
  out.SetInteger(value);
  return out;
}

BmVariant HookBool(bool value) {
  BmVariant out;
  out.SetBool(value);
  return out;
}

BmVariant HookObject(BmObject* object) {
  BmVariant value;
  if (object != nullptr) {
    value.SetObject(object);
  } else {
    // Sets an explicit null instead of leaving the variant in its default state.
    value.SetNull();
  }
  return value;
}
