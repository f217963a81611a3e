// The script members of the Request object (the transaction itself): three
// tables that the request objects' folder fills once at start-up, before
// the first connection, and that every request reads without a lock.
#pragma once

#include "script/js_member_tables.h"

struct KvTransMembers {
  JsGetterTable getters;
  JsSetterTable setters;
  JsMethodTable methods;
};
KvTransMembers& GetKvTransMembers();
