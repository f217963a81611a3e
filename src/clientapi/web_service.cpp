/*
 * Answers SOAP calls to two kinds of web service: those an application publishes through its
 * documents, and the data service at a fixed path. Both end in HandleWebService, which runs the
 * request hook, serves the WSDL to a GET, and otherwise reads a POSTed envelope, binds it to a
 * method and passes an access gate. An application's method then runs as script in RunMethod,
 * while a data service call goes to the eval hook. The data service library and the hooks are
 * process-wide and must both be set before that service can answer calls. InstallWebServices
 * connects the application's services to the dispatcher.
 */
#include "clientapi/web_service.h"

#include <cstring>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/bm_error_info.h"
#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "clientapi/access_gate.h"
#include "clientapi/soap_envelope.h"
#include "clientapi/wsdl_writer.h"
#include "clientapi/xm_method_param_object.h"
#include "documents/code_library_doc.h"
#include "documents/xm_doc.h"
#include "forms/form_expr.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "request/auth_on_check.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "util/xml_writer.h"
#include "web/dispatch_table.h"
#include "web/fixed_path_table.h"
#include "web/kv_trans.h"
#include "web/web_request_events.h"

namespace {

constexpr char kLdsServicePath[] = "/services/LdsService";

// ServeLdsService passes this object by reference, so it must not be replaced while a call is
// running.
WebServiceLibrary lds_service;  // set and cleared at start-up and in tests

// Who may use each road of a web service. An application's service is
// published to anyone: its description, and its METHODs, behind the
// library's own OnCheckAuth when its interface asks for authentication.
// The data service's calls then pass the row of their operation in the
// data service's own table.
enum WebServiceRoad : int { kWsdlRoad, kMethodRoad, kDataServiceRoad };

struct WebServiceRow {
  const char* name;
  AccessClass access;

