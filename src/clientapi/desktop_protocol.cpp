/*
 * Answers the desktop client's requests by looking up the action named in the body and running its
 * handler. HandleClientProtocol passes the access gate twice: first with the least class the
 * action table asks, before the body is read, then with the class of the row found. It then
 * obtains the session, sets the response write mode and calls the handler with the body stream
 * standing at the payload. Handlers build their answer in a fixed order: DesktopBeginReply sends
 * the head and the result line, further reply lines follow, DesktopEndLines closes them, and only
 * then comes a payload. A nonzero status returned before DesktopBeginReply leaves the response
 * head unsent.
 */
#include "clientapi/desktop_protocol.h"

#include <string.h>
#include <strings.h>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/ref.h"
#include "base/status_code.h"
#include "base/utf8_char.h"
#include "clientapi/access_gate.h"
#include "clientapi/catalog_key_query.h"
#include "clientapi/lds_session.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "storage/doc_id.h"
#include "storage/object_doc_url.h"
#include "util/global_settings.h"
#include "util/name_value_list.h"
#include "web/fixed_path_table.h"
#include "web/kv_trans.h"
#include "web/web_hooks.h"
#include "web/web_request_events.h"
#include "web/web_settings.h"

namespace {

int Eval(KvTrans* trans, const NameValueList&, KvLdsSession*) {
  if (!GetServerSettings().allowServerEval) return RaiseError("Obsolete method: ServerEval");
  BmStr text;
  // The header lines were consumed by HandleClientProtocol, so what is left in the stream is the
  // script text.
  if (int status = trans->bodyStream->ReadAllToStr(&text, false)) return status;
  trans->SetDesc("Client Eval");
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(text, JsSourcePos(), &tree)) return status;
  JsEnvironment env;
  int status = InitRequestEnvironment(&env);
  int64_t user_id = 0;
  // A caller whose authObjectUrl gives no document id still runs the script; LdsUserID is then
  // simply not defined in it.
  if (status == 0 && GetObjectDocId(trans->authObjectUrl, &user_id) == 0) {
    BmVariant id;
    id.SetInteger(user_id);
    status = env.AddVariable(MemberNameTable().InternText("LdsUserID"), std::move(id), 0);
  }
  BmVariant result;
  if (status == 0) status = tree->Run(&env, &result);
  // From the parse onwards errors are carried in status and not returned, so the tree is freed
  // here whether or not the script ran. The return on failure waits until the result's reference
  // has been adopted too.
  JsSyntaxNode::Delete(tree);
  // An object value carries one reference for this handler.
  Ref<BmObject> held = Ref<BmObject>::Adopt(result.IsObject() ? result.object : nullptr);
  if (status != 0) return status;
  // An undefined result gives reply lines only, with neither RetDataType nor a payload. Other
  // results are sent as their text, which is why the declared type is "string" even for a number.
  const bool has_value = result.kind != kKindUndefined;
  if ((status = DesktopBeginReply(trans, "ok", "text/xml"))) return status;
  if (has_value && (status = trans->WriteReplyLine("RetDataType", "string"))) return status;
  if ((status = DesktopWriteUserDocUrl(trans)) || (status = DesktopEndLines(trans))) return status;
  if (!has_value) return 0;
  const BmStr value = result.ToStr();
  return trans->WriteResp(value.Text(), value.length);
}

// The name keeps its row in the table, so a client asking for it gets this message and not "No
// such action".
int XQuery(KvTrans*, const NameValueList&, KvLdsSession*) {
  return RaiseError("No longer supported");
}

int QueryByKeys(KvTrans* trans, const NameValueList& lines, KvLdsSession*) {
  return HandleQueryCatalogByKeys(trans, lines);
}

int ObtainNewDocId(KvTrans* trans, const NameValueList& lines, KvLdsSession*) {
  const char* db = lines.GetValue("Db");
  BmStr name = BmStr::FromText(db != nullptr ? db : "");
  // A missing "Db" line and an empty one are treated alike: both take the application's default
  // database. Without a current application the name stays empty and is passed on so.
  if (name.IsEmpty()) {
    XmApplication* app = GetCurrentApplication();
    if (app != nullptr) name = app->defaultDbName.Get();
  }
  uint64_t id = 0;
  if (int status = ObtainNewDocIdForClient(name, &id)) return status;
  if (int status = DesktopBeginReply(trans, "ok")) return status;
  // The id is written as unsigned decimal, so one with the top bit set does not appear negative;
  // 0x10 is sent as 16.
  if (int status = trans->WriteReplyLine("DocID", std::to_string(id).c_str())) return status;
  return DesktopEndLines(trans);
}

