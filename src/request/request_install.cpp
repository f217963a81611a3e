#include "request/request_install.h"

#include "request/auth_install.h"

void InstallRequestObjects() { InstallAuthChecks(); }
