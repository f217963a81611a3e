#include "clientapi/clientapi_install.h"

#include "clientapi/json_api_actions.h"

void InstallClientApi() { InstallJsonClientApi(); }
