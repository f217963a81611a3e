// The eight methods of the cluster API, run on the current application's
// default database once the request is authenticated (cluster_api.h).
#pragma once

#include <string_view>

#include "clientapi/access_gate.h"

class KvTrans;
class RequestParamObject;

// "Unknown cluster API method: " + method for any other name.
[[nodiscard]] int RunClusterApiMethod(KvTrans* trans, std::string_view method,
                                      const RequestParamObject& params);

// The method's access class, decided by its row; an unknown name is an
// administrator's (it is answered "Unknown cluster API method" after the
// gate).
AccessClass ClusterApiMethodAccess(std::string_view method);
// The rows as the gate test walks them (table "cluster API").
void WalkClusterApiMethods(AccessRowVisitor visit, void* context);
