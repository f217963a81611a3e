// The parameters of a request as members of a plain script object: the
// query string and the fields of a form body.
#pragma once

#include "base/bm_str.h"

class RequestParamObject;
class KvTrans;
class NameValueList;

// "a=1&A=2&x=a+b": one string member per '&' piece in order, split at the
// first '=' (no '=': the whole piece is the name, the value empty). Names are
// URL-decoded and lower-cased, values have '+' read as a blank before
// decoding, so "%2B" stays '+'. A name given twice gives two members. An
// empty text gives no members. The object's members are replaced; names
// are never interned (request_param_object.h). Always 0 unless memory runs
// out (5).
[[nodiscard]] int ParseUrlEncodedParams(const BmStr& text, RequestParamObject* target);
// The same pieces as pairs, for handlers that only look values up by name.
[[nodiscard]] int ParseUrlEncodedParams(const BmStr& text, NameValueList* target);
// The same split for the client APIs: names keep their case and '+' stays
// a '+' in values.
[[nodiscard]] int ParseQueryString(const BmStr& text, RequestParamObject* target);

// A zero byte decoded into a parameter's name or text value (query, form
// body, a multipart part other than a file) refuses the whole request:
// every parser answers this status with kZeroByteParamMessage raised and
// fills nothing more. Scripts read texts up to their first zero byte, so a
// value kept would be stored cut while the page reports success.
inline constexpr int kZeroByteParamStatus = 13;
inline constexpr const char* kZeroByteParamMessage = "Request parameter holds a zero byte";
bool HoldsZeroByte(const BmStr& text);
// Raises the message; kZeroByteParamStatus.
[[nodiscard]] int RefuseZeroByte();
// A page's parse status: a refused zero byte is answered 400 (nothing of
// the page runs); status is passed on either way.
[[nodiscard]] int AnswerRefusedParams(KvTrans* trans, int status);

// A "multipart/form-data" body (the transaction's buffered body, split by
// ParseMimeBody): one member per named part in order, named by the "name"
// parameter of its Content-Disposition as written (case and blanks kept).
// Each value is a stand-alone string element holding the part's bytes;
// a part with a "filename" gets the child element "FileName" with the base
// name after the last '/' or '\' ("C:\Docs\a.txt" and "../../a.txt" both
// give "a.txt"): a client's folders mean nothing here. A part without a
// name leaves an empty member. A body of more parts than "MAX-FORM-PARTS" is
// answered 413, a zero byte in a part's name or in a part without a
// "filename" 400 (a file's bytes are kept whole). The body's and the
// parser's failures are answered.
[[nodiscard]] int ParseMultipartFormData(KvTrans* trans, RequestParamObject* target);
