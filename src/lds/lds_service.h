// The remote data service's server side: the SOAP service at
// "/services/LdsService", whose operations are the METHODs of the library
// x-local://app/qa_lib_lds_service.xml, loaded once at start-up.
//
// Every call is authenticated; every operation but OpenSession names the
// caller's session (SessionID; 0 or absent: none) and may ask for a
// deflated answer (Compress, or the setting "LDS-FORCE-COMPRESS" for all
// but OpenSession and CloseSession). A SessionID no session has creates
// one under that id for the caller's login; a live session of another
// login is refused unless the caller is the server administrator.
#pragma once

#include "base/bm_str.h"

class BmBlock;
class BmObject;
class BmUrl;
class BmVariant;
class KvLdsSession;
class KvTrans;
class XmMethodParamObject;

// Loads the library and makes the service reachable; its status is only
// logged by the start-up (the server runs on without the service). A
// loaded library stays: the client's first call may load it earlier (an
// application module's preparation runs before the service starts).
[[nodiscard]] int LoadLdsServiceLibrary();

// One call, its parameters read up to the first streamed one.
[[nodiscard]] int EvalLdsRequest(KvTrans* trans, const BmStr& operation,
                                 XmMethodParamObject* request, XmMethodParamObject* result);

// OpenSession's ServerAppVersion: clients of the "Olvane_Server"
// application older than 4.3 refuse servers that call themselves 4.3 or
// later (the first four bytes compared), so those answer "4.2".
BmStr AnsweredLdsAppVersion(const BmStr& app_id, const BmStr& version);

// The operations' common reads: absent counts as the default; a value
// that does not read is a failure.
[[nodiscard]] int ReadLdsStr(XmMethodParamObject* request, const char* name, BmStr* out);
[[nodiscard]] int ReadLdsBool(XmMethodParamObject* request, const char* name, bool* out);
// A URL parameter parsed against the empty URL (no scheme: none).
[[nodiscard]] int ReadLdsUrl(XmMethodParamObject* request, const char* name, BmUrl* url);
// The rest of the request after a streamed parameter; running out is the
// normal end.
[[nodiscard]] int ReadLdsToEnd(XmMethodParamObject* request);
// Direct writing of an answer: the parameter element name opened (a
// failed start shows at the first write), then blocks of its XML text.
[[nodiscard]] int BeginLdsResultElement(XmMethodParamObject* result, const char* name);
[[nodiscard]] int WriteLdsResultBlock(XmMethodParamObject* result, const BmBlock& block);
// Sets an answer member (written at once in direct writing).
[[nodiscard]] int SetLdsResult(XmMethodParamObject* result, const char* name,
                               const BmVariant& value);

// The program's hooks: the service library's loader, the dispatcher, and
// the data service's list of sessions and URL locks.
void InstallLds();
