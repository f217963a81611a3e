// The WSDL 1.1 description of a script web service, generated on every
// request from the service's interface definition: one document/literal
// SOAP 1.1 operation per METHOD that the definition itself declares (a
// METHOD bound later from a script function is callable but not listed),
// with an XML Schema of each operation's request and response elements
// from its PARAM and RESULT entries. Lines are tab-indented and end with
// CR LF; the last line has no line end.
//
// The writers produce text only and report nothing: a failing stream keeps
// its own status.
#pragma once

#include "base/bm_str.h"
#include "forms/form_records.h"

class BmBlock;
class KvTrans;
class XmForm;
class XmFormElem;

// The service name of a path: the part after its last '/' (the whole path
// without one; empty when it ends with '/').
BmStr WsdlServiceName(const BmStr& service_path);

// The whole document for interface (its top element holds the METHODs)
// served at address.
void WriteWsdl(BmBlock* out, const XmForm* interface, const BmStr& address);
void WriteWsdlRequestElement(BmBlock* out, const XmFormElem* method);
void WriteWsdlResponseElement(BmBlock* out, const XmFormElem* method);
void WriteWsdlPortTypeOperation(BmBlock* out, const XmFormElem* method);
void WriteWsdlBindingOperation(BmBlock* out, const XmFormElem* method);
void WriteWsdlParamElement(BmBlock* out, const MethodParam& entry);
void WriteWsdlFormElem(BmBlock* out, const XmFormElem* elem);

// KvTrans::SendWsdl: 200 "OK", "text/xml", the head written unforced, and
// the document with the request URL (query and fragment dropped) as the
// service address. 0, or the stream's status.
[[nodiscard]] int SendWsdl(KvTrans* trans, const XmForm* interface);