  constexpr WebServiceRow(const char* row_name, AccessClass row_access)
      : name(row_name), access(row_access) {}
};

// Indexed by WebServiceRoad: the rows must stay in the order of the enum, or a road is checked
// against another road's access class.
constexpr WebServiceRow kWebServiceRows[] = {
    {"WSDL", AccessClass::kAnyone},
    {"METHOD call", AccessClass::kAnyone},
    {"data service call", AccessClass::kAnyone},
};

// Hands the rows to a visitor, so the listed access classes are the same ones PassRoadGate
// enforces.
void WalkWebServiceRows(AccessRowVisitor visit, void* context) {
  for (const WebServiceRow& row : kWebServiceRows) {
    visit({"SOAP web services", row.name, row.access}, context);
  }
}

// The gate of one road: 0 to go on; 2 answered; or the refusal.
int PassRoadGate(KvTrans* trans, WebServiceRoad road) {
  return PassAccessGate(trans, kWebServiceRows[road].access);
}

int ServeLdsService(KvTrans* trans) { return HandleWebService(trans, lds_service); }

int AddVariable(JsEnvironment* env, const char* name, BmObject* object) {
  BmVariant value;
  value.SetObject(object);
  return env->AddVariable(MemberNameTable().InternText(name), std::move(value), 0);
}

// The request object over the transaction's headers and body, read up to
// the operation element.
int BeginRequest(KvTrans* trans, XmMethodParamObject* request) {
  // The headers are copied into the request object; a pair that can't be appended ends the call
  // with 5.
  for (const NameValuePair* pair : trans->reqHeaders.pairs) {
    if (request->headers.AppendPair(pair->name.Text(), pair->value.Text()) == nullptr) return 5;
  }
  if (trans->bodyStream == nullptr) return RaiseError("Invalid request body");
  // Adopt takes over a reference without adding one. The AddRef before it gives the request its
  // own, so releasing the request leaves the transaction's reference intact.
  trans->bodyStream->AddRef();
  request->input = Ref<TFile>::Adopt(trans->bodyStream);
  return request->BeginReading();
}

// Steps of a call after the request was read and both objects bound:
// access, the METHOD's body, the answer.
int RunMethod(KvTrans* trans, const WebServiceLibrary& service, const XmFormElem* method,
              JsEnvironment* hook_env, XmMethodParamObject* request, XmMethodParamObject* result) {
  // Authentication comes before any script environment is built. Status 2 means the hook has
  // answered: it becomes 0 when the headers are already out and otherwise passes up as 2.
  if (service.interface->auth) {
    const int status = CallOnCheckAuth(trans, service.interface->topElem, service.library);
    if (status == 2) return trans->headersSent ? 0 : 2;
    if (status != 0) return status;
  }
  if (trans->headersSent) return RaiseError("Response headers already sent.");
  trans->respWriteMode = 2;
  // The method gets a new environment, not the hook's. Its scope objects are appended in a fixed
  // order: document definitions, global objects, the library, then the request with the call's
  // parameters.
  JsEnvironment env;
  if (int status = env.Init(&GlobalEnvironment())) return status;
  if (int status = env.scopeObjects.Append(XmDocDefObject::Instance())) return status;
  if (int status = env.AddGlobalScopeObjects()) return status;
  // An interface can come without a library; the method then runs with no library scope and no
  // this object.
  if (service.library != nullptr) {
    if (int status = env.scopeObjects.Append(service.library)) return status;
    env.thisObject = service.library;
  }
  if (int status = env.scopeObjects.Append(request)) return status;
  if (int status = AddVariable(&env, "CurMethodResult", result)) return status;
  if (int status = AddVariable(&env, "Request", trans)) return status;
  static const uint64_t active_thread = MemberNameTable().InternText("ActiveThread");
  // ActiveThread is the one variable carried over from the hook's environment, so a value set
  // there reaches the method. When the hook's environment lacks it, nothing is added.
  for (const JsVariable* variable : hook_env->variables) {
    if (variable->name != active_thread) continue;
    if (int status = env.AddVariable(active_thread, variable->value, 0)) return status;
    break;
  }
  // IsMethod was checked by the caller, but an element can be a method and still have no body to
  // run.
  if (!method->expr) return RaiseError(StrConcatText("No such method: ", method->GetName()));
  BmVariant value;
  if (int status = method->expr->Run(&env, &value)) {
    // The fault is sent here because result holds the SOAP version to answer in. The status is
    // still returned to the caller.
    SendSoapFault(trans, status, result);
    return status;
  }
  // The body's own value is not an answer; its destructor releases it.
  return result->WriteParams();
}

void Put(KvTrans* trans, const std::string& line) {
  (void)trans->WriteResp(line.data(), line.size());  // the flush reports a broken stream
}

// Keeps a line end from splitting a header value. In "Bad\r\nvalue" the pair at 3 becomes six
// characters, and the search goes on at 3 + 6 = 9, behind the replacement.
std::string CrLfEscaped(const BmStr& text) {
  std::string out(text.Text(), text.length);
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 6)) {
    out.replace(at, 2, "%0D%0A");
  }
  return out;
}

}  // namespace

// One shared object, created on first use. HandleWebService reports an error while its eval is
// null.
LdsServiceHooks& GetLdsServiceHooks() {
  static LdsServiceHooks hooks;
  return hooks;
}

// The order matters in both directions: when clearing, the path is unregistered before the library
// is emptied; when setting, the library is complete before the path can reach it. The argument is
// copied, and dataService is forced on whatever the caller passed.
void SetLdsServiceLibrary(const WebServiceLibrary* service) {
  if (service == nullptr) {
    RegisterFixedPathHandler(kLdsServicePath, nullptr);
    lds_service = WebServiceLibrary();
    return;
  }
  lds_service = *service;
  lds_service.dataService = true;
  RegisterFixedPathHandler(kLdsServicePath, &ServeLdsService);
}

// Reads parameters in document order until the reader reports the end with 4. It also stops early
// at a complete message or at a parameter with stream access, whose value is left unread for the
// method to take from the stream.
int ReadCallParams(XmMethodParamObject* message) {
  for (;;) {
    const int status = message->ReadNextParam();
    if (status == 4) return 0;
    if (status != 0) return status;
    if (message->complete ||
        (message->currentEntry != nullptr && message->currentEntry->streamAccess)) {
      return 0;
    }
    // The steps of one parameter must stay in this order: start, value, finish.
    if (int read = message->ReadParamValue()) return read;
    if (int finish = message->ReadNextParamFinish()) return finish;
  }
}

