#include "clientapi/clientapi_install.h"

#include "clientapi/desktop_protocol.h"
#include "clientapi/elem_value_xml.h"
#include "clientapi/json_api_actions.h"
#include "clientapi/web_service.h"

void InstallClientApi() {
  RegisterElemValueXml();
  InstallJsonClientApi();
  InstallWebServices();
  InstallDesktopProtocol();
}
