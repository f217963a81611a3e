#include "request/request_install.h"

#include "request/response_object.h"
#include "web/active_page.h"

void InstallRequestObjects() {
  GetActivePageFactories().make_response_object = &KhResponseObject::Create;
}