int UnlockUrl(KvTrans* trans, const NameValueList& lines, KvLdsSession* session) {
  BmUrl url;
  if (int status = DesktopParseUrl(lines, false, &url)) return status;
  if (session == nullptr) return 3;
  (void)UnlockUrlForLdsSession(session, url);  // no lock, or another's: not reported
  if (int status = DesktopBeginReply(trans, "ok")) return status;
  return DesktopEndLines(trans);
}

int Idle(KvTrans* trans, const NameValueList&, KvLdsSession*) {
  int status = DesktopBeginReply(trans, "ok");
  if (status == 0) status = DesktopWriteUserDocUrl(trans);
  // The line is sent only when the setting is on; a client has to read its absence as "not
  // prohibited".
  if (status == 0 && ReadBoolSetting("LDS-PROHIBIT-SAVE-PASSWORD", false)) {
    status = trans->WriteReplyLine("ProhibitSavePassword", "1");
  }
  return status != 0 ? status : DesktopEndLines(trans);
}

int QuitSession(KvTrans* trans, const NameValueList&, KvLdsSession* session) {
  if (session == nullptr) return 3;
  // The session is closed before the reply starts, so a failure to close can still be returned as
  // a status instead of following a 200 head.
  if (int status = CloseLdsSession(session)) return status;
  if (int status = DesktopBeginReply(trans, "ok")) return status;
  return DesktopEndLines(trans);
}

int IsAdmin(KvTrans* trans, const NameValueList&, KvLdsSession*) {
  if (int status = DesktopBeginReply(trans, "ok")) return status;
  if (int status = trans->WriteReplyLine("IsAdmin", trans->isLdsAdminAuth ? "1" : "0")) {
    return status;
  }
  return DesktopEndLines(trans);
}

using ActionHandler = int (*)(KvTrans* trans, const NameValueList& lines, KvLdsSession* session);
// Every action names its access class: a row without one does not build.
struct Action {
  // Having a constructor stops Action from being an aggregate, so a row that omits a value is a
  // compile error and not a silently zeroed member.
  constexpr Action(const char* action_name, AccessClass action_access, ActionHandler action_handler)
      : name(action_name), access(action_access), handler(action_handler) {}
  const char* name;
  AccessClass access;
  ActionHandler handler;
};
// The protocol is a desktop login's, outside restricted zones: a zone's
// callers use the data service, which checks the zone's lists.
constexpr Action kActions[] = {
    {"GetUrl", AccessClass::kLogin, DesktopGetUrl},
    {"PutUrl", AccessClass::kLogin, DesktopPutUrl},
    {"DeleteUrl", AccessClass::kLogin, DesktopDeleteUrl},
    // Code run on the server: the administrator's alone, as on the data
    // service.
    {"Eval", AccessClass::kAdministrator, Eval},
    {"XQuery", AccessClass::kLogin, XQuery},
    {"QueryCatalogByKeys", AccessClass::kLogin, QueryByKeys},
    {"ObtainNewDocID", AccessClass::kLogin, ObtainNewDocId},
    {"UnlockUrl", AccessClass::kLogin, UnlockUrl},
    {"Idle", AccessClass::kLogin, Idle},
    {"QuitSession", AccessClass::kLogin, QuitSession},
    {"IsAdmin", AccessClass::kLogin, IsAdmin},
};

// What every action asks at least, decided before the body (which names
// the action) is read: a login, and outside zones unless an action may be
// used in one.
constexpr AccessClass LeastActionClass() {
  // Starts at a login and is lowered only by a row of class kZoneLogin. The present rows are
  // kLogin and kAdministrator, so the result is kLogin. Adding one kZoneLogin row loosens the
  // first gate for all requests, and the second gate then has to hold the other actions back.
  AccessClass least = AccessClass::kLogin;
  for (const Action& action : kActions) {
    if (action.access == AccessClass::kZoneLogin) least = AccessClass::kZoneLogin;
  }
  return least;
}
// LeastActionClass does not look for the two classes that need no login, so a row using one would
// still be stopped by the first gate. The build fails on such a row instead.
static_assert([] {
  for (const Action& action : kActions) {
    if (action.access == AccessClass::kAnyone || action.access == AccessClass::kZoneOpen) {
      return false;
    }
  }
  return true;
}(), "the body of a desktop request is read after a login");

// The names are ASCII: letters fold byte by byte whatever the code page,
// and the UTF-8 comparison adds the folds of other letters to them.
bool ActionNameEquals(const char* name, const char* wanted) {
  if (strcasecmp(name, wanted) == 0) return true;
  return Utf8Mode ? Utf8EqualNoCase(name, wanted)
                  : BmStr::FromText(name).EqualsNoCase(BmStr::FromText(wanted));
}

// Returns a pointer into the constant table, valid for the whole run, or null. An empty name
// matches no row, which is how a missing "Action" line ends up as an unknown action.
const Action* FindAction(const char* name) {
  for (const Action& action : kActions) {
    if (ActionNameEquals(name, action.name)) return &action;
  }
  return nullptr;
}

