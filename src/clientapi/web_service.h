// Script web services: a code library whose interface definition declares
// it a web service publishes its METHODs as SOAP operations at its path.
// One request per call: a GET with the query exactly "wsdl" gets the WSDL
// (wsdl_writer.h); a POST carries one SOAP 1.1, SOAP 1.2 or MTOM call whose
// METHOD runs with the parameters in scope ("CurMethodResult" takes the
// results, "Request" is the transaction); a failing method is answered
// with a SOAP fault.
//
// The remote data service is a web service of the same kind served at the
// fixed path "/services/LdsService" while its library is loaded; its calls
// go to the data service's dispatcher instead of a script. Until that
// subsystem exists the service is reached through LdsServiceHooks, empty
// by default (tests set a fake).
//
// Everything a call makes (parameter objects, environments) belongs to the
// call; the library and its interface are shared by concurrent calls and
// only read.
#pragma once

#include "base/bm_str.h"

class BmObject;
class KvTrans;
class XmForm;
class XmMethodParamObject;

struct WebServiceLibrary {
  const XmForm* interface = nullptr;  // its top element holds the METHODs
  BmObject* library = nullptr;        // the library's own object: scope and this
  bool dataService = false;           // calls go to LdsServiceHooks::eval
};

struct LdsServiceHooks {
  // EvalLdsRequest: one call of the data service's SOAP interface, the
  // request read up to its parameters, the result bound to the results.
  int (*eval)(KvTrans* trans, const BmStr& operation, XmMethodParamObject* request,
              XmMethodParamObject* result) = nullptr;
};
LdsServiceHooks& GetLdsServiceHooks();
// Loads (service non-null) or unloads the data service's library: while
// loaded, "/services/LdsService" is served by HandleWebService. The
// caller keeps the objects alive until it unloads.
void SetLdsServiceLibrary(const WebServiceLibrary* service);
// The loaded data service's library; an empty record when none is.
const WebServiceLibrary& GetLdsServiceLibrary();

// Reads a message's parameters in message order after BindToMethod; a
// STREAM-ACCESS parameter, and everything after a complete message, is
// left current for the reader. 0 or the reader's status.
[[nodiscard]] int ReadCallParams(XmMethodParamObject* message);

// KvTrans::HandleWebService: 0 when answered, 2 when an authentication step
// answered, otherwise a failure status (answered as a SOAP fault once the
// request was found to be a call).
[[nodiscard]] int HandleWebService(KvTrans* trans, const WebServiceLibrary& service);
// KvTrans::SendSoapFault: the 500 "Web Service Error" fault of a failed
// call, unless the method answered itself (status 2 with a status set) or
// the head is out.
void SendSoapFault(KvTrans* trans, int status, const XmMethodParamObject* result);

// Dispatch's web-service step: the current application's web service whose
// path equals the request path; *handled false when there is none.
[[nodiscard]] int ServeApplicationWebService(KvTrans* trans, bool* handled);

// Fills dispatch's web-service entry.
void InstallWebServices();
