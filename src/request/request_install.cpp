#include "request/request_install.h"

#include "request/auth_install.h"
#include "request/request_object.h"
#include "request/response_object.h"
#include "web/active_page.h"
#include "web/web_hooks.h"
#include "web/web_session_list.h"

void InstallRequestObjects() {
  InstallAuthChecks();
  RegisterRequestObject();
  GetActivePageFactories().make_trans_def_object = &MakeKvTransDefObject;
  GetActivePageFactories().make_response_object = &KhResponseObject::Create;
  WebAppHooks& hooks = GetWebAppHooks();
  hooks.web_session_count = &CountWebSessions;
  hooks.drop_web_sessions = &DropAllWebSessions;
}
