#include "request/request_install.h"

void InstallRequestObjects() {}
