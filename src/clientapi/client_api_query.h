// The common steps of the client API methods whose arguments come in the
// request URL's query: the HTTP method check, the query parsed into the
// transaction's queryString, parameters by exact name, and the start of
// the reply.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmUrl;
class KvTrans;

// "Wrong HTTP method" (8) unless the request's method is exactly method.
[[nodiscard]] int CheckClientApiHttpMethod(KvTrans* trans, const char* method);
// The query of the request URL (names keep their case, '+' stays) becomes a
// new trans->queryString object. 0 or 5.
[[nodiscard]] int ParseClientApiQuery(KvTrans* trans);
// The first parameter of that name; absent: 15 with the name as the
// error's "Name" parameter.
[[nodiscard]] int GetRequiredQueryParam(KvTrans* trans, const char* name, BmStr* out);
// The first parameter of that name; false (and *out empty) when absent.
bool GetOptionalQueryParam(KvTrans* trans, const char* name, BmStr* out);
// The parameter parsed as an absolute URL.
[[nodiscard]] int GetQueryUrlParam(KvTrans* trans, const char* name, BmUrl* out);
// A boolean parameter in the forms "0", "1", "false" and "true" ("Value is
// not boolean" otherwise); default_value when absent.
[[nodiscard]] int GetQueryBoolParam(KvTrans* trans, const char* name, bool default_value,
                                    bool* out);

// A field id: "0x" and hexadecimal digits (when hex_allowed), or decimal
// digits, the whole text; 13 for anything else. *was_hex tells the form.
[[nodiscard]] int ParseLargeFieldId(const BmStr& text, bool hex_allowed, uint64_t* id,
                                    bool* was_hex);

// 200 "OK", the content type and the head (not final).
[[nodiscard]] int StartClientApiReply(KvTrans* trans, const char* content_type);
// A short JSON reply with its length, written straight to the connection.
[[nodiscard]] int SendClientApiJson(KvTrans* trans, const BmStr& json);
