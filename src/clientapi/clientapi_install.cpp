#include "clientapi/clientapi_install.h"

void InstallClientApi() {}
