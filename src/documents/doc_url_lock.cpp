// The URL lock report and the authenticated object of the calling thread.
#include <string_view>

#include "base/thread_error.h"
#include "base/ui_text.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "host/bm_thread.h"

// The error is raised first because the parameters are attached through its status. That same
// status is returned even when attaching one fails.
int ReportUrlLocked(const BmUrl& url, const BmStr& login) {
  const int status = RaiseError(GetUiText("errors.url_locked", "Url locked"));
  BmVariant url_text;
  url_text.SetString(url.ToText());
  BmVariant login_text;
  login_text.SetString(login);
  (void)AddErrorParam(status, "Url", url_text);  // the message stands without them
  (void)AddErrorParam(status, "Login", login_text);
  return status;
}

BmObject* GetCurrentAuthObject() {
  const SaveHooks& hooks = GetSaveHooks();
  DocRequestInfo request;
  // A request that is found settles the answer, even if its object is null. The thread is tried
  // only when the hook is unset or returns false.
  if (hooks.current_request != nullptr && hooks.current_request(&request)) {
    return request.authObject;
  }
  BmThread* thread = GetCurrentBmThread();
  if (thread == nullptr || hooks.method_task_auth_object == nullptr) return nullptr;
  const BmStr class_name = thread->GetClassName();
  // Any other thread class gives null, so the hook below receives only threads of this class.
  if (std::string_view(class_name.Text(), class_name.length) != "MethodRunnerTask") return nullptr;
  return hooks.method_task_auth_object(thread);
}
