#include "clientapi/clientapi_install.h"

#include "clientapi/elem_value_xml.h"

void InstallClientApi() { RegisterElemValueXml(); }
