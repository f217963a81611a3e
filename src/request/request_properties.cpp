// The Request properties: what the caller sent, who the caller is, and the
// shape of the answer before its head goes out.
#include <mutex>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "net/bm_tcp_conn.h"
#include "request/internal/request_members.h"
#include "script/js_object.h"
#include "util/file_path.h"
#include "web/request_param_object.h"
#include "web/request_params.h"
#include "web/web_hooks.h"

namespace request_internal {

// Answers 0 while the head can still change, else a raised error. The flag picks between two
// wordings, with and without the closing period; below, the write mode setter asks for the period
// and the other setters do not.
int CheckHeadNotSent(const KvTrans* trans, bool dot) {
  if (!trans->headersSent) return 0;
  return RaiseError(dot ? "Response headers already sent." : "Response headers already sent");
}

// Hands out an object that the transaction goes on holding. The added reference is the reader's,
// so releasing the answer does not take away the transaction's own. The object must not be null.
int AnswerObject(BmObject* object, BmVariant* out) {
  object->AddRef();
  out->SetObject(object);
  return 0;
}

// Reads a call argument without a count check at the caller: with one argument passed, index 1
// gives undefined, and so does a null list. The fallback is static because a reference to it is
// returned.
const BmVariant& Arg(const JsArgList* args, uint64_t i) {
  static const BmVariant undefined;
  return args != nullptr && i < args->count ? *args->data[i] : undefined;
}

namespace {

int AnswerText(const BmStr& text, BmVariant* out) {
  out->SetString(text);
  return 0;
}

int GetMethod(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->method, out); }
int GetUrl(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->url.ToText(), out); }
int GetUrlHost(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->url.host, out); }
int GetUrlPath(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->url.path, out); }
int GetUrlParam(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->url.query, out); }

// The URL is read by the status page from other threads.
template <BmStr BmUrl::*part>
int SetUrlPart(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  // Converted before the lock is taken, so the lock covers the assignment alone.
  BmStr text = value->ToStr();
  std::lock_guard<std::recursive_mutex> guard(trans->lock());
  trans->url.*part = text;
  return 0;
}

// The body has to be buffered before bodyBuffer is looked at. A request without a body, or with
// one of size zero, reads as an empty string and not as an error.
int GetBody(BmObject* o, BmVariant* out) {
  KvTrans* trans = Trans(o);
  if (int status = trans->BufferRequestBody()) return status;
  BmStr bytes;
  if (trans->bodyBuffer && trans->bodyBuffer->size != 0) {
    if (int status = bytes.AssignBytes(trans->bodyBuffer->data, trans->bodyBuffer->size)) {
      return status;
    }
  }
  out->SetString(bytes);
  return 0;
}

// A request without a form raises an error here instead of reading as undefined, so a script
// cannot probe for the form by comparing the property.
int GetForm(BmObject* o, BmVariant* out) {
  JsObject* form = Trans(o)->form;
  return form != nullptr ? AnswerObject(form, out) : RaiseError("Form is not defined");
}

int GetQuery(BmObject* o, BmVariant* out) {
  JsObject* query = Trans(o)->query;
  return query != nullptr ? AnswerObject(query, out) : RaiseError("Query is not defined");
}

// Parses the query on the first read and keeps the object, so later reads give the same one, with
// whatever a script changed in it. It is stored only after a successful parse: a failed one
// releases the partial object, leaves queryString null, and the next read tries again.
int GetQueryString(BmObject* o, BmVariant* out) {
  KvTrans* trans = Trans(o);
  if (trans->queryString == nullptr) {
    RequestParamObject* parsed = RequestParamObject::New();
    if (parsed == nullptr) return 5;
    if (int status = ParseQueryString(trans->url.query, parsed)) {
      parsed->Release();
      return status;
    }
    // The reference from New stays with the transaction; AnswerObject adds another for the reader.
    trans->queryString = parsed;
  }
  return AnswerObject(trans->queryString, out);
}

// A scratch object made on the first read and then shared by all readers of this transaction.
// Strict mode is switched off before the object is first handed out.
int GetAuxData(BmObject* o, BmVariant* out) {
  KvTrans* trans = Trans(o);
  if (trans->auxData == nullptr) {
    trans->auxData = JsObject::New();
    if (trans->auxData == nullptr) return 5;
    trans->auxData->strictMode = false;
  }
  return AnswerObject(trans->auxData, out);
}

int GetRemoteIp(BmObject* o, BmVariant* out) {
  return AnswerText(FormatIPv4(Trans(o)->remoteAddress), out);
}

int GetStartTicks(BmObject* o, BmVariant* out) {
  out->SetInteger(static_cast<int64_t>(Trans(o)->startTicks));
  return 0;
}

int GetIsFromDesktopClient(BmObject* o, BmVariant* out) {
  out->SetBool(Trans(o)->isFromDesktopClient);
  return 0;
}

