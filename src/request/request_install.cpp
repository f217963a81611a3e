/*
 * Wires the Request and Response script objects, the authentication checks and the session
 * functions into the web server's hooks and factories. It assigns plain pointers and captureless
 * lambdas and keeps no state of its own.
 */
#include "request/request_install.h"

#include "app/current_application.h"
#include "request/auth_event_env.h"
#include "request/auth_install.h"
#include "request/request_object.h"
#include "request/response_object.h"
#include "web/active_page.h"
#include "web/server_services.h"
#include "web/web_hooks.h"
#include "web/web_session_list.h"

void InstallRequestObjects() {
  InstallAuthChecks();
  RegisterRequestObject();  // again at the start-up's step, a no-op then
  // The hook returns a status, so the lambda adds the 0 after the registration.
  GetServerServiceHooks().register_request_object = [] {
    RegisterRequestObject();
    return 0;
  };
  GetActivePageFactories().make_trans_def_object = &MakeKvTransDefObject;
  GetActivePageFactories().make_response_object = &KhResponseObject::Create;
  WebAppHooks& hooks = GetWebAppHooks();
  hooks.web_session_count = &CountWebSessions;
  hooks.drop_web_sessions = &DropAllWebSessions;
  // The application is looked up at each call, so the answer follows the application that is
  // current then, not the one at installation.
  hooks.app_module_mode = [] { return AppModuleModeOn(GetCurrentApplication()); };
}
