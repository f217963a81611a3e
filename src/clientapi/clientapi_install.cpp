#include "clientapi/clientapi_install.h"

#include "clientapi/elem_value_xml.h"
#include "clientapi/json_api_actions.h"
#include "clientapi/method_runner_install.h"

void InstallClientApi() {
  RegisterElemValueXml();
  InstallJsonClientApi();
  (void)InstallMethodRunner();  // only memory can fail at start-up
}