// The order of the tests decides. An empty login gives the empty string whatever the other fields
// say, and external sign-in goes before NTLM. With a login set, isExternalAuth false and ntlmState
// 1 the answer is "basic", since only state 2 counts as "ntlm".
int GetAuthType(BmObject* o, BmVariant* out) {
  const KvTrans* trans = Trans(o);
  const char* type = trans->authLogin.IsEmpty() ? ""
                     : trans->isExternalAuth    ? "external"
                     : trans->ntlmState == 2    ? "ntlm"
                                                : "basic";
  return AnswerText(BmStr::FromText(type), out);
}

int GetAuthLogin(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->authLogin, out); }

int SetAuthLogin(BmObject* o, const BmVariant* value) {
  // The hook may be unset, which counts as not running as a module. In module mode the call is
  // refused before the login or the connection is touched.
  auto module_mode = GetWebAppHooks().app_module_mode;
  if (module_mode != nullptr && module_mode()) return RaiseError("Not allowed");
  KvTrans* trans = Trans(o);
  BmStr login = value->ToStr();
  {
    std::lock_guard<std::recursive_mutex> guard(trans->lock());  // the status page reads it
    trans->authLogin = login;
  }
  // The carrier learns the login a script set; its answer changes nothing.
  if (trans->tcpConn != nullptr) (void)trans->tcpConn->SetReqLogin(login, true);
  return 0;
}

int GetAuthPassword(BmObject* o, BmVariant* out) { return AnswerText(Trans(o)->authPassword, out); }

// Zero stands for "no user id" and reads as null, so a script that assigns 0 reads back null.
int GetAuthUserId(BmObject* o, BmVariant* out) {
  int64_t id = Trans(o)->authUserId;
  if (id == 0) {
    out->SetNull();
  } else {
    out->SetInteger(id);
  }
  return 0;
}

int SetAuthUserId(BmObject* o, const BmVariant* value) {
  int64_t id = 0;
  // A value that gives no integer answers 3 and leaves the old id in place.
  if (value->GetInt64(&id) != 0) return 3;
  Trans(o)->authUserId = id;
  return 0;
}

int GetAuthObject(BmObject* o, BmVariant* out) {
  BmObject* object = Trans(o)->authObject;
  return object != nullptr ? AnswerObject(object, out)
                           : RaiseError("No authentication data available");
}

// Works once per transaction, and only while no login is set: either a login or an earlier object
// blocks it. The class check comes before the store, so a value of another class leaves authObject
// null.
int SetAuthObject(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  if (!trans->authLogin.IsEmpty() || trans->authObject != nullptr) {
    return RaiseError("Authenticated object has been aleady set");
  }
  BmObject* object = nullptr;
  if (int status = value->ToObjectOfClass("XmElem", &object)) return status;
  // The transaction needs a reference of its own, because the script's value may let go of the
  // object while the request still runs.
  object->AddRef();
  trans->authObject = object;
  return 0;
}

int GetIsLdsAdminAuth(BmObject* o, BmVariant* out) {
  out->SetBool(Trans(o)->isLdsAdminAuth);
  return 0;
}

// Header names are the client's: looked up, never interned.
int GetHeader(BmObject* o, BmVariant* out) {
  // Built anew on each read, so what a script changes in the object does not reach reqHeaders. If
  // one header cannot be added, the half-filled object is released and the reader gets the status
  // instead of a partial list.
  RequestParamObject* headers = RequestParamObject::New();
  if (headers == nullptr) return 5;
  for (const NameValuePair* pair : Trans(o)->reqHeaders.pairs) {
    BmVariant value;
    value.SetString(pair->value);
    if (int status = headers->AddClientMember(pair->name, std::move(value))) {
      headers->Release();
      return status;
    }
  }
  out->SetObject(headers);  // the new object's reference goes to the reader
  return 0;
}

int GetRespContentType(BmObject* o, BmVariant* out) {
  return AnswerText(Trans(o)->respContentType, out);
}

int SetRespContentType(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, false)) return status;
  trans->respContentType = value->ToStr();
  return 0;
}

int GetRespWriteMode(BmObject* o, BmVariant* out) {
  return AnswerText(BmStr::FromText(KvTrans::RespWriteModeName(Trans(o)->respWriteMode)), out);
}

// An unknown name gives a negative mode and answers 3. Modes 0 and 1 are left to the transaction's
// own setter, whose status is passed on; mode 2 is stored directly, so the check of the head has
// to be made here.
int SetRespWriteMode(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  const int mode = KvTrans::RespWriteModeFromName(value->ToStr());
  if (mode < 0) return 3;  // the mode stays
  if (mode < 2) return trans->SetRespWriteMode(mode);
  if (int status = CheckHeadNotSent(trans, true)) return status;
  trans->respWriteMode = 2;
  return 0;
}

// Reading this property has a side effect: if the head has not gone out, it is sent now as 200 OK,
// replacing any status set before. Content type, length and fault flags must therefore be set
// before the first read, as their setters refuse once the head is out.
int GetRespStream(BmObject* o, BmVariant* out) {
  KvTrans* trans = Trans(o);
  if (!trans->headersSent) {
    trans->respStatus = 200;
    trans->respStatusText = BmStr::FromText("OK");
    if (int status = trans->WriteRespHeaders(false)) return status;
  }
  TFile* stream = trans->GetRespStream();
  if (stream == nullptr) return 3;
  // The stream stays the transaction's; the reader gets an added reference.
  return AnswerObject(stream, out);
}

