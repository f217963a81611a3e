// The application's login decision (OnCheckAuth) for a request, the
// session login cache it fills, and the same decision for a code library
// web service that brings its own OnCheckAuth method.
#pragma once

class BmObject;
class KvTrans;
class XmFormElem;

// KvTrans::ProcessAuth: runs OnCheckAuth with "Url", "Login", "Password",
// "AuthType" and "Request"; logs the attempt to "auth" (and a refusal to
// "auth-events"); an accepted login is cached in the request's session
// when "AUTH-CACHE-TIMEOUT" is not 0. 0 accepted; 2 refused (a 401
// prepared, or nothing in external mode, after a pause of 2000 ms). The
// Basic login and password of "LDS-ADMIN-LOGIN" and "LDS-ADMIN-PASSWORD"
// make the data-service administrator without running OnCheckAuth.
[[nodiscard]] int RunOnCheckAuth(KvTrans* trans);

// KvTrans::CallOnCheckAuth for a web service whose interface asks for
// authentication: interface_root's child "OnCheckAuth" decides when it is
// a METHOD (3 for another kind), else KvTrans::CheckAuth. library: the
// code library's own object (this of the method).
[[nodiscard]] int CallOnCheckAuth(KvTrans* trans, const XmFormElem* interface_root,
                                  BmObject* library);
// KvTrans::RunLibraryOnCheckAuth: the library's own OnCheckAuth. With
// "LDS-NTLM-AUTH" on only a completed NTLM login reaches it.
[[nodiscard]] int RunLibraryOnCheckAuth(KvTrans* trans, const XmFormElem* method,
                                        BmObject* library);
