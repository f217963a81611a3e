// What the cluster API's methods share: required parameters, the default
// database, and the answer's start and SOAP body.
#pragma once

#include <string_view>

#include "base/bm_str.h"

class BmBlock;
class BmObject;
class BmVariant;
class KvTrans;
class RequestParamObject;
class XmDb;

namespace cluster_internal {
// Text added to an answer; a full block shows in the answer itself.
void AppendText(BmBlock* block, std::string_view text);
// The full text of the thread's error for status, else the status's text.
BmStr FullErrorText(int status);
// "No such property: " + name when the parameter is missing.
[[nodiscard]] int RequiredText(const RequestParamObject& params, const char* name, BmStr* out);
// The current application's default database.
[[nodiscard]] int DefaultDb(XmDb** out);
// A buffered answer, status 200 ("Response headers already sent." stays
// the thread's error when they have gone out; the method goes on).
void BeginAnswer(KvTrans* trans);
// The SOAP content type, the headers and the envelope around content.
[[nodiscard]] int AnswerSoap(KvTrans* trans, const char* operation, const BmBlock& content);
// The value of an object's child element of that name (an element read as
// a property comes with a reference, given back here); false without it.
bool ChildValue(BmObject* item, const char* name, BmVariant* out);
}  // namespace cluster_internal