int GetMiddlewareContext(BmObject* o, BmVariant* out) {
  return Trans(o)->GetMiddlewareContext(out);
}

// Parsed against the empty URL, so there is no base to complete a relative address, unlike
// HandlerUrl below.
int SetAuthObjectUrl(BmObject* o, const BmVariant* value) {
  return Trans(o)->authObjectUrl.Parse(value->ToStr().Text(), BmUrl::Empty());
}

// Both forms end up relative to the web directory. "app/a.js" is resolved against the directory's
// file URL. "/app/a.js" is first joined to the directory as a path, because by the usual URL rules
// a leading slash would discard the path of the base.
int SetHandlerUrl(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  BmStr text = value->ToStr();
  const BmStr web_dir = CurrentWebDirectory();
  if (text.length != 0 && text.data[0] == '/') {
    text = FilePathToFileUrl(JoinPathToBase(web_dir, text).Text()).ToText();
  }
  return trans->handlerUrl.Parse(text.Text(), FilePathToFileUrl(web_dir.Text()));
}

int SetRespContentLength(BmObject* o, const BmVariant* value) {
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, false)) return status;
  int64_t length = 0;
  if (value->ToInt64(&length) != 0) return RaiseInvalidArgument(1);
  trans->respContentLength = static_cast<uint64_t>(length);
  // Kept apart from the number so that a length of 0 set by a script differs from no length at
  // all.
  trans->hasContentLength = true;
  return 0;
}

// One body for both fault flags. With kFalseClears false, assigning false is accepted but changes
// nothing; with it true, false clears the flag. The value is converted before the head is checked,
// so an unusable value reports the invalid argument even after the head went out.
template <bool KvTrans::*flag, bool kFalseClears>
int SetFaultFlag(BmObject* o, const BmVariant* value) {
  bool on = false;
  if (value->ToBool(&on) != 0) return RaiseInvalidArgument(1);
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, false)) return status;
  // A SOAP request stays a SOAP request: false never turns SOAP faults off.
  if (on || kFalseClears) trans->*flag = on;
  return 0;
}

}  // namespace

// The getter and setter tables are separate, so a name needs a row in each to be both read and
// assigned. AuthObjectUrl, HandlerUrl, RespContentLength, UseSoapFault and UseJsonFault get a
// setter only.
void AddPropertyMembers(KvTransMembers* members) {
  JsGetterTable& g = members->getters;
  g.Add("Method", &GetMethod);
  g.Add("Url", &GetUrl);
  g.Add("UrlHost", &GetUrlHost);
  g.Add("UrlPath", &GetUrlPath);
  g.Add("UrlParam", &GetUrlParam);
  g.Add("Body", &GetBody);
  g.Add("Form", &GetForm);
  g.Add("Query", &GetQuery);
  g.Add("QueryString", &GetQueryString);
  g.Add("AuxData", &GetAuxData);
  g.Add("RemoteIP", &GetRemoteIp);
  g.Add("StartTicks", &GetStartTicks);
  g.Add("IsFromDesktopClient", &GetIsFromDesktopClient);
  g.Add("AuthType", &GetAuthType);
  g.Add("AuthLogin", &GetAuthLogin);
  g.Add("AuthPassword", &GetAuthPassword);
  g.Add("AuthUserID", &GetAuthUserId);
  g.Add("AuthObject", &GetAuthObject);
  g.Add("IsLdsAdminAuth", &GetIsLdsAdminAuth);
  g.Add("Header", &GetHeader);
  g.Add("RespContentType", &GetRespContentType);
  g.Add("RespWriteMode", &GetRespWriteMode);
  g.Add("RespStream", &GetRespStream);
  g.Add("MiddlewareContext", &GetMiddlewareContext);
  JsSetterTable& s = members->setters;
  s.Add("UrlHost", &SetUrlPart<&BmUrl::host>);
  s.Add("UrlPath", &SetUrlPart<&BmUrl::path>);
  s.Add("UrlParam", &SetUrlPart<&BmUrl::query>);
  s.Add("AuthLogin", &SetAuthLogin);
  s.Add("AuthUserID", &SetAuthUserId);
  s.Add("AuthObject", &SetAuthObject);
  s.Add("RespContentType", &SetRespContentType);
  s.Add("RespWriteMode", &SetRespWriteMode);
  s.Add("AuthObjectUrl", &SetAuthObjectUrl);
  s.Add("HandlerUrl", &SetHandlerUrl);
  s.Add("RespContentLength", &SetRespContentLength);
  s.Add("UseSoapFault", &SetFaultFlag<&KvTrans::useSoapFault, false>);
  s.Add("UseJsonFault", &SetFaultFlag<&KvTrans::useJsonFault, true>);
}

}  // namespace request_internal
