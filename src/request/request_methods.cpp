// The Request methods: headers and status, included pages, redirects,
// challenges, and the checks of authentication and access.
#include <cstring>
#include <memory>
#include <string>

#include "base/thread_error.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "request/internal/request_members.h"
#include "request/request_auth_calls.h"
#include "script/js_syntax_node.h"
#include "util/name_value_list.h"
#include "web/page_cache.h"
#include "web/web_settings.h"

namespace request_internal {
namespace {

using MethodArgs = JsArgList;

// The URL of the calling script.
BmUrl CallerUrl(const JsSourcePos& position) { return BmUrl::FromAtom(position.source); }

// Replaces a header of the same name unless the third argument is false. Fewer than two arguments
// give 16, and the arguments are checked before the test for a head already sent.
int AddRespHeader(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 2) return 16;
  bool replace = true;
  if (args->count > 2) {
    const BmVariant& flag = Arg(args, 2);
    // The flag has to be a real boolean: a number such as 0 or 1 is refused as argument 3 and not
    // converted.
    if (flag.kind != kKindBool) {
      (void)RaiseError("Value is not a boolean");
      return RaiseInvalidArgument(3);
    }
    replace = flag.boolean != 0;
  }
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, false)) return status;
  BmStr name = Arg(args, 0).ToStr();
  BmStr value = Arg(args, 1).ToStr();
  if (replace) {
    trans->SetRespHeader(name, value);
  } else {
    trans->AddRespHeader(name, value);
  }
  return 0;
}

// Writes the head at once after setting the status, so a script has to add its headers before this
// call; AddRespHeader fails once the head is out.
int SetRespStatus(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 2) return 16;
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, false)) return status;
  int64_t code = 0;
  if (Arg(args, 0).ToInt64(&code) != 0) return RaiseInvalidArgument(1);
  trans->respStatus = static_cast<int>(code);
  trans->respStatusText = Arg(args, 1).ToStr().UnifySpaces();
  (void)trans->WriteRespHeaders(false);  // a failed head shows in the answer itself
  return 0;
}

// Runs another page inside the current one. The target is resolved against the transaction's page
// URL and not the calling script's, so a request without a page URL is refused first. A page
// without code is written to the response as plain text.
int Execute(BmObject* o, MethodArgs* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  bool pass_stop = false;
  if (args->count > 1 && Arg(args, 1).ToBool(&pass_stop) != 0) return RaiseInvalidArgument(2);
  KvTrans* trans = Trans(o);
  if (trans->pageUrl.scheme.IsEmpty()) return RaiseError("Invalid page context");
  BmUrl target;
  if (int status = ParseUrlOrFilePath(Arg(args, 0).ToStr().Text(), trans->pageUrl, &target)) {
    return status;
  }
  PageRef page;
  if (int status = GetPageCache().Load(trans, target, true, &page)) return status;
  if (!page->code) return trans->WriteResp(page->text.Text(), page->text.length);
  // The included page shares the caller's variables, Request and Response.
  std::shared_ptr<JsSyntaxNode> code = page->code;
  // The local shared pointer holds the syntax tree for the whole run, whatever happens to the
  // page's own pointer meanwhile.
  int status = code->ExecStatement(env);
  // Status 2 means that the included page stopped itself. With the second argument true it becomes
  // 0 and the calling page goes on; otherwise it is passed on and stops the caller too. Other
  // failures are passed on in both cases.
  if (status == 2 && pass_stop) return 0;
  return status;
}

// Shared by the temporary (302) and the permanent (301) redirect. It takes exactly one argument,
// so an extra one is an error and is not ignored.
int SendRedirect(BmObject* o, MethodArgs* args, int code) {
  if (args->count != 1) return RaiseError("Single argument required.");
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, true)) return status;
  return trans->SendRedirect(Arg(args, 0).ToStr(), code);
}

int Redirect(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return SendRedirect(o, args, 302);
}

int PermanentRedirect(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant*) {
  return SendRedirect(o, args, 301);
}

int HandleNotFound(BmObject* o, MethodArgs*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, true)) return status;
  return trans->SendNotFound();
}

int HandleStaticFile(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos& position,
                     BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl file;
  // A relative name is resolved against the script that makes the call, unlike in Execute, where
  // the page's URL is the base.
  if (int status = ParseUrlOrFilePath(Arg(args, 0).ToStr().Text(), CallerUrl(position), &file)) {
    return status;
  }
  return Trans(o)->SendStaticFile(file);
}

