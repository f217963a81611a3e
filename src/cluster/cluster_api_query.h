// QueryDbObjects of the cluster API, and the helpers the methods share.
#pragma once

#include "base/bm_str.h"

class BmBlock;
class KvTrans;
class RequestParamObject;
class XmDb;

namespace cluster_internal {
[[nodiscard]] int RequiredText(const RequestParamObject& params, const char* name, BmStr* out);
[[nodiscard]] int DefaultDb(XmDb** out);
void BeginAnswer(KvTrans* trans);
[[nodiscard]] int AnswerSoap(KvTrans* trans, const char* operation, const BmBlock& content);
}  // namespace cluster_internal

// The objects of one type of the default database in id order, with their
// last modification dates and XML on request.
[[nodiscard]] int QueryDbObjects(KvTrans* trans, const RequestParamObject& params);
