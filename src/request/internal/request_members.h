// The parts of the Request object's tables, one file each, and what they
// share.
#pragma once

#include "base/bm_str.h"
#include "script/js_member_tables.h"
#include "web/kv_trans.h"
#include "web/kv_trans_members.h"

class KvWebSession;

namespace request_internal {

inline KvTrans* Trans(BmObject* object) { return static_cast<KvTrans*>(object); }

// "Response headers already sent" (dot false) or the same with a full stop,
// when the head went out; else 0.
[[nodiscard]] int CheckHeadNotSent(const KvTrans* trans, bool dot);
// An object result with the reader's own reference.
int AnswerObject(BmObject* object, BmVariant* out);
// Argument i (0-based) or the undefined value.
const BmVariant& Arg(const JsArgList* args, uint64_t i);

void AddPropertyMembers(KvTransMembers* members);
void AddSessionMembers(KvTransMembers* members);
void AddPageMethods(KvTransMembers* members);
void AddReplyMethods(KvTransMembers* members);
// The getter table of KvTransDefObject (Session).
JsGetterTable& TransDefGetters();

}  // namespace request_internal