int SetWrongAuth(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, true)) return status;
  // Without an argument an empty text is passed on.
  return trans->SendWrongAuth(args->count > 0 ? Arg(args, 0).ToStr() : BmStr());
}

int SetWrongLdsAuth(BmObject* o, MethodArgs*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  KvTrans* trans = Trans(o);
  if (int status = CheckHeadNotSent(trans, true)) return status;
  // The defaults of the login gate: Basic unless NTLM is switched on.
  const bool ntlm = ReadBoolSetting("LDS-NTLM-AUTH", false);
  // With neither setting present Basic alone is offered. With LDS-NTLM-AUTH on and LDS-BASIC-AUTH
  // absent it is NTLM alone, and with both on the two are offered together.
  return trans->SendAuthRequired(ReadBoolSetting("LDS-BASIC-AUTH", !ntlm), ntlm);
}

int CheckLdsAuth(BmObject* o, MethodArgs*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return RequestCheckAuth(Trans(o));
}

int CheckOptLdsAuth(BmObject* o, MethodArgs*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  return RequestCheckOptionalAuth(Trans(o));
}

// The URL may be relative to the calling script. The check's status is returned as the method's
// own, so a refusal (2) ends the script instead of giving it a value to test.
int CheckUrlReadAccess(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos& position,
                       BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = url.Parse(Arg(args, 0).ToStr().Text(), CallerUrl(position))) return status;
  return RequestCheckReadAccess(Trans(o), url);
}

int CheckUrlWriteAccess(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos& position,
                        BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = url.Parse(Arg(args, 0).ToStr().Text(), CallerUrl(position))) return status;
  // Stays null when the script names no document, and the check then concerns the URL alone.
  XmElem* document = nullptr;
  if (args->count > 1) {
    if (VariantToXmElem(Arg(args, 1), &document) != 0) return RaiseInvalidArgument(2);
    // A form element with a parent describes a part inside a document, so only an element at the
    // top of its form is accepted here.
    if (document->FormElem->parent != nullptr) return RaiseError("Element is not a document");
  }
  return RequestCheckSaveAccess(Trans(o), url, document);
}

// Takes the login and the provider's object. A refused login is returned as false and not as
// status 2, so the provider's script keeps running and can choose its own answer. A wrong key or
// another failure ends the call with an error and sets no result.
int ResolveAuthUser(BmObject* o, MethodArgs* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (args->count < 2) return 16;
  BmObject* provider = nullptr;
  // The provider has to be a script object, because its key is then read from it by property name.
  if (Arg(args, 1).ToObjectOfClass("JsObject", &provider) != 0) return RaiseInvalidArgument(2);
  bool accepted = false;
  if (int status = RequestResolveAuthUser(Trans(o), Arg(args, 0).ToStr(), provider, &accepted)) {
    return status;
  }
  result->SetBool(accepted);
  return 0;
}

}  // namespace

// The names given here are the ones scripts use. AddReplyMethods fills the same method table, so a
// new name has to be unique across both functions.
void AddPageMethods(KvTransMembers* members) {
  JsMethodTable& m = members->methods;
  m.Add("AddRespHeader", &AddRespHeader);
  m.Add("SetRespStatus", &SetRespStatus);
  m.Add("Execute", &Execute);
  m.Add("Redirect", &Redirect);
  m.Add("PermanentRedirect", &PermanentRedirect);
  m.Add("HandleNotFound", &HandleNotFound);
  m.Add("HandleStaticFile", &HandleStaticFile);
}

void AddReplyMethods(KvTransMembers* members) {
  JsMethodTable& m = members->methods;
  m.Add("SetWrongAuth", &SetWrongAuth);
  m.Add("SetWrongLdsAuth", &SetWrongLdsAuth);
  m.Add("CheckLdsAuth", &CheckLdsAuth);
  m.Add("CheckOptLdsAuth", &CheckOptLdsAuth);
  m.Add("CheckUrlReadAccess", &CheckUrlReadAccess);
  m.Add("CheckUrlWriteAccess", &CheckUrlWriteAccess);
  m.Add("ResolveAuthUser", &ResolveAuthUser);
}

}  // namespace request_internal
