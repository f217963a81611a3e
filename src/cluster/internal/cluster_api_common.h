// What the cluster API's methods share: required parameters, the default
// database, and the answer's start and SOAP body.
#pragma once

#include <cstdint>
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
// The full text of the thread's error for status, else the status's text
// with its number.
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
// A signed 64-bit decimal integer: an optional "-", then 1 to 19 digits and
// nothing else, within the range; false (out unchanged) for any other text.
bool ParseDecimalId(std::string_view text, int64_t* out);
}  // namespace cluster_internal
