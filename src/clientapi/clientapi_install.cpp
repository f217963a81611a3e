/*
 * Runs the client protocols' install steps in a fixed order at start-up; the dispatcher's step
 * comes before that of the method-call family, which registers its handlers with it.
 */
#include "clientapi/clientapi_install.h"

#include "clientapi/client_api_dispatch.h"
#include "clientapi/client_api_documents.h"
#include "clientapi/client_api_methods.h"
#include "clientapi/desktop_protocol.h"
#include "clientapi/elem_value_xml.h"
#include "clientapi/json_api_actions.h"
#include "clientapi/web_service.h"
#include "clientapi/method_runner_install.h"

void InstallClientApi() {
  RegisterElemValueXml();
  InstallJsonClientApi();
  InstallWebServices();
  InstallDesktopProtocol();
  InstallClientApiDispatch();
  InstallClientApiMethods();
  InstallClientApiDocuments();
  (void)InstallMethodRunner();  // only memory can fail at start-up
}
