/*
 * Asks the application's event methods whether a read, save, deletion or server method call may go
 * ahead. Each check passes at once when SkipsChecks says so or the application has no such method;
 * otherwise it fills the event variables and runs the method. Status 0 allows, 2 refuses, and
 * other values are failures. The read and save checks return a status and answer a refusal through
 * the transaction, while the two bool checks turn refusals and failures alike into false.
 */
#include "request/access_checks.h"

#include <cstring>

#include "app/current_application.h"
#include "base/runtime_hooks.h"
#include "base/thread_error.h"
#include "request/auth_event_env.h"
#include "script/js_array.h"
#include "util/bm_url.h"
#include "web/kv_trans.h"
#include "web/web_auth_hooks.h"

namespace {

// Common first step: "NO-AUTH" or the administrator skip the method.
bool SkipsChecks(const KvTrans* trans) {
  // Without a transaction only the noAuth switch can skip the checks.
  return CurrentAuthSwitches().noAuth || (trans != nullptr && trans->isLdsAdminAuth);
}

BmVariant TextValue(const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  return value;
}

// A missing object is passed as an explicit null instead of an unset value.
BmVariant ObjectValue(BmObject* object) {
  BmVariant value;
  if (object == nullptr) {
    value.SetNull();
  } else {
    value.SetObject(object);
  }
  return value;
}

BmStr UserDocUrl(const KvTrans* trans) {
  return trans != nullptr ? trans->authObjectUrl.ToText() : BmStr();
}

void LogCheckFailure(const char* log, const char* prefix, int status) {
  WriteLogLine(log, StrConcatText(prefix, GetFailureText(status)).Text(), 255);
}

// OnCheckWriteAccess for a save or a deletion; 0 when there is no method.
int RunWriteMethod(KvTrans* trans, const BmUrl& url, BmObject* doc, bool deleting) {
  XmApplication* app = GetCurrentApplication();
  const XmFormElem* method = FindAppEventMethod(app, kAppOnCheckWriteAccess);
  if (method == nullptr) return 0;
  // Doc and Action are filled below by position, so the order of this list must match the indexes
  // 2 and 3. Without a document, Doc stays unset.
  EventVariable vars[4] = {{"Url", TextValue(url.ToText())},
                           {"UserDocUrl", TextValue(UserDocUrl(trans))},
                           {"Doc", {}},
                           {"Action", {}}};
  if (doc != nullptr) vars[2].value.SetObject(doc);
  vars[3].value.SetText(deleting ? "delete" : "save");
  return RunAppEventMethod(app, method, nullptr, vars, 4, false, nullptr);
}

}  // namespace

int CheckAppReadAccess(KvTrans* trans, const BmUrl& url) {
  if (SkipsChecks(trans)) return 0;
  XmApplication* app = GetCurrentApplication();
  const XmFormElem* method = FindAppEventMethod(app, kAppOnCheckReadAccess);
  if (method == nullptr) return 0;
  // Only the exact scheme text passes here; any other URL goes on to the method.
  if (strcmp(url.scheme.Text(), "x-app") == 0) return 0;
  EventVariable vars[2] = {{"Url", TextValue(url.ToText())},
                           {"UserDocUrl", TextValue(UserDocUrl(trans))}};
  BmVariant value;
  const int status = RunAppEventMethod(app, method, nullptr, vars, 2, true, &value);
  // The status alone decides; the value the method returned is taken only to be released.
  ReleaseValueObject(value);
  if (status == 0) return 0;
  if (status == 2) return trans->SendForbidden();
  // Status 8 is logged only outside module mode, but is returned to the caller either way.
  if (status == 8 && !AppModuleModeOn(app)) {
    LogCheckFailure("", "Check read access error: ", status);
  }
  return status;
}

int CheckAppSaveAccess(KvTrans* trans, const BmUrl& url, BmObject* doc) {
  if (SkipsChecks(trans)) return 0;
  const int status = RunWriteMethod(trans, url, doc, false);
  if (status == 2) return trans->SendForbidden();
  return status;
}

bool CheckAppWriteAccess(KvTrans* trans, const BmUrl& url, BmObject* doc, bool deleting) {
  if (SkipsChecks(trans)) return true;
  const int status = RunWriteMethod(trans, url, doc, deleting);
  if (status == 0) return true;
  // A refusal (2) is a normal answer and is not logged. Any other status, such as 5, is logged and
  // denies access as well.
  if (status != 2) LogCheckFailure("tarvo", "Check write access error: ", status);
  return false;
}

bool CheckCallServerMethodAccess(KvTrans* trans, BmObject* code_lib, BmObject* method_decl,
                                 const VariantArray& args, bool is_async) {
  if (SkipsChecks(trans)) return true;
  XmApplication* app = GetCurrentApplication();
  const XmFormElem* method = FindAppEventMethod(app, kAppOnCheckCallServerMethod);
  if (method == nullptr) return true;
  JsArray* copies = JsArray::New();
  // Starts as failure 5 when the array could not be made. That, or the first argument that fails
  // to copy, stops the loop and skips the event method, so the call is denied and the status
  // logged.
  int status = copies != nullptr ? 0 : 5;
  for (uint64_t i = 0; status == 0 && i < args.count; ++i) status = copies->AppendCopy(*args[i]);
  if (status == 0) {
    EventVariable vars[6] = {{"UserDocUrl", TextValue(UserDocUrl(trans))},
                             {"Request", ObjectValue(trans)},
                             {"CodeLib", ObjectValue(code_lib)},
                             {"MethodDecl", ObjectValue(method_decl)},
                             {"IsAsyncMethod", {}},
                             {"Args", ObjectValue(copies)}};
    vars[4].value.SetBool(is_async);
    status = RunAppEventMethod(app, method, nullptr, vars, 6, false, nullptr);
  }
  // Gives up the reference from New on every path, also when copying failed and the method did not
  // run.
  if (copies != nullptr) copies->Release();
  if (status == 0) return true;
  if (status != 2) LogCheckFailure("tarvo", "Check call server method access error: ", status);
  return false;
}