const WebServiceLibrary& GetLdsServiceLibrary() { return lds_service; }

// Runs one request from hook to answer. The steps depend on each other: the operation name picks
// the method, the method is bound before the parameters are read, and the result object takes its
// SOAP version and code page from the request.
int HandleWebService(KvTrans* trans, const WebServiceLibrary& service) {
  if (service.interface == nullptr) return RaiseError("Web service is not loaded");
  // Lives for the whole call, since RunMethod later looks up ActiveThread in it.
  JsEnvironment hook_env;
  if (int status = InitRequestEnvironment(&hook_env)) return status;
  {
    const int status = CallOnWebRequest(trans, &hook_env);
    // The hook has answered the request itself, which counts as success here.
    if (status == 2) return 0;
    if (status != 0) return status;
  }
  if (trans->headersSent) return RaiseError("Response headers already sent");
  const char* method_text = trans->method.Text();
  // The comparison is exact: a GET with "WSDL" or a longer query falls through and fails as an
  // invalid HTTP method.
  if (strcmp(method_text, "GET") == 0 && strcmp(trans->url.query.Text(), "wsdl") == 0) {
    if (int status = PassRoadGate(trans, kWsdlRoad)) return status;
    return SendWsdl(trans, service.interface);
  }
  if (strcmp(method_text, "POST") != 0) return RaiseError("Invalid HTTP method");
  // Must precede BeginRequest, which starts consuming the body stream.
  if (service.interface->keepRequestBody) {
    if (int status = trans->BufferRequestBody()) return status;
  }
  trans->useSoapFault = true;
  Ref<XmMethodParamObject> request = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  if (int status = BeginRequest(trans, request.get())) return status;
  const BmStr operation = request->operationName;
  // SendSoapFault encodes SOAP 1.1 faults by this code page, so from here on they follow the
  // charset of the request.
  trans->reqCodePage = request->codePage;
  const XmFormElem* root = service.interface->topElem;
  XmFormElem* method =
      root != nullptr ? root->ChildByName({operation.Text(), operation.length}) : nullptr;
  // A child that exists but isn't a method is treated like a missing one.
  if (method == nullptr || !method->IsMethod()) {
    // The data service answers a name it lacks after the gate of a
    // login's operation, as it does the names its table lacks.
    if (service.dataService) {
      // Status 2 means the gate has answered, so the "No such method" error must not follow it.
      const int gate = PassAccessGate(trans, AccessClass::kLogin);
      if (gate == 2) return trans->headersSent ? 0 : 2;
      if (gate != 0) return gate;
    }
    return RaiseError(StrConcatText("No such method: ", operation));
  }
  // The second argument tells the two sides apart: 0 binds the request, 1 the result.
  if (int status = request->BindToMethod(method, 0)) return status;
  if (int status = ReadCallParams(request.get())) return status;
  Ref<XmMethodParamObject> result = Ref<XmMethodParamObject>::Adopt(new XmMethodParamObject());
  result->soap11 = request->soap11;  // an MTOM request's too
  result->codePage = request->codePage;
  result->transaction = trans;
  if (int status = result->BindToMethod(method, 1)) return status;
  const WebServiceRoad road = service.dataService ? kDataServiceRoad : kMethodRoad;
  if (int status = PassRoadGate(trans, road)) return status;
  // The data service doesn't use RunMethod: the method found above only supplies the parameter
  // layout, and eval does the work from the operation's name.
  if (service.dataService) {
    auto eval = GetLdsServiceHooks().eval;
    if (eval == nullptr) return RaiseError("Data service is not loaded");
    return eval(trans, operation, request.get(), result.get());
  }
  return RunMethod(trans, service, method, &hook_env, request.get(), result.get());
}

