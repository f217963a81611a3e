// QueryDbObjects of the cluster API.
#pragma once

class KvTrans;
class RequestParamObject;

// The objects of one type of the default database in id order, with their
// last modification dates and XML on request.
[[nodiscard]] int QueryDbObjects(KvTrans* trans, const RequestParamObject& params);
