// The request's restricted zone, read once with the request: every later
// reader (the access checks, the client APIs, the script API) takes the
// transaction's field instead of looking the header up again. The
// request's caller (its application and zone) is fixed here too.
#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "web/kv_trans.h"

int KvTrans::ReadRestrictedZone() {
  restrictedZone = nullptr;
  const char* name = reqHeaders.GetValue("X-Qarso-Restricted-Zone");
  const int status = name == nullptr || *name == 0 ? 0
      : GetCurrentApplication()->GetRestrictedZone(BmStr::FromText(name), &restrictedZone);
  SetRequestCaller(GetCurrentApplication(), restrictedZone);
  return status;
}