// Writes a SOAP fault as the whole response, unless an answer is already prepared (status 2 with a
// response status set) or the headers are out. Without a result object the version is unknown and
// SOAP 1.1 is used.
void SendSoapFault(KvTrans* trans, int status, const XmMethodParamObject* result) {
  if (status == 2 && trans->respStatus != 0) return;
  if (trans->headersSent) return;
  trans->respStatus = 500;
  trans->respStatusText = BmStr::FromText("Web Service Error");
  const bool soap11 = result == nullptr || result->soap11;
  trans->respContentType =
      soap11 ? StrConcatText("text/xml; charset=", GetCharsetName(trans->reqCodePage))
             : BmStr::FromText("application/soap+xml");
  // The error recorded for this status supplies the text; when there is none, the general text of
  // the status stands in.
  const BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr full = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  // A recorded error decides by its own flag; the list of statuses counts only when none was
  // recorded.
  const bool user = error != nullptr
                        ? error->user_error != 0
                        : (status == 6 || status == 14 || status == 19 || status == 20);
  // A user error is marked by a prefix: "Bad value" is sent as "$USER:Bad value". Other errors
  // carry the full description unmarked.
  const std::string header =
      user ? "$USER:" + CrLfEscaped(error != nullptr ? error->GetUserDesc() : full)
           : CrLfEscaped(full);
  trans->SetRespHeader("X-Error-Message", header.c_str());
  // The headers go out before the body; if they fail, no envelope is written.
  if (trans->WriteRespHeaders(false) != 0) return;
  BmStr encoded;
  // Encoded first and escaped second, so the markup characters added by the escaping aren't
  // converted again.
  EncodeCharsetStr(&encoded, trans->reqCodePage, full);
  const BmStr escaped = XmlEscapeText(encoded.Text(), true);
  Put(trans, std::string("<soap:Envelope xmlns:soap=\"") +
                 (soap11 ? kSoap11Namespace : kSoap12Namespace) + "\">\r\n");
  Put(trans, "\t<soap:Body>\r\n\t\t<soap:Fault>\r\n\t\t\t<faultcode>soap:Server</faultcode>\r\n");
  Put(trans,
      "\t\t\t<faultstring>" + std::string(escaped.Text(), escaped.length) + "</faultstring>\r\n");
  // The extra element depends on final_user_error, not on the user_error flag that sets the
  // header's prefix.
  if (error != nullptr && error->final_user_error != 0) {
    Put(trans, "\t\t\t<x-faultstring-type>ui</x-faultstring-type>\r\n");
  }
  Put(trans, "\t\t</soap:Fault>\r\n\t</soap:Body>\r\n</soap:Envelope>\r\n");
  (void)trans->FlushResponse();  // the call's own status is the one reported
}

// *handled stays false when no application or service document matches the path, or when the entry
// can't be referenced. Once it is true, the returned status is this service's own result, load
// failures included.
int ServeApplicationWebService(KvTrans* trans, bool* handled) {
  *handled = false;
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr) return 0;
  XmDoc* entry = app->FindWebServiceDoc(trans->url.path);
  if (entry == nullptr || !entry->TryAddRef()) return 0;
  *handled = true;
  XmDoc* doc = nullptr;
  if (int status = LoadCodeLibraryEntry(entry)) {
    entry->Release();
    return status;
  }
  // On success the entry's reference is used up and doc holds the one to release; only a failure
  // leaves the entry to be released here.
  if (int status = FetchCodeLibrary(entry, &doc)) {
    entry->Release();  // a failed fetch leaves the reference here
    return status;
  }
  // The service only borrows the form and top element from doc, so doc is released after
  // HandleWebService has returned.
  WebServiceLibrary service;
  service.interface = doc->Form;
  service.library = doc->TopElem();
  const int status = HandleWebService(trans, service);
  doc->Release();
  return status;
}

// Has to run before the dispatcher can reach an application's web services. The data service path
// is registered separately by SetLdsServiceLibrary.
void InstallWebServices() {
  (void)RegisterAccessTable(&WalkWebServiceRows);  // the list has room for every table
  GetWebDispatchTable().web_service = &ServeApplicationWebService;
}