// The session of a well-formed "SessionID", found or created; none
// without the line.
int ObtainSession(KvTrans* trans, const NameValueList& lines, Ref<KvLdsSession>* out) {
  int64_t id = 0;
  // A "SessionID" that is not a readable number counts as no line at all: the result is 0 with out
  // left empty. Only a handler that needs a session then fails, with its own 3.
  if (lines.Find("SessionID") == nullptr || lines.GetInt("SessionID", &id) != 0) return 0;
  return ObtainLdsSession(trans, static_cast<uint64_t>(id), out);
}

}  // namespace

bool DesktopFlag(const NameValueList& lines, const char* name) {
  const char* value = lines.GetValue(name);
  return value != nullptr && IsSwitchValueOn(value);
}

int DesktopParseUrl(const NameValueList& lines, bool transfer, BmUrl* url) {
  const char* text = lines.GetValue("Url");
  // A missing "Url" line is parsed as empty text, so Parse decides what becomes of it.
  if (int status = url->Parse(text != nullptr ? text : "", BmUrl::Empty())) return status;
  if (!transfer) return 0;
  const char* scheme = url->scheme.Text();
  return strcmp(scheme, "x-local") == 0 || strcmp(scheme, "x-db-obj") == 0 ? 0 : 3;
}

bool IsObjectDocUrl(const BmUrl& url) {
  // The 9 is the length of "/objects/" with its closing slash: "/objects/1" matches, "/objects"
  // does not.
  return strcmp(url.scheme.Text(), "x-db-obj") == 0 ||
         strncmp(url.path.Text(), "/objects/", 9) == 0;
}

// Status and content type have to be set before WriteRespHeaders sends them. A null content_type
// keeps the type a handler has set earlier, which DesktopGetUrl relies on.
int DesktopBeginReply(KvTrans* trans, const char* result, const char* content_type) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  if (content_type != nullptr) trans->respContentType = BmStr::FromText(content_type);
  if (int status = trans->WriteRespHeaders(false)) return status;
  return trans->WriteReplyLine("Result", result);
}

int DesktopWriteUserDocUrl(KvTrans* trans) {
  const BmStr text = trans->authObjectUrl.ToText();
  return text.IsEmpty() ? 0 : trans->WriteReplyLine("UserDocUrl", text.Text());
}

int DesktopEndLines(KvTrans* trans) { return trans->WriteResp("\r\n", 2); }

int HandleClientProtocol(KvTrans* trans) {
  int status = trans->CallOnWebRequestForFixedPath();
  // A 2 from the request event ends the handling as a success, before the method or the body is
  // looked at.
  if (status == 2) return 0;
  if (status != 0) return status;
  if (strcasecmp(trans->method.Text(), "POST") != 0) return 3;
  // The least any action asks before the body is read; then the action's.
  status = PassAccessGate(trans, LeastActionClass());
  // A 2 from the gate becomes 0 once the head has been sent, since the response is already under
  // way; otherwise the 2 is handed up for the caller to deal with.
  if (status == 2) return trans->headersSent ? 0 : 2;
  if (status != 0) return status;
  if (trans->bodyStream == nullptr) return 3;
  NameValueList lines;
  if ((status = lines.ReadHeaders(trans->bodyStream, false, false))) return status;
  const char* name = lines.GetValue("Action");
  const Action* action = FindAction(name != nullptr ? name : "");
  // A name without a row got the least class's gate above (a login's).
  if (action == nullptr) {
    const BmStr text = BmStr::FromText(name != nullptr ? name : "");
    return RaiseError(StrConcatText("No such action: ", text));
  }
  // For "Eval" the first pass asked for a login only; this one asks for the administrator. It must
  // stay ahead of ObtainSession, so that a refused caller does not create a session.
  status = PassAccessGate(trans, action->access);
  if (status == 2) return trans->headersSent ? 0 : 2;
  if (status != 0) return status;
  Ref<KvLdsSession> session;
  if ((status = ObtainSession(trans, lines, &session))) return status;
  // The mode can be chosen only while the head is unsent. In mode 2 CopyUrlContent can write
  // straight into the response body.
  if (!trans->headersSent && (status = trans->SetRespWriteMode(2))) return status;
  trans->keepAlive = trans->clientKeepAlive;
  // The local reference keeps the session alive for the whole handler, which receives a plain
  // pointer, null when the request has no session.
  return action->handler(trans, lines, session.get());
}

void ForEachDesktopActionRow(AccessRowVisitor visit, void* context) {
  for (const Action& action : kActions) {
    visit({"desktop protocol", action.name, action.access}, context);
  }
}

void InstallDesktopProtocol() {
  RegisterFixedPathHandler("/tarvo", &HandleClientProtocol);
  GetWebAppHooks().list_lds_sessions = &ListLdsSessions;
}
