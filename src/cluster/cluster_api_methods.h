// The eight methods of the cluster API, run on the current application's
// default database once the request is authenticated (cluster_api.h).
#pragma once

#include <string_view>

class KvTrans;
class RequestParamObject;

// "Unknown cluster API method: " + method for any other name.
[[nodiscard]] int RunClusterApiMethod(KvTrans* trans, std::string_view method,
                                      const RequestParamObject& params);
